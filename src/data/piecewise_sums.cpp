#include "data/piecewise_sums.h"

#include <algorithm>
#include <cmath>
#include <limits>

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

namespace {

// The buckets of one pass: per interval, the count bucket (tail) and the
// exposure bucket (own), width entries each.
struct Buckets {
    std::size_t width = 0;
    std::vector<double> tail, own;
};

// One pass over the rows into the buckets: a row adds r = w exp(eta - M_k)
// (M_k the bucket's shift; no shifts: 0) times its term vector to the count
// bucket of its time's interval k and r e (e its exposure there) to the
// exposure bucket, and takes the same away for its start time's interval;
// the events' sums of w eta and w x into out. Returns the largest |eta|.
double add_rows(const PiecewiseView& v, const PiecewiseCoefficients& c, std::int32_t order, const std::vector<double>* shift,
                Buckets& b, PiecewiseSums& out) {
    const std::int32_t q = c.q;
    std::vector<double> term(b.width), x(static_cast<std::size_t>(std::max(q, 1)));
    out.eventEta = 0.0;
    out.eventX.assign(order >= 1 ? static_cast<std::size_t>(q) : 0, 0.0);
    double reach = 0.0;
    for (std::int64_t i = 0; i < v.n; ++i) {
        const double* row = v.rows + i * v.rowDoubles;
        const RowTerms t = row_terms(v, c, row, x.data());
        reach = std::max(reach, std::fabs(t.eta));
        if (row[v.status] == kPiecewiseEventStatus) {
            out.eventEta += t.w * t.eta;
            for (std::size_t k = 0; k < out.eventX.size(); ++k) out.eventX[k] += t.w * x[k];
        }
        fill_term(order, q, x.data(), term.data());
        const auto ks = static_cast<std::size_t>(v.stopInterval[i]);
        const double r = t.w * std::exp(shift != nullptr ? t.eta - (*shift)[ks] : t.eta);
        add_terms(b.tail, b.own, b.width, ks, r, row[0] - v.intervals[ks].lowerBound, term.data());
        if (v.start >= 0) {
            const std::size_t kb = v.startInterval != nullptr ? static_cast<std::size_t>(v.startInterval[i]) : 0;
            const double rb = shift != nullptr ? t.w * std::exp(t.eta - (*shift)[kb]) : r;
            add_terms(b.tail, b.own, b.width, kb, -rb, row[v.start] - v.intervals[kb].lowerBound, term.data());
        }
    }
    return reach;
}

// Each bucket's shift: the largest eta of the rows that add to it (-inf: none).
std::vector<double> bucket_shifts(const PiecewiseView& v, const PiecewiseCoefficients& c) {
    std::vector<double> M(static_cast<std::size_t>(v.J), -std::numeric_limits<double>::infinity());
    std::vector<double> x(static_cast<std::size_t>(std::max(c.q, 1)));
    for (std::int64_t i = 0; i < v.n; ++i) {
        const double* row = v.rows + i * v.rowDoubles;
        const double eta = row_terms(v, c, row, x.data()).eta;
        double& stop = M[static_cast<std::size_t>(v.stopInterval[i])];
        stop = std::max(stop, eta);
        if (v.start >= 0) {
            double& begin = M[v.startInterval != nullptr ? static_cast<std::size_t>(v.startInterval[i]) : 0];
            begin = std::max(begin, eta);
        }
    }
    return M;
}

// The walk down the intervals: A_j = width_j (sum of the count buckets above
// j) + the exposure bucket of j, into s0, s1 and s2 (slices of the term
// vectors). With bucket shifts M_k, interval j's sums are held at m_j, the
// largest M_k of the buckets at and above it: the running sum above, held
// at m_(j+1), moves to it by e^(m_(j+1) - m_j), bucket j by e^(M_j - m_j),
// neither above 1.
void walk_down(const PiecewiseView& v, const Buckets& b, const std::vector<double>* shift, std::int32_t q, PiecewiseSums& out) {
    const std::int32_t Q = q * (q + 1) / 2;
    const auto J = static_cast<std::size_t>(v.J);
    const std::size_t width = b.width;
    const std::int32_t order = out.order;
    out.s0.assign(J, 0.0);
    out.s1.assign(order >= 1 ? J * static_cast<std::size_t>(q) : 0, 0.0);
    out.s2.assign(order >= 2 ? J * static_cast<std::size_t>(Q) : 0, 0.0);
    out.shift.assign(shift != nullptr ? J : 0, 0.0);
    const double none = -std::numeric_limits<double>::infinity();
    double held = none;  // the shift of the running sum above
    std::vector<double> above(width, 0.0), a(width);
    for (std::size_t j = J; j-- > 0;) {
        const double w = v.intervals[j].width;
        double fromAbove = 1.0, fromOwn = 1.0;
        if (shift != nullptr) {
            const double Mj = (*shift)[j], m = std::max(Mj, held);
            fromAbove = held == none ? 0.0 : std::exp(held - m);
            fromOwn = Mj == none ? 0.0 : std::exp(Mj - m);
            held = m;
            out.shift[j] = m == none ? 0.0 : m;
        }
        for (std::size_t m = 0; m < width; ++m) {
            if (shift != nullptr) {
                above[m] *= fromAbove;
                a[m] = w * above[m] + fromOwn * b.own[j * width + m];
                above[m] += fromOwn * b.tail[j * width + m];
                continue;
            }
            a[m] = w * above[m] + b.own[j * width + m];
            above[m] += b.tail[j * width + m];
        }
        out.s0[j] = a[0];
        if (order >= 1) std::copy_n(a.data() + 1, q, out.s1.data() + j * static_cast<std::size_t>(q));
        if (order >= 2) std::copy_n(a.data() + 1 + q, Q, out.s2.data() + j * static_cast<std::size_t>(Q));
    }
}

}  // namespace

