#include "bayes/eta_likelihood.h"

#include <cmath>

#include "likelihood/efron_terms.h"

namespace tavro {

namespace {

// The running anchor: set by the first row, moved up to a row's eta when
// that exceeds it by more than this; the sums are rescaled then.
constexpr double kAnchorSpan = 5.0;

}  // namespace

double eta_log_likelihood(const RiskRowLayout& L, bool efron, const double* rows, std::int64_t count, const double* eta,
                          std::int32_t column, double delta) {
    double ll = 0.0, S0 = 0.0, T0 = 0.0, events = 0.0, eventWeight = 0.0;
    double anchor = 0.0, threshold = 0.0;
    bool anchored = false;
    const std::int32_t x = column >= 0 ? L.x + column : -1;
    for (std::int64_t r = 0; r < count; ++r) {
        const double* row = rows + r * L.width;
        const double e = x >= 0 ? eta[r] + delta * row[x] : eta[r];
        if (!anchored || e > threshold) {
            if (anchored) {
                const double factor = std::exp(anchor - e);
                S0 *= factor;
                T0 *= factor;
            }
            anchored = true;
            anchor = e;
            threshold = e + kAnchorSpan;
        }
        const double f = L.freq >= 0 ? row[L.freq] : 1.0;
        const double c = f * (L.weight >= 0 ? row[L.weight] : 1.0);
        const double risk = c * std::exp(e - anchor);
        S0 += risk;
        const double code = row[L.tieCode];
        if (row_status(code) == RowStatus::Event) {
            ll += c * e;
            if (efron) {
                T0 += risk;
                events += f;
                eventWeight += c;
            } else {
                events += c;
            }
        }
        if (!tie_closes(code) || events == 0.0) continue;
        if (efron) {
            const GroupSums t = group_sums(S0, T0, events);
            ll += eventWeight / events * (t.logInv - static_cast<double>(static_cast<std::int64_t>(events)) * anchor);
            T0 = 0.0;
            eventWeight = 0.0;
        } else {
            ll -= events * (std::log(S0) + anchor);
        }
        events = 0.0;
    }
    return ll;
}

}  // namespace tavro
