// Autocovariances and autocorrelations of a series that may hold missing
// values, with Bartlett standard errors.
#pragma once

#include <cstdint>

namespace tavro {

// ztsscor results.
inline constexpr std::int32_t kSeriesTooShort = -10;
inline constexpr std::int32_t kSeriesVarianceTooSmall = -12;

// Autocovariances of lags 0..L.
//   series: n doubles (missing values allowed); centred in place when mean
//           is given (pass a copy);
//   mean:   when given, receives the mean of the non-missing values, which is
//           subtracted; when null the series is taken as centred;
//   autocovariances, pairCounts: L + 1 values each.
// A lag's sum of products over its complete pairs is divided by n when no
// pair was skipped, else by the number of complete pairs (biased estimator);
// a lag without a complete pair is missing with count 0. Returns the number
// m of non-missing values (nothing computed when m < 2 and mean is given),
// or 0 when the lag-0 autocovariance is missing.
std::int64_t ztsscov(double* series, std::int64_t n, std::int64_t L, double* mean, double* autocovariances,
                     std::int64_t* pairCounts);

// Autocorrelations rho_k = gamma_k / gamma_0 for lags 0..L, guarded against
// overflow, and (when standardErrors is given) the Bartlett standard errors
// se_1 = 1/sqrt(n), se_k = sqrt((1 + 2 sum_{j<k} rho_j^2) / n). Returns 0,
// kSeriesTooShort (fewer than two usable values) or kSeriesVarianceTooSmall
// (gamma_0 below the smallest safe value; only lag 0 is set).
std::int32_t ztsscor(double* series, std::int64_t n, std::int64_t L, double* mean, double* autocovariances,
                     std::int64_t* pairCounts, double* autocorrelations, double* standardErrors);

}  // namespace tavro
