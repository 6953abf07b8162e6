// The data of the piecewise-exponential model of a BY group: its kept rows
// (time, start time, status, FREQ, WEIGHT, offset, design columns), the
// partition of time into intervals (listed by INTERVALS= or chosen from the
// event times) and each interval's counts.
#pragma once

#include <cstdint>
#include <vector>

namespace tavro {

struct ProcContext;
struct PiecewiseInterval;

// The lower bounds of N intervals chosen from D distinct event times
// (times descending, counts[d] the events at times[d]) so that the events
// spread evenly, the latest interval first: an interval closes, halfway
// between two event times, as soon as the next time would take it past the
// target E div N; after each close the target becomes the events left over
// the intervals left, unless that is lower or a later time alone holds
// more. The last interval takes what is left, the first starts at 0; when
// fewer than N - 1 closes are made, the intervals below the first one
// reached start at 0 with no width. Returns N bounds, ascending.
std::vector<double> default_lower_bounds(const double* times, const double* counts, std::int64_t D, std::int32_t N);

// The interval of a time among J ascending lower bounds (the first 0):
// the last j with lowerBound_j <= t; 0 for a time below every bound.
std::int32_t interval_of(const PiecewiseInterval* intervals, std::int32_t J, double t);

// The rows' intervals and the intervals' counts: for each of n rows (rowDoubles
// each, time at 0, start at start or -1, status at status, FREQ and WEIGHT at
// freq and weight or -1) its intervals into stopInterval and startInterval
// (may be null), and per interval rowCount, rowFreq, eventRowFreq,
// rowWeight (with WEIGHT), eventWeight and width (0 for the last).
void assign_rows(const double* rows, std::int64_t n, std::int32_t rowDoubles, std::int32_t start, std::int32_t status,
                 std::int32_t freq, std::int32_t weight, PiecewiseInterval* intervals, std::int32_t J,
                 std::int32_t* stopInterval, std::int32_t* startInterval);

// The data pass of a BY group with a piecewise baseline, in place of the
// risk-set builders: reads the sorted rows of its one stratum, drops those
// that cannot be used, keeps the others in memory in the piecewise layout
// (the group's PiecewiseData, data/piecewise_data.h, which it hangs on
// ByGroupData piecewise), with the stratum's counts and means; takes
// INTERVALS='s boundaries or chooses them from the event times; assigns the
// rows.
// Returns 0; 1 when the events are no more than the parameters (message
// 493); 108 when there are fewer distinct event times than intervals asked
// (731) or an interval has events but no time at risk.
std::int32_t tvgsch(ProcContext* ctx);

}  // namespace tavro
