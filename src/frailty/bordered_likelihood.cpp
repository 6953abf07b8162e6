#include "frailty/bordered_likelihood.h"

#include <algorithm>
#include <cmath>

#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "data/risk_rows.h"
#include "effects/level_threads.h"
#include "frailty/frailty_fit.h"
#include "host/packed.h"
#include "host/services.h"
#include "likelihood/efron_terms.h"
#include "likelihood/risk_set_pass.h"

namespace tavro {

namespace {

// The pass's state: the fixed effects' risk and tied sums, the running
// sums over the closed event times, and the terms' outputs.
struct Pass {
    std::int32_t q = 0, m = 0;
    bool info = false, efron = false;
    BorderedTerms* t = nullptr;
    double S0 = 0.0, T0 = 0.0, events = 0.0, eventWeight = 0.0;
    double L1 = 0.0, L2 = 0.0;
    double* pairs = nullptr;  // q x q by rows: the frailty block's pair sums, or null

    // Adds cluster k's share of the event times since its last row at its
    // risk sums, and takes the running sums as its new start.
    void flush(std::int32_t k) {
        BorderedTerms& b = *t;
        const double a = b.a[k], d1 = L1 - b.snap1[k], d2 = L2 - b.snap2[k];
        b.score[k] -= a * d1;
        b.snap1[k] = L1;
        b.snap2[k] = L2;
        if (!info) return;
        b.diag[k] += a * d1 - a * a * d2;
        double* border = b.border.data() + static_cast<std::int64_t>(k) * m;
        const double* ab = b.ab.data() + static_cast<std::int64_t>(k) * m;
        double* sb = b.snapb.data() + static_cast<std::int64_t>(k) * m;
        for (std::int32_t i = 0; i < m; ++i) {
            border[i] += ab[i] * d1 - a * (b.lb[i] - sb[i]);
            sb[i] = b.lb[i];
        }
    }

    void add_fixed(double* s1, double* s2, const double* x, double e) {
        for (std::int32_t i = 0; i < m; ++i) s1[i] += e * x[i];
        if (!info) return;
        for (std::int32_t i = 0; i < m; ++i) {
            double* r = s2 + packed_index(i, 0);
            const double ex = e * x[i];
            for (std::int32_t j = 0; j <= i; ++j) r[j] += ex * x[j];
        }
    }

    void row(std::int32_t k, const double* x, double e, bool event, double eta, double f, double cw) {
        BorderedTerms& b = *t;
        if (b.isTouched[k] == 0) {
            b.isTouched[k] = 1;
            b.touched.push_back(k);
            b.snap1[k] = L1;
            b.snap2[k] = L2;
            if (info) std::copy(b.lb.begin(), b.lb.end(), b.snapb.begin() + static_cast<std::int64_t>(k) * m);
        } else {
            flush(k);
        }
        if (pairs != nullptr) {
            // The pairs of this row with the rows before it, at the running
            // sum L2 of their later entry.
            double* row = pairs + static_cast<std::int64_t>(k) * q;
            const double* a = b.a.data();
            const double w = e * L2;
            for (std::int32_t l = 0; l < q; ++l) row[l] += w * a[l];
        }
        b.a[k] += e;
        double* ab = b.ab.data() + static_cast<std::int64_t>(k) * m;
        for (std::int32_t i = 0; i < m; ++i) ab[i] += e * x[i];
        S0 += e;
        add_fixed(b.s1.data(), b.s2.data(), x, e);
        if (!event) return;
        b.logLik += cw * eta;
        b.score[k] += cw;
        for (std::int32_t i = 0; i < m; ++i) b.score[q + i] += cw * x[i];
        if (!efron) {
            events += cw;
            return;
        }
        events += f;
        eventWeight += cw;
        T0 += e;
        add_fixed(b.t1.data(), b.t2.data(), x, e);
        if (b.te[k] == 0.0) b.tiedClusters.push_back(k);
        b.te[k] += e;
        double* teb = b.teb.data() + static_cast<std::int64_t>(k) * m;
        for (std::int32_t i = 0; i < m; ++i) teb[i] += e * x[i];
    }

