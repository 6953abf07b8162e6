// The sweep over one stratum's rows that keep their times (pass_kernels.h,
// Sweep), split into chunks of consecutive event times that the host's
// workers pass side by side.
//
// The risk sums at an event time are the sums of the rows at risk then. A
// chunk's sweep begins with the cursor where the whole sweep would stand
// after the event time before its first (rows joined, place in the start
// order, rows at risk), keeps in its own sums the rows that join and leave
// during its times (those that leave negated), begun afresh, and takes the
// sums (S1, S0) of the rows at risk at its start as its prefix at every close
// (PassState), as the chunks of the ordinary layout do (chunked_pass.h). The
// cross products P2 of the rows at risk at its start enter each time's
// information linearly, so the pass sums their coefficient and the outputs
// add prefixCoef P2 at the end.
//
// On the workers the sweep runs in four steps:
//   1. totals (parallel): per chunk but the last the signed sums (S1, S0)
//      of its joins and leaves (S0 alone in the value mode), added as its
//      sweep adds them, and the change in the rows at risk: O(p) a row;
//   2. prefixes (in chunk order): the prefix of each chunk, the totals of
//      the chunks before it added one by one at the larger anchor. Where
//      its S0 has fallen below 1/kSweepFreshRatio of the
//      largest prefix S0 since the sums were last formed afresh, the prefix
//      and its cross products are formed afresh from the rows at risk, as
//      the sweep itself does when its sums lose precision;
//   3. sweeps (parallel): each chunk's sweep with its prefix; a chunk whose
//      sums are formed afresh or cleared lets its prefix go;
//   4. outputs (in chunk order): each chunk's log likelihood, score,
//      information and positive part, and prefixCoef times the cross
//      products at its start: those formed afresh in step 2, or those of
//      the chunk before (its own S2 alone when it let its prefix go, else
//      added to the cross products at its start).
// In order on one thread, step 3 sweeps chunk after chunk and a chunk's
// totals are the own sums (S1, S0) its sweep ends with, unless the sweep
// formed them afresh: step 1 is then run for that chunk alone.
//
// The chunks follow from the event times and the covariate count alone, and
// everything is combined in chunk order: the result is the same to the last
// bit on any thread count and on one thread; it equals the unsplit sweep's up
// to rounding.
#pragma once

#include <cstdint>
#include <vector>

#include "likelihood/chunked_pass.h"
#include "likelihood/risk_set_pass.h"

namespace tavro {

// One event time of a stratum's sweep: its time and the rows whose stop is at
// or above it (its event-time record's rowCount).
struct SweepTime {
    double time = 0.0;
    std::int64_t through = 0;
};

// Chunk boundaries over the event times for a stratum of n rows: 0, then for
// k = 1 .. chunks - 1 the time after the first one from the boundary before
// on whose rows reach k n / chunks, then the count of times. Chunk k is
// times bounds[k] .. bounds[k+1] - 1.
std::vector<std::int64_t> sweep_bounds(const std::vector<SweepTime>& times, std::int64_t n, std::int32_t chunks);

// The sweep of sweepFn (breslow_sweep or efron_sweep) over the rows of
// rows (rows, count and startOrder of a cursor at the stratum's start), rows
// centred at spec.means, in the given chunks of times, run by runner, or in
// order on the calling thread when runner.run is null; the pass's outputs
// are added into as by the unsplit sweep. The pass's work arrays are not
// used: every chunk has its own. Not for a pass that keeps its closes, a
// derivative column, a risk-set mean writer, subset sums or clusters.
void chunked_sweep_pass(const PassSpec& spec, SweepTimeFn sweepFn, const SweepCursor& rows,
                        const std::vector<SweepTime>& times, const std::vector<std::int64_t>& bounds,
                        const ChunkRunner& runner);

// The same in chunk_count(n, q) chunks on `threads` of the kernel's workers
// when threads >= 2, else in order on the calling thread (the same numbers
// either way). False, with nothing done, when the times make fewer than two
// chunks.
bool split_sweep_pass(const PassSpec& spec, SweepTimeFn sweepFn, const SweepCursor& rows,
                      const std::vector<SweepTime>& times, std::int32_t threads);

}  // namespace tavro
