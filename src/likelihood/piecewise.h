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
#include <vector>

namespace tavro {

struct ProcContext;
struct PiecewiseInterval;

// The BY group's rows and partition as the passes read them: row i at
// rows + i rowDoubles holds its (stop) time at 0, its start time at start
// (-1: at risk from 0), the status at status (1: an event), FREQ, WEIGHT and
// the offset where present (-1: absent), and the p design columns from x.
// stopInterval[i] and startInterval[i] (null: 0) are the intervals in which
// the row's time and start time fall: lowerBound <= t < next lowerBound.
struct PiecewiseView {
    const double* rows = nullptr;
    std::int64_t n = 0;
    std::int32_t rowDoubles = 0;
    std::int32_t start = -1;
    std::int32_t status = 0;
    std::int32_t freq = -1;
    std::int32_t weight = -1;
    std::int32_t offset = -1;
    std::int32_t x = 0;
    std::int32_t p = 0;
    const std::int32_t* stopInterval = nullptr;
    const std::int32_t* startInterval = nullptr;
    const PiecewiseInterval* intervals = nullptr;
    std::int32_t J = 0;
};

// The view of the context's BY group (the BayesRecord's piecewise rows).
PiecewiseView piecewise_view(const ProcContext* ctx);

// The coefficients of a pass: q values b_k on the design columns
// positions[k] (null: the first q columns in order).
struct PiecewiseCoefficients {
    const double* b = nullptr;
    const std::int32_t* positions = nullptr;
    std::int32_t q = 0;
};

// The per-interval sums of one pass at the coefficients, to the order asked:
// s0[j] = sum_i r_i E_ij, s1[j q + k] = sum_i r_i E_ij x_ik, s2[j Q + (k, l)]
// (packed lower triangle, Q = q(q+1)/2) = sum_i r_i E_ij x_ik x_il, with
// r_i = w_i exp(eta_i); the events' sum of w eta and of w x (order >= 1).
// Each row adds its exposure in the interval of its stop time (t - a_j), the
// full width to every interval below it, and takes away the same for its
// start time: E_ij = (min(b_j, t) - a_j)+ - (min(b_j, s) - a_j)+ with the
// first interval open below, so that a start before 0 counts in interval 0.
struct PiecewiseSums {
    std::int32_t order = 0;
    std::vector<double> s0, s1, s2;
    double eventEta = 0.0;
    std::vector<double> eventX;
};
void piecewise_sums(const PiecewiseView& v, const PiecewiseCoefficients& c, std::int32_t order, PiecewiseSums& out);

// The log likelihood at the interval parameters theta (J values, hazards or
// log hazards by logScale) from a pass's sums; with gradient (J + q values,
// overwritten; needs sums of order 1) its derivatives in theta, then in the
// q coefficients. An interval without events adds no d_j log lambda_j term,
// so a hazard of 0 there gives no NaN.
double piecewise_log_likelihood(const PiecewiseView& v, const PiecewiseSums& s, const double* theta, bool logScale,
                                double* gradient);

// The value members (LogLikValueFn): parameters [theta_0 .. theta_{J-1},
// beta_0 .. beta_{p-1}] over all p design columns; set the context's logLik.
std::int32_t PiecewiseHazard(ProcContext* ctx, const double* parameters);
std::int32_t PiecewiseLogHazard(ProcContext* ctx, const double* parameters);
std::int32_t PiecewiseHazard2(ProcContext* ctx, const double* parameters);
std::int32_t PiecewiseLogHazard2(ProcContext* ctx, const double* parameters);

// The function/gradient members (LikelihoodFn): parameters [theta, b] with b
// on the design columns of the context's ParameterMap (all p columns without
// one). Set *logLik (cleared first) and, with gradient, the J + q
// derivatives (cleared first); the information is never written.
void PiecewiseHazard(ProcContext* ctx, const double* parameters, double* logLik, double* gradient, double* information);
void PiecewiseLogHazard(ProcContext* ctx, const double* parameters, double* logLik, double* gradient, double* information);
void PiecewiseHazard2(ProcContext* ctx, const double* parameters, double* logLik, double* gradient, double* information);
void PiecewiseLogHazard2(ProcContext* ctx, const double* parameters, double* logLik, double* gradient, double* information);

}  // namespace tavro