    // Breslow's close with weighted events d: ll -= d (log S0 + anchor),
    // score -= d S1/S0, information += d (S2/S0 - S1 S1'/S0^2).
    void close_breslow(double anchor) {
        BorderedTerms& b = *t;
        const double d = events, c1 = d / S0, c2 = c1 / S0;
        b.logLik -= d * (std::log(S0) + anchor);
        L1 += c1;
        L2 += c2;
        for (std::int32_t i = 0; i < m; ++i) b.score[q + i] -= c1 * b.s1[static_cast<std::size_t>(i)];
        if (info) {
            for (std::int32_t i = 0; i < m; ++i) {
                b.lb[i] += c2 * b.s1[i];
                double* r = b.fixed.data() + packed_index(i, 0);
                const double* s2 = b.s2.data() + packed_index(i, 0);
                for (std::int32_t j = 0; j <= i; ++j) r[j] += c1 * s2[j] - c2 * b.s1[i] * b.s1[j];
            }
        }
        events = 0.0;
    }

    // Efron's close of a tie group (efron_terms.h): with m_w the mean event
    // weight, the group adds m_w (A S2 - B T2 - W u u' - V T1 T1'),
    // u = S1 - phibar T1; the clusters' A and W terms go to the running sums,
    // the rest is added here for the clusters with tied events.
    void close_efron(double anchor) {
        BorderedTerms& b = *t;
        const double d = events, mw = eventWeight / d;
        const GroupSums g = group_sums(S0, T0, d);
        b.logLik += mw * (g.logInv - std::floor(d) * anchor);
        const double cA = mw * g.A, cB = mw * g.B, cW = mw * g.W, cV = mw * g.V, phi = g.phiBar;
        for (std::int32_t i = 0; i < m; ++i) b.score[q + i] -= cA * b.s1[i] - cB * b.t1[i];
        // The tied clusters' own terms, before the running sums grow (their
        // lazy share is taken at their current risk sums in any case).
        for (std::int32_t i = 0; i < m; ++i) b.ub[i] = b.s1[i] - phi * b.t1[i];
        for (const std::int32_t k : b.tiedClusters) {
            const double e = b.te[k], a = b.a[k];
            b.score[k] += cB * e;
            double* teb = b.teb.data() + static_cast<std::int64_t>(k) * m;
            if (info) {
                b.diag[k] += -cB * e + cW * (2.0 * phi * a * e - phi * phi * e * e) - cV * e * e;
                double* border = b.border.data() + static_cast<std::int64_t>(k) * m;
                for (std::int32_t i = 0; i < m; ++i)
                    border[i] += -cB * teb[i] + cW * phi * e * b.ub[i] - cV * e * b.t1[i];
            }
        }
        if (pairs != nullptr) {
            // u = a - phibar te: the cross terms cW phibar (a te' + te a') and
            // the tied pairs' -(cW phibar^2 + cV) te te'.
            const double cT = 0.5 * (cW * phi * phi + cV);
            for (const std::int32_t l : b.tiedClusters) {
                double* row = pairs + static_cast<std::int64_t>(l) * q;
                const double w = cW * phi * b.te[l];
                for (std::int32_t k = 0; k < q; ++k) row[k] += w * b.a[k];
                for (const std::int32_t k : b.tiedClusters) row[k] -= cT * b.te[l] * b.te[k];
            }
        }
        for (const std::int32_t k : b.tiedClusters) {
            b.te[k] = 0.0;
            double* teb = b.teb.data() + static_cast<std::int64_t>(k) * m;
            std::fill(teb, teb + m, 0.0);
        }
        b.tiedClusters.clear();
        L1 += cA;
        L2 += cW;
        if (info) {
            for (std::int32_t i = 0; i < m; ++i) {
                b.lb[i] += cW * b.ub[i];
                double* r = b.fixed.data() + packed_index(i, 0);
                const double* s2 = b.s2.data() + packed_index(i, 0);
                const double* t2 = b.t2.data() + packed_index(i, 0);
                for (std::int32_t j = 0; j <= i; ++j)
                    r[j] += cA * s2[j] - cB * t2[j] - cW * b.ub[i] * b.ub[j] - cV * b.t1[i] * b.t1[j];
            }
        }
        std::fill(b.t1.begin(), b.t1.end(), 0.0);
        std::fill(b.t2.begin(), b.t2.end(), 0.0);
        T0 = 0.0;
        events = 0.0;
        eventWeight = 0.0;
    }

