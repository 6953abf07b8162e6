// The piecewise-exponential likelihood as the samplers evaluate it, with
// what does not change from one evaluation to the next kept for the BY
// group's sampling run: each row's weight w_i, its linear predictor eta_i
// (with the offset) at the kept coefficients, the events' sum of w x, and the
// interval sums A_j = sum_i w_i exp(eta_i) E_ij at the kept coefficients.
// A step in the interval parameters alone then costs O(J); a step in one
// coefficient: once per coefficient and interval parameters, each row's
// a_i = w_i exp(eta_i) C_i (C_i its exposure-weighted hazard), then one
// exp and one multiply-add per row for each trial value of it (one per
// distinct value for a column of few, such as a CLASS effect's).
#pragma once

#include <cstdint>
#include <vector>

namespace tavro {

struct ProcContext;
struct PiecewiseKept;
struct PiecewiseView;
struct PiecewiseSums;

// The kept terms of the view's rows, at the coefficients 0, on the log-hazard
// or the hazard scale, with crews of up to `threads` for the trial passes,
// chosen among by the evaluations' times (bayes/passes/timed_crews.h; owned by
// the caller: release_piecewise_terms). The values are the same for any thread
// count.
PiecewiseKept* keep_piecewise_terms(const PiecewiseView& v, bool logScale, std::int32_t threads);
void release_piecewise_terms(PiecewiseKept* k);

// Keeps the row terms for the BY group's sampling when the kept form agrees
// with the value routine at a start point (every hazard 1, the coefficients
// 0), by its interval sums and by a coefficient's trial terms; otherwise
// every evaluation is a whole pass of the value routine. The whole vector
// is the J interval parameters, then the p coefficients.
// close_piecewise_kept lets them go.
void open_piecewise_kept(ProcContext* ctx);
void close_piecewise_kept(ProcContext* ctx);

// The log likelihood at the whole vector, where the coefficients differ from
// the kept ones in the coefficient trial alone (-1: any may) once the others
// have been taken in (one pass over the rows for them).
double piecewise_kept_log_likelihood(PiecewiseKept& k, const double* whole, std::int32_t trial);

// The exposure of each interval, A_j = sum_i w_i exp(eta_i) E_ij, at the
// coefficients of the whole vector (after its J interval parameters),
// into out (J values): from the group's kept terms when it has them, else
// by one pass over its rows.
void piecewise_exposures(ProcContext* ctx, const double* whole, std::vector<double>& out);
// The interval sums of order 0 themselves (with the events' sum of w eta
// and, far out, their shifts: data/piecewise_sums.h), from which
// interval_log_exposure gives log A_j where A_j would over- or underflow.
void piecewise_exposure_sums(ProcContext* ctx, const double* whole, PiecewiseSums& out);

}  // namespace tavro
