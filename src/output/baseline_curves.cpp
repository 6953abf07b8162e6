// The baseline hazard of a stratum and the curves of a covariate set.
#include "output/baseline_curves.h"

#include <algorithm>
#include <cmath>

#include "host/missing.h"
#include "host/packed.h"
#include "linalg/dense/packed_matrix.h"
#include "likelihood/efron_terms.h"

namespace tavro {

namespace {

namespace bc = baseline_cell;

constexpr double kLeastLogLogs = 1.110223024625157e-16;  // a smaller cumulative hazard has no log(-log S)
constexpr double kExpOverflow = 709.782712893384;
constexpr double kLeastRatio = 1.491668147e-154;  // the cumulative hazard's limit factor below it: no upper limit
constexpr double kSmallestNormal = 2.225073858507202e-308;

// The survival cells of a row: survival L = c r (c < 0: zero survival) with
// the standard error se of the cumulative hazard.
void survival_cells(double* row, double c, double r, double se, const CurveRequest& q) {
    // A negative c marks zero survival. The logarithms and limits stay missing, since log 0 has no
    // value.
    if (c < 0.0) {
        row[bc::kSurvival] = 0.0;
        row[bc::kStdErr] = 0.0;
        return;
    }
    const double L = c * r;
    const double S = std::exp(-L);
    row[bc::kSurvival] = S;
    row[bc::kStdErr] = S * se;
    row[bc::kLogSurv] = -L;
    const bool logLogs = L > kLeastLogLogs;
    if (logLogs) row[bc::kLogLogs] = std::log(L);
    switch (q.limits) {
    case LimitTransform::Linear:
        // The linear limits are symmetric about S and can leave the range of a probability, hence
        // the clamp to 0 and 1.
        row[bc::kLower] = std::clamp(S - q.z * S * se, 0.0, 1.0);
        row[bc::kUpper] = std::clamp(S + q.z * S * se, 0.0, 1.0);
        break;
    case LimitTransform::Log:
        // The limits are taken on L and then transformed, so adding to L gives the lower survival
        // limit. With L = 0.5, se = 0.1 and z = 1.96 they are exp(-0.696) = 0.499 and exp(-0.304)
        // = 0.738. A negative exponent sum would give a survival above 1 and is cut to 1.
        row[bc::kLower] = L + q.z * se < 0.0 ? 1.0 : std::exp(-(L + q.z * se));
        row[bc::kUpper] = L - q.z * se < 0.0 ? 1.0 : std::exp(-(L - q.z * se));
        break;
    case LimitTransform::LogLog: {
        if (!logLogs) break;
        // By the delta method se / L is the standard error of log L, so w is the half-width on the
        // log(-log S) scale.
        const double w = q.z * se / L;
        const double logL = std::log(L);
        // From kExpOverflow on the inner exp would overflow; the survival limit is 0 there anyway.
        row[bc::kLower] = logL + w >= kExpOverflow ? 0.0 : std::exp(-std::exp(logL + w));
        row[bc::kUpper] = std::exp(-std::exp(logL - w));
        break;
    }
    }
}

void cumulative_hazard_cells(double* row, double L0, double r, double se, const CurveRequest& q) {
    // The negated test also catches a NaN hazard, and it keeps H = 0 out of the division below.
    if (!(L0 > 0.0)) {
        row[bc::kCumHaz] = 0.0;
        row[bc::kStdCumHaz] = 0.0;
        return;
    }
    const double H = L0 * r;
    row[bc::kCumHaz] = H;
    row[bc::kStdCumHaz] = se;
    // The limits are symmetric on the log scale, so they stay positive. With H = 0.5, se = 0.1 and
    // z = 1.96, e is 0.676 and the limits are 0.338 and 0.740.
    const double e = std::exp(-q.z * se / H);
    row[bc::kLowerCumHaz] = H * e;
    if (e > kLeastRatio) row[bc::kUpperCumHaz] = H / e;
}

// The mean cumulative function M = L0 r with its standard error and the
// limits M exp(-+ z se / M), the upper missing when the factor underflows.
void mcf_cells(double* row, double L0, double r, double se, const CurveRequest& q) {
    const double M = L0 * r;
    row[bc::kMcf] = M;
    row[bc::kStdMcf] = se;
    if (!(M > 0.0)) return;
    const double e = std::exp(-q.z * se / M);
    row[bc::kLowerMcf] = M * e;
    if (e >= kSmallestNormal) row[bc::kUpperMcf] = M / e;
}

}  // namespace

BaselineHazard baseline_hazard(const StratumCurves& c, CurveMethod method, std::int32_t p) {
    BaselineHazard h;
    h.p = p;
    h.time = c.time;
    h.atRisk = c.atRisk;
    h.productLimit = c.productLimit;
    h.capped = c.capped;
    h.zeroEarly = c.zeroEarly;
    h.zeroBeforeLast = c.zeroBeforeLast;
    const std::size_t J = c.time.size();
    const auto P = static_cast<std::size_t>(p);
    h.hazard.resize(J);
    h.variance.resize(J);
    h.a.resize(J * P);
    // L, v and a run on across the event times, so each stored entry is a cumulative sum and the
    // times must be ascending.
    double L = 0.0, v = 0.0;
    std::vector<double> a(P, 0.0);
    for (std::size_t j = 0; j < J; ++j) {
        const double* S1 = c.S1.data() + j * P;
        const double* S1D = c.S1D.data() + j * P;
        if (method == CurveMethod::Fleming && std::floor(c.ties[j]) > kLoopedTerms) {
            // sum a_k = A, sum a_k^2 = W, sum (k / n) a_k^2 = phibar W.
            const double n = std::floor(c.ties[j]), wbar = c.d[j] / n;
            const GroupSums g = group_sums_closed(c.S0[j], c.T0[j], c.survivors[j], n);
            L += wbar * g.A;
            v += wbar * g.W;
            for (std::size_t m = 0; m < P; ++m) a[m] += wbar * g.W * (S1[m] - g.phiBar * S1D[m]);
        } else if (method == CurveMethod::Fleming) {
            const double n = std::floor(c.ties[j]);
            // A tie count below 1 floors to n = 0: the guard avoids the division, and the loop
            // adds no term.
            const double wbar = n >= 1.0 ? c.d[j] / n : 0.0;
            for (double k = 0.0; k < n; k += 1.0) {
                const double f = k / n;
                // The risk sum shrinks by a share of the tied failures' sum. With S0 = 10, T0 = 4,
                // d = 2 and n = 2 the terms are 1/10 and 1/8, so L grows by 0.225, against 0.2
                // under Breslow.
                const double ak = 1.0 / (c.S0[j] - f * c.T0[j]);
                L += wbar * ak;
                v += wbar * ak * ak;
                for (std::size_t m = 0; m < P; ++m) a[m] += wbar * ak * ak * (S1[m] - f * S1D[m]);
            }
        } else {
            // METHOD=PL comes here too: its variance sums and cumulative hazard are the Breslow
            // ones, while its product-limit curve was copied above.
            const double dL = c.d[j] / c.S0[j];
            L += dL;
            v += dL / c.S0[j];
            for (std::size_t m = 0; m < P; ++m) a[m] += dL * S1[m] / c.S0[j];
        }
        h.hazard[j] = L;
        h.variance[j] = v;
        std::copy(a.begin(), a.end(), h.a.begin() + static_cast<std::ptrdiff_t>(j * P));
    }
    return h;
}

std::vector<double> covariate_set_rows(const BaselineHazard& h, const double* xc, double etaC, const double* V,
                                       double xbeta, double stdXbeta, const CurveRequest& q, const RobustTerms* robust) {
    const std::size_t J = h.time.size();
    const auto P = static_cast<std::size_t>(h.p);
    // Everything starts missing, so a cell that a branch below skips needs no further handling.
    std::vector<double> rows((J + 1) * bc::kCount, missing_value());
    const double r = std::exp(etaC);

    double* first = rows.data();
    first[bc::kTime] = 0.0;
    first[bc::kSurvival] = 1.0;
    first[bc::kLogSurv] = 0.0;
    first[bc::kCumHaz] = 0.0;
    first[bc::kMcf] = 0.0;
    // Nobody has left before the first event time as far as these sums show, so row 0 takes its
    // number at risk.
    first[bc::kAtRisk] = J > 0 ? h.atRisk[0] : missing_value();
    std::vector<double> g(P);
    for (std::size_t j = 0; j < J; ++j) {
        double* row = rows.data() + (j + 1) * bc::kCount;
        row[bc::kTime] = h.time[j];
        row[bc::kAtRisk] = h.atRisk[j];
        const double L0 = h.hazard[j];
        const double* a = h.a.data() + j * P;
        // g is the gradient of the cumulative hazard in the coefficients, up to sign and the
        // factor r; r enters with se below.
        for (std::size_t m = 0; m < P; ++m) g[m] = a[m] - L0 * xc[m];
        // The robust variance replaces both parts, the hazard's own sum and the quadratic form in
        // V.
        const double variance = robust != nullptr ? robust_variance(*robust, j, g.data(), h.p)
                                                  : h.variance[j] + packed_quadratic_form(V, g.data(), h.p);
        // Rounding can leave a variance just below 0, which would make the square root NaN.
        const double se = r * std::sqrt(std::max(variance, 0.0));
        if (q.survival) {
            // Only the survival changes to the product-limit hazard; se still belongs to L0.
            const double c = q.method == CurveMethod::ProductLimit && !h.productLimit.empty() ? h.productLimit[j] : L0;
            survival_cells(row, c, r, se, q);
        }
        if (q.cumHaz) cumulative_hazard_cells(row, L0, r, se, q);
        if (q.mcf) mcf_cells(row, L0, r, se, q);
    }
    for (std::size_t j = 0; j <= J; ++j) {
        rows[j * bc::kCount + bc::kXbeta] = xbeta;
        rows[j * bc::kCount + bc::kStdXbeta] = stdXbeta;
    }
    return rows;
}

bool listed_time_within(double lastTime, double t) { return t < lastTime + kStratumEndSlack; }

std::int64_t timelist_row(const std::vector<double>& times, double maxTime, double t) {
    // The end of the stratum is tested first, so -1 means no row. With event times 2, 5 and 9 and
    // maxTime 10, t = 6 gives row 2, t = 1 gives row 0 and t = 11 gives -1.
    if (!listed_time_within(maxTime, t)) return -1;
    return last_time_at_or_before(times, t) + 1;
}

}  // namespace tavro
