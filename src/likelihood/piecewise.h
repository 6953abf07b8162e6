// The piecewise-exponential likelihood: a baseline hazard lambda_j constant
// on each interval j of the partition, times exp(eta). With row weight w,
// eta = x'beta + offset and E_ij the time row i spends at risk in interval j,
//
//   logL = sum over events of w eta + sum_j [ d_j log lambda_j - lambda_j A_j ],
//   A_j  = sum_i w_i exp(eta_i) E_ij,
//
// d_j the weighted events of interval j. The members evaluate it on the
// hazard scale (theta_j = lambda_j) or the log-hazard scale
// (theta_j = alpha_j = log lambda_j), for plain times and for (start, stop]
// or entry-time rows alike: each pass is O(n + J) (O(n q + J q) with the
// gradient), from the interval of each row's time and start time that the
// data pass finds once (data/piecewise_intervals.h).
#pragma once

#include <cstdint>

#include "common/likelihood_fn.h"
#include "data/piecewise_sums.h"

namespace tavro {

struct ProcContext;

// The log likelihood at the interval parameters theta (J values, hazards or
// log hazards by logScale) from a pass's sums; with gradient (J + q values,
// overwritten; needs sums of order 1) its derivatives in theta, then in the
// q coefficients. An interval without events adds no d_j log lambda_j term,
// so a hazard of 0 there gives no NaN.
double piecewise_log_likelihood(const PiecewiseView& v, const PiecewiseSums& s, const double* theta, bool logScale,
                                double* gradient);

// The value members (LogLikValueFn): parameters [theta_0 .. theta_{J-1},
// beta_0 .. beta_{p-1}] over all p design columns; set *logLik alone.
std::int32_t PiecewiseHazard(ProcContext* ctx, const double* parameters, double* logLik);
std::int32_t PiecewiseLogHazard(ProcContext* ctx, const double* parameters, double* logLik);
std::int32_t PiecewiseHazard2(ProcContext* ctx, const double* parameters, double* logLik);
std::int32_t PiecewiseLogHazard2(ProcContext* ctx, const double* parameters, double* logLik);

// The function/gradient members (LikelihoodFn): parameters [theta, b] with b
// on the design columns of the context's ParameterMap (all p columns without
// one). Set *logLik (cleared first) and, with gradient, the J + q
// derivatives (cleared first); the information is never written.
void PiecewiseHazard(ProcContext* ctx, const double* parameters, double* logLik, double* gradient, double* information);
void PiecewiseLogHazard(ProcContext* ctx, const double* parameters, double* logLik, double* gradient, double* information);
void PiecewiseHazard2(ProcContext* ctx, const double* parameters, double* logLik, double* gradient, double* information);
void PiecewiseLogHazard2(ProcContext* ctx, const double* parameters, double* logLik, double* gradient, double* information);

// The profile log likelihood at beta, the hazards at lambda_j = d_j / S0_j:
//   logL = sum over events of w eta - sum_j d_j log S0_j,
//   U    = sum over events of w x - sum_j (d_j / S0_j) S1_j,
//   I    = sum_j [ (d_j / S0_j) S2_j - (d_j / S0_j^2) S1_j S1_j' ],
// over the intervals with events (the constant sum_j d_j (log d_j - 1) left
// out). block receives P + 2p + 1 doubles: the packed I, U at P, a zero, the
// diagonal of I.
double piecewise_profile(const PiecewiseView& v, const double* beta, double* block);

// The fit routines (FitLikelihoodFn) on plain times and on (start, stop] or
// entry-time rows: the profile at beta into the caller's record (logLik and the
// DerivativeBlock at out.derivatives).
// The piecewise-exponential likelihood profiled in beta, with its derivatives, on plain event times.
std::int32_t tvgpch(ProcContext* ctx, const double* beta, LikelihoodResult& out);
// The piecewise-exponential likelihood profiled in beta, with its derivatives, on (start, stop] or entry-time rows.
std::int32_t tvgpch2(ProcContext* ctx, const double* beta, LikelihoodResult& out);

}  // namespace tavro
