// The data of the spline-baseline (Royston-Parmar) model: one stratum's
// kept observation rows with their design rows, its totals, its time per
// event and its knots.
//
// A spline row is a flat run of doubles, one per kept observation, in input
// order:
//   time              the event or censoring (stop) time, positive
//   entry             the start or entry time, with (start, stop] or entry-time input
//   status            1.0 an event, 0.0 censored
//   frequency         with FREQ
//   weight            with WEIGHT
//   x[0 .. columns)   the design columns, not centred
// SplineRowLayout names the offsets (an absent field is -1).
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct HostPool;
struct StratumRecord;

struct SplineRowLayout {
    std::int32_t time = 0;
    std::int32_t entry = -1;
    std::int32_t status = 1;
    std::int32_t freq = -1;
    std::int32_t weight = -1;
    std::int32_t x = 2;        // first design column
    std::int32_t columns = 0;  // design columns held
    std::int32_t width = 2;    // doubles of a row

    constexpr std::int64_t bytes() const { return 8 * static_cast<std::int64_t>(width); }
};

constexpr SplineRowLayout spline_row_layout(bool entry, bool freq, bool weight, std::int32_t columns) {
    SplineRowLayout l;
    std::int32_t next = 1;
    if (entry) l.entry = next++;
    l.status = next++;
    if (freq) l.freq = next++;
    if (weight) l.weight = next++;
    l.x = next;
    l.columns = columns;
    l.width = next + columns;
    return l;
}

static_assert(spline_row_layout(false, false, false, 2).width == 4);
static_assert(spline_row_layout(true, true, true, 1).x == 5 && spline_row_layout(true, false, true, 1).weight == 3);

// The layout of the step's spline rows with the given number of design
// columns: an entry time with (start, stop] or entry-time input, FREQ and
// WEIGHT when present.
SplineRowLayout spline_row_layout(const ProcContext* ctx, std::int32_t columns);

// The knots of a stratum from its D distinct event times t (ascending):
// segments + 1 knots into knots, the first t[0], the last t[D-1], and knot
// i (i = 1 .. segments - 1), with pos = (i / segments) D and q = floor(pos),
// the mean of the q-th and (q+1)-th times (1-based, the first when q is 0)
// when pos is whole (pos - q <= 1.110223024625157e-13), else the (q+1)-th
// (the second when q is 0). False when a time the rule needs does not
// exist or the knots do not increase strictly; *failedKnot then holds the
// 0-based knot that failed (segments + 1 for a missing time).
bool place_baseline_knots(const double* t, std::int64_t D, std::int32_t segments, double* knots,
                          std::int32_t* failedKnot);

// The spline model's builder for one stratum whose rows begin at
// startPosition in the sorted row file (in input order): drops the rows
// that cannot serve (a missing leading field, a frequency below the least, a
// weight not above 0, a design row that cannot be built, a time missing or
// not positive, a start time not below the stop time), writes every kept
// row to the risk-set file from the stratum's riskRowPosition, and fills the
// stratum's observationsUsed, frequencyTotal, eventTotal, weightTotal,
// means and variableMeans (weighted), timePerEvent and splineKnots (the
// BAYES statement's listed knots, else those of place_baseline_knots, as
// their logarithms followed by the times, from the group pool). Returns 0,
// or 1 when the stratum cannot serve: no kept row (skipped, message 114),
// too few events (886) or knots that fail (887), each with returnCode at
// least 108.
std::int32_t tvgsetd3(ProcContext* ctx, HostPool* pool, StratumRecord* stratum, std::int32_t needsMask,
                      double startPosition);

}  // namespace tavro
