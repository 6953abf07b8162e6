// The likelihood-ratio and score tests of a contrast L b = 0 by a refit of
// the model under the constraint.
#include <algorithm>
#include <cmath>
#include <vector>

#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "host/missing.h"
#include "host/packed.h"
#include "host/services.h"
#include "inference/contrasts.h"
#include "inference/reduced_likelihood.h"
#include "linalg/dense/udu.h"

namespace tavro {

namespace {

constexpr double kBasisTolerance = 1e-10;
constexpr double kPivotTolerance = 1e-12;
constexpr std::int32_t kMostIterations = 50;
constexpr std::int32_t kMostHalvings = 30;
constexpr double kConvergence = 1e-12;  // relative change of -log L and largest step

using Vector = std::vector<double>;

// An orthonormal basis (m-vectors) of the complement of the rows' span:
// Gram-Schmidt over the rows (those that add a direction), then over the
// unit vectors.
std::vector<Vector> null_space(const std::vector<Vector>& rows, std::size_t m) {
    std::vector<Vector> span;
    const auto project_out = [&](Vector v, const std::vector<Vector>& basis) {
        for (int pass = 0; pass < 2; ++pass)
            for (const Vector& b : basis) {
                double d = 0.0;
                for (std::size_t i = 0; i < m; ++i) d += v[i] * b[i];
                for (std::size_t i = 0; i < m; ++i) v[i] -= d * b[i];
            }
        return v;
    };
    const auto norm = [&](const Vector& v) {
        double s = 0.0;
        for (double x : v) s += x * x;
        return std::sqrt(s);
    };
    for (const Vector& r : rows) {
        const double size = norm(r);
        if (!(size > 0.0)) continue;
        Vector v = project_out(r, span);
        const double left = norm(v);
        if (left > kBasisTolerance * size) {
            for (double& x : v) x /= left;
            span.push_back(v);
        }
    }
    std::vector<Vector> complement;
    std::vector<Vector> all = span;
    for (std::size_t k = 0; k < m && all.size() < m; ++k) {
        Vector e(m, 0.0);
        e[k] = 1.0;
        Vector v = project_out(e, all);
        const double left = norm(v);
        if (left > 1e-8) {
            for (double& x : v) x /= left;
            all.push_back(v);
            complement.push_back(v);
        }
    }
    return complement;
}

// x = N g.
Vector expand(const std::vector<Vector>& N, const Vector& g, std::size_t m) {
    Vector x(m, 0.0);
    for (std::size_t k = 0; k < N.size(); ++k)
        for (std::size_t i = 0; i < m; ++i) x[i] += N[k][i] * g[k];
    return x;
}

// U' I^- U over the order-m information, swept pivot by pivot.
double score_statistic(const ProfilePoint& at, std::size_t m) {
    const auto n = static_cast<std::int64_t>(m);
    std::vector<double> A(static_cast<std::size_t>((n + 1) * (n + 2) / 2), 0.0);
    std::copy(at.information.begin(), at.information.end(), A.begin());
    for (std::int64_t i = 0; i < n; ++i) A[static_cast<std::size_t>(packed_index(n, i))] = -at.gradient[static_cast<std::size_t>(i)];
    std::string status(static_cast<std::size_t>(n + 1), '0');
    std::vector<double> work(static_cast<std::size_t>(n + 1));
    for (std::int64_t k = 0; k < n; ++k)
        zsweep(A.data(), k, n + 1, status.data(), work.data(), at.information[static_cast<std::size_t>(packed_index(k, k))] * kPivotTolerance);
    return -A[static_cast<std::size_t>(packed_index(n, n))];
}

}  // namespace

// Inputs: L (n rows of p, the entries of parameters not estimated already
// 0), the fit. The constrained model b = N g, N an
// orthonormal basis of the estimated parameters' space orthogonal to the
// rows of L, is fitted by Newton-Raphson in g (gradient N'U, information
// N'IN) with step halving, from the projection of the estimates. Outputs:
// LR = 2 (log L(b_hat) - log L(b_tilde)); score = U'I^-U at b_tilde. Both
// missing when the refit does not converge.
ConstrainedTests constrained_tests(ProcContext* ctx, const CoxFit& fit, const double* L, std::int32_t n) {
    ConstrainedTests out{missing_value(), missing_value()};
    ReducedLikelihood likelihood(ctx, fit);
    const double logLikHat = likelihood.fit_log_likelihood();
    const std::size_t m = likelihood.size();
    std::vector<Vector> rows;
    for (std::int32_t i = 0; i < n; ++i) rows.push_back(likelihood.reduce(L + static_cast<std::ptrdiff_t>(i) * ctx->design.parameterCount));
    const std::vector<Vector> N = null_space(rows, m);
    const std::size_t k = N.size();
    const Vector hat = likelihood.reduce(likelihood.fit_estimates());
    Vector g(k, 0.0);
    for (std::size_t a = 0; a < k; ++a)
        for (std::size_t i = 0; i < m; ++i) g[a] += N[a][i] * hat[i];
    ProfilePoint at;
    likelihood(expand(N, g, m), &at);
    if (!at.ok) return out;
    bool converged = k == 0;
    for (std::int32_t iteration = 0; iteration < kMostIterations && !converged; ++iteration) {
        // Gradient and information of -log L in g.
        Vector grad(k, 0.0);
        std::vector<double> H(k * (k + 1) / 2, 0.0);
        std::vector<Vector> IN(k, Vector(m, 0.0));
        for (std::size_t a = 0; a < k; ++a) {
            for (std::size_t i = 0; i < m; ++i) {
                grad[a] += N[a][i] * at.gradient[i];
                double s = 0.0;
                for (std::size_t j = 0; j < m; ++j)
                    s += at.information[static_cast<std::size_t>(packed_index(static_cast<std::int64_t>(std::max(i, j)),
                                                                             static_cast<std::int64_t>(std::min(i, j))))] *
                         N[a][j];
                IN[a][i] = s;
            }
        }
        for (std::size_t a = 0; a < k; ++a)
            for (std::size_t b = 0; b <= a; ++b) {
                double s = 0.0;
                for (std::size_t i = 0; i < m; ++i) s += N[a][i] * IN[b][i];
                H[static_cast<std::size_t>(packed_index(static_cast<std::int64_t>(a), static_cast<std::int64_t>(b)))] = s;
            }
        std::vector<std::int64_t> pivots(k);
        if (zududec(static_cast<std::int64_t>(k), nullptr, H.data(), pivots.data(), kPivotTolerance) != 0) return out;
        Vector step(grad);
        zudusol(static_cast<std::int64_t>(k), 1, 1, H.data(), step.data(), pivots.data());
        const double before = at.value;
        double lambda = 1.0;
        Vector trial(k);
        bool taken = false;
        for (std::int32_t h = 0; h < kMostHalvings && !taken; ++h, lambda /= 2.0) {
            for (std::size_t a = 0; a < k; ++a) trial[a] = g[a] - lambda * step[a];
            likelihood(expand(N, trial, m), &at);
            taken = at.ok && at.value <= before + kConvergence * std::max(1.0, std::fabs(before));
        }
        if (!taken) return out;
        double largest = 0.0;
        for (std::size_t a = 0; a < k; ++a) largest = std::max(largest, std::fabs(trial[a] - g[a]));
        g = trial;
        converged = std::fabs(before - at.value) <= kConvergence * std::max(1.0, std::fabs(before)) && largest < 1e-8;
    }
    if (!converged) return out;
    out.lrChiSq = 2.0 * (logLikHat + at.value);
    out.scoreChiSq = score_statistic(at, m);
    return out;
}

}  // namespace tavro
