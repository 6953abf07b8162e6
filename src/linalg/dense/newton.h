// Constrained Newton-Raphson minimiser: ridged Newton steps on the projected
// Hessian, a backtracking line search with the Armijo test, and linear
// constraints or simple bounds through an active set.
#pragma once

#include <cstdint>

#include "linalg/dense/newton_active_set.h"

namespace tavro {

// The caller's callbacks, each called with the caller's own record.
using NewtonObjective = double (*)(void* user);        // objective at work->trial
using NewtonDerivatives = void (*)(void* user);        // gradient and hessian at work->trial
using NewtonConverged = std::int32_t (*)(void* user);  // 0 stop, 1 go on, -(k + 1) release k

// znewrap results.
inline constexpr std::int32_t kNewtonConverged = 0;
inline constexpr std::int32_t kNewtonNoProgress = 1;
inline constexpr std::int32_t kNewtonRidgeExhausted = 3;
inline constexpr std::int32_t kNewtonNotPositiveDefinite = 4;

// Minimises the objective from work->trial; the result is in work->trial and
// *ridge holds the ridge factor of the last iteration.
std::int32_t znewrap(void* user, NewtonWork* work, NewtonProblem* problem, double* ridge, NewtonObjective objective,
                     NewtonDerivatives derivatives, NewtonConverged converged);
// Adds the ridge to the projected Hessian; returns the pivot tolerance.
double zridgit(NewtonWork* work, NewtonProblem* problem, double* ridge);
// The line search along d from work->base; returns the step length, 0 for no
// step.
double znewstp(void* user, NewtonProblem* problem, NewtonWork* work, double* d, double* ridge,
               NewtonObjective objective, NewtonDerivatives derivatives);

}  // namespace tavro
