// Predictive inaccuracy and explained variation of a fitted BY group (PROC
// option EV), after Schemper and Henderson (2000).
//
// Per stratum with events, at each distinct event time t_k (d_k the weight
// of its events): S_k the product-limit survival, G_k the product-limit
// estimate of the censoring distribution (censorings as its events), both
// right-continuous, and S0_k = exp(-H_k), H_k the fit's cumulative baseline
// hazard on the stratum's centred covariates (Breslow's, or Efron's under
// TIES=EFRON). An observation i with weight w_i and relative risk r_i (on
// the same centred covariates) under observation at t_k (entry <= t_k) has
// P = S0_k^r_i and the errors
//   alive (T_i > t_k):             l_x = 1 - P,  l_0 = 1 - S_k
//   died (T_i <= t_k, an event):   l_x = P,      l_0 = S_k
//   censored (T_i <= t_k):         l_x = (1 - P) P / Q + P (1 - P / Q),
//     Q = S0(T_i)^r_i, and l_0 the same with S_k and S(T_i) (0 when Q or
//     S(T_i) is below 1.491668147e-154); S0(T_i) and S(T_i) are 1 before the
//     first event time.
// With f_k = d_k / G_k and the weighted means M of the errors at t_k:
//   Dx = sum f M_x / sum f, D = sum f M_0 / sum f, V = 100 (1 - Dx / D).
// With STRATA a total row weighs each stratum by its sum of f. A value
// without a finite result is missing.
// The error sums with the covariates visit every row at every death time
// (S0_k^r_i does not split into sums over rows and times): an exp per row
// and time, n K of them, unless rows share r. Each row's share at t_k is
// A P + B P^2 with P = S0_k^r and coefficients that change only when the
// row enters and when it exits, so rows of one r make one group whose
// coefficients are sums, and the exp work is (groups) x K; rows are sorted
// by r for it when ties in r are common (a CLASS-only model). Runs of rows
// are the jobs on the worker pool: each passes every death time over its
// groups (which stay in cache), eight at a time with an exp of its own
// (about an ulp), and keeps its sums per time apart; a time's sums add the
// jobs in their order, so that the result does not depend on the number
// of workers or (on this path) the processor. The terms without exp (the weights, and
// the errors without the covariates, S + S (1 - 2S) / R for a censored
// row) come from one sort of the exit times.
// Dx needs only the f_k / W_k weighted total of the error sums over the
// death times. When many rows have risks of their own, that total is
// formed by interpolation in the risk (checks/interpolated_sums.h): some
// hundreds of exps per death time and a few per row, in place of one per
// row and death time. That path calls the system's exp, so its last bits
// may differ between processors; never between numbers of workers.
#pragma once

#include <cstdint>
#include <vector>

#include "inference/score_residuals.h"

namespace tavro {

struct ProcContext;
struct CoxFit;

// A stratum's observations: count rows of SubjectCells
// (checks/group_observations.h).
// Survival below which a censored row's 1/Q term is dropped (its square
// would underflow).
inline constexpr double kTinySurvival = 1.491668147e-154;

struct SubjectRows {
    const double* cells = nullptr;
    std::size_t count = 0;
};

// The cells of a row that the sums read.
struct Subject {
    double exit, entry, fw;
    bool failure;
    double e;
};

inline Subject subject(const SubjectRows& rows, std::size_t i) {
    const double* c = rows.cells + i * SubjectCells::kWidth;
    return {c[SubjectCells::kExit], c[SubjectCells::kEntry], c[SubjectCells::kWeight], c[SubjectCells::kFailure] != 0.0,
            c[SubjectCells::kRisk]};
}

// The sums of one stratum: weight = sum f, D and Dx.
struct InaccuracyRow {
    double weight = 0, D = 0, Dx = 0;
};

// One stratum's row from its observations and its hazard at the event
// times (ascending, the distinct failure times of the observations). The
// sums per death time and job are held for at most mostPartialSums of them
// at once (32 MiB by default): beyond, the death times are taken in runs,
// with the same result.
// Either kernel serves (Automatic: the interpolation of
// checks/interpolated_sums.h when rows seldom share their risk and are many
// against its points, else the sums by death time below).
enum class ErrorSumKernel { Automatic, Direct, Interpolated };
InaccuracyRow stratum_inaccuracy(const SubjectRows& all, const std::vector<double>& times,
                                 const std::vector<double>& H, std::size_t mostPartialSums = std::size_t{1} << 22,
                                 ErrorSumKernel kernel = ErrorSumKernel::Automatic);

// The table of the group (after the fit, whatever its result). Returns 1
// after a run, 0 when there was nothing to do.
std::int32_t tvgpev(ProcContext* ctx, const CoxFit& fit);

}  // namespace tavro