    // Ends a stratum: every cluster takes its share of the stratum's event
    // times, and the stratum's sums start again from 0.
    void end_stratum() {
        BorderedTerms& b = *t;
        if (pairs != nullptr) {
            // Every pair of rows shares the event times from its later entry
            // to the stratum's end: L2 at the end, less the part counted at entry.
            for (const std::int32_t k : b.touched) {
                double* row = pairs + static_cast<std::int64_t>(k) * q;
                const double w = 0.5 * L2 * b.a[k];
                for (const std::int32_t l : b.touched) row[l] -= w * b.a[l];
            }
        }
        for (const std::int32_t k : b.touched) {
            flush(k);
            b.isTouched[k] = 0;
            b.a[k] = 0.0;
            std::fill(b.ab.begin() + static_cast<std::int64_t>(k) * m, b.ab.begin() + static_cast<std::int64_t>(k + 1) * m,
                      0.0);
        }
        b.touched.clear();
        S0 = T0 = events = eventWeight = 0.0;
        L1 = L2 = 0.0;
        std::fill(b.s1.begin(), b.s1.end(), 0.0);
        std::fill(b.s2.begin(), b.s2.end(), 0.0);
        std::fill(b.lb.begin(), b.lb.end(), 0.0);
    }
};

void size_terms(BorderedTerms& b, std::int32_t q, std::int32_t m, bool info) {
    const auto Q = static_cast<std::size_t>(q), Mq = Q * static_cast<std::size_t>(m);
    const auto M = static_cast<std::size_t>(packed_size(m)), mm = static_cast<std::size_t>(m);
    b.logLik = 0.0;
    b.score.assign(Q + mm, 0.0);
    b.diag.assign(info ? Q : 0, 0.0);
    b.border.assign(info ? Mq : 0, 0.0);
    b.fixed.assign(info ? M : 0, 0.0);
    b.a.assign(Q, 0.0);
    b.ab.assign(Mq, 0.0);
    b.snap1.assign(Q, 0.0);
    b.snap2.assign(Q, 0.0);
    b.snapb.assign(Mq, 0.0);
    b.te.assign(Q, 0.0);
    b.teb.assign(Mq, 0.0);
    b.isTouched.assign(Q, 0);
    b.touched.clear();
    b.tiedClusters.clear();
    for (auto* v : {&b.s1, &b.t1, &b.ub, &b.lb}) v->assign(mm, 0.0);
    b.s2.assign(M, 0.0);
    b.t2.assign(M, 0.0);
}

}  // namespace

void prepare_bordered_rows(ProcContext* ctx, const FrailtyFit& fit, BorderedRows& rows) {
    const std::int32_t m = fit.m, p = fit.p;
    const RiskRowLayout L = context_risk_row_layout(ctx);
    const std::int32_t* positions = m < p ? fit.estimable.data() : nullptr;
    std::vector<double> buffer;
    rows = BorderedRows{};
    for_each_group_row(ctx, L, buffer, [&](const double* r, std::int64_t, bool first) {
        const double code = r[L.tieCode];
        rows.cluster.push_back(fit.levelColumn[static_cast<std::size_t>(r[L.cluster])]);
        rows.flags.push_back(static_cast<std::uint8_t>((row_status(code) == RowStatus::Event ? kRowEvent : 0) |
                                                       (tie_closes(code) ? kRowCloses : 0) | (first ? kRowFirst : 0)));
        const double f = L.freq >= 0 ? r[L.freq] : 1.0;
        rows.freq.push_back(f);
        rows.weight.push_back(f * (L.weight >= 0 ? r[L.weight] : 1.0));
        rows.offset.push_back(L.offset >= 0 ? r[L.offset] : 0.0);
        const double* values = r + L.x;
        for (std::int32_t j = 0; j < m; ++j) rows.x.push_back(values[positions != nullptr ? positions[j] : j]);
    });
    rows.ready = true;
}

bool bordered_likelihood(ProcContext* ctx, const FrailtyFit& fit, const double* x, bool information,
                         BorderedTerms& terms, bool wholeBlock) {
    const std::int32_t q = fit.q, m = fit.m;
    BorderedRows& R = terms.rows;
    if (!R.ready) prepare_bordered_rows(ctx, fit, R);
    const auto rows = static_cast<std::int64_t>(R.cluster.size());
    std::vector<double>& eta = terms.eta;

    // The etas, and their span.
    double high = -HUGE_VAL, low = HUGE_VAL;
    eta.resize(static_cast<std::size_t>(rows));
    for (std::int64_t i = 0; i < rows; ++i) {
        const double* z = R.x.data() + i * m;
        double e = R.offset[i] + x[R.cluster[i]];
        for (std::int32_t j = 0; j < m; ++j) e += x[q + j] * z[j];
        eta[i] = e;
        high = std::max(high, e);
        low = std::min(low, e);
    }
    if (rows > 0 && !(high - low <= kBorderedEtaSpan)) return false;
    const double anchor = rows > 0 ? high : 0.0;

    size_terms(terms, q, m, information);
    Pass pass;
    pass.q = q;
    pass.m = m;
    pass.info = information;
    pass.efron = ctx->model.ties == Ties::Efron;
    pass.t = &terms;
    if (information && wholeBlock) {
        clear_dense(terms.pairs, static_cast<std::size_t>(q) * static_cast<std::size_t>(q), pass_threads());
        pass.pairs = terms.pairs.data();
    }
    for (std::int64_t i = 0; i < rows; ++i) {
        const std::uint8_t flags = R.flags[i];
        if ((flags & kRowFirst) != 0 && i > 0) pass.end_stratum();
        const double h = eta[i], cw = R.weight[i];
        pass.row(R.cluster[i], R.x.data() + i * m, cw * std::exp(h - anchor), (flags & kRowEvent) != 0, h, R.freq[i],
                 cw);
        if ((flags & kRowCloses) != 0 && pass.events != 0.0) {
            if (pass.efron) pass.close_efron(anchor);
            else pass.close_breslow(anchor);
        }
    }
    pass.end_stratum();
    return true;
}

}  // namespace tavro

