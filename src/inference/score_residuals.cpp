// The score residuals of a stratum: the terms of its event times from the
// risk-set mean file, then one pass over its observation rows.
//
// With fixed covariates each residual costs O(p + log J) whatever the size
// of the stratum: the terms below are summed once over the event times
// (prefix sums), and an observation at risk from its entry to its exit
// takes the difference of two of those sums. With covariates that the
// programming statements recompute at every event time, each observation
// runs them again at each event time of (E, T], as the fit did.
#include "inference/score_residuals.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "data/builder_steps.h"
#include "data/risk_rows.h"
#include "data/risk_set_builder.h"
#include "data/statement_rows.h"
#include "effects/level_threads.h"
#include "host/data_set.h"
#include "host/missing.h"
#include "host/packed.h"
#include "host/services.h"
#include "inference/risk_exp.h"
#include "inference/risk_set_means.h"
#include "inference/robust_covariance.h"
#include "inference/row_slices.h"
#include "likelihood/chunked_pass.h"
#include "likelihood/efron_terms.h"
#include "likelihood/risk_set_pass.h"
#include "linalg/parallel/la_blas.h"
#include "util/ascending_search.h"

namespace tavro {

namespace {

using builder::BuildPlan;
using builder::Leading;
using builder::RowDesign;

constexpr double kNoEntry = -1e-12;  // the entry time of a row without one
constexpr std::int64_t kChunkRows = 4096;

// The rows of a reading buffer for n rows read a chunk at a time.
std::int64_t chunk_rows(std::int64_t n) { return std::min(std::max<std::int64_t>(n, 1), kChunkRows); }

// The terms of a stratum's event times t_0 < ... < t_{J-1} that the
// residuals take. An observation at risk at t_j that does not fail there
// takes - e (h_j x - g_j); one that fails there (under EFRON, one of the
// tied failures) takes instead (x - m_j) - e (h'_j x - g'_j); e = exp(eta).
//   Breslow (row d, 1/S0, xbar):  h = d/S0, g = h xbar, m = xbar, h' = h,
//     g' = g.
//   Efron (row d, S0, S1, the failures' frequency count n and their part
//     T0, T1 of S0, S1): with a = d/n, phi_k = k/n, D_k = S0 - phi_k T0 and
//     M_k = (S1 - phi_k T1)/D_k, the n terms a (x - M_k)/D_k of a
//     non-failure, and for a failure the mean of the (x - M_k) less the
//     terms a (1 - phi_k)(x - M_k)/D_k, summed over k in closed form: with
//     A = sum 1/D_k, B = sum phi_k/D_k, A2 = sum 1/D_k^2,
//     B2 = sum phi_k/D_k^2, C2 = sum phi_k^2/D_k^2,
//       h = a A,  g = a (A2 S1 - B2 T1),  m = (A S1 - B T1)/n,
//       h' = a (A - B),  g' = a ((A2 - B2) S1 - (B2 - C2) T1),
//     the five sums term by term, or in closed form for more than a
//     thousand terms (likelihood/efron_terms.h).
//     A time whose count n is below 1 has no terms.
// With fixed covariates H and G hold the sums of h and g over the times
// before j (J + 1 entries), otherwise the h and g of time j.
struct TimeTerms {
    std::int32_t p = 0;
    bool efron = false;
    bool prefix = false;
    std::vector<double> t, H, G, m, hOwn, gOwn;
    std::vector<std::uint8_t> own;  // the time has the failures' term
};

struct EfronSums {
    double A = 0, B = 0, A2 = 0, B2 = 0, C2 = 0;
};

EfronSums efron_sums(double S0, double T0, double n) {
    EfronSums s;
    if (n > kLoopedTerms) {
        // A large group: the sums in closed form (likelihood/efron_terms.h),
        // sum phi^2 inv^2 = V + phibar^2 W, a sum of positive terms.
        const GroupSums g = group_sums_closed(S0, T0, S0 - T0, n);
        s.A = g.A;
        s.B = g.B;
        s.A2 = g.W;
        s.B2 = g.phiBar * g.W;
        s.C2 = g.V + g.phiBar * g.phiBar * g.W;
        return s;
    }
    const auto terms = static_cast<std::int64_t>(n);
    for (std::int64_t k = 0; k < terms; ++k) {
        const double phi = static_cast<double>(k) / n;
        const double inv = 1.0 / (S0 - phi * T0);
        s.A += inv;
        s.B += phi * inv;
        s.A2 += inv * inv;
        s.B2 += phi * inv * inv;
        s.C2 += phi * phi * inv * inv;
    }
    return s;
}

// Time j's h and g into hg (h, then p values of g), its m, h', g'.
void time_terms(const RiskMeanLayout& L, const double* row, TimeTerms& T, std::int64_t j, double* hg) {
    const std::int32_t p = L.p;
    double* m = T.m.data() + j * p;
    if (!L.efron) {
        const double h = row[L.kFailures] * row[L.kRisk];
        hg[0] = h;
        for (std::int32_t k = 0; k < p; ++k) {
            m[k] = row[L.kSums + k];
            hg[1 + k] = h * m[k];
        }
        T.hOwn[static_cast<std::size_t>(j)] = h;
        T.own[static_cast<std::size_t>(j)] = 1;
        return;
    }
    const double n = std::floor(row[L.tiedCount()]);
    std::fill(hg, hg + p + 1, 0.0);
    if (!(n >= 1.0)) return;
    const double a = row[L.kFailures] / n;
    const EfronSums s = efron_sums(row[L.kRisk], row[L.tiedRisk()], n);
    const double* S1 = row + L.kSums;
    const double* T1 = row + L.tiedSums();
    double* gOwn = T.gOwn.data() + j * p;
    hg[0] = a * s.A;
    for (std::int32_t k = 0; k < p; ++k) {
        hg[1 + k] = a * (s.A2 * S1[k] - s.B2 * T1[k]);
        m[k] = (s.A * S1[k] - s.B * T1[k]) / n;
        gOwn[k] = a * ((s.A2 - s.B2) * S1[k] - (s.B2 - s.C2) * T1[k]);
    }
    T.hOwn[static_cast<std::size_t>(j)] = a * (s.A - s.B);
    T.own[static_cast<std::size_t>(j)] = 1;
}

// The terms of the stratum's J event times, read page by page.
TimeTerms stratum_terms(const ProcContext* ctx, UtilityFile* means, std::int64_t pageBase, std::int64_t J, bool efron,
                        bool prefix) {
    TimeTerms T;
    RiskMeanLayout L = risk_mean_layout(ctx);
    L.efron = efron;
    const std::int32_t p = L.p;
    const auto n = static_cast<std::size_t>(J);
    T.p = p;
    T.efron = efron;
    T.prefix = prefix;
    T.t.resize(n);
    T.H.assign(n + 1, 0.0);
    T.G.assign((n + 1) * static_cast<std::size_t>(p), 0.0);
    T.m.assign(n * static_cast<std::size_t>(p), 0.0);
    T.hOwn.assign(n, 0.0);
    if (efron) T.gOwn.assign(n * static_cast<std::size_t>(p), 0.0);
    T.own.assign(n, 0);
    const std::int64_t R = means->rowsPerPage;
    std::vector<double> rows(static_cast<std::size_t>(std::min(R, J) * means->rowDoubles));
    std::vector<double> hg(static_cast<std::size_t>(p) + 1);
    for (std::int64_t first = 0; first < J; first += R) {
        const std::int64_t count = std::min(R, J - first);
        read_mean_page(means, pageBase, first / R, count, rows.data());
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t j = first + i;
            const double* row = rows.data() + i * means->rowDoubles;
            T.t[static_cast<std::size_t>(j)] = row[L.kTime];
            time_terms(L, row, T, j, hg.data());
            const std::int64_t at = prefix ? j + 1 : j;
            T.H[static_cast<std::size_t>(at)] = (prefix ? T.H[static_cast<std::size_t>(j)] : 0.0) + hg[0];
            double* G = T.G.data() + at * p;
            const double* before = T.G.data() + j * p;
            for (std::int32_t k = 0; k < p; ++k) G[k] = (prefix ? before[k] : 0.0) + hg[1 + k];
        }
    }
    return T;
}

// The part of an observation row that the residual takes.
struct Subject {
    double T = 0, E = kNoEntry;
    bool failure = false;  // an event whose covariates at its own time are known
    double f = 1, w = 1;   // frequency, normalised weight
    double e = 0;          // exp(eta) on centred covariates, fixed covariates only
};

// The first of the times t_0 < t_1 < ... above x, searched outwards from
// hint (the answer for the row before, which is mostly the answer or near
// it: rows come in time order within a stratum) and left there.
std::int64_t first_time_above(const std::vector<double>& t, double x, std::int64_t& hint) {
    hint = static_cast<std::int64_t>(upper_bound_near(t, x, static_cast<std::size_t>(std::max<std::int64_t>(hint, 0))));
    return hint;
}

// r += the failure's own term at time j, (x - m_j) - e (h'_j x - g'_j),
// for covariates x (centred) and e = exp(eta).
void add_own_term(const TimeTerms& T, std::int64_t j, const double* __restrict x, double e, double* __restrict r) {
    const std::int32_t p = T.p;
    const double* __restrict m = T.m.data() + j * p;
    const double hOwn = T.hOwn[static_cast<std::size_t>(j)];
    if (T.efron) {
        const double* __restrict g = T.gOwn.data() + j * p;
        for (std::int32_t k = 0; k < p; ++k) r[k] += (x[k] - m[k]) - e * (hOwn * x[k] - g[k]);
    } else {
        // Breslow: g' = h' m, so the term is (1 - e h')(x - m).
        const double a = 1.0 - e * hOwn;
        for (std::int32_t k = 0; k < p; ++k) r[k] += a * (x[k] - m[k]);
    }
}

// r for fixed covariates x (centred) and e = exp(eta) at risk at the times
// lo .. end - 1 (the prefix sums' difference), with the failure's own term
// at time end when own.
void range_residual(const TimeTerms& T, std::int64_t lo, std::int64_t end, bool own, const double* __restrict x,
                    double e, double* __restrict r) {
    const std::int32_t p = T.p;
    const double dH = T.H[static_cast<std::size_t>(end)] - T.H[static_cast<std::size_t>(lo)];
    const double* __restrict Ge = T.G.data() + end * p;
    const double* __restrict Gl = T.G.data() + lo * p;
    for (std::int32_t k = 0; k < p; ++k) r[k] = -e * (dH * x[k] - (Ge[k] - Gl[k]));
    if (own) add_own_term(T, end, x, e, r);
}

// The event times of an observation at risk in (E, T]: lo .. end - 1 as a
// non-failure, then the failure's own term at time end when own.
struct RiskSpan {
    std::int64_t lo = 0, end = 0;
    bool own = false;
};

// The same for an observation at risk in (E, T]: the times by search (the
// hints carry the searches from row to row), the own term at T.
RiskSpan fixed_residual(const TimeTerms& T, const Subject& o, const double* x, double e, double* r,
                        std::int64_t& entryHint, std::int64_t& exitHint) {
    RiskSpan span;
    span.lo = first_time_above(T.t, o.E, entryHint);
    span.end = first_time_above(T.t, o.T, exitHint);
    const auto last = static_cast<std::size_t>(span.end - 1);
    span.own = o.failure && span.end > span.lo && T.t[last] == o.T && T.own[last] != 0;
    if (span.own) --span.end;
    span.end = std::max(span.end, span.lo);
    range_residual(T, span.lo, span.end, span.own, x, e, r);
    return span;
}

// E of an observation with e = exp(eta) over its span.
double span_expected(const TimeTerms& T, const RiskSpan& span, double e) {
    double h = T.H[static_cast<std::size_t>(span.end)] - T.H[static_cast<std::size_t>(span.lo)];
    if (span.own) h += T.hOwn[static_cast<std::size_t>(span.end)];
    return e * h;
}

// S += the sum of a r r' over the residuals r of a stratum (a = f w^2), a
// block of rows at a time through the BLAS: each row scaled by sqrt(a) into
// the block, the block's cross products added to a full p x p matrix (its
// lower triangle, column-major), which is folded into the packed S at the
// stratum's end.
struct CrossProducts {
    static constexpr std::int64_t kBlockRows = 256;
    std::int32_t p = 0;
    std::vector<double> block, full;
    std::int64_t rows = 0;
};

void flush_block(CrossProducts& c) {
    if (c.rows == 0) return;
    blas::syrk('L', 'N', c.p, static_cast<int>(c.rows), 1.0, c.block.data(), c.p, 1.0, c.full.data(), c.p);
    c.rows = 0;
}

void add_cross_products(CrossProducts& c, const double* r, double a) {
    if (c.block.empty()) {
        c.block.assign(static_cast<std::size_t>(CrossProducts::kBlockRows * c.p), 0.0);
        c.full.assign(static_cast<std::size_t>(c.p) * static_cast<std::size_t>(c.p), 0.0);
    }
    double* row = c.block.data() + c.rows * c.p;
    if (a == 1.0) {
        std::copy(r, r + c.p, row);
    } else {
        const double scale = std::sqrt(a);
        for (std::int32_t k = 0; k < c.p; ++k) row[k] = scale * r[k];
    }
    if (++c.rows == CrossProducts::kBlockRows) flush_block(c);
}

void fold_cross_products(CrossProducts& c, double* S) {
    if (c.full.empty()) return;
    flush_block(c);
    for (std::int32_t i = 0; i < c.p; ++i)
        for (std::int32_t j = 0; j <= i; ++j) S[packed_index(i, j)] += c.full[static_cast<std::size_t>(i + j * c.p)];
}

// The work of one stratum's pass over its observations (or over a slice
// of them: each slice has a copy of its own, its sums and lists begun
// empty, that share the stratum's terms).
struct StratumPass {
    ProcContext* ctx;
    const StratumRecord* s;
    const ResidualTarget& target;
    BuildPlan b;
    const TimeTerms& terms;
    std::int32_t p;
    bool rerun;  // the statements run again at every event time
    double ratio;  // WEIGHT NORMALIZE
    RowDesign design;
    std::vector<double> x, r, values, fr, subjectRow, schoenfeld;
    std::int64_t entryHint = 0, exitHint = 0;
    CrossProducts crossProducts;
    std::vector<double> U;  // the stratum's part of target.U
    bool unusable = false;  // a residual was not a number
    double ordinal = 0;     // the stratum's place in the list
    double unusableRow = 0;  // the number of the first observation whose residual was not a number
    std::vector<double> slicedS;  // the packed sums of the slices' cross products
};

// x - the stratum's means into xc; the linear predictor with the centred
// offset.
double centred_eta(const StratumPass& sp, const double* __restrict x, double offset, double* __restrict xc) {
    const double* __restrict means = sp.s->means;
    const double* __restrict beta = sp.target.beta;
    double eta = sp.ctx->model.offsetPresent ? offset - means[sp.p] : 0.0;
    for (std::int32_t k = 0; k < sp.p; ++k) {
        xc[k] = x[k] - means[k];
        eta += xc[k] * beta[k];
    }
    return eta;
}

// r with the covariates of the statements run at every event time of
// (E, T]: a time at which a covariate is missing adds nothing.
void rerun_residual(StratumPass& sp, double* row, const Subject& o, double offset, double* r, double* expected,
                    double* schoenfeld) {
    const TimeTerms& T = sp.terms;
    const std::int32_t p = sp.p;
    std::fill(r, r + p, 0.0);
    const std::int64_t lo = first_time_above(T.t, o.E, sp.entryHint);
    const std::int64_t hi = first_time_above(T.t, o.T, sp.exitHint);
    double* raw = builder::row_values(sp.b, row);
    double* xt = sp.design.x.data();
    double* xc = sp.x.data();
    *expected = 0.0;
    for (std::int64_t j = lo; j < hi; ++j) {
        const double tj = T.t[static_cast<std::size_t>(j)];
        design_at(sp.ctx, raw, tj, sp.values.data(), xt, StatementRun::FirstPass);
        if (any_missing(xt, p)) continue;
        const double e = risk_exp(centred_eta(sp, xt, offset, xc));
        const double h = T.H[static_cast<std::size_t>(j)];
        const double* g = T.G.data() + j * p;
        if (o.failure && j + 1 == hi && tj == o.T && T.own[static_cast<std::size_t>(j)] != 0) {
            add_own_term(T, j, xc, e, r);
            *expected += e * T.hOwn[static_cast<std::size_t>(j)];
            const double* m = T.m.data() + j * p;
            for (std::int32_t k = 0; k < p; ++k) schoenfeld[k] = xc[k] - m[k];
        } else {
            for (std::int32_t k = 0; k < p; ++k) r[k] -= e * (h * xc[k] - g[k]);
            *expected += e * h;
        }
    }
}

// The subject score row: f w r, then the ID values of the observation row
// (from its second double on), a missing number made the one missing value
// so that every missing ID sorts and compares as one.
void write_subject_row(StratumPass& sp, const double* row, const double* fr) {
    RobustCovariance* rc = sp.ctx->data.robust;
    char* out = reinterpret_cast<char*>(sp.subjectRow.data());
    std::memcpy(out, fr, sizeof(double) * static_cast<std::size_t>(sp.p));
    std::memcpy(out + 8 * sp.p, row + 1, static_cast<std::size_t>(sp.ctx->data.idWidth));
    std::int64_t at = 8 * sp.p;
    for (std::int32_t i = 0; i < sp.ctx->options.idVariableCount; ++i) {
        const IdVariable& id = sp.ctx->options.idVariables[i];
        if (id.descriptor == nullptr || id.descriptor->type == kVariableNumeric) {
            double v;
            std::memcpy(&v, out + at, 8);
            if (is_missing(v)) v = missing_value();
            std::memcpy(out + at, &v, 8);
        }
        at += id.rowWidth;
    }
    xcwrite(rc->subjectRowFile, out, rc->subjectRowBytes);
    ++*sp.target.subjectRows;
}

// One OUTSCORES= observation: the row's Seq and ID values, the values v.
void write_out_scores(StratumPass& sp, const double* row, const double* v) {
    DataSet* data = sp.target.outScores->dataSet;
    VariableList* list = sp.target.outScores->list;
    std::memcpy(sp.ctx->data.rowBuffer, row, 8 + static_cast<std::size_t>(sp.ctx->data.idWidth));
    xyvput(list, const_cast<double*>(v));
    ObservationRequest request{};
    request.dataSet = data;
    const std::int32_t status = data->ops->add(&request);
    if (status != 0 || (data->flags & kDataSetError) != 0) xofprc(&request, status, 4);
}

// A used observation's residual goes where the target says; row is its
// observation row, null when the residual comes from its risk-set row
// (which serves only per-observation sums without OUTSCORES=).
void deliver(StratumPass& sp, const double* row, const Subject& o, double* r) {
    const std::int32_t p = sp.p;
    const double fw = o.f * o.w;
    double finite = 0.0;  // 0, or NaN when some value is not finite
    for (std::int32_t k = 0; k < p; ++k) finite += 0.0 * r[k];
    if (finite != 0.0) {
        std::fill(r, r + p, missing_value());
        sp.unusable = true;
        if (row != nullptr && sp.unusableRow == 0.0) sp.unusableRow = row[0];
    }
    double* __restrict fr = sp.fr.data();
    for (std::int32_t k = 0; k < p; ++k) fr[k] = fw * r[k];
    if (sp.target.U != nullptr) {
        double* __restrict U = sp.U.data();
        for (std::int32_t k = 0; k < p; ++k) U[k] += fr[k];
    }
    if (!sp.target.perObservation) write_subject_row(sp, row, fr);
    else if (sp.target.S != nullptr) add_cross_products(sp.crossProducts, r, fw * o.w);
    if (sp.target.outScores != nullptr) write_out_scores(sp, row, sp.target.perObservation ? r : fr);
}

// An observation's residuals into its row of the OUTPUT statistics; a
// residual that is not a number (r made missing by deliver) leaves them
// missing.
void put_cells(const ObservationCells& c, double seq, std::int32_t p, const double* r, double expected,
               const double* schoenfeld, const Subject& o, double ordinal, const double* xc) {
    const auto k = static_cast<std::int64_t>(seq) - 1;
    if (k < 0 || (p > 0 && is_missing(r[0])) || !std::isfinite(expected)) return;
    double subject[SubjectCells::kWidth];
    subject[SubjectCells::kExit] = o.T;
    subject[SubjectCells::kEntry] = o.E;
    subject[SubjectCells::kWeight] = o.f * o.w;
    subject[SubjectCells::kFailure] = o.failure ? 1.0 : 0.0;
    subject[SubjectCells::kRisk] = o.e;
    subject[SubjectCells::kStratum] = ordinal;
    if (c.subjectsInPassOrder != nullptr || c.failuresInPassOrder != nullptr || c.spansInPassOrder != nullptr) {
        if (c.subjectsInPassOrder != nullptr)
            c.subjectsInPassOrder->insert(c.subjectsInPassOrder->end(), std::begin(subject), std::end(subject));
        if (c.spansInPassOrder != nullptr)
            c.spansInPassOrder->insert(c.spansInPassOrder->end(), subject, subject + SpanCells::kWidth);
        if (c.failuresInPassOrder != nullptr && o.failure) {
            PassOrderCells& f = *c.failuresInPassOrder;
            const std::size_t at = f.size();
            f.resize(at + FailureCells::kLead);
            f[at + FailureCells::kSeq] = seq;
            f[at + FailureCells::kExit] = o.T;
            f[at + FailureCells::kWeight] = o.f * o.w;
            f.insert(f.end(), schoenfeld, schoenfeld + p);
        }
        return;
    }
    double* row = c.rows + k * c.width;
    if (c.score >= 0) std::copy(r, r + p, row + c.score);
    if (c.schoenfeld >= 0) std::copy(schoenfeld, schoenfeld + p, row + c.schoenfeld);
    if (c.expected >= 0) row[c.expected] = expected;
    if (c.subject >= 0) std::copy(std::begin(subject), std::end(subject), row + c.subject);
    if (c.design >= 0 && xc != nullptr) std::copy(xc, xc + p, row + c.design);
}

// One observation row: used as the risk-set builder used it (the same
// leading fields, design row and drops), its residual delivered.
void observation(StratumPass& sp, double* row) {
    Leading l;
    if (!builder::read_leading(sp.ctx, sp.b, row, l) || !builder::design_row(sp.ctx, sp.b, row, l, sp.design)) return;
    Subject o;
    o.T = l.time;
    if (sp.b.obs.timeCount > 1) o.E = l.start;
    const bool event = !sp.ctx->model.censorGiven || builder::is_event(sp.ctx, l.censor);
    o.failure = event && sp.design.complete;
    o.f = l.freq;
    o.w = l.weight * sp.ratio;
    double* r = sp.r.data();
    double expected = 0.0;
    double* schoenfeld = sp.schoenfeld.data();
    std::fill(schoenfeld, schoenfeld + sp.p, missing_value());
    if (sp.rerun) {
        o.e = missing_value();
        rerun_residual(sp, row, o, l.offset, r, &expected, schoenfeld);
    } else {
        const double e = risk_exp(centred_eta(sp, sp.design.x.data(), l.offset, sp.x.data()));
        o.e = e;
        const RiskSpan span = fixed_residual(sp.terms, o, sp.x.data(), e, r, sp.entryHint, sp.exitHint);
        expected = span_expected(sp.terms, span, e);
        if (span.own) {
            const double* m = sp.terms.m.data() + span.end * sp.p;
            for (std::int32_t k = 0; k < sp.p; ++k) schoenfeld[k] = sp.x[static_cast<std::size_t>(k)] - m[k];
        }
    }
    deliver(sp, row, o, r);
    if (sp.target.cells != nullptr) put_cells(*sp.target.cells, row[0], sp.p, r, expected, schoenfeld, o, sp.ordinal, sp.rerun ? nullptr : sp.x.data());
}

// Whether the stratum's residuals can come from its risk-set rows: one
// centred row per used observation, in the order of the observation rows
// (plain times; statements at most once per observation; not the
// add-and-remove layout), when nothing else of the observation rows is
// wanted (per-observation sums, no OUTSCORES=). The rows hold the
// observation's design row centred, its frequency, its weight after WEIGHT
// NORMALIZE and its centred offset, as the observation-row path forms them,
// so both give the same residuals; this one needs no design row built.
bool from_risk_rows(const ProcContext* ctx, const ResidualTarget& target) {
    return risk_row_plan(ctx).write() == RiskRowWrite::Centred &&
           target.perObservation && target.outScores == nullptr && target.cells == nullptr;
}

// The residuals of the observations from the stratum's risk-set rows. Row
// k (latest time first) is at risk at the event-time records whose row
// count exceeds k: from the first such record (its own time, for an event)
// to the earliest. False when a residual is not a number: the caller then
// takes the stratum through its observation rows, which name the
// observation.
bool risk_row_residuals(StratumPass& sp) {
    ProcContext* ctx = sp.ctx;
    const StratumRecord* s = sp.s;
    const RiskRowLayout L = context_risk_row_layout(ctx);
    const std::int64_t n = stratum_risk_rows(ctx, s);
    const std::int64_t J = s->eventTimeCount;
    std::vector<std::int64_t> counts(static_cast<std::size_t>(J));
    xcpntd(ctx->data.utilityFiles[kEventFileSlot], s->eventTimePosition);
    for (std::int64_t& c : counts) {
        EventTimeRecord record{};
        xcread(ctx->data.utilityFiles[kEventFileSlot], &record, sizeof record);
        c = record.rowCount;
    }
    SeqFile* file = ctx->data.utilityFiles[kObsFileSlot];
    xcpntd(file, s->riskRowPosition);
    const double* all = stratum_in_memory(ctx, s, n * L.bytes());
    std::vector<double> chunk;
    if (all == nullptr) chunk.resize(static_cast<std::size_t>(chunk_rows(n) * L.width));
    std::int64_t e = 0;  // the first record at which the row is at risk
    double* r = sp.r.data();
    for (std::int64_t done = 0; done < n;) {
        const std::int64_t m = all != nullptr ? n : std::min(kChunkRows, n - done);
        if (all == nullptr) xcread(file, chunk.data(), m * L.bytes());
        const double* rows = all != nullptr ? all : chunk.data();
        for (std::int64_t i = 0; i < m; ++i) {
            const double* row = rows + i * L.width;
            while (e < J && counts[static_cast<std::size_t>(e)] <= done + i) ++e;
            const std::int64_t end = J - e;  // the times at risk, ascending: 0 .. end - 1
            Subject o;
            o.f = L.freq >= 0 ? row[L.freq] : 1.0;
            o.w = L.weight >= 0 ? row[L.weight] : 1.0;
            const bool own = end > 0 && row_status(row[L.tieCode]) == RowStatus::Event &&
                             sp.terms.own[static_cast<std::size_t>(end - 1)] != 0;
            const double* x = row + L.x;
            double eta = L.offset >= 0 ? row[L.offset] : 0.0;
            for (std::int32_t k = 0; k < sp.p; ++k) eta += x[k] * sp.target.beta[k];
            range_residual(sp.terms, 0, own ? end - 1 : end, own, x, risk_exp(eta), r);
            deliver(sp, nullptr, o, r);
            if (sp.unusable) return false;
        }
        done += m;
    }
    return true;
}

// Whether the stratum's observation rows can be taken in slices on the
// workers: each row's residual is its own (fixed covariates, no statements
// whose state runs from row to row, a plain design whose build touches
// nothing shared), and nothing is written in row order to a file or a data
// set.
bool sliceable(const StratumPass& sp) {
    return !sp.rerun && !sp.b.statements && sp.b.plainDesign && sp.target.perObservation &&
           sp.target.outScores == nullptr;
}

// The stratum's sums begun empty: added to the target's at the end, so that
// a pass through the risk-set rows that meets a residual that is not a
// number can start again through the observation rows.
void begin_sums(StratumPass& sp) {
    sp.crossProducts = CrossProducts{};
    sp.crossProducts.p = sp.p;
    sp.U.assign(static_cast<std::size_t>(std::max(sp.p, 1)), 0.0);
    sp.unusable = false;
    sp.unusableRow = 0.0;
}

// A slice's pass: a copy of the stratum's with sums of its own and a target
// whose lists in pass order are its own.
struct SlicePass {
    ResidualTarget target;
    ObservationCells cells;
    PassOrderCells subjects, failures, spans;
    std::optional<StratumPass> pass;
};

std::unique_ptr<SlicePass> make_slice(const StratumPass& sp) {
    auto sl = std::make_unique<SlicePass>();
    sl->target = sp.target;
    if (sp.target.cells != nullptr) {
        sl->cells = *sp.target.cells;
        // Room for a slice's rows at most (the stratum's, when fewer), so
        // that no list moves as it grows (a slice's lists are emptied, not
        // freed, for its next rows).
        const auto rows = static_cast<std::size_t>(std::clamp<std::int64_t>(sp.s->rowsRead, 1, kSliceRows));
        const auto p = static_cast<std::size_t>(std::max(sp.p, 0));
        if (sl->cells.subjectsInPassOrder != nullptr) {
            sl->subjects.reserve(rows * SubjectCells::kWidth);
            sl->cells.subjectsInPassOrder = &sl->subjects;
        }
        if (sl->cells.failuresInPassOrder != nullptr) {
            sl->failures.reserve(rows * (FailureCells::kLead + p));
            sl->cells.failuresInPassOrder = &sl->failures;
        }
        if (sl->cells.spansInPassOrder != nullptr) {
            sl->spans.reserve(rows * SpanCells::kWidth);
            sl->cells.spansInPassOrder = &sl->spans;
        }
        sl->target.cells = &sl->cells;
    }
    sl->pass.emplace(StratumPass{sp.ctx, sp.s, sl->target, sp.b, sp.terms, sp.p, sp.rerun, sp.ratio, sp.design, sp.x,
                                 sp.r, sp.values, sp.fr, {}, sp.schoenfeld, 0, 0, {}, {}, false, sp.ordinal, 0, {}});
    begin_sums(*sl->pass);
    return sl;
}

// A batch's lists in pass order copied into place: each list grows by the
// lengths of the slices' own (room it does not clear), each slice's part
// at the sum of the lengths of the slices before it; a job per slice copies
// its three lists, on the workers, whose first writes clear the list's new
// pages side by side. The slices' lists are then empty for their next rows.
struct ListPlacement {
    std::vector<std::unique_ptr<SlicePass>>* slices;
    PassOrderCells* lists[3];
    std::vector<std::size_t> at[3];  // per slice, where its part of each list starts
};

PassOrderCells& slice_list(SlicePass& sl, std::size_t list) {
    return list == 0 ? sl.subjects : list == 1 ? sl.failures : sl.spans;
}

void place_slice(void* data, std::int32_t k) {
    auto& w = *static_cast<ListPlacement*>(data);
    SlicePass& sl = *(*w.slices)[static_cast<std::size_t>(k)];
    for (std::size_t list = 0; list < 3; ++list) {
        PassOrderCells& from = slice_list(sl, list);
        if (w.lists[list] != nullptr) std::copy(from.begin(), from.end(), w.lists[list]->data() + w.at[list][static_cast<std::size_t>(k)]);
        from.clear();
    }
}

void place_lists(const ObservationCells& c, std::vector<std::unique_ptr<SlicePass>>& slices, std::int32_t count) {
    ListPlacement w{&slices, {c.subjectsInPassOrder, c.failuresInPassOrder, c.spansInPassOrder}, {}};
    for (std::size_t list = 0; list < 3; ++list) {
        PassOrderCells* into = w.lists[list];
        std::size_t end = into != nullptr ? into->size() : 0;
        for (std::int32_t k = 0; k < count; ++k) {
            w.at[list].push_back(end);
            end += slice_list(*slices[static_cast<std::size_t>(k)], list).size();
        }
        if (into != nullptr) into->resize(end);
    }
    run_jobs(count, &place_slice, &w, pass_threads());
}

// A slice's sums joined to the stratum's, in slice order, and begun again
// for its next rows (its lists are placed with the batch's). The cross
// products of each slice are folded into packed sums of their own, added to
// the target's at the stratum's end.
void join_slice(StratumPass& sp, SlicePass& sl) {
    StratumPass& q = *sl.pass;
    if (sp.target.S != nullptr) {
        if (sp.slicedS.empty()) sp.slicedS.assign(static_cast<std::size_t>(packed_size(sp.p)), 0.0);
        fold_cross_products(q.crossProducts, sp.slicedS.data());
    }
    for (std::size_t k = 0; k < sp.U.size(); ++k) sp.U[k] += q.U[k];
    sp.unusable = sp.unusable || q.unusable;
    if (sp.unusableRow == 0.0) sp.unusableRow = q.unusableRow;
    begin_sums(q);
}

// The observation rows in slices, each slice's rows on a worker, their
// sums and lists joined in slice order: the same on any number of threads.
void sliced_residuals(StratumPass& sp, SeqFile* file) {
    const std::int64_t rows = sp.s->rowsRead;
    const std::int64_t width = sp.b.obs.fileBytes / 8;
    const std::int64_t count = std::min<std::int64_t>(kSlicesPerBatch, (rows + kSliceRows - 1) / kSliceRows);
    std::vector<std::unique_ptr<SlicePass>> slices;
    for (std::int64_t k = 0; k < count; ++k) slices.push_back(make_slice(sp));
    // The slices' cross products call the BLAS from the workers: each call
    // runs on its own worker.
    std::optional<blas::SingleThreaded> serialBlas;
    if (sp.target.S != nullptr) serialBlas.emplace();
    run_row_slices(
        file, rows, sp.b.obs.fileBytes, pass_threads(),
        [&](std::int32_t k, double* r, std::int64_t n) {
            StratumPass& q = *slices[static_cast<std::size_t>(k)]->pass;
            for (std::int64_t i = 0; i < n; ++i) observation(q, r + i * width);
        },
        [&](std::int32_t k) { join_slice(sp, *slices[static_cast<std::size_t>(k)]); },
        [&](std::int32_t count) {
            if (sp.target.cells != nullptr) place_lists(*sp.target.cells, slices, count);
        });
}

// The observation rows one after another on the calling thread (the
// statements' state, the rows written in order), or in slices when each
// row's residual is its own.
void observation_row_residuals(StratumPass& sp) {
    ProcContext* ctx = sp.ctx;
    SeqFile* file = ctx->data.utilityFiles[kInputRowFileSlot];
    if (sliceable(sp)) return sliced_residuals(sp, file);
    if (sp.b.statements)
        if (const std::int32_t status = start_statements(ctx); status != 0) end_after_failed_run(ctx, status);
    const std::int64_t width = sp.b.obs.fileBytes / 8;
    run_row_slices(
        file, sp.s->rowsRead, sp.b.obs.fileBytes, 1,
        [&](std::int32_t, double* rows, std::int64_t n) {
            for (std::int64_t i = 0; i < n; ++i) observation(sp, rows + i * width);
        },
        [](std::int32_t) {});
}

void end_sums(StratumPass& sp) {
    if (sp.target.perObservation && sp.target.S != nullptr) {
        fold_cross_products(sp.crossProducts, sp.target.S);
        for (std::size_t k = 0; k < sp.slicedS.size(); ++k) sp.target.S[k] += sp.slicedS[k];
    }
    if (sp.target.U != nullptr)
        for (std::int32_t k = 0; k < sp.p; ++k) sp.target.U[k] += sp.U[static_cast<std::size_t>(k)];
    RobustCovariance* rc = sp.ctx->data.robust;
    if (sp.unusableRow != 0.0 && rc != nullptr && rc->unusableObservation == 0.0) rc->unusableObservation = sp.unusableRow;
}

std::int32_t score_residuals(ProcContext* ctx, const StratumRecord* s, std::int32_t ordinal, UtilityFile* means,
                             std::int64_t pageBase, const ResidualTarget& target, bool efron) {
    const BuildPlan b = builder::plan_stratum(ctx, 0);
    const bool rerun = b.rerun;
    const TimeTerms terms = stratum_terms(ctx, means, pageBase, s->eventTimeCount, efron, !rerun);
    StratumPass sp{ctx, s, target, b, terms, ctx->design.parameterCount, rerun, builder::weight_norm_factor(ctx, s),
                   RowDesign(b), {}, {}, {}, {}, {}, {}, 0, 0, {}, {}, false, static_cast<double>(ordinal), 0, {}};
    const auto p = static_cast<std::size_t>(std::max(sp.p, 1));
    sp.x.resize(p);
    sp.r.resize(p);
    sp.fr.resize(p);
    sp.schoenfeld.resize(p);
    sp.values.resize(static_cast<std::size_t>(std::max(ctx->program.modelVariableCount, 1)));
    if (!target.perObservation) sp.subjectRow.resize(static_cast<std::size_t>(ctx->data.robust->subjectRowBytes + 7) / 8);
    begin_sums(sp);
    if (!from_risk_rows(ctx, target) || !risk_row_residuals(sp)) {
        begin_sums(sp);
        observation_row_residuals(sp);
    }
    end_sums(sp);
    return 0;
}

}  // namespace

StratumHazard stratum_hazard(const ProcContext* ctx, UtilityFile* means, std::int64_t pageBase, std::int64_t J) {
    TimeTerms T = stratum_terms(ctx, means, pageBase, J, ctx->model.ties == Ties::Efron, true);
    StratumHazard h;
    h.t = std::move(T.t);
    h.H.assign(T.H.begin() + 1, T.H.end());
    return h;
}

std::int32_t BreslScoreRes(ProcContext* ctx, const StratumRecord* s, std::int32_t ordinal, UtilityFile* means,
                           std::int64_t pageBase, const ResidualTarget& target) {
    return score_residuals(ctx, s, ordinal, means, pageBase, target, false);
}

std::int32_t EfronScoreRes(ProcContext* ctx, const StratumRecord* s, std::int32_t ordinal, UtilityFile* means,
                           std::int64_t pageBase, const ResidualTarget& target) {
    return score_residuals(ctx, s, ordinal, means, pageBase, target, true);
}

}  // namespace tavro
