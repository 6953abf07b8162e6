// What the convergence-diagnostic graphs compute from one chain of draws
// x_1 ... x_n (svg_diagnostics.cpp draws them).
//
// Autocorrelations: r_k = c_k / c_0 for k = 0 ... L, with the chain's mean
// m and c_k = (1/n) sum_{t=1}^{n-k} (x_t - m)(x_{t+k} - m) (the divisor n at
// every lag, so that the sequence is positive semi-definite). Lags past
// n - 1 and a chain without spread (c_0 = 0) give no values.
//
// Kernel density: the Gaussian kernel estimate
//   f(y) = (1 / (n h)) sum_i phi((y - x_i) / h),
// with Silverman's rule of thumb for the bandwidth,
//   h = 0.9 min(s, IQR / 1.34) n^(-1/5),
// s the standard deviation (divisor n - 1) and IQR the distance between the
// type-7 quartiles; when min(s, IQR / 1.34) is 0 the first nonzero of s,
// |x_1| and 1 takes its place. It is evaluated at `points` points evenly
// spread from min x - 3h to max x + 3h, where the estimate has fallen to
// nearly nothing. The sums are taken over the draws within 8.5h of each
// point (the rest add less than the sum's rounding), without binning.
#pragma once

#include <cstddef>
#include <vector>

namespace tavro::platform {

std::vector<double> chain_autocorrelations(const std::vector<double>& x, std::size_t maxLag);

double silverman_bandwidth(const std::vector<double>& x);

struct KernelDensity {
    double bandwidth = 0.0;
    std::vector<double> y, density;  // empty for an empty chain
};

KernelDensity kernel_density(const std::vector<double>& x, std::size_t points);

}  // namespace tavro::platform