namespace tavro {

void assemble_information(const BorderedTerms& t, std::int32_t q, std::int32_t m, double* information) {
    const double* E = t.pairs.data();
    for (std::int32_t k = 0; k < q; ++k) {
        double* row = information + packed_index(k, 0);
        for (std::int32_t l = 0; l < k; ++l)
            row[l] = E[static_cast<std::int64_t>(k) * q + l] + E[static_cast<std::int64_t>(l) * q + k];
        row[k] = t.diag[k];
    }
    for (std::int32_t i = 0; i < m; ++i) {
        double* row = information + packed_index(q + i, 0);
        for (std::int32_t k = 0; k < q; ++k) row[k] = t.border[static_cast<std::int64_t>(k) * m + i];
        const double* f = t.fixed.data() + packed_index(i, 0);
        std::copy(f, f + i + 1, row + q);
    }
}

void frailty_block_lower(BorderedTerms& t, std::int32_t q, const double* curvature, DenseBuffer& A) {
    A.swap(t.pairs);
    release_dense(t.pairs);
    const auto Q = static_cast<std::size_t>(q);
    double* E = A.data();
    // By tiles, so that the transposed reads stay in the cache: element (i, j),
    // i > j, of the lower triangle is E[j][i] + E[i][j] and goes where E[j][i]
    // stood (column j, row i); E[i][j] (upper) becomes 0.
    constexpr std::size_t kTile = 64;
    for (std::size_t bi = 0; bi < Q; bi += kTile)
        for (std::size_t bj = 0; bj <= bi; bj += kTile)
            for (std::size_t i = bi; i < std::min(bi + kTile, Q); ++i)
                for (std::size_t j = bj; j < std::min(bj + kTile, i); ++j) {
                    E[j * Q + i] += E[i * Q + j];
                    E[i * Q + j] = 0.0;
                }
    for (std::size_t k = 0; k < Q; ++k) E[k * Q + k] = t.diag[k] + curvature[k];
}

}  // namespace tavro
