// The optimizer module's own state: the records it shares with the procedure
// (common/optimizer_bridge.h), the arrays behind them, and the working
// records of one solve.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/optimizer_bridge.h"
#include "host/messages.h"

namespace tavro::kestupol {

// Criteria and limits in force for one solve.
struct Criteria {
    // Without ABSCONV= the value is only the bound below which the objective
    // counts as unbounded; reaching it is no convergence.
    bool absconvGiven = false;
    double absconv = -1.34078079299426e154;
    double absgconv = 1e-5;
    double gconv = 1e-8;
    double fconv = 2.220446049250313e-16;
    double xconv = 0.0;
    std::int64_t maxIter = 200;
    std::int64_t maxFunc = 500;
};

// The linear constraints a'x >= b (equalities a'x = b first), bounds
// included as rows.
struct Constraints {
    std::int64_t n = 0;
    std::int64_t equalities = 0;
    std::vector<double> rows;  // count x n
    std::vector<double> rhs;
    std::int64_t count() const { return static_cast<std::int64_t>(rhs.size()); }
    const double* row(std::int64_t j) const { return rows.data() + j * n; }
};

// The active set and the null space of its rows: x moves only along the
// columns of Z (n x k, column-major: column c at z[c n]). With no active row
// Z is the identity and is not stored.
struct ActiveSet {
    std::vector<std::int64_t> active;  // constraint numbers, equalities first
    std::vector<double> z;
    std::int64_t k = 0;
    bool identity = false;
};

// One line of the iteration history.
struct HistoryLine {
    std::int64_t iteration = 0;
    std::int64_t functionCalls = 0;
    std::int64_t activeConstraints = 0;
    double objective = 0.0;
    double change = 0.0;
    double maxGradient = 0.0;
    double step = 0.0;
};

inline constexpr std::int64_t kAtTheSolution = -1;

// The module's record, kept in the bridge's moduleState.
struct ModuleState {
    OptimizerCallbacks callbacks;
    OptimizerPrintRecord print;
    OptimizerProblem problem;
    OptimizerRunState run;
    OptimizerUserBlock user;
    OptimizerIterationRecord iteration;
    OptimizerStdErrRecord stdErrorRecord;
    OptimizerHessianRecord hessianRecord;
    NloptionsSettings statementOptions;  // kept from slot 3 for every problem
    bool statementGiven = false;
    bool setUp = false;
    bool solved = false;
    std::int64_t evaluations = 0;  // objective evaluations of the solve, for MAXFUNC
    OptimizerBridge* bridge = nullptr;
    std::vector<double> current, gradient, hessian, stdErrors;
    std::vector<HistoryLine> history;
    Constraints constraints;  // of the last solve
    ActiveSet finalActive;    // at its solution
    std::string failure;  // the reason a solve failed, for the summary
    // What ends a solve from inside an evaluation: an objective unbounded
    // below, or derivatives that are not finite. 0 while none happened.
    std::int32_t halt = 0;
    // Whose points are evaluated: 0 the start point, kAtTheSolution the
    // results slot's evaluation, else the iteration.
    std::int64_t iterationInProgress = 0;
    double unboundedBelow = 0.0;           // an objective at or below it is unbounded (set per solve)
};

// Ends the solve with status (the first call wins): logs what happened,
// with where when `place` is set ("at the starting point", "at the
// solution" or in which iteration), and keeps the reason for the summary.
void halt_solve(ModuleState& s, std::int32_t status, const std::string& what, bool place = true);
inline bool halted(const ModuleState& s) { return s.halt != 0; }

inline ModuleState* state_of(OptimizerBridge* bridge) { return static_cast<ModuleState*>(bridge->moduleState); }

// The module's log: a line of the severity.
void log_line(const ModuleState& s, MessageSeverity severity, const std::string& text);

// Options (options.cpp).
std::int32_t check_statement_options(ModuleState& s, const NloptionsSettings& o);
OptimizerTechnique effective_technique(const OptimizerProblem& p);
OptimizerUpdate effective_update(const OptimizerProblem& p, OptimizerTechnique t);
Criteria criteria_for(const OptimizerProblem& p, OptimizerTechnique t);
const char* technique_name(OptimizerTechnique t);

// Evaluation (evaluate.cpp). Each returns false when the objective cannot be
// evaluated at x, or when the evaluation halted the solve (halted(s)): an
// objective of -infinity or at or below s.unboundedBelow, or a gradient or
// Hessian that is not finite where the objective is. The results are in
// s.user and s.hessian.
bool eval_function(ModuleState& s, const double* x, double* f);
bool eval_gradient(ModuleState& s, const double* x, double* f, double* g);
bool eval_hessian(ModuleState& s, const double* x, double* f, double* g, double* h);

// Constraints (active_set.cpp).
Constraints gather_constraints(ModuleState& s);
bool make_feasible(const Constraints& c, double* x);
void build_null_space(const Constraints& c, ActiveSet* a);
void start_active_set(const Constraints& c, ActiveSet* a);
double longest_step(const Constraints& c, const ActiveSet& a, const double* x, const double* d, std::int64_t* blocking);
// The active inequality whose multiplier is most negative, or -1.
std::int64_t constraint_to_release(const Constraints& c, const ActiveSet& a, const double* g);
// Reduced vector Z'v (k) and full vector Z p (n).
void reduce(const ActiveSet& a, std::int64_t n, const double* v, double* out);
void expand(const ActiveSet& a, std::int64_t n, const double* p, double* out);
// Reduced packed Hessian Z' H Z.
void reduce_hessian(const ActiveSet& a, std::int64_t n, const double* h, double* out);

// The Hessian's Cholesky factor on the scale of its diagonal
// (equilibrate.cpp): A = S H S + ridge I with S = diag(s_i), s_i powers of
// two that bring each diagonal element of S H S into [0.5, 2).
struct EquilibratedFactor {
    std::int64_t k = 0;
    std::vector<double> scale;   // s_i
    std::vector<double> factor;  // packed lower factor of A; zero rows at pivots that did not hold
};
// Factors A from the packed H of order k; false when a pivot of A falls to
// 1e-12 of A's largest diagonal element or below (A not positive definite).
bool equilibrated_factor(const double* h, std::int64_t k, double ridge, EquilibratedFactor* f);
// v := (H + ridge S^-2)^-1 v through the factor (zero in the parts of the
// pivots that did not hold).
void equilibrated_solve(const EquilibratedFactor& f, double* v);

// Techniques.
std::int32_t descend(ModuleState& s, OptimizerTechnique t, const Criteria& crit);
std::int32_t nelder_mead(ModuleState& s, const Criteria& crit);

// Printing (report.cpp).
bool printing(const ModuleState& s);
void print_start(ModuleState& s, OptimizerTechnique t, const Criteria& crit);
void print_history(ModuleState& s);
void print_summary(ModuleState& s, OptimizerTechnique t, std::int32_t status);

}  // namespace tavro::kestupol
