// The records of the constrained Newton-Raphson minimiser, its active set of
// constraints (simple bounds, or linear equalities and inequalities handled
// by Householder reflections of the active rows), and the projected Newton
// system.
#pragma once

#include <cstdint>

namespace tavro {

// The control record. nActive is kept by the minimiser.
struct NewtonProblem {
    std::int64_t n = 0;
    std::int64_t nActive = 0;
    std::int64_t nEquality = 0;
    std::int64_t nInequality = 0;
    std::int32_t boundsMode = 0;   // nonzero: simple bounds; 0: linear constraints
    std::int32_t useDefaults = 0;  // nonzero: the defaults below are stored first
    std::int32_t maxIterations = 50;
    std::int32_t finalEvaluation = 0;
    std::int32_t noExtension = 1;
    double tolerance = 1e-6;
    double ridgeMax = 1024.0;
    double ridgeStart = 0.3125;
    double ridgeGrowth = 4.0;
};

// Pointers and values shared with the caller's callbacks.
struct NewtonWork {
    double* area = nullptr;       // carved by the minimiser, see newton_area_size
    double* hessian = nullptr;    // packed n x n, written by the derivative callback
    double* gradient = nullptr;   // n, written by the derivative callback
    double* scratch = nullptr;    // n
    double* base = nullptr;       // n: the last accepted point
    double* trial = nullptr;      // n: where the callbacks evaluate; start and result
    double* rows = nullptr;       // linear mode: constraint rows, equalities first
    double* rhs = nullptr;        // linear mode: their right-hand sides
    double* projected = nullptr;  // carved
    double* freeOrRow = nullptr;  // carved: bounds flags (1.0 free), or a row of scratch
    double* lower = nullptr;      // bounds mode
    double* upper = nullptr;      // bounds mode
    double* householder = nullptr;  // carved, linear mode
    double* beta = nullptr;         // carved, linear mode
    double value = 0.0;
    double previousValue = 0.0;
    std::int32_t* order = nullptr;  // bounds: fixed parameters (-1 beyond nActive); linear: row numbers
};

// Start-check result: the start point violates a bound or a constraint.
inline constexpr std::int32_t kNewtonInfeasibleStart = 5;

// Doubles the work area needs.
std::int64_t newton_area_size(const NewtonProblem& problem);
// Carves the arrays of the work area; returns the direction d and the
// scratch vector v through the cells.
void newton_carve(NewtonProblem* problem, NewtonWork* work, double** d, double** v);

// Starts the bounds mode with every parameter free; kNewtonInfeasibleStart when the start breaks a bound.
std::int32_t zbinit(NewtonProblem* problem, NewtonWork* work);
// Starts the linear mode with the equalities active; kNewtonInfeasibleStart when the start breaks a constraint.
std::int32_t zcinit(NewtonProblem* problem, NewtonWork* work, double* ridge);
// The Hessian projected onto the free parameters, or onto the null space of the active constraints.
void zhproj(NewtonProblem* problem, NewtonWork* work);
// The Newton direction d in the free parameters, or in the null space of the active constraints.
void zgproj(NewtonProblem* problem, NewtonWork* work, double* d, double* v);
// Makes bound or constraint k active.
void zconadd(NewtonProblem* problem, NewtonWork* work, std::int64_t k, double* ridge);
// Releases bound or constraint k from the active set.
void zcondrp(NewtonProblem* problem, NewtonWork* work, std::int64_t k, double* ridge);
// Reflection k (vector k of V at k n - k(k - 1)/2) from x[k..n-1] (stride
// incx): 0, or 1 for a zero vector (beta[k] = 0).
std::int32_t zhh1(double* x, double* V, double* beta, std::int64_t k, std::int64_t incx, std::int64_t n);
// Applies reflection k to x: 0, or 1 when beta is 0 (nothing done).
std::int32_t zhh2(double* x, const double* V, std::int64_t k, std::int64_t incx, std::int64_t n, double beta);

}  // namespace tavro
