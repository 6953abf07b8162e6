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
                                        const std::vector<double>& w, const double* V, LimitTransform limits, double z) {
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
    }
    return rows;
}

}  // namespace tavro
