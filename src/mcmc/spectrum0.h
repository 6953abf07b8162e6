// The spectral density at frequency zero of a series, by a gamma
// regression on the low-frequency periodogram of at most 200 batch means.
#pragma once

#include <cstdint>

#include "linalg/dense/newton_active_set.h"

namespace tavro {

// Results of zmcmsp0.
enum class SpectralStatus : std::int32_t {
    Estimated = 0,    // the result is 0 for batch means all equal
    MissingValue = 1,  // the series holds a missing value
    TooShort = 2,      // fewer than 8 values
    FitFailed = 4,     // the Newton-Raphson fit did not converge
};

// Most batch means the estimator works on, and the fewest values it takes.
inline constexpr std::int64_t kSpectralMaxBatches = 200;
inline constexpr std::int64_t kSpectralMinLength = 8;

// The gamma regression of the periodogram, handed to the Newton-Raphson
// solver and through it to fentry, gentry and centry.
//   spectrum, regressor: the K ordinates s_k (raised to at least 1e-10 of
//                        their mean) and f_k = sqrt(3)(4k/N - 1), k = 1..K;
//   theta: (a0, a1, nu): log-mean intercept and slope, gamma shape; the
//          solver's trial point;
//   objective, hessian (packed, 6), gradient (3): the callbacks' outputs;
//   work: the solver's record, whose base is the previous point.
struct SpectralFitProblem {
    const double* spectrum = nullptr;
    const double* regressor = nullptr;
    double theta[3] = {0.0, 0.0, 0.0};
    double objective = 0.0;
    double hessian[6] = {};
    double gradient[3] = {};
    double ridge = 0.0;
    std::int64_t count = 0;
    std::int32_t iterations = 0;
    NewtonWork* work = nullptr;
};

// Spectral density at zero of n values.
//   series: the values (read only, unless it is the batch buffer);
//   quiet: nonzero suppresses the routine's own notes (943/5961, 5962,
//          5971);
//   batch, spectrum: work buffers of min(n, 200) doubles each;
//   result: the estimate, or the missing value for every code but 0.
// Series of more than 200 values are reduced to N = floor(n/G) batch means,
// G = ceil(n/200); the periodogram I_k = |X_k|^2 / N of the batch means
// (k = 1..K, K = floor(N/2)) is fitted by independent gamma variables with
// means exp(a0 + a1 f_k) and shape nu by maximum likelihood; the estimate is
// G exp(a0 - sqrt(3) a1), the fitted mean at frequency zero. Batch means all
// equal (a constant series) give 0. The estimate follows the series' units:
// the series times c gives c^2 times it, to rounding.
SpectralStatus zmcmsp0(const double* series, std::int64_t n, std::int32_t quiet, double* batch, double* spectrum,
                       double* result);

// Negative log likelihood of the gamma model less the constant sum log s_k:
// K (lgamma(nu) - nu log nu) + nu sum (eta_k - log s_k + s_k exp(-eta_k)),
// eta_k = a0 + a1 f_k; the largest double when nu <= 0.
double fentry(void* problem);
// Its gradient and packed Hessian with respect to (a0, a1, nu).
void gentry(void* problem);
// Change of each parameter at most 1e-4, relative for a1 and nu (absolute
// below 2^-7), absolute for a0, which the series' units shift: 0
// converged, 1 go on.
std::int32_t centry(void* problem);

}  // namespace tavro
