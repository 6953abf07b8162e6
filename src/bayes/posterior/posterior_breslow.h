// Breslow's cumulative baseline hazard of a stratum at every posterior draw
// of the coefficients, without copying the rows per draw:
//   H0(t; beta) = sum over event times s <= t of d_s / S_s(beta),
//   S_s(beta)   = sum over rows at risk at s of w_i exp(x_i' beta + o_i),
// with d_s the weighted count of events at s (ties all at once, whatever
// TIES= says). A row is at risk at s when its entry time is below s and
// its exit time is at or after s. The rows are put in exit order (and entry
// order) once per stratum; each draw then costs one pass over the rows for
// their risk scores and one over the event times, the risk-set sums being
// running sums over the rows taken from the largest time down.
#pragma once

#include <cstdint>
#include <vector>

namespace tavro {

// The rows of one stratum. x holds the design rows (n x p) and offset the
// offsets, both centred as the covariate sets' predictors will be; entry
// is empty when no row has an entry time.
struct BreslowRows {
    std::int32_t p = 0;
    std::vector<double> x, offset, weight, exit, entry;
    std::vector<char> event;
    std::int64_t size() const { return static_cast<std::int64_t>(exit.size()); }
};

// What does not depend on the draw: the distinct event times (ascending),
// their weighted event counts, the rows by exit time and by entry time (both
// descending), and for event time k the number of rows of each order whose
// time is at or above it (exit) or at or above it (entry: not yet at risk).
struct BreslowPlan {
    std::vector<double> times, deaths;
    std::vector<std::int64_t> byExit, byEntry, exitCount, entryCount;
};

BreslowPlan breslow_plan(const BreslowRows& rows);

// A row's risk score w exp(eta), its exponential capped at the square root
// of the largest double for eta of its logarithm and above, so that the
// sums stay finite.
inline constexpr double kRiskExponentCap = 354.891356446692;
inline constexpr double kRiskCap = 1.3407807929943e+154;
double capped_risk(double weight, double eta);

// log H0 at the plan's K event times (ascending) for the coefficients beta
// (p values); risk is a work array of the rows' count. A time whose risk
// set sums to 0 adds nothing.
void breslow_log_baseline(const BreslowRows& rows, const BreslowPlan& plan, const double* beta, double* risk, double* out);

// The same for D draws: draw d's coefficients at draws[d * stride + first
// ...], its K values into out[d * K ...]. The draws are shared among
// `threads` workers; each writes its own rows of out, so the numbers do not
// depend on the thread count.
void breslow_log_baselines(const BreslowRows& rows, const BreslowPlan& plan, const double* draws, std::int64_t D,
                           std::int32_t stride, std::int32_t first, std::int32_t threads, double* out);

}  // namespace tavro
