#include "platform/chain_statistics.h"

#include <algorithm>
#include <cmath>

#include "platform/graph_smooth.h"

namespace tavro::platform {

namespace {

// How far past the extreme draws the density is evaluated, in bandwidths.
constexpr double kCutBandwidths = 3.0;
// Draws farther than this many bandwidths from a point add exp(-36) of a
// kernel's peak or less each: below the sum's rounding.
constexpr double kReachBandwidths = 8.5;
constexpr double kInverseSqrtTwoPi = 0.398942280401432677939946059934;

// The kernel sum sum_c exp(-u^2 / 2), u = (y - c) / h, over the ascending
// centres c within kReachBandwidths of y, at ascending points y: the window
// [first, last) of the centres only moves forward.
class KernelWindow {
public:
    explicit KernelWindow(const std::vector<double>& centres) : centres_(centres) {}

    double sum_at(double y, double h) {
        while (first_ < centres_.size() && centres_[first_] < y - kReachBandwidths * h) ++first_;
        last_ = std::max(last_, first_);
        while (last_ < centres_.size() && centres_[last_] <= y + kReachBandwidths * h) ++last_;
        double s = 0.0;
        for (std::size_t i = first_; i < last_; ++i) {
            const double u = (y - centres_[i]) / h;
            s += std::exp(-0.5 * u * u);
        }
        return s;
    }

private:
    const std::vector<double>& centres_;
    std::size_t first_ = 0, last_ = 0;
};

double mean_of(const std::vector<double>& x) {
    double s = 0.0;
    for (double v : x) s += v;
    return s / static_cast<double>(x.size());
}

// Whether every draw equals the first: such a chain has no spread, though
// the deviations from its computed mean hold that mean's rounding (ten
// draws of 0.1 sum to 0.9999999999999999), which the chain in other units
// need not share.
bool constant_chain(const std::vector<double>& x) {
    return std::all_of(x.begin(), x.end(), [&](double v) { return v == x.front(); });
}

}  // namespace

std::vector<double> chain_autocorrelations(const std::vector<double>& x, std::size_t maxLag) {
    const std::size_t n = x.size();
    if (n == 0 || constant_chain(x)) return {};
    const double m = mean_of(x);
    std::vector<double> d(n);
    for (std::size_t t = 0; t < n; ++t) d[t] = x[t] - m;
    double c0 = 0.0;
    for (double v : d) c0 += v * v;
    if (!(c0 > 0.0)) return {};
    const std::size_t L = std::min(maxLag, n - 1);
    std::vector<double> r(L + 1);
    for (std::size_t k = 0; k <= L; ++k) {
        double c = 0.0;
        for (std::size_t t = 0; t + k < n; ++t) c += d[t] * d[t + k];
        r[k] = c / c0;
    }
    return r;
}

double silverman_bandwidth(const std::vector<double>& x) {
    const std::size_t n = x.size();
    if (n < 2) return 1.0;
    const double m = mean_of(x);
    double ss = 0.0;
    for (double v : x) ss += (v - m) * (v - m);
    const double s = std::sqrt(ss / static_cast<double>(n - 1));
    std::vector<double> sorted(x);
    std::sort(sorted.begin(), sorted.end());
    const double iqr = sorted_quantile(sorted, 0.75) - sorted_quantile(sorted, 0.25);
    double lo = std::min(s, iqr / 1.34);
    if (constant_chain(x)) lo = x[0] != 0.0 ? std::abs(x[0]) : 1.0;
    else if (!(lo > 0.0)) lo = s;
    return 0.9 * lo * std::pow(static_cast<double>(n), -0.2);
}

KernelDensity kernel_density(const std::vector<double>& x, std::size_t points, double lowerBound) {
    KernelDensity k;
    if (x.empty() || points == 0) return k;
    k.bandwidth = silverman_bandwidth(x);
    std::vector<double> sorted(x);
    std::sort(sorted.begin(), sorted.end());
    const double h = k.bandwidth;
    // The mirror images 2L - x_i of the draws, ascending, when the bound
    // holds for every draw.
    std::vector<double> mirrored;
    double from = sorted.front() - kCutBandwidths * h;
    if (std::isfinite(lowerBound) && sorted.front() >= lowerBound) {
        mirrored.resize(sorted.size());
        std::transform(sorted.rbegin(), sorted.rend(), mirrored.begin(), [&](double v) { return 2.0 * lowerBound - v; });
        from = std::max(from, lowerBound);
    }
    const double to = sorted.back() + kCutBandwidths * h;
    const double scale = kInverseSqrtTwoPi / (static_cast<double>(x.size()) * h);
    k.y.resize(points);
    k.density.resize(points);
    KernelWindow draws(sorted), images(mirrored);
    for (std::size_t j = 0; j < points; ++j) {
        const double y = points == 1 ? from : from + (to - from) * static_cast<double>(j) / static_cast<double>(points - 1);
        double s = draws.sum_at(y, h);
        if (!mirrored.empty()) s += images.sum_at(y, h);
        k.y[j] = y;
        k.density[j] = s * scale;
    }
    return k;
}

}  // namespace tavro::platform
