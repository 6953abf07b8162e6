// The information of a Breslow or Efron pass over one stratum's rows of the
// ordinary layout by blocks of rows, with BLAS-3 doing the p^2 work.
//
// Row i is at risk at every close k from the close k(i) of its own tie group
// on, so the cross products S2 enter the information as
//     sum_k c_k S2_k = sum_i w_i x_i x_i',  w_i = e_i H_k(i),
// c_k the close's coefficient of S2 (Breslow d/S0, Efron m A), e_i = f w
// exp(eta_i - a_k(i)) at the anchor of its close, and H_k = sum_{k' >= k}
// c_k' exp(a_k - a_k'), taken backwards over the closes (the anchors never
// fall along an unsplit pass, so every factor is at most 1; in a split one
// a close's anchor is never more than kPrefixSpan + 5 below an earlier
// one's, so no factor passes exp(35)). Efron's groups also
// take -m B T2 of their own events, which lowers an event's weight to
// e_i (H_k(i) - m B), still positive (B < A), and every close subtracts the
// outer products of one (Breslow: sqrt(d) xbar) or two (Efron: sqrt(m W) u
// and sqrt(m V) T1) vectors:
//     information = X' diag(w - t) X - V' V,   t_i = e_i m B for an event,
//     positive    = X' diag(w) X,
// each product a symmetric rank-k update (dsyrk) over blocks of rows scaled
// by the square roots of their weights, one a row for the information; the
// positive part takes a second only when wanted whole, else its diagonal
// is summed as the rows are weighted. The log likelihood and score come
// from the gradient pass that records the closes (CloseRecord), O(p) a row.
#pragma once

#include <cstdint>

#include "likelihood/risk_set_pass.h"

namespace tavro {

// Selected covariates from this count on take the blocked form: below it
// the second read of the rows, with its linear predictors and exponentials,
// costs more than the rank-k updates save (one evaluation at n = 10^6 on
// one core, blocked against row by row: Efron p = 10 68 against 67 ms,
// p = 14 94 against 93 ms, p = 20 112 against 195 ms, p = 50 365 against
// 941 ms; Breslow p = 10 64 against 50 ms, p = 50 292 against 568 ms).
inline constexpr std::int32_t kBlockedMinColumns = 16;

// The pass of rowsFn (breslow_rows or efron_rows) over rows 0 .. n - 1 of
// one stratum begun afresh, in the information mode, its outputs added
// into as by the ordinary pass. With split, the gradient pass goes in
// chunks (likelihood/chunked_pass.h); the rows are weighted in jobs that
// follow from the closes, on `threads` of the kernel's workers when
// threads >= 2, their sums added in job order: the same numbers on any
// thread count.
void blocked_information_pass(const PassSpec& spec, StratumRowsFn rowsFn, const double* rows, std::int64_t n,
                              bool split, std::int32_t threads);

}  // namespace tavro
