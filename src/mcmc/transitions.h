// The one loop of every sampler: it runs the sampler's transition
// iteration by iteration and hands each kept iteration to the sampler's
// keeper, which writes the draw into the posterior draws
// (mcmc/posterior_draws.h). A sampler is its transition (one iteration from
// the current state, with its start and the names of its own statistics
// set up by the caller); the loop owns the count and the thinning.
//
// Iterations are numbered from the first kept one: u <= 0 is the burn-in,
// u = 1, 2, ... the sampling; with THIN=k the kept iterations are u = 1,
// 1 + k, 1 + 2k, ... The keeper runs after the transition of its
// iteration, before the next one.
//
// The loop is also where the run's progress is told: after each
// transition it hands the iteration reached to the sampler's progress
// (util/progress_notes.h), which writes a note on the log at most once a
// minute. No sampler writes progress notes of its own.
#pragma once

#include <cstdint>

#include "common/iteration_count.h"
#include "util/progress_notes.h"

namespace tavro {

// Whether iteration u is kept under thinning `thin` (1 or less: every one).
inline bool kept_iteration(IterationCount u, std::int32_t thin) { return u >= 1 && (thin <= 1 || (u - 1) % thin == 0); }

// The draws kept of `iterations` sampling iterations under thinning `thin`
// (1 or less: every one): ceil(iterations / thin), none of none.
inline IterationCount kept_count(IterationCount iterations, std::int32_t thin) {
    const IterationCount k = thin > 1 ? thin : 1;
    return iterations > 0 ? (iterations + k - 1) / k : 0;
}

// The last kept iteration of `iterations` sampling iterations under
// thinning `thin`: 1 + thin (kept - 1), after which a chain that keeps no
// later state may stop (1 - thin when none is kept).
inline IterationCount last_kept_iteration(IterationCount iterations, std::int32_t thin) {
    const IterationCount k = thin > 1 ? thin : 1;
    return 1 + k * (kept_count(iterations, thin) - 1);
}

// Inputs: the iterations first .. last, thin, the run's progress (null:
// no notes; its chain's burn-in places u: the chain's iteration is
// burnIn + u). transition(u) runs iteration u and returns false to stop
// the run; keep(u) takes the state after a kept iteration. Returns false
// when a transition stopped the run.
template <class Transition, class Keep>
bool generate_transitions(IterationCount first, IterationCount last, std::int32_t thin, SamplerProgress* progress,
                          Transition&& transition, Keep&& keep) {
    for (IterationCount u = first; u <= last; ++u) {
        if (!transition(u)) return false;
        if (progress != nullptr) note_sampler_iteration(progress, progress->burnIn + u, progress_seconds());
        if (kept_iteration(u, thin)) keep(u);
    }
    return true;
}

}  // namespace tavro
