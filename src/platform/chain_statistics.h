// What the convergence-diagnostic graphs compute from one chain of draws
// x_1 ... x_n (svg_diagnostics.cpp draws them).
//
// Autocorrelations: r_k = c_k / c_0 for k = 0 ... L, with the chain's mean
// m and c_k = (1/n) sum_{t=1}^{n-k} (x_t - m)(x_{t+k} - m) (the divisor n at
// every lag, so that the sequence is positive semi-definite). Lags past
// n - 1 and a chain without spread (every draw equal) give no values.
//
// Kernel density: the Gaussian kernel estimate
//   f(y) = (1 / (n h)) sum_i phi((y - x_i) / h),
// with Silverman's rule of thumb for the bandwidth,
//   h = 0.9 min(s, IQR / 1.34) n^(-1/5),
// s the standard deviation (divisor n - 1) and IQR the distance between the
// type-7 quartiles; when min(s, IQR / 1.34) is 0, s takes its place, and
// for a chain of equal draws the first nonzero of |x_1| and 1. Both follow
// the draws' units: the chain times c gives c h. It is evaluated at `points` points evenly
// spread from min x - 3h to max x + 3h, where the estimate has fallen to
// nearly nothing. The sums are taken over the draws within 8.5h of each
// point (the rest add less than the sum's rounding), without binning.
//
// A parameter that cannot fall below a bound L (a variance, a hazard: L = 0)
// takes the estimate reflected at L (Silverman, Density Estimation, 2.10),
//   f(y) = (1 / (n h)) sum_i [phi((y - x_i) / h) + phi((y + x_i - 2L) / h)],
// evaluated from max(L, min x - 3h): the kernel mass that the plain estimate
// puts below L is folded back above it, so the curve starts at L and
// integrates to 1 over [L, inf). A chain with a draw below L takes the plain
// estimate (the bound does not hold for it).
#pragma once

#include <cstddef>
#include <limits>
#include <vector>

namespace tavro::platform {

std::vector<double> chain_autocorrelations(const std::vector<double>& x, std::size_t maxLag);

double silverman_bandwidth(const std::vector<double>& x);

struct KernelDensity {
    double bandwidth = 0.0;
    std::vector<double> y, density;  // empty for an empty chain
};

KernelDensity kernel_density(const std::vector<double>& x, std::size_t points,
                             double lowerBound = -std::numeric_limits<double>::infinity());

}  // namespace tavro::platform
