#include "bayes/passes/wide_eta_likelihood.h"

#include <cmath>

#include "likelihood/efron_terms.h"

namespace tavro {

namespace {

// The row's predictor, its offset plus x'beta.
double predictor(const RiskRowLayout& L, const double* row, const double* beta) {
    double e = L.offset >= 0 ? row[L.offset] : 0.0;
    for (std::int32_t j = 0; j < L.columns; ++j) e += row[L.x + j] * beta[j];
    return e;
}

// The row's predictor less the anchor row's, from their differences
// (wide_eta_likelihood.h): a shared covariate adds exactly 0.
double relative_predictor(const RiskRowLayout& L, const double* row, const double* anchor, const double* beta) {
    double e = L.offset >= 0 ? row[L.offset] - anchor[L.offset] : 0.0;
    for (std::int32_t j = 0; j < L.columns; ++j) e += (row[L.x + j] - anchor[L.x + j]) * beta[j];
    return e;
}

// The anchor of the sums S0 and T0 and its moves.
struct Anchor {
    const double* row = nullptr;  // null before the first row
    double S0 = 0.0;
    double T0 = 0.0;
};

// Forms rel[first .. end) about the anchor and moves the anchor to the
// block's row furthest above it while one lies above it, rescaling the
// sums (the old anchor lies -top below the new one: the same terms with
// their signs turned). A move about a row formed while larger terms hid
// the smaller ones can leave a row of the same large terms a little above
// the new anchor, which the next round finds: each round settles the next
// scale of terms, so that p + 1 rounds settle them all.
void settle_anchor(const RiskRowLayout& L, const double* rows, std::int64_t first, std::int64_t end,
                   const double* beta, Anchor& a, double* rel) {
    if (a.row == nullptr) a.row = rows + first * L.width;
    for (std::int32_t round = 0; round <= L.columns + 1; ++round) {
        double top = 0.0;
        std::int64_t at = -1;
        for (std::int64_t r = first; r < end; ++r) {
            rel[r] = relative_predictor(L, rows + r * L.width, a.row, beta);
            if (rel[r] > top) {
                top = rel[r];
                at = r;
            }
        }
        if (at < 0) return;
        const double factor = std::exp(-top);
        a.S0 *= factor;
        a.T0 *= factor;
        a.row = rows + at * L.width;
    }
    for (std::int64_t r = first; r < end; ++r) rel[r] = relative_predictor(L, rows + r * L.width, a.row, beta);
}

}  // namespace

double wide_eta_log_likelihood(const RiskRowLayout& L, bool efron, const double* rows, std::int64_t count,
                               const double* beta, double* rel) {
    double ll = 0.0, events = 0.0, weight = 0.0;
    Anchor a;
    for (std::int64_t first = 0; first < count;) {
        // The rows up to and including the next closing one (or the last):
        // the anchor rises to their largest predictor before any is taken in.
        std::int64_t end = first;
        while (end < count && !tie_closes(rows[end * L.width + L.tieCode])) ++end;
        if (end < count) ++end;
        settle_anchor(L, rows, first, end, beta, a, rel);
        for (std::int64_t r = first; r < end; ++r) {
            const double* row = rows + r * L.width;
            const double f = L.freq >= 0 ? row[L.freq] : 1.0;
            const double c = f * (L.weight >= 0 ? row[L.weight] : 1.0);
            const double risk = c * std::exp(rel[r]);
            a.S0 += risk;
            if (row_status(row[L.tieCode]) == RowStatus::Event) {
                ll += c * rel[r];
                if (efron) {
                    a.T0 += risk;
                    events += f;
                    weight += c;
                } else {
                    events += c;
                }
            }
            if (!tie_closes(row[L.tieCode]) || events == 0.0) continue;
            if (efron) {
                const double whole = static_cast<double>(static_cast<std::int64_t>(events));
                // A fractional frequency leaves (f - n) a of the events' own
                // terms uncancelled by the logarithms: a itself, formed whole.
                const double rest = events == whole ? 0.0 : (events - whole) * predictor(L, a.row, beta);
                ll += weight / events * (group_sums(a.S0, a.T0, events).logInv + rest);
            } else {
                ll -= events * std::log(a.S0);
            }
            a.T0 = 0.0;
            weight = 0.0;
            events = 0.0;
        }
        first = end;
    }
    return ll;
}

}  // namespace tavro
