// The direct adjusted survival curve of a stratum.
#include "output/direct_adjusted.h"

#include <algorithm>
#include <cmath>

#include "host/missing.h"

namespace tavro {

namespace {

namespace bc = baseline_cell;

constexpr double kLogLimitBound = 709.0;   // the integer part of log of the largest double
constexpr double kLogLogBound = 708.0;
constexpr double kLeastSurvival = 1.491668147e-154;

void limits_of(double* row, double S, double se, LimitTransform limits, double z) {
    const double e = z * se;
    switch (limits) {
    case LimitTransform::Linear:
        row[bc::kLower] = std::max(S - e, 0.0);
        row[bc::kUpper] = std::min(S + e, 1.0);
        break;
    case LimitTransform::Log:
        if (!(S > e / kLogLimitBound)) break;
        row[bc::kLower] = S / std::exp(e / S);
        row[bc::kUpper] = std::min(S * std::exp(e / S), 1.0);
        break;
    case LimitTransform::LogLog: {
        if (S < kLeastSurvival) break;
        const double logS = std::log(S);
        if (!(S * logS < -e / kLogLogBound)) break;
        const double k = std::exp(e / (S * logS));
        row[bc::kLower] = std::exp(logS / k);
        row[bc::kUpper] = std::exp(k * logS);
        break;
    }
    }
}

}  // namespace

std::vector<double> adjusted_curve_rows(const BaselineHazard& h, const std::vector<double>& zc, const std::vector<double>& etaC,
                                        const std::vector<double>& w, const double* V, LimitTransform limits, double z,
                                        AdjustedTerms* terms) {
    const std::size_t J = h.time.size(), n = w.size();
    const auto P = static_cast<std::size_t>(h.p);
    std::vector<double> rows((J + 1) * bc::kCount, missing_value());
    rows[bc::kTime] = 0.0;
    rows[bc::kSurvival] = 1.0;
    rows[bc::kStdErr] = 0.0;
    double W = 0.0;
    for (double x : w) W += x;
    std::vector<double> r(n), C(P), D(P);
    for (std::size_t i = 0; i < n; ++i) r[i] = std::exp(etaC[i]);
    if (terms != nullptr) {
        *terms = AdjustedTerms{};
        terms->W = W;
    }
    for (std::size_t j = 0; j < J; ++j) {
        const double H0 = h.hazard[j];
        double S = 0.0, B = 0.0;
        std::fill(C.begin(), C.end(), 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            const double s = std::exp(-r[i] * H0);
            const double wrs = w[i] * r[i] * s;
            S += w[i] * s;
            B += wrs;
            const double* zi = zc.data() + i * P;
            for (std::size_t m = 0; m < P; ++m) C[m] += wrs * zi[m];
        }
        const double* G = h.a.data() + j * P;
        for (std::size_t m = 0; m < P; ++m) D[m] = B * G[m] - H0 * C[m];
        const double q = packed_quadratic_form(V, D.data(), h.p);
        double* out = rows.data() + (j + 1) * bc::kCount;
        const double Sbar = S / W;
        const double se = std::sqrt(std::max(q + B * B * h.variance[j], 0.0)) / W;
        out[bc::kTime] = h.time[j];
        out[bc::kSurvival] = Sbar;
        out[bc::kStdErr] = se;
        limits_of(out, Sbar, se, limits, z);
        if (Sbar > 0.0 && Sbar < 1.0) {
            out[bc::kLogSurv] = std::log(Sbar);
            out[bc::kLogLogs] = std::log(-std::log(Sbar));
        }
        if (terms == nullptr) continue;
        terms->time.push_back(h.time[j]);
        terms->S.push_back(Sbar);
        terms->D.insert(terms->D.end(), D.begin(), D.end());
        terms->A.push_back(B);
        terms->V0.push_back(h.variance[j]);
    }
    return rows;
}

std::vector<DifferenceRow> level_differences(const AdjustedTerms& a, const AdjustedTerms& b, const double* V, std::int32_t p) {
    const auto P = static_cast<std::size_t>(p);
    std::vector<DifferenceRow> out;
    std::vector<double> d(P);
    for (std::size_t k = 0; k < a.time.size() && k < b.time.size(); ++k) {
        for (std::size_t m = 0; m < P; ++m) d[m] = a.D[k * P + m] - b.D[k * P + m];
        const double dA = a.A[k] - b.A[k];
        const double v = packed_quadratic_form(V, d.data(), p) + dA * dA * a.V0[k];
        out.push_back({a.time[k], a.S[k] - b.S[k], std::sqrt(std::max(v, 0.0)) / a.W});
    }
    return out;
}

std::vector<DifferenceRow> stratum_differences(const AdjustedTerms& a, const AdjustedTerms& b, const std::vector<double>& merged,
                                               double limit, const double* V, std::int32_t p) {
    const auto P = static_cast<std::size_t>(p);
    std::vector<DifferenceRow> out;
    std::vector<double> d(P);
    std::size_t ia = 0, ib = 0;  // the event times of each curve at or before the merged time
    for (double t : merged) {
        if (t > limit) break;
        while (ia < a.time.size() && a.time[ia] <= t) ++ia;
        while (ib < b.time.size() && b.time[ib] <= t) ++ib;
        const double Sa = ia > 0 ? a.S[ia - 1] : 1.0, Sb = ib > 0 ? b.S[ib - 1] : 1.0;
        double v = 0.0;
        for (std::size_t m = 0; m < P; ++m)
            d[m] = (ia > 0 ? a.D[(ia - 1) * P + m] : 0.0) - (ib > 0 ? b.D[(ib - 1) * P + m] : 0.0);
        v += packed_quadratic_form(V, d.data(), p);
        if (ia > 0) v += a.A[ia - 1] * a.A[ia - 1] * a.V0[ia - 1];
        if (ib > 0) v += b.A[ib - 1] * b.A[ib - 1] * b.V0[ib - 1];
        out.push_back({t, Sa - Sb, std::sqrt(std::max(v, 0.0)) / a.W});
    }
    return out;
}

}  // namespace tavro
