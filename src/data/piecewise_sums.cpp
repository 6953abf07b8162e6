#include "data/piecewise_sums.h"

#include <algorithm>
#include <cmath>

#include "common/proc_context.h"
#include "common/records.h"
#include "data/piecewise_data.h"

namespace tavro {

namespace {

// The row's weight w (FREQ x WEIGHT, an absent one 1) and eta (with the
// offset) at the coefficients; x receives the q selected columns.
struct RowTerms {
    double w, eta;
};

RowTerms row_terms(const PiecewiseView& v, const PiecewiseCoefficients& c, const double* row, double* x) {
    const double w = piecewise_row_weight(v, row);
    double eta = v.offset >= 0 ? row[v.offset] : 0.0;
    const double* design = row + v.x;
    for (std::int32_t k = 0; k < c.q; ++k) {
        x[k] = design[c.positions != nullptr ? c.positions[k] : k];
        eta += c.b[k] * x[k];
    }
    return {w, eta};
}

// Adds a (r, r e) pair of terms to the buckets of interval k: the count
// buckets carry r to the intervals below k, the exposure buckets r e to k.
void add_terms(std::vector<double>& tail, std::vector<double>& own, std::size_t width, std::size_t k, double r, double e,
               const double* term) {
    double* t = tail.data() + k * width;
    double* o = own.data() + k * width;
    for (std::size_t m = 0; m < width; ++m) {
        t[m] += r * term[m];
        o[m] += r * e * term[m];
    }
}

// The term vector of a row to the order asked: 1, then x (q), then the
// packed x x' (Q).
void fill_term(std::int32_t order, std::int32_t q, const double* x, double* term) {
    term[0] = 1.0;
    if (order < 1) return;
    std::copy_n(x, q, term + 1);
    if (order < 2) return;
    double* t = term + 1 + q;
    for (std::int32_t a = 0; a < q; ++a)
        for (std::int32_t b = 0; b <= a; ++b) *t++ = x[a] * x[b];
}

}  // namespace

PiecewiseView piecewise_view(const ProcContext* ctx) {
    const PiecewiseData& s = group_piecewise(ctx);
    PiecewiseView v;
    v.rows = s.rows;
    v.n = s.intervalRowTotal;
    v.rowDoubles = s.rowDoubles;
    v.start = s.timeValueCount > 1 ? 1 : -1;
    v.status = s.timeValueCount;
    std::int32_t k = v.status + 1;
    if (ctx->requests.freqPresent) v.freq = k++;
    if (ctx->requests.weightPresent) v.weight = k++;
    if (ctx->model.offsetPresent) v.offset = k++;
    v.x = s.timeValueCount + s.leadingFields;
    v.p = ctx->design.parameterCount;
    v.stopInterval = s.stopInterval;
    v.startInterval = s.startInterval;
    v.intervals = s.intervals;
    v.J = s.pieceCount;
    return v;
}

// One pass over the rows into buckets per interval, then a walk down the
// intervals: A_j = width_j (sum of the count buckets above j) + the exposure
// bucket of j. Term vectors have 1 + q (+ Q) entries; s0, s1 and s2 are
// slices of them.
void piecewise_sums(const PiecewiseView& v, const PiecewiseCoefficients& c, std::int32_t order, PiecewiseSums& out) {
    const std::int32_t q = c.q, Q = q * (q + 1) / 2;
    const std::size_t width = 1 + (order >= 1 ? q : 0) + (order >= 2 ? Q : 0);
    const auto J = static_cast<std::size_t>(v.J);
    std::vector<double> tail(J * width, 0.0), own(J * width, 0.0), term(width), x(static_cast<std::size_t>(std::max(q, 1)));
    out.order = order;
    out.eventEta = 0.0;
    out.eventX.assign(order >= 1 ? static_cast<std::size_t>(q) : 0, 0.0);
    for (std::int64_t i = 0; i < v.n; ++i) {
        const double* row = v.rows + i * v.rowDoubles;
        const RowTerms t = row_terms(v, c, row, x.data());
        if (row[v.status] == kPiecewiseEventStatus) {
            out.eventEta += t.w * t.eta;
            for (std::size_t k = 0; k < out.eventX.size(); ++k) out.eventX[k] += t.w * x[k];
        }
        const double r = t.w * std::exp(t.eta);
        fill_term(order, q, x.data(), term.data());
        const auto ks = static_cast<std::size_t>(v.stopInterval[i]);
        add_terms(tail, own, width, ks, r, row[0] - v.intervals[ks].lowerBound, term.data());
        if (v.start >= 0) {
            const std::size_t kb = v.startInterval != nullptr ? static_cast<std::size_t>(v.startInterval[i]) : 0;
            add_terms(tail, own, width, kb, -r, row[v.start] - v.intervals[kb].lowerBound, term.data());
        }
    }
    out.s0.assign(J, 0.0);
    out.s1.assign(order >= 1 ? J * static_cast<std::size_t>(q) : 0, 0.0);
    out.s2.assign(order >= 2 ? J * static_cast<std::size_t>(Q) : 0, 0.0);
    std::vector<double> above(width, 0.0), a(width);
    for (std::size_t j = J; j-- > 0;) {
        const double w = v.intervals[j].width;
        for (std::size_t m = 0; m < width; ++m) {
            a[m] = w * above[m] + own[j * width + m];
            above[m] += tail[j * width + m];
        }
        out.s0[j] = a[0];
        if (order >= 1) std::copy_n(a.data() + 1, q, out.s1.data() + j * static_cast<std::size_t>(q));
        if (order >= 2) std::copy_n(a.data() + 1 + q, Q, out.s2.data() + j * static_cast<std::size_t>(Q));
    }
}

}  // namespace tavro
