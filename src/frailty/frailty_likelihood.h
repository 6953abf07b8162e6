// The partial likelihood of a shared frailty model: the Cox partial
// likelihood of the joint vector x = (u_1..u_q, beta), each row's linear
// predictor raised by the frailty u_k of its cluster k. A row enters the
// Breslow or Efron sums widened to n = q + m values, the q cluster
// indicators (1 in its cluster's column) ahead of its m selected design
// columns, touching only the elements its one indicator reaches; the
// event times close through the Breslow and Efron closes.
#pragma once

#include <cstdint>
#include <vector>

#include "common/likelihood_fn.h"
#include "likelihood/risk_set_pass.h"

namespace tavro {

struct ProcContext;

// The information's rank-one terms -w v v' of the event times: with lower
// (n x n, column-major) they are gathered kOuterBatch at a time in columns
// (n x kOuterBatch, v scaled by sqrt(w)) and added by one rank-k update of
// lower, which the member then folds into the packed information; without
// it they go straight into the packed information.
inline constexpr std::int32_t kOuterBatch = 64;
struct OuterTerms {
    std::int32_t n = 0;
    std::int32_t count = 0;
    double* columns = nullptr;
    double* lower = nullptr;
    double* information = nullptr;
};

// The frailties' scores of a gradient pass, formed lazily. At an event
// time's close the score of frailty k loses c_t S1_k(t), with c_t = d/S0 for
// Breslow and m A for Efron's part in S1 (S1_k the risk of cluster k's rows
// at risk): rather than touch all q frailties at every close, the closes'
// running sum C = sum c_t is kept, and cluster k settles
//     score_k -= S1_k (C - mark_k),  mark_k = C,
// only when its S1_k is about to change (a row of it joins), when the sums
// are rescaled (the anchor moved) and at the end of a stratum or of an
// event time's block. The clusters settled are those whose S1_k is not 0
// (touched), so a pass costs O(rows) for the frailties, not O(times q).
// Efron's tied part, + m B T1_k, goes to the clusters of the group's event
// rows, kept as (cluster, risk) pairs until the group closes.
struct ClusterScores {
    double* score = nullptr;         // q: the frailties' scores
    std::vector<double> risk;        // q: S1_k, at the pass's anchor
    std::vector<double> mark;        // q: C when cluster k last settled
    std::vector<char> listed;        // q: whether k is among touched
    std::vector<std::int32_t> touched;      // the clusters whose S1_k is not 0
    std::vector<std::int32_t> tiedCluster;  // the open Efron group's event rows
    std::vector<double> tiedRisk;
    double running = 0.0;  // C
};

// What the widening reads: which pass (breslow_rows or efron_rows) and the
// spec of the widened sums, the clusters' columns by level, the selected
// columns, and a work row of m values.
struct ClusterRows {
    StratumRowsFn inner = nullptr;
    PassSpec widened;
    std::int32_t q = 0;
    const std::int32_t* levelColumn = nullptr;
    std::int32_t m = 0;
    const std::int32_t* positions = nullptr;  // null: the first m columns
    double* row = nullptr;                    // one widened row
    OuterTerms* outer = nullptr;
    // The plain method that reads the widened rows whole (TIES=DISCRETE
    // and EXACT, and the rows read per event time); its rows, block and
    // close are called with the widened spec.
    PassMethod plain;
    // The value alone of those methods: the q frailties, which then go
    // into the widened row's offset (offset + u_k) ahead of its m columns
    // in place of the q indicator columns, so that a row costs O(m)
    // whatever q is. Null: the indicators (the derivatives need them).
    const double* frailties = nullptr;
    // A gradient pass over Breslow or Efron rows: the frailties' scores
    // formed lazily (null: in full at each close).
    ClusterScores* lazy = nullptr;
};

// The member that the frailty fit calls (LikelihoodFn): adds the log
// partial likelihood, the score and the information of x into the
// caller's cleared outputs, each when given. With the FrailtyRecord's fit
// null (or no RANDOM statement) it is the plain Cox likelihood of the p
// design columns. TIES=BRESLOW and EFRON go by the sums that a widened row
// reaches, once per pass or, for (start, stop] and entry-time input, per
// event time over the rows at risk then; TIES=DISCRETE and EXACT go row by
// row widened in full through the plain passes (discrete.cpp,
// exact_ties.h, their per-event-time forms), whose work over n columns the
// FrailtyFit holds.
void frailty_likelihood(ProcContext* ctx, const double* x, double* logLik, double* gradient, double* information);

}  // namespace tavro

namespace tavro {

// Whether the member takes the plain passes over fully widened rows (TIES=
// DISCRETE or EXACT), and the doubles of tie work those passes need over n
// columns: the subset sums of DISCRETE, the event slots, integration work
// and scratch of EXACT; 0 otherwise. Whether it reads each row once per
// pass (TIES=BRESLOW or EFRON without (start, stop] or entry-time input),
// as the bordered pass does.
bool widens_rows_whole(const ProcContext* ctx);
bool reads_rows_once(const ProcContext* ctx);
std::int64_t plain_tie_doubles(const ProcContext* ctx, std::int32_t n);

}  // namespace tavro
