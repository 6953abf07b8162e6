// The spline and LOESS smooths of the residual graphs, with their bands.
#include "platform/graph_smooth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace tavro::platform {

namespace {

// Fits two weighted smooths of y on x and returns each as a curve on an even grid with pointwise
// bands of z standard errors. The spline is one least squares fit to all observations, while LOESS
// solves a small weighted quadratic anew at each grid point. Both build normal equations and
// invert them once, and the inverse serves the fit as well as its variance. Too few observations,
// or an x without spread, give an empty curve.
constexpr std::size_t kSplineDf = 4;
constexpr std::size_t kLoessDf = 3;
constexpr int kBisectionSteps = 200;

// Solves the symmetric positive definite system A (n x n, row-major) in place
// by Cholesky; returns false when a pivot is not positive. On success A holds
// its inverse.
bool invert_spd(std::vector<double>& A, std::size_t n) {
    std::vector<double> L(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j <= i; ++j) {
            double s = A[i * n + j];
            for (std::size_t k = 0; k < j; ++k) s -= L[i * n + k] * L[j * n + k];
            if (i == j) {
                // Written as a negated comparison so that a NaN pivot fails too. The limit grows
                // with the diagonal: 100 needs a pivot above 1e-10, while 0.01 still needs 1e-12.
                // A has not been written yet, so a failure leaves it as it was.
                if (!(s > 1e-12 * std::max(1.0, std::fabs(A[i * n + i])))) return false;
                L[i * n + i] = std::sqrt(s);
            } else {
                L[i * n + j] = s / L[j * n + j];
            }
        }
    }
    // inv(L), then inv(A) = inv(L)' inv(L).
    std::vector<double> M(n * n, 0.0);
    // Row i uses rows j to i-1 of M, so the rows must be filled from the top.
    for (std::size_t i = 0; i < n; ++i) {
        M[i * n + i] = 1.0 / L[i * n + i];
        for (std::size_t j = 0; j < i; ++j) {
            double s = 0;
            for (std::size_t k = j; k < i; ++k) s += L[i * n + k] * M[k * n + j];
            M[i * n + j] = -s / L[i * n + i];
        }
    }
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            double s = 0;
            // M is lower triangular, so terms before the larger index are zero.
            for (std::size_t k = std::max(i, j); k < n; ++k) s += M[k * n + i] * M[k * n + j];
            A[i * n + j] = s;
        }
    return true;
}

// With the inverse of the normal equations and a basis row b, this is the variance of the fitted
// value in units of the residual variance.
double quadratic_form(const std::vector<double>& Ainv, const double* b, std::size_t n) {
    double s = 0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) s += b[i] * Ainv[i * n + j] * b[j];
    return s;
}

std::vector<double> even_points(double lo, double hi, std::size_t points) {
    std::vector<double> g(points);
    // A single point would divide zero by zero, so it is placed at lo.
    for (std::size_t k = 0; k < points; ++k)
        g[k] = points == 1 ? lo : lo + (hi - lo) * static_cast<double>(k) / static_cast<double>(points - 1);
    // Rounding may leave the last point just off hi, so it is set exactly.
    if (points > 1) g.back() = hi;
    return g;
}

// The spline basis at u (knots k of the scaled axis), or the straight line
// when df is 2.
void spline_basis(double u, const std::array<double, 4>& k, std::size_t df, double* b) {
    b[0] = 1.0;
    b[1] = u;
    if (df == 2) return;
    auto cube = [](double v) { return v > 0.0 ? v * v * v : 0.0; };
    // Divides by the gap to the last knot, so the cubic basis needs its first three knots below
    // the last.
    auto d = [&](std::size_t i) { return (cube(u - k[i]) - cube(u - k[3])) / (k[3] - k[i]); };
    const double d3 = d(2);
    // Beyond the last knot the cubes cancel within each d, and the square terms cancel in the
    // difference, leaving a straight line.
    b[2] = d(0) - d3;
    b[3] = d(1) - d3;
}

struct Range {
    double lo, hi;
};

Range range_of(const std::vector<double>& x) {
    const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
    return {*lo, *hi};
}

}  // namespace

