// Checks of sampler output against known distributions: the
// Kolmogorov-Smirnov distance of draws from a distribution function, and
// sample moments.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace tavro::mcmc_test {

// sup |F_n(x) - F(x)| over the draws.
inline double ks_distance(std::vector<double> x, const std::function<double(double)>& cdf) {
    std::sort(x.begin(), x.end());
    const double n = static_cast<double>(x.size());
    double d = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double F = cdf(x[i]);
        d = std::max({d, F - static_cast<double>(i) / n, static_cast<double>(i + 1) / n - F});
    }
    return d;
}

// The distance below which n independent draws pass at the 0.1% level
// (the asymptotic Kolmogorov quantile 1.949 / sqrt(n)).
inline double ks_bound(std::size_t n) { return 1.949 / std::sqrt(static_cast<double>(n)); }

inline double sample_mean(const std::vector<double>& x) {
    double s = 0.0;
    for (double v : x) s += v;
    return s / static_cast<double>(x.size());
}

inline double sample_variance(const std::vector<double>& x) {
    const double m = sample_mean(x);
    double s = 0.0;
    for (double v : x) s += (v - m) * (v - m);
    return s / static_cast<double>(x.size() - 1);
}

// Every k-th value.
inline std::vector<double> thinned(const std::vector<double>& x, std::size_t k) {
    std::vector<double> out;
    for (std::size_t i = 0; i < x.size(); i += k) out.push_back(x[i]);
    return out;
}

}  // namespace tavro::mcmc_test
