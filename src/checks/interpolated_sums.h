// The covariate error sums of explained variation, weighted over the death
// times, by interpolation in the relative risk in place of an exp per row
// and death time.
//
// With g_k >= 0 the weight of death time t_k (f_k / W_k, 0 where W_k = 0)
// and H_k its cumulative baseline hazard (nondecreasing), what the fit's
// explained variation needs of the rows is one number,
//   X = sum_k g_k sum_i [A_ik P_ik + B_ik P_ik^2],  P_ik = exp(-H_k e_i),
// with A, B a row's coefficients of checks/explained_variation.h (-w while
// under observation, then those of an event or a censoring). Each row's
// share is a few sums over a run of death times of g_k exp(-H_k x), x = e_i
// or 2 e_i:
//   Phi(m, x) = sum_{k >= m} g_k exp(-H_k x) = exp(-H_m x) R(m, x),
//   R(m, x)   = sum_{k >= m} g_k exp(-(H_k - H_m) x)
//             = g_m + exp(-(H_{m+1} - H_m) x) R(m + 1, x),
// and R(m, .) is a positive sum of exp(-h x) with 0 <= h <= hmax = H_K-1 -
// H_0. It is interpolated in x on 16 Chebyshev points of each of a few
// intervals covering the rows' x: on [a, b] the interpolant of exp(-h x)
// errs by at most 2 exp(-h a) (h (b - a) / 4)^16 / 16!, largest at h* =
// min(hmax, 16 / a); the intervals are made as wide as keeps that below
// 1e-17, so each R errs by at most 1e-17 sum g times the interpolant's
// Lebesgue constant (under 3), far below the rounding of the sums. Near 0
// the intervals are 2.3 / hmax wide, beyond 16 / hmax they grow
// geometrically (b = 1.39 a): some tens of intervals in all. The work is
// (points) x K exps for R and a few per row instead of n x K.
//
// A censored row's coefficients hold 1 / Q (Q = exp(-Hq e), its own
// survival, down to 1.5e-154); its terms are formed as exp(-(H_m - Hq) x)
// R(m, x), never as a large 1 / Q times a small Phi.
#pragma once

#include <cstddef>
#include <vector>

#include "checks/explained_variation.h"

namespace tavro {

// The interval ends (ascending, first the lowest x, last past the highest)
// that cover [low, high] for hazards differing by at most hmax; empty when
// more than mostIntervals would be needed.
std::vector<double> interpolation_intervals(double low, double high, double hmax, std::size_t mostIntervals);

// The rows' x range and whether the interpolation applies at all: every e
// finite and positive, 2 e finite, the hazards finite and nondecreasing,
// the weights finite. On success, ends holds the intervals.
bool interpolation_applies(const SubjectRows& all, const std::vector<double>& Hk, const std::vector<double>& g,
                           std::size_t mostIntervals, std::vector<double>& ends);

// X above for the rows of all, death times deathTimes with hazards Hk and
// weights g. R is held for at most mostTable values at once (the death
// times taken in runs from the last down, the rows passed once per run).
// Rows go to the workers in fixed runs and their sums add in run order: the
// result does not depend on the number of workers.
double interpolated_error_sum(const SubjectRows& all, const std::vector<double>& deathTimes,
                              const std::vector<double>& Hk, const std::vector<double>& g,
                              const std::vector<double>& ends, std::size_t mostTable);

}  // namespace tavro
