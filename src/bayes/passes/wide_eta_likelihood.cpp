#include "bayes/passes/wide_eta_likelihood.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "likelihood/efron_terms.h"

namespace tavro {

namespace {

double predictor(const RiskRowLayout& L, const double* row, const double* beta) {
    double e = L.offset >= 0 ? row[L.offset] : 0.0;
    for (std::int32_t j = 0; j < L.columns; ++j) e += row[L.x + j] * beta[j];
    return e;
}

}  // namespace

double wide_eta_log_likelihood(const RiskRowLayout& L, bool efron, const double* rows, std::int64_t count,
                               const double* beta, double* eta) {
    double ll = 0.0, S0 = 0.0, T0 = 0.0, events = 0.0, weight = 0.0;
    double anchor = -std::numeric_limits<double>::infinity();
    for (std::int64_t first = 0; first < count;) {
        // The rows up to and including the next closing one (or the last):
        // the anchor rises to their largest predictor before any is taken in.
        std::int64_t end = first;
        double top = anchor;
        for (; end < count; ++end) {
            const double* row = rows + end * L.width;
            eta[end] = predictor(L, row, beta);
            top = std::max(top, eta[end]);
            if (tie_closes(row[L.tieCode])) {
                ++end;
                break;
            }
        }
        if (top > anchor) {
            const double factor = std::isfinite(anchor) ? std::exp(anchor - top) : 0.0;
            S0 *= factor;
            T0 *= factor;
            anchor = top;
        }
        for (std::int64_t r = first; r < end; ++r) {
            const double* row = rows + r * L.width;
            const double f = L.freq >= 0 ? row[L.freq] : 1.0;
            const double c = f * (L.weight >= 0 ? row[L.weight] : 1.0);
            const double e = eta[r];
            const double risk = c * std::exp(e - anchor);
            S0 += risk;
            if (row_status(row[L.tieCode]) == RowStatus::Event) {
                ll += c * (e - anchor);
                if (efron) {
                    T0 += risk;
                    events += f;
                    weight += c;
                } else {
                    events += c;
                }
            }
            if (!tie_closes(row[L.tieCode]) || events == 0.0) continue;
            if (efron) {
                const double whole = static_cast<double>(static_cast<std::int64_t>(events));
                ll += weight / events * (group_sums(S0, T0, events).logInv + (events - whole) * anchor);
            } else {
                ll -= events * std::log(S0);
            }
            T0 = 0.0;
            weight = 0.0;
            events = 0.0;
        }
        first = end;
    }
    return ll;
}

}  // namespace tavro
