// The piecewise-exponential model's data of a BY group, as the data pass
// (data/piecewise_intervals.h, tvgsch) leaves it: the group's partition of
// time into intervals, each interval's counts, and the kept rows. The data
// pass makes it in the group's pool and hangs it on the group's data
// (ByGroupData piecewise); the piecewise driver, its likelihoods, priors,
// samplers and posterior output read it as const. The BAYES statement's
// options (BayesRecord piecesAsked, intervalBounds) are what was asked; this
// is what the group's data came to.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;

// One interval of the piecewise model, [lowerBound, next lowerBound): the
// data pass sets lowerBound (INTERVALS='s bounds, or those chosen from the
// group's event times) and the counts and sums (data/piecewise_intervals.h).
struct PiecewiseInterval {
    double lowerBound;
    double width;         // the next lowerBound less this one; 0 for the last interval
    double rowFreq;       // frequencies of the rows whose time falls here
    double eventRowFreq;  // ... of its event rows
    double rowWeight;     // frequency x weight of its rows, with WEIGHT
    double eventWeight;   // d_j: frequency x weight of its event rows
    std::int64_t rowCount;
};

struct PiecewiseData {
    std::int32_t pieceCount;        // J: the group's intervals (fewer than asked when leading ones were merged)
    PiecewiseInterval* intervals;   // the J intervals, ascending, the first from 0
    // The kept rows in decreasing time, each rowDoubles long: the time (the
    // stop time), the start time when timeValueCount is 2, the status (1 an
    // event), then FREQ, WEIGHT and the offset as present, then the p design
    // columns.
    double* rows;
    std::int64_t intervalRowTotal;  // the kept rows' count
    std::int32_t rowDoubles;        // a row's length
    std::int32_t timeValueCount;    // 1 a time, 2 a start and a stop time
    std::int32_t leadingFields;     // the status, FREQ, WEIGHT and offset ahead of the design columns
    std::int32_t* stopInterval;     // per row the interval of its time
    std::int32_t* startInterval;    // per row the interval of its start time; null for plain times
    double* zellnerMatrix;          // packed sum of w x x' with a Zellner g-prior; else null
};

// The group's number of intervals: J of its piecewise data, 0 without a
// piecewise model (the Cox model's runs have no baseline parameters).
std::int32_t group_piece_count(const ProcContext* ctx);

// The group's piecewise data; the caller runs the piecewise model.
const PiecewiseData& group_piecewise(const ProcContext* ctx);

}  // namespace tavro
