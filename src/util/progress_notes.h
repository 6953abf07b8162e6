// Notes on the progress of long work: the risk sets written once per event
// time (time-dependent covariates, (start, stop] data), the
// partial-likelihood passes over them, and a sampler's iterations. They stay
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

// Stops the clock: no more notes until it is started again.
void stop_progress(ProgressClock* clock);

// A sampler's run as its notes tell it: the chain under way (1 of 1 but
// for the further chains of the Gelman-Rubin diagnostic) and that chain's
// burn-in and sampling iterations. The transitions loop
// (mcmc/transitions.h) notes each iteration.
struct SamplerProgress {
    ProgressClock clock{};           // not started: no notes
    std::int32_t chain = 1;
    std::int32_t chains = 1;
    std::int64_t burnIn = 0;         // the chain's burn-in iterations
    std::int64_t sampling = 0;       // the chain's iterations after its burn-in
};

// Starts the run's clock at now, before its first chain of chains.
void start_sampler_progress(SamplerProgress* progress, std::int32_t chains, double now);

// The chain that runs next: its number and its burn-in and sampling
// iterations.
void begin_chain_progress(SamplerProgress* progress, std::int32_t chain, std::int64_t burnIn, std::int64_t sampling);

// A note, when due at now, that the chain has reached its iteration
// reached (counted from 1 at the first of the burn-in) of burnIn +
// sampling, with the seconds since the run began.
void note_sampler_iteration(SamplerProgress* progress, std::int64_t reached, double now);

}  // namespace tavro