// Needs an ascending, non-empty vector and p from 0 to 1. Five values at p = 1/3 give h = 4/3, a
// third of the way from the second value to the third.
double sorted_quantile(const std::vector<double>& sorted, double p) {
    const double h = p * static_cast<double>(sorted.size() - 1);
    const auto lo = static_cast<std::size_t>(std::floor(h));
    const std::size_t hi = std::min(lo + 1, sorted.size() - 1);
    return sorted[lo] + (h - static_cast<double>(lo)) * (sorted[hi] - sorted[lo]);
}

double normal_upper_point(double p) {
    // 0.5 erfc(z / sqrt 2) = p, by bisection on a bracket wide enough for
    // any p a double can hold.
    double lo = -40.0, hi = 40.0;
    // Beyond 8 in magnitude neighbouring doubles lie more than 1e-15 apart, so there the step
    // limit is what ends the loop.
    for (int i = 0; i < kBisectionSteps && hi - lo > 1e-15; ++i) {
        const double mid = 0.5 * (lo + hi);
        // The upper tail shrinks as z grows, so a tail still above p puts the answer to the right
        // of mid.
        if (0.5 * std::erfc(mid / std::sqrt(2.0)) > p) lo = mid;
        else hi = mid;
    }
    return 0.5 * (lo + hi);
}

SmoothCurve natural_spline_smooth(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& w,
                                  double alpha, std::size_t points) {
    SmoothCurve c;
    if (x.size() < 2) return c;
    const Range r = range_of(x);
    if (!(r.hi > r.lo)) return c;
    const double scale = r.hi - r.lo;
    std::vector<double> sorted(x);
    std::sort(sorted.begin(), sorted.end());
    std::array<double, 4> knots{0.0, (sorted_quantile(sorted, 1.0 / 3.0) - r.lo) / scale, (sorted_quantile(sorted, 2.0 / 3.0) - r.lo) / scale, 1.0};
    // unique overwrites sorted, so the quantiles must be taken first.
    const std::size_t distinct = static_cast<std::size_t>(std::unique(sorted.begin(), sorted.end()) - sorted.begin());
    // Heavy ties can merge knots: 1, 1, 1, 1, 5 puts the second knot on the first, and a straight
    // line is fitted instead.
    std::size_t df = knots[1] > knots[0] && knots[2] > knots[1] && knots[3] > knots[2] && distinct >= kSplineDf ? kSplineDf : 2;
    std::vector<double> A, Xy;
    double W = 0;
    std::array<double, kSplineDf> b{};
    // The second pass runs only when the cubic system could not be inverted, and rebuilds the sums
    // for a line.
    for (int attempt = 0; attempt < 2; ++attempt) {
        A.assign(df * df, 0.0);
        Xy.assign(df, 0.0);
        W = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            spline_basis((x[i] - r.lo) / scale, knots, df, b.data());
            W += w[i];
            for (std::size_t j = 0; j < df; ++j) {
                Xy[j] += w[i] * b[j] * y[i];
                for (std::size_t k = 0; k < df; ++k) A[j * df + k] += w[i] * b[j] * b[k];
            }
        }
        if (invert_spd(A, df)) break;
        if (df == 2) return c;
        df = 2;
    }
    std::vector<double> beta(df, 0.0);
    for (std::size_t j = 0; j < df; ++j)
        for (std::size_t k = 0; k < df; ++k) beta[j] += A[j * df + k] * Xy[k];
    double rss = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        spline_basis((x[i] - r.lo) / scale, knots, df, b.data());
        const double e = y[i] - std::inner_product(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(df), beta.begin(), 0.0);
        rss += w[i] * e * e;
    }
    // The weights count as observations: a total of 50 with 4 coefficients leaves 46 degrees of
    // freedom. With none left the bands are NaN but the fit stands.
    const double s2 = W > static_cast<double>(df) ? rss / (W - static_cast<double>(df)) : NAN;
    const double z = normal_upper_point(alpha / 2.0);
    c.x = even_points(r.lo, r.hi, points);
    for (double x0 : c.x) {
        spline_basis((x0 - r.lo) / scale, knots, df, b.data());
        const double f = std::inner_product(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(df), beta.begin(), 0.0);
        const double se = std::sqrt(s2 * quadratic_form(A, b.data(), df));
        c.fit.push_back(f);
        c.lower.push_back(f - z * se);
        c.upper.push_back(f + z * se);
    }
    return c;
}

