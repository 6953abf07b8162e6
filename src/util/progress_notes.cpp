#include "util/progress_notes.h"

#include <chrono>

#include "host/services.h"

namespace tavro {

namespace {
// Messages of set 405.

std::int64_t whole_seconds(const ProgressClock* clock, double now) {
    return static_cast<std::int64_t>(now - clock->started);
}
}  // namespace

double progress_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void start_progress(ProgressClock* clock, double now) { *clock = ProgressClock{now, 0.0, 0}; }

bool progress_due(ProgressClock* clock, double now) {
    if (clock->started == 0.0) return false;  // never started: no data pass began it
    if (now - clock->started < kProgressQuietSeconds) return false;
    if (clock->lastNote != 0.0 && now - clock->lastNote < kProgressNoteSeconds) return false;
    clock->lastNote = now;
    return true;
}

void note_risk_sets_written(ProgressClock* clock, std::int64_t done, std::int64_t total, std::int64_t rows) {
    const double now = progress_seconds();
    if (!progress_due(clock, now)) return;
    xpmlog(msg::kRiskSetsWritten, {MsgArg(done), MsgArg(total), MsgArg(rows), MsgArg(whole_seconds(clock, now))});
}

void note_likelihood_pass(ProgressClock* clock, std::int64_t rows) {
    ++clock->passes;
    const double now = progress_seconds();
    if (!progress_due(clock, now)) return;
    xpmlog(msg::kLikelihoodPasses,
           {MsgArg(clock->passes), MsgArg(rows), MsgArg(whole_seconds(clock, now))});
}

}  // namespace tavro
