// The records that the procedure and the optimizer sibling module share: the
// callback block, the print record with its identity, the problem, the run
// state with its result records, and the NLOPTIONS settings. The module owns
// all of them; the procedure writes the fields its callers set and reads the
// results after a solve.
#pragma once

#include <cstdint>

#include "common/bridges.h"

namespace tavro {

struct MsgArg;

// A callback: evaluates at the run state's current point; 0, or -1 when the
// objective cannot be evaluated there.
using OptimizerEvalFn = std::int32_t (*)(OptimizerBridge* bridge);
// Linear constraint row e: out receives the n coefficients a with a'x >= rhs
// (or = rhs for the equality rows, which come first).
using OptimizerRowFn = std::int32_t (*)(OptimizerBridge* bridge, std::int64_t e, double* out, double* rhs);
// The module's log: a format with printf-style conversions, whose "%z" level
// gives the line's severity (log_level in host/messages.h).
using BridgeLogFn = void (*)(const char* format, const MsgArg* args, std::int32_t count);

struct OptimizerCallbacks {
    OptimizerRowFn constraintRow = nullptr;
    OptimizerEvalFn function = nullptr;
    OptimizerEvalFn gradient = nullptr;  // function and gradient
    OptimizerEvalFn hessian = nullptr;   // function, gradient and Hessian
};

// Techniques, in the module's numbering.
enum class OptimizerTechnique : std::int32_t {
    Default = 0,
    None = 1,
    NewtonRaphson = 2,        // NEWRAP: line search
    TrustRegion = 3,          // TRUREG
    NewtonRidge = 4,          // NRRIDG: ridged Newton-Raphson
    DoubleDogleg = 5,         // DBLDOG
    ConjugateGradient = 6,    // CONGRA
    NelderMead = 7,           // NMSIMP
    QuasiNewton = 10,         // QUANEW
};

// Update formulas of the quasi-Newton, double-dogleg and conjugate-gradient
// techniques.
enum class OptimizerUpdate : std::int32_t {
    Default = 0,
    Bfgs = 1,
    Dfp = 2,
    DoubleBfgs = 3,
    DoubleDfp = 4,
    PowellBeale = 5,
    FletcherReeves = 6,
    PolakRibiere = 7,
    ConjugateDescent = 8,
};

// Print levels: 0 nothing, 1 the summary, 2 the iteration history and the
// summary, 3 also the start point and the settings.
inline constexpr std::int32_t kOptimizerPrintSummary = 1;
inline constexpr std::int32_t kOptimizerPrintHistory = 2;
inline constexpr std::int32_t kOptimizerPrintAll = 3;

// The NLOPTIONS statement as read by the procedure: each value with whether
// it was given. The module checks the values (slot 3).
struct NloptionsSettings {
    OptimizerTechnique technique = OptimizerTechnique::Default;
    OptimizerUpdate update = OptimizerUpdate::Default;
    bool absconvGiven = false, absgconvGiven = false, gconvGiven = false, fconvGiven = false, xconvGiven = false;
    bool maxIterGiven = false, maxFuncGiven = false;
    double absconv = 0.0, absgconv = 0.0, gconv = 0.0, fconv = 0.0, xconv = 0.0;
    double maxIter = 0.0, maxFunc = 0.0;
    std::int32_t printLevel = -1;  // -1: not given
};

struct OptimizerPrintRecord {
    std::int64_t reserved = 0;
    BridgeIdentity identity;  // written by the procedure when printing is wanted
};

struct OptimizerProblem {
    std::int32_t printLevel = 0;
    bool boundsGiven = false;
    bool linearConstraints = false;
    OptimizerTechnique technique = OptimizerTechnique::Default;
    OptimizerUpdate update = OptimizerUpdate::Default;
    std::int64_t n = 0;
    std::int64_t equalityCount = 0;    // linear constraints: equalities first
    std::int64_t inequalityCount = 0;  // then a'x >= rhs
    std::int64_t setting1 = 0;         // both set to 1 by every caller
    std::int64_t setting2 = 0;
    std::int32_t covarianceSetting = 0;  // 2: slot 10 is asked for the covariance
    double* start = nullptr;             // n: start values in, the solution out
    double* lower = nullptr;             // n each, with boundsGiven
    double* upper = nullptr;
    void* userData = nullptr;            // the caller's context
    double tolerance = 0.0;              // 0: the technique's GCONV default
    // Criteria and limits; the set-up fills the defaults of the technique for
    // those not given.
    NloptionsSettings options;
};

// What the callbacks read and write.
struct OptimizerUserBlock {
    std::int32_t n = 0;
    double objective = 0.0;      // the callbacks store f here ...
    double* gradient = nullptr;  // ... and the gradient
    void* userData = nullptr;
};

struct OptimizerIterationRecord {
    std::int64_t functionCalls = 0;  // incremented by the callbacks
    std::int64_t gradientCalls = 0;
    std::int64_t hessianCalls = 0;
    double iterations = 0.0;
    double* current = nullptr;    // n: where the callbacks evaluate; the solution after a solve
    double* objectiveCell = nullptr;
};

struct OptimizerStdErrRecord {
    double* stdErrors = nullptr;  // n, written by slot 10 with request 2
};

struct OptimizerHessianRecord {
    double* packed = nullptr;  // n(n+1)/2: filled by the Hessian callback; slot 10's matrix
};

// What slot 10 returns in the Hessian record: the Hessian at the solution,
// or its inverse on the free directions (the covariance) with the standard
// errors.
enum class ResultRequest : std::int32_t { None = 0, Hessian = 1, Covariance = 2 };

// Criterion that ended a successful solve.
enum class OptimizerCriterion : std::int32_t { None = 0, Absgconv, Gconv, Fconv, Xconv, Absconv, NoParameters };

struct OptimizerRunState {
    OptimizerUserBlock* user = nullptr;
    OptimizerIterationRecord* iteration = nullptr;
    OptimizerStdErrRecord* stdErrors = nullptr;
    OptimizerHessianRecord* hessian = nullptr;
    ResultRequest requestCode = ResultRequest::None;  // slot 10
    OptimizerCriterion criterion = OptimizerCriterion::None;
    double criterionValue = 0.0;
    const char* criterionName = "";
};

// Solve statuses: 0 converged; negative: failed. The callers count -1 to
// -7, -10 and -11 as failures.
inline constexpr std::int32_t kOptimizerConverged = 0;
inline constexpr std::int32_t kOptimizerMaxIterations = -1;
inline constexpr std::int32_t kOptimizerMaxFunctions = -2;
inline constexpr std::int32_t kOptimizerStartNotEvaluable = -3;
inline constexpr std::int32_t kOptimizerNoProgress = -4;
inline constexpr std::int32_t kOptimizerInfeasible = -5;
inline constexpr std::int32_t kOptimizerNotSetUp = -6;
inline constexpr std::int32_t kOptimizerEvaluationFailed = -7;
// The objective is unbounded below: it reached -infinity or, without
// ABSCONV=, the bound -1.34078079299426e154, or it kept falling along a
// search direction to the longest step tried.
inline constexpr std::int32_t kOptimizerUnbounded = -10;
// The gradient or the Hessian that a callback (or the differences) gave is
// not finite where the objective is.
inline constexpr std::int32_t kOptimizerNonFiniteDerivatives = -11;

// Method-table slots.
inline constexpr int kOptimizerTerminateSlot = 0;
inline constexpr int kOptimizerSolveSlot = 1;
inline constexpr int kOptimizerResetSlot = 2;
inline constexpr int kOptimizerOptionsSlot = 3;
inline constexpr int kOptimizerSetUpSlot = 4;
inline constexpr int kOptimizerResultsSlot = 10;

using OptimizerSolveFn = std::int32_t (*)(OptimizerBridge* bridge);
using OptimizerResetFn = std::int32_t (*)(OptimizerBridge* bridge, std::int32_t code);
using OptimizerOptionsFn = std::int32_t (*)(OptimizerBridge* bridge, OptimizerProblem* problem);
using OptimizerSetUpFn = std::int32_t (*)(OptimizerBridge* bridge, std::int64_t n);
using OptimizerResultsFn = std::int32_t (*)(OptimizerBridge* bridge);

}  // namespace tavro