// One pass over the rows into buckets per interval, then a walk down the
// intervals. Where a linear predictor lies beyond kPiecewiseShiftBound,
// the buckets are formed again at their shifts (two more passes).
void piecewise_sums(const PiecewiseView& v, const PiecewiseCoefficients& c, std::int32_t order, PiecewiseSums& out) {
    const std::int32_t q = c.q, Q = q * (q + 1) / 2;
    Buckets b;
    b.width = 1 + (order >= 1 ? q : 0) + (order >= 2 ? Q : 0);
    const std::size_t cells = static_cast<std::size_t>(v.J) * b.width;
    b.tail.assign(cells, 0.0);
    b.own.assign(cells, 0.0);
    out.order = order;
    if (!(add_rows(v, c, order, nullptr, b, out) > kPiecewiseShiftBound)) return walk_down(v, b, nullptr, q, out);
    const std::vector<double> shift = bucket_shifts(v, c);
    b.tail.assign(cells, 0.0);
    b.own.assign(cells, 0.0);
    add_rows(v, c, order, &shift, b, out);
    walk_down(v, b, &shift, q, out);
}

double interval_hazard_factor(const PiecewiseSums& s, std::int32_t j, double theta, bool logScale) {
    if (s.shift.empty()) return logScale ? std::exp(theta) : theta;
    const double m = s.shift[static_cast<std::size_t>(j)];
    return std::exp((logScale ? theta : std::log(theta)) + m);
}

double interval_hazard_exposure(const PiecewiseSums& s, std::int32_t j, double theta, bool logScale) {
    const double logLambda = logScale ? theta : std::log(theta);
    if (s.shift.empty() && logLambda <= kPiecewiseShiftBound)
        return (logScale ? std::exp(theta) : theta) * s.s0[static_cast<std::size_t>(j)];
    return std::exp(logLambda + interval_log_exposure(s, j));
}

double interval_log_exposure(const PiecewiseSums& s, std::int32_t j) {
    const double a = std::log(s.s0[static_cast<std::size_t>(j)]);
    return s.shift.empty() ? a : a + s.shift[static_cast<std::size_t>(j)];
}

double interval_log_rate(const PiecewiseSums& s, std::int32_t j, double r) {
    if (s.shift.empty()) return std::log(r + s.s0[static_cast<std::size_t>(j)]);
    const double a = interval_log_exposure(s, j);
    if (!(r > 0.0)) return a;
    const double b = std::log(r), top = std::max(a, b);
    return top + std::log1p(std::exp(std::min(a, b) - top));
}

}  // namespace tavro
