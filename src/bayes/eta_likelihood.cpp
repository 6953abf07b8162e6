#include "bayes/eta_likelihood.h"

#include <algorithm>
#include <cmath>

#include "likelihood/efron_terms.h"
#include "prob/exp_rows.h"

namespace tavro {

namespace {

// The running anchor: set by the first row, moved up to a row's eta when
// that exceeds it by more than this; the sums are rescaled then.
constexpr double kAnchorSpan = 5.0;
// Rows taken a block at a time: their etas, then (when none of them moves
// the anchor) their exp in one vector loop, then the sums row by row.
constexpr std::int64_t kBlockRows = 128;

// The pass's running sums (see eta_likelihood.h).
struct PassSums {
    double ll = 0.0, S0 = 0.0, T0 = 0.0, events = 0.0, eventWeight = 0.0;
    double anchor = 0.0, threshold = 0.0;
    bool anchored = false;
};

// e[i] = eta[from + i] + delta x[from + i], i < m (x: the rows' design
// column, -1 for none).
void trial_etas(const RiskRowLayout& L, const double* rows, const double* eta, std::int32_t x, double delta,
                std::int64_t from, std::int64_t m, double* e) {
    if (x < 0) {
        std::copy(eta + from, eta + from + m, e);
        return;
    }
    const double* row = rows + from * L.width + x;
    for (std::int64_t i = 0; i < m; ++i, row += L.width) e[i] = eta[from + i] + delta * row[0];
}

// Whether a row among e[0..m) sets or moves the anchor.
bool moves_anchor(const PassSums& s, const double* e, std::int64_t m) {
    if (!s.anchored) return true;
    return *std::max_element(e, e + m) > s.threshold;
}

// Sets the anchor at the first row, or moves it up to e when e exceeds the
// threshold, rescaling the sums to it.
void place_anchor(PassSums& s, double e) {
    if (s.anchored && e <= s.threshold) return;
    if (s.anchored) {
        const double factor = exp_row(s.anchor - e);
        s.S0 *= factor;
        s.T0 *= factor;
    }
    s.anchored = true;
    s.anchor = e;
    s.threshold = e + kAnchorSpan;
}

// Takes in one row: its eta e and w = exp(e - anchor); closes its event
// time's term when the row's tie code says so.
void take_row(PassSums& s, const RiskRowLayout& L, bool efron, const double* row, double e, double w) {
    const double f = L.freq >= 0 ? row[L.freq] : 1.0;
    const double c = f * (L.weight >= 0 ? row[L.weight] : 1.0);
    const double risk = c * w;
    s.S0 += risk;
    const double code = row[L.tieCode];
    if (row_status(code) == RowStatus::Event) {
        s.ll += c * e;
        if (efron) {
            s.T0 += risk;
            s.events += f;
            s.eventWeight += c;
        } else {
            s.events += c;
        }
    }
    if (!tie_closes(code) || s.events == 0.0) return;
    if (efron) {
        const GroupSums t = group_sums(s.S0, s.T0, s.events);
        s.ll += s.eventWeight / s.events * (t.logInv - static_cast<double>(static_cast<std::int64_t>(s.events)) * s.anchor);
        s.T0 = 0.0;
        s.eventWeight = 0.0;
    } else {
        s.ll -= s.events * (std::log(s.S0) + s.anchor);
    }
    s.events = 0.0;
}

}  // namespace

// Work arrays: e, d and w, one block's etas, their distances above the
// anchor and the exp of those.
double eta_log_likelihood(const RiskRowLayout& L, bool efron, const double* rows, std::int64_t count, const double* eta,
                          std::int32_t column, double delta) {
    PassSums s;
    const std::int32_t x = column >= 0 ? L.x + column : -1;
    double e[kBlockRows], d[kBlockRows], w[kBlockRows];
    for (std::int64_t from = 0; from < count; from += kBlockRows) {
        const std::int64_t m = std::min(kBlockRows, count - from);
        trial_etas(L, rows, eta, x, delta, from, m, e);
        // A block in which some row moves the anchor goes row by row.
        const bool moves = moves_anchor(s, e, m);
        if (!moves) {
            for (std::int64_t i = 0; i < m; ++i) d[i] = e[i] - s.anchor;
            exp_rows(d, w, m);
        }
        const double* row = rows + from * L.width;
        for (std::int64_t i = 0; i < m; ++i, row += L.width) {
            if (moves) {
                place_anchor(s, e[i]);
                w[i] = exp_row(e[i] - s.anchor);
            }
            take_row(s, L, efron, row, e[i], w[i]);
        }
    }
    return s.ll;
}

}  // namespace tavro
