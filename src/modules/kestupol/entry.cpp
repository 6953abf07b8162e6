// The optimizer module's entry and method table. The procedure loads the
// module by name, calls bridge_main with its OptimizerBridge, and then reaches
// everything through the table: 0 terminate, 1 solve, 2 reset, 3 the
// NLOPTIONS settings, 4 set up a problem, 10 results at the solution.
#include <cmath>
#include <cstring>
#include <new>

#include "host/anchor.h"
#include "host/missing.h"
#include "host/packed.h"
#include "modules/kestupol/state.h"

namespace tavro::kestupol {

void log_line(const ModuleState& s, MessageSeverity severity, const std::string& text) {
    if (s.bridge == nullptr || s.bridge->log == nullptr) return;
    const MsgArg args[2] = {MsgArg(log_level(severity)), MsgArg(text.c_str())};
    s.bridge->log("%*z%s", args, 2);
}

namespace {

// Points the bridge and the run state at the module's records.
void wire(ModuleState* s, OptimizerBridge* bridge) {
    s->bridge = bridge;
    bridge->moduleState = s;
    bridge->callbacks = &s->callbacks;
    bridge->printRecord = &s->print;
    bridge->problem = &s->problem;
    bridge->result = &s->run;
    s->run.user = &s->user;
    s->run.iteration = &s->iteration;
    s->run.stdErrors = &s->stdErrorRecord;
    s->run.hessian = &s->hessianRecord;
    s->iteration.objectiveCell = &s->user.objective;
}

// A fresh problem that keeps the NLOPTIONS settings.
void clear_problem(ModuleState* s) {
    s->problem = OptimizerProblem{};
    if (s->statementGiven) {
        s->problem.options = s->statementOptions;
        s->problem.technique = s->statementOptions.technique;
        s->problem.update = s->statementOptions.update;
        if (s->statementOptions.printLevel >= 0) s->problem.printLevel = s->statementOptions.printLevel;
    }
    s->run.requestCode = ResultRequest::None;
    s->run.criterion = OptimizerCriterion::None;
    s->run.criterionValue = 0.0;
    s->run.criterionName = "";
    s->iteration = OptimizerIterationRecord{};
    s->iteration.objectiveCell = &s->user.objective;
    s->user = OptimizerUserBlock{};
    s->setUp = false;
    s->solved = false;
    s->history.clear();
    s->failure.clear();
}

std::int64_t terminate(OptimizerBridge* bridge) {
    ModuleState* s = state_of(bridge);
    if (s == nullptr) return 0;
    bridge->callbacks = nullptr;
    bridge->printRecord = nullptr;
    bridge->problem = nullptr;
    bridge->result = nullptr;
    bridge->methodTable = nullptr;
    bridge->moduleState = nullptr;
    delete s;
    return 0;
}

std::int32_t reset(OptimizerBridge* bridge, std::int32_t) {
    ModuleState* s = state_of(bridge);
    if (s == nullptr) return 1;
    s->callbacks = OptimizerCallbacks{};
    clear_problem(s);
    return 0;
}

// Slot 3: the NLOPTIONS settings that the procedure placed in the problem
// record; they hold for every later problem of the step.
std::int32_t options(OptimizerBridge* bridge, OptimizerProblem* problem) {
    ModuleState* s = state_of(bridge);
    if (s == nullptr || problem == nullptr) return 1;
    const NloptionsSettings given = problem->options;
    if (check_statement_options(*s, given) != 0) return 1;
    s->statementOptions = given;
    s->statementGiven = true;
    clear_problem(s);
    return 0;
}

// Slot 4: checks the problem that the caller filled and makes the arrays the
// callbacks use.
std::int32_t set_up(OptimizerBridge* bridge, std::int64_t n) {
    ModuleState* s = state_of(bridge);
    if (s == nullptr) return 1;
    OptimizerProblem& p = s->problem;
    p.n = n;
    s->setUp = false;
    s->solved = false;
    if (n < 0 || (n > 0 && p.start == nullptr) || s->callbacks.function == nullptr) return 2;
    if (p.equalityCount < 0 || p.inequalityCount < 0) return 3;
    if (p.linearConstraints && p.equalityCount + p.inequalityCount > 0 && s->callbacks.constraintRow == nullptr) return 4;
    if (p.boundsGiven && (p.lower == nullptr || p.upper == nullptr)) return 5;
    const auto size = static_cast<std::size_t>(n);
    s->current.assign(p.start, p.start + size);
    s->gradient.assign(size, 0.0);
    s->hessian.assign(static_cast<std::size_t>(packed_size(n)), 0.0);
    s->stdErrors.assign(size, missing_value());
    s->user.n = static_cast<std::int32_t>(n);
    s->user.gradient = s->gradient.data();
    s->user.userData = p.userData;
    s->iteration.current = s->current.data();
    s->hessianRecord.packed = s->hessian.data();
    s->stdErrorRecord.stdErrors = s->stdErrors.data();
    s->setUp = true;
    return 0;
}

std::int32_t solve(OptimizerBridge* bridge) {
    ModuleState* s = state_of(bridge);
    if (s == nullptr || !s->setUp) return kOptimizerNotSetUp;
    s->user.userData = s->problem.userData;
    s->history.clear();
    s->failure.clear();
    const OptimizerTechnique t = effective_technique(s->problem);
    const Criteria crit = criteria_for(s->problem, t);
    s->halt = 0;
    s->iterationInProgress = 0;
    s->unboundedBelow = crit.absconvGiven ? -HUGE_VAL : crit.absconv;
    print_start(*s, t, crit);
    const std::int32_t status = t == OptimizerTechnique::NelderMead ? nelder_mead(*s, crit) : descend(*s, t, crit);
    s->solved = true;
    print_history(*s);
    print_summary(*s, t, status);
    return status;
}

// Inverts the reduced Hessian and maps it back: V = Z (Z'HZ)^-1 Z'. A
// singular reduced Hessian gives the inverse over the pivots that factor
// (the others are zero) and result 1. The factor is that of the Hessian
// equilibrated by its diagonal (equilibrate.cpp), so that a parameter in
// small or large units is not taken for a singular one.
std::int32_t covariance(ModuleState& s, std::vector<double>* v) {
    const std::int64_t n = s.problem.n;
    const ActiveSet& a = s.finalActive;
    const std::int64_t k = a.k;
    std::vector<double> r(static_cast<std::size_t>(packed_size(k)));
    reduce_hessian(a, n, s.hessian.data(), r.data());
    EquilibratedFactor f;
    const bool singular = !equilibrated_factor(r.data(), k, 0.0, &f);
    // Columns of the inverse through the triangular solves.
    std::vector<double> inv(static_cast<std::size_t>(k * k), 0.0), e(static_cast<std::size_t>(k));
    for (std::int64_t c = 0; c < k; ++c) {
        std::fill(e.begin(), e.end(), 0.0);
        e[static_cast<std::size_t>(c)] = 1.0;
        equilibrated_solve(f, e.data());
        for (std::int64_t i = 0; i < k; ++i) inv[static_cast<std::size_t>(i * k + c)] = std::isfinite(e[i]) ? e[i] : 0.0;
    }
    v->assign(static_cast<std::size_t>(packed_size(n)), 0.0);
    if (a.identity) {
        for (std::int64_t i = 0; i < n; ++i)
            for (std::int64_t j = 0; j <= i; ++j)
                (*v)[static_cast<std::size_t>(packed_index(i, j))] = inv[static_cast<std::size_t>(i * k + j)];
        return singular ? 1 : 0;
    }
    // W = Z inv (n x k), then V = W Z'.
    std::vector<double> w(static_cast<std::size_t>(n * k), 0.0);
    for (std::int64_t p = 0; p < k; ++p)
        for (std::int64_t q = 0; q < k; ++q) {
            const double c = inv[static_cast<std::size_t>(p * k + q)];
            for (std::int64_t i = 0; i < n; ++i) w[static_cast<std::size_t>(i * k + q)] += a.z[static_cast<std::size_t>(p * n + i)] * c;
        }
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j <= i; ++j) {
            double sum = 0.0;
            for (std::int64_t q = 0; q < k; ++q)
                sum += w[static_cast<std::size_t>(i * k + q)] * a.z[static_cast<std::size_t>(q * n + j)];
            (*v)[static_cast<std::size_t>(packed_index(i, j))] = sum;
        }
    return singular ? 1 : 0;
}

// Slot 10: with request 1 the Hessian at the solution, with request 2 its
// inverse on the free directions (the covariance) and the standard errors, in
// the Hessian record's array.
std::int32_t results(OptimizerBridge* bridge) {
    ModuleState* s = state_of(bridge);
    if (s == nullptr || !s->solved) return 1;
    const std::int64_t n = s->problem.n;
    double f = 0.0;
    s->halt = 0;
    s->iterationInProgress = kAtTheSolution;
    if (!eval_hessian(*s, s->current.data(), &f, s->gradient.data(), s->hessian.data())) return 2;
    if (s->run.requestCode != ResultRequest::Covariance) return 0;
    std::vector<double> v;
    const std::int32_t singular = covariance(*s, &v);
    std::copy(v.begin(), v.end(), s->hessian.begin());
    for (std::int64_t i = 0; i < n; ++i) {
        const double d = v[static_cast<std::size_t>(packed_index(i, i))];
        s->stdErrors[static_cast<std::size_t>(i)] = d > 0.0 ? std::sqrt(d) : missing_value();
    }
    if (singular != 0)
        log_line(*s, MessageSeverity::Warning,
                 "The Hessian at the optimizer's solution is singular; the covariance matrix is a generalized inverse.");
    return singular;
}

void* const g_slots[11] = {
    reinterpret_cast<void*>(&terminate), reinterpret_cast<void*>(&solve), reinterpret_cast<void*>(&reset),
    reinterpret_cast<void*>(&options),   reinterpret_cast<void*>(&set_up), nullptr, nullptr, nullptr, nullptr,
    nullptr, reinterpret_cast<void*>(&results)};
const BridgeMethodTable g_table = {11, g_slots};

}  // namespace

}  // namespace tavro::kestupol

// The entry: makes the module's records and fills the bridge's module fields.
extern "C" __attribute__((visibility("default"))) std::int32_t bridge_main(void* record, std::int64_t* scratch) {
    using namespace tavro::kestupol;
    auto* bridge = static_cast<tavro::OptimizerBridge*>(record);
    if (bridge == nullptr) return 1;
    auto* s = new (std::nothrow) ModuleState;
    if (s == nullptr) return 2;
    wire(s, bridge);
    bridge->methodTable = &g_table;
    if (scratch != nullptr) *scratch = 0;
    return 0;
}
