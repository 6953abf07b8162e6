#include "linalg/dense/newton.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "host/packed.h"
#include "linalg/dense/packed_matrix.h"
#include "linalg/dense/vector_kernels.h"

namespace tavro {

namespace {

constexpr double kNegligibleStep = 1.110223024625157e-13;
constexpr double kNegligibleDirection = 1.110223024625157e-16;
constexpr double kLongestStep = 10.0;
constexpr double kLongestTry = 2.0;
constexpr double kArmijo = 0.05;
constexpr double kOntoConstraint = 1e-5;
constexpr double kExtension = 1.2;

void store_defaults(NewtonProblem* problem) {
    problem->maxIterations = 50;
    problem->finalEvaluation = 0;
    problem->noExtension = 1;
    problem->tolerance = 1e-6;
    problem->ridgeMax = 1024.0;
    problem->ridgeStart = 0.3125;
    problem->ridgeGrowth = 4.0;
}

// trial = base + alpha d.
void move_trial(NewtonWork* work, std::int64_t n, const double* d, double alpha) {
    zvz111(work->trial, work->base, d, n, alpha);
}

// Factors the packed matrix in place; false when a pivot is not above tol.
bool factor(double* P, std::int32_t k, double tol) {
    for (std::int32_t i = 0; i < k; ++i) {
        if (!(zchol(i, P, tol) > tol)) return false;
    }
    return true;
}

}  // namespace

double zridgit(NewtonWork* work, NewtonProblem* problem, double* ridge) {
    const std::int64_t k = problem->n - problem->nActive;
    const std::int64_t q = packed_size(k);
    double* P = work->projected;
    if (*ridge > 0.0 && q > 0) {
        double r = *ridge * std::sqrt(hzinner(P, P, static_cast<std::int32_t>(q))) / static_cast<double>(q);
        if (r < problem->tolerance) r = 1.0;
        for (std::int64_t i = 0; i < k; ++i) P[packed_index(i, i)] += r;
    }
    double largest = 0.0;
    for (std::int64_t i = 0; i < k; ++i) largest = std::fmax(largest, P[packed_index(i, i)]);
    return problem->tolerance * largest;
}

double znewstp(void* user, NewtonProblem* problem, NewtonWork* work, double* d, double* ridge,
               NewtonObjective objective, NewtonDerivatives) {
    const std::int64_t n = problem->n;
    const double* x = work->base;
    // 1. A step negligible against the point.
    if (zvenorm(n, 1, x) * kNegligibleStep >= zvenorm(n, 1, d)) {
        work->previousValue = work->value;
        return 0.0;
    }
    // 2. The longest step before a constraint blocks.
    double amax = kLongestStep;
    double floor = kNegligibleStep;
    std::int64_t blocking = -1;
    if (problem->boundsMode != 0) {
        for (std::int64_t i = 0; i < n; ++i) {
            if (work->freeOrRow[i] == 0.0 || std::fabs(d[i]) < kNegligibleDirection) continue;
            double alpha;
            if (d[i] > 0.0 && work->upper[i] < DBL_MAX) alpha = (work->upper[i] - x[i]) / d[i];
            else if (d[i] < 0.0 && work->lower[i] > -DBL_MAX) alpha = (work->lower[i] - x[i]) / d[i];
            else continue;
            if (alpha < 0.0) alpha = 0.0;
            if (alpha <= amax) {
                amax = alpha;
                blocking = i;
                floor = std::fmin(floor, alpha);
            }
        }
    } else {
        const std::int64_t c = problem->nEquality + problem->nInequality;
        for (std::int64_t j = problem->nActive; j < c; ++j) {
            const double* a = work->rows + j * n;
            const double ad = zvdotj1(a, 1, d, n);
            if (!(ad < 0.0)) continue;
            const double alpha = (zvdotj1(a, 1, x, n) - work->rhs[j]) / (-ad);
            if (alpha <= amax) {
                amax = alpha;
                blocking = j;
                floor = std::fmin(floor, alpha);
            }
        }
    }
    // 3. The Armijo slope.
    const double a = std::fmin(amax, kLongestTry);
    const double slope = kArmijo * -zvdotj1(work->gradient, 1, d, n);
    if (slope < kNegligibleStep * std::fabs(work->value)) return 0.0;

    double alpha = a / 2.0;
    double fAccepted = 0.0;
    bool accepted = false;
    bool evaluatedAtAccepted = false;
    bool activate = false;
    // 4. A blocking constraint: try the full step to it and half the trial
    // step.
    if (blocking >= 0) {
        move_trial(work, n, d, amax);
        if (amax <= kOntoConstraint) {
            zconadd(problem, work, blocking, ridge);
            return 0.0;
        }
        const double fFull = objective(user);
        move_trial(work, n, d, a / 2.0);
        const double fHalf = objective(user);
        const bool halfBetter = fHalf <= fFull || a / 2.0 == amax;
        const double best = halfBetter ? fHalf : fFull;
        const double step = halfBetter ? a / 2.0 : amax;
        if (work->value - best > slope * step) {
            accepted = true;
            alpha = step;
            fAccepted = best;
            evaluatedAtAccepted = halfBetter;
            activate = step == amax;
        }
    }
    // 5 and 6. Backtracking.
    while (!accepted) {
        if (!(alpha > floor)) {
            std::memcpy(work->trial, work->base, sizeof(double) * static_cast<std::size_t>(n));
            return 0.0;
        }
        move_trial(work, n, d, alpha);
        const double f = objective(user);
        if (work->value - f >= slope * alpha) {
            accepted = true;
            fAccepted = f;
            evaluatedAtAccepted = true;
            activate = blocking >= 0 && alpha == amax;
            break;
        }
        alpha /= 2.0;
    }
    // 7. Extension.
    if (problem->noExtension == 0) {
        for (;;) {
            const double longer = alpha * kExtension;
            if (!(longer < amax)) break;
            move_trial(work, n, d, longer);
            const double f = objective(user);
            if (!(work->value - f >= slope * alpha) || !(f <= fAccepted)) {
                evaluatedAtAccepted = false;
                break;
            }
            alpha = longer;
            fAccepted = f;
            evaluatedAtAccepted = true;
        }
    }
    // 8. Take the step.
    move_trial(work, n, d, alpha);
    if (!evaluatedAtAccepted) fAccepted = objective(user);
    work->previousValue = work->value;
    work->value = fAccepted;
    if (activate) zconadd(problem, work, blocking, ridge);
    return alpha;
}

std::int32_t znewrap(void* user, NewtonWork* work, NewtonProblem* problem, double* ridge, NewtonObjective objective,
                     NewtonDerivatives derivatives, NewtonConverged converged) {
    if (problem->useDefaults != 0) store_defaults(problem);
    const std::int64_t n = problem->n;
    work->value = objective(user);
    derivatives(user);
    double* d = nullptr;
    double* v = nullptr;
    newton_carve(problem, work, &d, &v);
    const std::int32_t start = problem->boundsMode != 0 ? zbinit(problem, work) : zcinit(problem, work, ridge);
    if (start != 0) return start;

    const std::size_t bytes = sizeof(double) * static_cast<std::size_t>(n);
    std::int64_t zeroSteps = 0;
    double pivotTolerance = 0.0;
    *ridge = 0.0;
    for (std::int32_t iteration = 0; iteration < problem->maxIterations; ++iteration) {
        *ridge = 0.0;
        std::memcpy(work->base, work->trial, bytes);
        // Ridge the projected Hessian until it factors.
        for (;;) {
            zhproj(problem, work);
            pivotTolerance = zridgit(work, problem, ridge);
            const auto k = static_cast<std::int32_t>(n - problem->nActive);
            if (factor(work->projected, k, pivotTolerance)) break;
            *ridge = *ridge == 0.0 ? problem->ridgeStart : *ridge * problem->ridgeGrowth;
            if (*ridge > problem->ridgeMax) {
                std::memcpy(work->trial, work->base, bytes);
                return kNewtonRidgeExhausted;
            }
        }
        zgproj(problem, work, d, v);
        const std::int64_t activeBefore = problem->nActive;
        const double step = znewstp(user, problem, work, d, ridge, objective, derivatives);
        if (step == 0.0) {
            if (++zeroSteps >= n + 2) return kNewtonNoProgress;
            if (problem->nActive != activeBefore) {
                // The point moved onto the constraint: the next iteration
                // needs the derivatives there.
                derivatives(user);
                continue;
            }
        } else {
            zeroSteps = 0;
        }
        derivatives(user);
        const std::int32_t verdict = converged(user);
        if (verdict == 1) continue;
        if (verdict < 0) {
            zcondrp(problem, work, -static_cast<std::int64_t>(verdict) - 1, ridge);
            continue;
        }
        if (*ridge > 0.0) {
            if (problem->finalEvaluation != 0) derivatives(user);
            // Whether the unridged full Hessian is positive definite.
            double* P = work->projected;
            std::memcpy(P, work->hessian, sizeof(double) * static_cast<std::size_t>(packed_size(n)));
            for (std::int64_t i = 0; i < n; ++i) {
                zchol(static_cast<std::int32_t>(i), P, pivotTolerance);
                const double lii = P[packed_index(i, i)];
                if (lii < pivotTolerance || !(lii > 0.0)) return kNewtonNotPositiveDefinite;
            }
        }
        return kNewtonConverged;
    }
    return kNewtonNoProgress;
}

}  // namespace tavro
