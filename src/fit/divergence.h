// Estimates that run off to infinity: a log likelihood that rises to an
// asymptote along some direction (a monotone likelihood; a covariate that
// separates the events) has no finite maximum, and Newton's steps along that
// direction keep their size while every other step shrinks. The test of one
// iterate serves the Cox fit's maximiser; the probe below runs the same
// Newton steps on any likelihood with derivatives (the spline baseline's, the
// partial likelihood behind a frailty model) and applies the same test.
#pragma once

#include <cstdint>
#include <vector>

#include "fit/halving_newton.h"

namespace tavro {

// One Newton iterate b, reached from b' by a whole Newton step:
//   next       the next Newton step s = I^-1 g at b over the swept pivots
//              (0 elsewhere), n values;
//   variance   the diagonal (I^-1)_ii at b, n values;
//   moved      b - b', n values;
//   lastStep   ||b - b'||_I = sqrt((b - b')' I (b - b')) over the swept pivots;
//   estimates  b;
//   swept      n status characters, '1' for a pivot swept.
struct NewtonIterate {
    std::int32_t n = 0;
    const double* next = nullptr;
    const double* variance = nullptr;
    const double* moved = nullptr;
    double lastStep = 0.0;
    const double* estimates = nullptr;
    const char* swept = nullptr;
};

// The coordinates i (swept) whose estimate may be infinite:
//   s_i (b_i - b'_i) > 0                          it still moves the same way,
//   |s_i| / sqrt((I^-1)_ii) >= ||b - b'||_I / 2   by a step that has not shrunk,
//   |s_i| > 3.16e-5 |b_i|                         and not a negligible one.
// Why: near a finite maximum Newton's steps shrink quadratically,
// ||s||_I <= K ||b - b'||_I^2, while |s_i| / sqrt((I^-1)_ii) <= ||s||_I, so
// the second test fails for an estimate that has converged. Along a
// direction in which the log likelihood rises to an asymptote, l = l_inf -
// a exp(-c b_i), every Newton step adds the same 1/c to b_i while the
// gradient, and with it the convergence criterion, falls by a constant
// factor: a fit ends wherever its criterion or its iteration limit happens
// to stop it, and the estimate is a point on the way to infinity. The third
// test is R's (coxph.fit: toler.inf = sqrt(1e-9)), so that no estimate is
// listed that R would not list.
std::vector<std::int32_t> diverging_coordinates(const NewtonIterate& at);

using ProbeLikelihood = NewtonLikelihood;

// Newton-Raphson with step halving (fit/halving_newton.h) from start (n
// values) on likelihood: at least minSteps steps, then until its criterion
// is met, at most 25 steps. Returns diverging_coordinates at the last
// iterate when the last step was a whole Newton step, else nothing (also
// when the likelihood cannot be evaluated at start, or a step finds no
// point by halving).
std::vector<std::int32_t> probe_divergence(std::int32_t n, const double* start, const ProbeLikelihood& likelihood,
                                           double singular, std::int32_t minSteps);

}  // namespace tavro
