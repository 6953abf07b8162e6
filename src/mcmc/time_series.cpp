#include "mcmc/time_series.h"

#include <algorithm>
#include <cmath>

#include "host/missing.h"
#include "mcmc/mcmc_constants.h"

namespace tavro {

namespace {

std::int64_t count_present(const double* x, std::int64_t n) {
    std::int64_t m = 0;
    for (std::int64_t t = 0; t < n; ++t) m += is_missing(x[t]) ? 0 : 1;
    return m;
}

// Subtracts the mean of the present values from each of them; returns it.
double centre(double* x, std::int64_t n, std::int64_t present) {
    double sum = 0.0;
    for (std::int64_t t = 0; t < n; ++t)
        if (!is_missing(x[t])) sum += x[t];
    const double mean = sum / static_cast<double>(present);
    for (std::int64_t t = 0; t < n; ++t)
        if (!is_missing(x[t])) x[t] -= mean;
    return mean;
}

// rho = g / g0 without overflow: the plain quotient when it is safe, else the
// safe bound with the quotient's sign.
double safe_ratio(double g, double g0) {
    using mcmc::kSqrtHuge;
    if (is_missing(g) || is_missing(g0)) return missing_value();
    if (std::fabs(g0) >= 1.0 || std::fabs(g) < std::fabs(g0) * kSqrtHuge) return g / g0;
    if (g0 == 0.0) return missing_value();
    if (g == 0.0) return 0.0;
    return (g > 0.0) == (g0 > 0.0) ? kSqrtHuge : -kSqrtHuge;
}


// Lags computed together in one pass over the series: the products of a
// block share the loads of x[t], so the series is read once per block
// rather than once per lag (the lags of a long chain are bound by memory
// traffic, not arithmetic).
constexpr std::int64_t kLagBlock = 8;

// sums[b] = sum over t < n - (first + b) of x[t] x[t + first + b], for b <
// count (at most kLagBlock).
void lag_block(const double* x, std::int64_t n, std::int64_t first, std::int64_t count, double* sums) {
    double acc[kLagBlock] = {};
    const std::int64_t common = n - (first + count - 1);  // t below this serves every lag of the block
    const double* y = x + first;
    // A whole block has a fixed trip count the compiler can unroll; a short
    // last block must not read past the series.
    if (count == kLagBlock) {
        for (std::int64_t t = 0; t < common; ++t) {
            const double xt = x[t];
            for (std::int64_t b = 0; b < kLagBlock; ++b) acc[b] += xt * y[t + b];
        }
    } else {
        for (std::int64_t t = 0; t < common; ++t) {
            const double xt = x[t];
            for (std::int64_t b = 0; b < count; ++b) acc[b] += xt * y[t + b];
        }
    }
    for (std::int64_t b = 0; b < count; ++b) {
        double tail = 0.0;
        for (std::int64_t t = std::max<std::int64_t>(common, 0); t < n - (first + b); ++t) tail += x[t] * y[t + b];
        sums[b] = acc[b] + tail;
    }
}

// Lag products of a series without missing values, divided by n.
void complete_lags(const double* x, std::int64_t n, std::int64_t L, double* gamma, std::int64_t* counts) {
    double sums[kLagBlock];
    for (std::int64_t first = 0; first <= L; first += kLagBlock) {
        const std::int64_t count = std::min(kLagBlock, L + 1 - first);
        const std::int64_t usable = std::max<std::int64_t>(0, std::min(count, n - first));
        if (usable > 0) lag_block(x, n, first, usable, sums);
        for (std::int64_t b = 0; b < count; ++b) {
            const std::int64_t i = first + b;
            gamma[i] = b < usable ? sums[b] / static_cast<double>(n) : missing_value();
            counts[i] = b < usable ? n - i : 0;
        }
    }
}

}  // namespace

std::int64_t ztsscov(double* x, std::int64_t n, std::int64_t L, double* mean, double* gamma, std::int64_t* counts) {
    const std::int64_t m = count_present(x, n);
    if (mean != nullptr) {
        if (m < 2) return m;
        *mean = centre(x, n, m);
    }
    if (m == n) {
        complete_lags(x, n, L, gamma, counts);
        return is_missing(gamma[0]) ? 0 : m;
    }
    for (std::int64_t i = 0; i <= L; ++i) {
        double sum = 0.0;
        std::int64_t pairs = 0;
        bool skipped = false;
        for (std::int64_t t = 0; t + i < n; ++t) {
            if (is_missing(x[t]) || is_missing(x[t + i])) {
                skipped = true;
                continue;
            }
            sum += x[t] * x[t + i];
            ++pairs;
        }
        counts[i] = pairs;
        if (pairs == 0) {
            gamma[i] = missing_value();
            continue;
        }
        gamma[i] = sum / static_cast<double>(skipped ? pairs : n);
    }
    return is_missing(gamma[0]) ? 0 : m;
}

std::int32_t ztsscor(double* x, std::int64_t n, std::int64_t L, double* mean, double* gamma, std::int64_t* counts,
                     double* rho, double* se) {
    const std::int64_t m = ztsscov(x, n, L, mean, gamma, counts);
    if (m == 0 || m < 2) return kSeriesTooShort;
    rho[0] = 1.0;
    if (se != nullptr) se[0] = 0.0;
    const double g0 = gamma[0];
    if (!is_missing(g0) && g0 < mcmc::kSqrtTiny) return kSeriesVarianceTooSmall;
    for (std::int64_t k = 1; k <= L; ++k) rho[k] = safe_ratio(gamma[k], g0);
    if (se == nullptr || L < 1) return 0;
    const double rootN = std::sqrt(static_cast<double>(n));
    double squares = 0.0;  // rho_1^2 + ... + rho_(k-1)^2 over present terms
    for (std::int64_t k = 1; k <= L; ++k) {
        const double g = 1.0 + 2.0 * squares;
        if (!is_missing(rho[k])) se[k] = k == 1 ? 1.0 / rootN : (g <= mcmc::kSqrtTiny ? 0.0 : std::sqrt(g) / rootN);
        if (!is_missing(rho[k])) squares += rho[k] * rho[k];
    }
    return 0;
}

}  // namespace tavro
