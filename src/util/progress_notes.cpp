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

void stop_progress(ProgressClock* clock) { *clock = ProgressClock{}; }

void start_sampler_progress(SamplerProgress* progress, std::int32_t chains, double now) {
    *progress = SamplerProgress{};
    progress->chains = chains;
    start_progress(&progress->clock, now);
}

void begin_chain_progress(SamplerProgress* progress, std::int32_t chain, std::int64_t burnIn, std::int64_t sampling) {
    progress->chain = chain;
    progress->burnIn = burnIn;
    progress->sampling = sampling;
}

void note_sampler_iteration(SamplerProgress* progress, std::int64_t reached, double now) {
    if (!progress_due(&progress->clock, now)) return;
    const MsgArg at(reached), of(progress->burnIn + progress->sampling), burnIn(progress->burnIn),
        sampling(progress->sampling), seconds(whole_seconds(&progress->clock, now));
    if (progress->chains > 1) {
        xpmlog(msg::kChainSamplingProgress, {at, of, MsgArg(std::int64_t{progress->chain}),
                                             MsgArg(std::int64_t{progress->chains}), burnIn, sampling, seconds});
    } else {
        xpmlog(msg::kSamplingProgress, {at, of, burnIn, sampling, seconds});
    }
}

}  // namespace tavro
