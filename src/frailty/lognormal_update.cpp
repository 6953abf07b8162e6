/*
 * Turns the result of one inner fit at a given theta into the statistics of that theta and the
 * next theta to try. update_theta forms the sandwich and the inverse of the frailty block, derives
 * the residual r from them, appends (theta, r) to the fit's history and hands the history to
 * next_theta. That search only reads the history, so its last pair must be the current one.
 * Without a sign change in r it scales theta; with one it interpolates by secant or
 * quadratic_root. theta_std_err stands apart and works from a packed frailty block.
 */
#include "frailty/lognormal_update.h"

#include <algorithm>
#include <cmath>

#include "frailty/frailty_driver.h"
#include "frailty/frailty_fit.h"
#include "frailty/joint_inverse.h"
#include "host/missing.h"
#include "host/packed.h"
#include "linalg/dense/packed_matrix.h"

namespace tavro {

namespace {

constexpr double kSmallestTheta = 1.491668147e-154;
// An absolute bound on a product of three theta differences, not on one difference: thetas 5e-5
// apart give 5e-5 * 5e-5 * 1e-4 = 2.5e-13 and count as coincident, while thetas 1e-4 apart give
// 2e-12 and do not.
constexpr double kCoincident = 1e-12;
constexpr double kHuge = 1.3407807929943e154;
constexpr double kTinyTheta = 2.812644285236322e-102;
constexpr double kInverseTolerance = 1e-12;

using Pair = std::pair<double, double>;

// The zero of the line through two pairs. Ordering them by theta first makes the result the same
// whichever way round the callers pass them.
double secant(const Pair& a, const Pair& b) {
    const Pair& lo = a.first <= b.first ? a : b;
    const Pair& hi = a.first <= b.first ? b : a;
    return lo.first - lo.second * (hi.first - lo.first) / (hi.second - lo.second);
}

// The earlier pair (index below k) whose residual is the largest below the
// bound (or at most it), -1 when none; ties keep the later index.
std::int32_t largest_below(const std::vector<Pair>& h, std::size_t k, double bound, bool inclusive) {
    std::int32_t best = -1;
    for (std::size_t i = 0; i < k; ++i) {
        const double r = h[i].second;
        if (inclusive ? r > bound : r >= bound) continue;
        if (best < 0 || r >= h[static_cast<std::size_t>(best)].second) best = static_cast<std::int32_t>(i);
    }
    return best;
}

// The mirror of largest_below: the earlier pair whose residual is the smallest above the bound (or
// at least it), -1 when none; ties again keep the later index.
std::int32_t smallest_above(const std::vector<Pair>& h, std::size_t k, double bound, bool inclusive) {
    std::int32_t best = -1;
    for (std::size_t i = 0; i < k; ++i) {
        const double r = h[i].second;
        if (inclusive ? r < bound : r <= bound) continue;
        if (best < 0 || r <= h[static_cast<std::size_t>(best)].second) best = static_cast<std::int32_t>(i);
    }
    return best;
}

// The quadratic through N = (g, e), P = (w, v) and T = (x3, y3): its root
// between w and g when the larger one lies there, else the smaller; the
// secant through P and N when the points nearly coincide or there is no
// real root.
double quadratic_root(const Pair& N, const Pair& P, const Pair& T) {
    const double g = N.first, e = N.second, w = P.first, v = P.second, x3 = T.first, y3 = T.second;
    const double delta = (g - x3) * (w - x3) * (w - g);
    // delta divides all three coefficients and is 0 as soon as two thetas are equal. The second
    // test catches thetas whose squares would overflow a double.
    if (std::fabs(delta) < kCoincident || (w > kHuge && g > kHuge && x3 > kHuge)) return secant(P, N);
    // Coefficients of a x^2 + b x + c through the three points. For P = (0, 5), N = (2, -3), T =
    // (3, -4): delta = -6, a = 1, b = -6, c = 5, the roots are 5 and 1, and as 5 lies outside [0,
    // 2] the result is 1.
    const double a = ((v - y3) * g + (e - v) * x3 + (y3 - e) * w) / delta;
    const double b = (-(y3 - e) * w * w - (v - y3) * g * g - (e - v) * x3 * x3) / delta;
    const double c = ((g * y3 - e * x3) * w * w + g * g * (v * x3 - w * y3) + x3 * x3 * (e * w - g * v)) / delta;
    const double D = b * b - 4 * a * c;
    if (a == 0.0 || D < 0.0) return secant(P, N);
    const double root = std::sqrt(D);
    double r1, r2;
    // Each branch adds numbers of like sign in s, so that no digits cancel; the other root follows
    // from the product of the roots, c / a.
    if (b > 0) {
        const double s = -(b + root);
        r1 = s / (2 * a);
        r2 = 2 * c / s;
    } else {
        const double s = root - b;
        r1 = s / (2 * a);
        // s is 0 only when b and the discriminant are both 0; c is then 0 too and both roots are
        // 0.
        r2 = s == 0.0 ? 0.0 : 2 * c / s;
    }
    const double larger = std::max(r1, r2), smaller = std::min(r1, r2);
    return (w <= larger && larger <= g) ? larger : smaller;
}

}  // namespace

// Needs at least one pair, since k is the size less 1. A positive residual calls for a larger
// theta, a negative one for a smaller.
double next_theta(const std::vector<Pair>& h) {
    const std::size_t k = h.size() - 1;
    const double theta = h[k].first, r = h[k].second;
    if (k == 0) {
        // A small start jumps to a fixed value instead of creeping up: 0.05 gives 0.3, while 0.5
        // gives 1.5.
        if (r > 0) return theta < 0.1 ? 0.3 : 3 * theta;
        return theta / 3;
    }
    if (k == 1) {
        if (h[0].second > 0 && h[1].second > 0) return 2 * theta;
        if (h[0].second < 0 && h[1].second < 0) return theta / 2;
        return secant(h[0], h[1]);
    }
    std::size_t imin = 0, imax = 0;
    for (std::size_t i = 1; i <= k; ++i) {
        if (h[i].second < h[imin].second) imin = i;
        if (h[i].second > h[imax].second) imax = i;
    }
    // All residuals on one side of 0 means that no root is bracketed yet, so theta keeps doubling
    // or halving from its latest value.
    if (h[imin].second > 0) return 2 * theta;
    if (h[imax].second < 0) return theta / 2;
    Pair P, N;
    std::int32_t m, l;
    // P takes a residual at or above 0 and N one at or below it; the newest pair fills one role
    // and the earlier pair nearest 0 on the other side fills the other. With residuals 0.3, -0.4,
    // 0.1, P is the third pair, N the second, m finds none and l is the first.
    if (r > 0) {
        P = h[k];
        const std::int32_t n = largest_below(h, k, 0.0, true);
        N = h[static_cast<std::size_t>(n >= 0 ? n : static_cast<std::int32_t>(imin))];
        m = largest_below(h, k, N.second, false);
        l = smallest_above(h, k, P.second, false);
    } else {
        N = h[k];
        const std::int32_t p = smallest_above(h, k, 0.0, true);
        P = h[static_cast<std::size_t>(p >= 0 ? p : static_cast<std::int32_t>(imax))];
        m = largest_below(h, k, P.second, false);
        l = smallest_above(h, k, N.second, false);
    }
    std::int32_t t = -1;
    // Of two candidates for the third point the one with the residual nearer 0 is taken, m on a
    // tie.
    if (l >= 0 && m >= 0) t = std::fabs(h[static_cast<std::size_t>(m)].second) > std::fabs(h[static_cast<std::size_t>(l)].second) ? l : m;
    else t = l >= 0 ? l : m;
    if (t < 0) return secant(P, N);
    return quadratic_root(N, P, h[static_cast<std::size_t>(t)]);
}

std::int32_t update_theta(FrailtyFit& fit, bool reml, std::vector<double>& huuInverse, JointLinearAlgebra* la) {
    const std::int32_t q = fit.q, n = fit.n;
    // Copies of the values that the inner fit used: fit.theta and fit.nu are replaced at the end,
    // and the statistics belong to the old ones.
    const double theta = fit.theta, nu = fit.nu;
    double ss = 0.0;
    for (std::int32_t k = 0; k < q; ++k) ss += fit.x[static_cast<std::size_t>(k)] * fit.x[static_cast<std::size_t>(k)];
    // I, then the sandwich H^-1 I H^-1.
    fit.information = fit.hessian;
    for (std::int32_t k = 0; k < q; ++k) fit.information[static_cast<std::size_t>(packed_index(k, k))] -= nu;
    // (H_uu)^-1 and ln det H_uu: the leading block of the packed H is the
    // first q(q+1)/2 values.
    huuInverse.assign(static_cast<std::size_t>(packed_size(q)), 0.0);
    double logdet = 0.0;
    // The parallel route needs only H^-1 and the penalty for the sandwich, whereas the packed
    // sweeps multiply by fit.information.
    if (la != nullptr) {
        const std::vector<double> penalty(static_cast<std::size_t>(q), nu);
        penalty_sandwich(*la, fit.covariance.data(), n, penalty.data(), q, fit.sandwich.data());
        parallel_packed_inverse(*la, fit.hessian.data(), q, huuInverse.data(), &logdet);
    } else {
        std::vector<double> w(static_cast<std::size_t>(std::max(n, 1)));
        zqforms(n, fit.covariance.data(), fit.information.data(), fit.sandwich.data(), w.data());
        invert_packed(fit.hessian.data(), q, huuInverse.data(), kInverseTolerance, &logdet);
    }
    fit.marginalLogLik = -(q * std::log(theta) + logdet + 2 * fit.innerObjective) / 2;
    double t = 0.0;
    for (std::int32_t k = 0; k < q; ++k) {
        const auto kk = static_cast<std::size_t>(packed_index(k, k));
        // (H^-1)_uu and (H_uu)^-1 are different matrices, but both are read at the same packed
        // positions because the frailties come first in H.
        t += reml ? fit.covariance[kk] : huuInverse[kk];
    }
    fit.thetaEstimate = theta;
    // r equals (ss + t - q theta) / (q - t / theta), so it vanishes where the gradient below does.
    // With q = 10, theta = 0.5, ss = 3 and t = 1, r = 3 / 8 - 0.5 = -0.125 and the gradient is -2.
    const double r = ss / (q - t / theta) - theta;
    fit.thetaResidual = std::fabs(r);
    fit.thetaGradient = -(q * theta - ss - t) / (2 * theta * theta);
    fit.thetaHistory.emplace_back(theta, r);
    const double next = next_theta(fit.thetaHistory);
    fit.theta = next;
    if (next < kSmallestTheta) return 1;
    fit.nu = 1.0 / next;
    return 0;
}

// Uses trace((I - T / theta)^2) = q - 2 tr(T) / theta + tr(T^2) / theta^2 as the divisor of 2
// theta^2. For T = diag(0.1, 0.1) and theta = 0.5 it is 2 - 0.8 + 0.08 = 1.28, and the error is
// sqrt(0.5 / 1.28) = 0.625.
double theta_std_err(const double* T, std::int32_t q, double theta) {
    double tr = 0.0, S = 0.0;
    for (std::int32_t k = 0; k < q; ++k) {
        const double* row = T + packed_index(k, 0);
        tr += row[k];
        // S gathers half the sum of squares of the full symmetric T: an off-diagonal element is
        // stored once but counts twice, hence the half on the diagonal.
        S += 0.5 * row[k] * row[k];
        for (std::int32_t l = 0; l < k; ++l) S += row[l] * row[l];
    }
    // Written as a negation so that a NaN theta also gives missing.
    if (!(theta > kTinyTheta)) return missing_value();
    const double d = q - 2 * tr / theta + 2 * S / (theta * theta);
    return d > 0 ? std::sqrt(2 * theta * theta / d) : missing_value();
}

}  // namespace tavro
