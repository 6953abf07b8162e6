// The per-interval sums of the piecewise-exponential model: the view of a
// BY group's rows and partition, and the one pass over the rows that gives,
// for each interval j, the weighted exposure sum_i w_i exp(eta_i) E_ij and
// its first and second moments in the design columns. The interval checks
// of the data pass read the exposure at beta = 0; the likelihood members
// build on the sums at any coefficients.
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

// The status of an event row (a censored row holds 0).
inline constexpr double kPiecewiseEventStatus = 1.0;

// A row's weight w: FREQ x WEIGHT, an absent one 1.
inline double piecewise_row_weight(const PiecewiseView& v, const double* row) {
    double w = 1.0;
    if (v.freq >= 0) w *= row[v.freq];
    if (v.weight >= 0) w *= row[v.weight];
    return w;
}

// The view of the context's BY group (its piecewise data).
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
//
// shift: empty, or (where a linear predictor lies beyond
// kPiecewiseShiftBound, as a separated coefficient's far out under a wide
// prior, where exp(eta) alone overflows or underflows while the hazard times
// it does not) one m_j an interval, its sums held as e^-m_j times their
// values; m_j is the largest linear predictor of the rows at risk in it, or
// above it.
struct PiecewiseSums {
    std::int32_t order = 0;
    std::vector<double> s0, s1, s2;
    double eventEta = 0.0;
    std::vector<double> eventX;
    std::vector<double> shift;
};
void piecewise_sums(const PiecewiseView& v, const PiecewiseCoefficients& c, std::int32_t order, PiecewiseSums& out);

// Within this magnitude of every linear predictor the sums are formed as
// they are: exp(eta) of the largest row of an interval is a number, and a
// row that underflows is below e^-100 of it.
inline constexpr double kPiecewiseShiftBound = 600.0;

// The factor F_j with lambda_j A_j = F_j s0[j] (and lambda_j S1_j, lambda_j
// S2_j alike) at the interval parameter theta_j (a log hazard when logScale):
// lambda_j itself when the sums are not shifted, else exp(log lambda_j +
// m_j).
double interval_hazard_factor(const PiecewiseSums& s, std::int32_t j, double theta, bool logScale);

// lambda_j A_j, interval j's hazard times its exposure, at its parameter
// theta_j (a log hazard when logScale): their product where the sums are not
// shifted and the hazard is within e^kPiecewiseShiftBound, else
// exp(log lambda_j + log A_j), a number wherever the product is one.
double interval_hazard_exposure(const PiecewiseSums& s, std::int32_t j, double theta, bool logScale);

// log A_j, the log of interval j's exposure sum_i w_i exp(eta_i) E_ij (-inf
// when it is 0).
double interval_log_exposure(const PiecewiseSums& s, std::int32_t j);

// log(r + A_j), a prior's rate r (not negative) beside interval j's
// exposure: the gamma full conditional's; from log A_j where the sums are
// shifted.
double interval_log_rate(const PiecewiseSums& s, std::int32_t j, double r);

}  // namespace tavro