SmoothCurve loess_smooth(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& w, double alpha,
                         double span, std::size_t points) {
    SmoothCurve c;
    const std::size_t n = x.size();
    if (n < kLoessDf) return c;
    const Range r = range_of(x);
    if (!(r.hi > r.lo)) return c;
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // In x order the q nearest neighbours of a point form one contiguous window.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return x[a] < x[b]; });
    std::vector<double> xs(n), ys(n), ws(n);
    for (std::size_t i = 0; i < n; ++i) xs[i] = x[order[i]], ys[i] = y[order[i]], ws[i] = w[order[i]];
    // 20 observations at span 0.5 give 10 neighbours; 4 would give 2, raised to the 3 a quadratic
    // needs.
    const auto q = std::clamp<std::size_t>(static_cast<std::size_t>(std::floor(span * static_cast<double>(n))), kLoessDf, n);
    const double stretch = span > 1.0 ? span : 1.0;
    c.x = even_points(r.lo, r.hi, points);
    std::vector<double> hat11(points, NAN), var(points, NAN);
    std::vector<double> tw(n);
    // Grid points ascend, so the window only moves right and left is kept between them.
    std::size_t left = 0;  // the window [left, left + q) of the q nearest
    for (std::size_t k = 0; k < points; ++k) {
        const double x0 = c.x[k];
        while (left + q < n && x0 - xs[left] > xs[left + q] - x0) ++left;
        const double h = std::max(x0 - xs[left], xs[left + q - 1] - x0) * stretch;
        std::vector<double> A(kLoessDf * kLoessDf, 0.0);
        const double unit = h > 0.0 ? h : 1.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double d = std::fabs(xs[i] - x0);
            // When h is 0, only observations exactly at x0 keep weight; the system is then
            // singular and the fit there is NaN.
            const double v = h > 0.0 ? d / h : (d == 0.0 ? 0.0 : 1.0);
            tw[i] = v < 1.0 ? ws[i] * std::pow(1.0 - v * v * v, 3) : 0.0;
            if (tw[i] == 0.0) continue;
            const double u = (xs[i] - x0) / unit;
            const double b[3] = {1.0, u, u * u};
            for (std::size_t a = 0; a < kLoessDf; ++a)
                for (std::size_t e = 0; e < kLoessDf; ++e) A[a * kLoessDf + e] += tw[i] * b[a] * b[e];
        }
        if (!invert_spd(A, kLoessDf)) {
            // Keeps fit in step with c.x; hat11 and var already hold NaN here.
            c.fit.push_back(NAN);
            continue;
        }
        // l_i = tw_i e1' A^-1 b_i.
        double f = 0, ll = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (tw[i] == 0.0) continue;
            const double u = (xs[i] - x0) / unit;
            // At x0 itself u is 0, so the fit is the intercept and only the first row of the
            // inverse is needed.
            const double l = tw[i] * (A[0] + A[1] * u + A[2] * u * u);
            f += l * ys[i];
            // An observation's variance is taken as s2 over its weight. Zero weights were skipped
            // above, so the division is defined.
            ll += l * l / ws[i];
        }
        c.fit.push_back(f);
        // Times an observation's weight, this is its own leverage if it lies at x0, as used in the
        // trace below.
        hat11[k] = A[0];
        var[k] = ll;
    }
    // Residual variance on sum w - trace degrees of freedom, the fit and the
    // hat diagonal at each point interpolated from the evaluation points.
    auto interpolate = [&](const std::vector<double>& v, double x0) {
        const double pos = (x0 - r.lo) / (r.hi - r.lo) * static_cast<double>(points - 1);
        // At the largest x, pos is points - 1; the cap picks the last interval with t = 1.
        const auto i = std::min(static_cast<std::size_t>(pos), points - 2);
        const double t = pos - static_cast<double>(i);
        return v[i] + t * (v[i + 1] - v[i]);
    };
    double rss = 0, trace = 0, W = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double e = ys[i] - interpolate(c.fit, xs[i]);
        rss += ws[i] * e * e;
        trace += ws[i] * interpolate(hat11, xs[i]);
        W += ws[i];
    }
    const double s2 = W > trace ? rss / (W - trace) : NAN;
    const double z = normal_upper_point(alpha / 2.0);
    for (std::size_t k = 0; k < points; ++k) {
        const double se = std::sqrt(s2 * var[k]);
        c.lower.push_back(c.fit[k] - z * se);
        c.upper.push_back(c.fit[k] + z * se);
    }
    return c;
}

}  // namespace tavro::platform
