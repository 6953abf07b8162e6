// Notes on the progress of work that grows with subjects times event times:
// the risk sets written once per event time (time-dependent covariates,
// (start, stop] data) and the partial-likelihood passes over them. They stay
// quiet for the first minute, so that a short step writes none, and come at
// most once a minute after that.
#pragma once

#include <cstdint>

namespace tavro {

// The clock of one BY group's risk sets: when their writing began, when the
// last note was written (0: none yet) and the passes over them so far.
struct ProgressClock {
    double started;
    double lastNote;
    std::int64_t passes;
};

inline constexpr double kProgressQuietSeconds = 60.0;
inline constexpr double kProgressNoteSeconds = 60.0;

// Seconds on a steady clock.
double progress_seconds();

// Starts the clock at now, with no note and no pass.
void start_progress(ProgressClock* clock, double now);

// Whether a note is due at now: never on a clock not started (all zero);
// else kProgressQuietSeconds after the start and
// kProgressNoteSeconds after the last note. When it is, now becomes the
// time of the last note.
bool progress_due(ProgressClock* clock, double now);

// A note, when due, that the risk sets of done of the stratum's total event
// times are written (rows of them so far).
void note_risk_sets_written(ProgressClock* clock, std::int64_t done, std::int64_t total, std::int64_t rows);

// Counts a partial-likelihood pass over rows risk-set rows and writes a
// note, when due, with the number of that pass.
void note_likelihood_pass(ProgressClock* clock, std::int64_t rows);

}  // namespace tavro
