// The shared frailty partial likelihood in bordered form, for the inner
// Newton steps of many clusters: the log partial likelihood of the joint
// vector x = (u_1..u_q, beta), its whole score, and of its observed
// information J only the parts that a bordered Newton step reads:
//   diag   the q diagonal elements of the frailty block J_uu,
//   border the q x m frailty-by-fixed block J_u,beta (row k: cluster k),
//   fixed  the m x m fixed block, packed by rows.
// The frailty block's off-diagonal elements, -sum_t w_t a_t[k] a_t[l], are
// left out (each is of the order of 1/q of a diagonal one); the Newton step
// built on the rest converges to the same optimum, whose whole Hessian the
// dense member (frailty_likelihood) gives once at the end.
//
// The block's off-diagonal pairs, when asked for (the final Hessian), use
// the same bilinear bookkeeping: two rows i, j share the event times from
// the later one's entry on, so sum_t c2_t a_t[k] a_t[l] is L2 at the end
// times a[k] a[l] less, for each row as it enters, its weight times L2 then
// times the risk sums a[] of the rows before it.
//
// Cost O(N m^2 + T m^2 + q m) per call for N rows, T event times, m fixed
// effects, whatever q is: a cluster's terms are gathered lazily. Between two
// rows of cluster k its risk sums a[k] (sum of exp(eta)) and ab[k] (sum of
// exp(eta) x) stay fixed, so its share of the event times in between is
// a[k] and ab[k] times the growth of running sums over the event times:
//   L1 = sum c1_t,  L2 = sum c2_t,  Lb = sum c2_t ub_t,
// where for Breslow c1 = d/S0, c2 = d/S0^2, ub = S1b, and for Efron (sums of
// efron_terms.h, m_w the mean event weight) c1 = m_w A, c2 = m_w W,
// ub = S1b - phibar T1b; Efron's terms of the tied events themselves are
// added directly at each tie group, for the clusters that have them.
//
// The exponentials share one anchor, the largest eta of the pass (so every
// row weight is at most 1); when the etas spread over more than
// kBorderedEtaSpan the call declines (returns false) and the caller uses
// the dense member, whose anchor moves along the pass.
#pragma once

#include <cstdint>
#include <vector>

#include "common/proc_context.h"
#include "common/records.h"
#include "data/risk_rows.h"
#include "frailty/dense_buffer.h"
#include "host/services.h"
#include "likelihood/risk_set_pass.h"

namespace tavro {

struct FrailtyFit;

// Calls f(row, index, first) for every risk-set row of the group's strata
// that are not skipped, in memory or read one by one from the risk-set file
// into buffer; first marks a stratum's first row.
template <typename F>
void for_each_group_row(ProcContext* ctx, const RiskRowLayout& L, std::vector<double>& buffer, F&& f) {
    SeqFile* file = ctx->data.utilityFiles[kObsFileSlot];
    buffer.resize(static_cast<std::size_t>(L.width));
    std::int64_t index = 0;
    for (StratumRecord* s = ctx->data.strata; s != nullptr; s = s->next) {
        if (s->skipped != 0) continue;
        const std::int64_t n = stratum_risk_rows(ctx, s);
        if (n <= 0) continue;
        xcpntd(file, s->riskRowPosition);
        const double* all = stratum_in_memory(ctx, s, n * L.bytes());
        for (std::int64_t i = 0; i < n; ++i, ++index) {
            const double* r = all != nullptr ? all + i * L.width : buffer.data();
            if (all == nullptr) xcread(file, buffer.data(), L.bytes());
            f(r, index, i == 0);
        }
    }
}

inline constexpr double kBorderedEtaSpan = 300.0;

// The group's rows as the bordered passes read them, taken once per fit.
inline constexpr std::uint8_t kRowEvent = 1, kRowCloses = 2, kRowFirst = 4;
struct BorderedRows {
    bool ready = false;
    std::vector<std::int32_t> cluster;
    std::vector<std::uint8_t> flags;  // kRow*: kRowFirst opens a stratum
    std::vector<double> freq, weight, offset;  // weight: FREQ times WEIGHT
    std::vector<double> x;                     // m per row
};

// The group's rows once, in the compact form the passes read: cluster,
// status, closing, FREQ, FREQ times WEIGHT, offset and the m selected
// columns (the rows do not change while the fit lasts); ready set.
void prepare_bordered_rows(ProcContext* ctx, const FrailtyFit& fit, BorderedRows& rows);

struct BorderedTerms {
    double logLik = 0.0;
    std::vector<double> score;   // n
    std::vector<double> diag;    // q
    std::vector<double> border;  // q * m, by cluster
    std::vector<double> fixed;   // packed m
    // With the whole block: q x q by rows, E with J_uu[k][l] = E[k][l] +
    // E[l][k] off the diagonal.
    DenseBuffer pairs;

    // Work kept between calls: per row eta, per cluster the risk sums and
    // the running sums at its last row, the tied events' sums.
    std::vector<double> eta, a, ab, snap1, snap2, snapb, te, teb;
    std::vector<double> s1, s2, t1, t2, ub, lb;
    std::vector<std::int32_t> touched, tiedClusters;
    std::vector<char> isTouched;
    BorderedRows rows;
};

// Overwrites terms with the value, the score and (information true) the
// bordered information at x for the fit's clusters and estimable fixed
// effects (TIES=BRESLOW or EFRON, the rows of the group's strata in
// memory or on file). With wholeBlock (and information) the frailty
// block's off-diagonal elements come too, in pairs: O(N q) more. Returns
// false, with terms not valid, when the etas spread too widely for one
// anchor.
bool bordered_likelihood(ProcContext* ctx, const FrailtyFit& fit, const double* x, bool information,
                         BorderedTerms& terms, bool wholeBlock = false);

// The whole observed information J, packed by rows (order q + m), from
// terms of a whole-block call; overwrites it.
void assemble_information(const BorderedTerms& t, std::int32_t q, std::int32_t m, double* information);

// The frailty block of the Hessian, J_uu + diag(curvature), formed in place
// over the pairs of a whole-block call and handed over in A: column-major
// q x q, the lower triangle filled, the upper 0; t.pairs is left empty.
void frailty_block_lower(BorderedTerms& t, std::int32_t q, const double* curvature, DenseBuffer& A);

}  // namespace tavro
