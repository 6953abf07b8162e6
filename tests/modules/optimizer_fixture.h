// A fixture that loads the optimizer module through the host loader and
// hands it problems written as C++ functions: the objective, its gradient and
// packed Hessian (either may be absent), linear constraint rows and bounds.
#pragma once

#include <cstdint>
#include <algorithm>
#include <functional>
#include <vector>

#include "common/optimizer_bridge.h"
#include "support/module_fixture.h"
#include "support/test_paths.h"

namespace tavro::testing_support {

using Vec = std::vector<double>;

struct TestProblem {
    std::function<double(const double* x)> f;
    std::function<void(const double* x, double* g)> gradient;  // absent: the module differentiates
    std::function<void(const double* x, double* h)> hessian;   // packed lower triangle
    std::vector<Vec> rows;  // a'x = b for the first `equalities` rows, then a'x >= b
    Vec rhs;
    std::int64_t equalities = 0;
    Vec lower, upper;  // bounds when not empty
    std::function<bool(const double* x)> defined;  // when given and false, the callbacks return -1
};

class OptimizerTest : public ModuleTest {
protected:
    OptimizerTest();
    ~OptimizerTest() override;

    template <class Fn>
    Fn slot(int k) {
        return reinterpret_cast<Fn>(bridge_slot(bridge.methodTable, k));
    }

    // Hands the NLOPTIONS settings over (slot 3); its result.
    std::int32_t options(const NloptionsSettings& settings);
    // Resets, sets the problem up from x (the start) and solves; x receives
    // the solution. The solve status.
    std::int32_t solve(TestProblem& problem, Vec& x, OptimizerTechnique technique,
                       OptimizerUpdate update = OptimizerUpdate::Default, NloptionsSettings criteria = {});
    double objective() const { return bridge.result->user->objective; }

    OptimizerBridge bridge{};
    bool loaded = false;
};



namespace optimizer_callbacks {

inline TestProblem* problem_of(OptimizerBridge* b) { return static_cast<TestProblem*>(b->result->user->userData); }

inline std::int32_t function_cb(OptimizerBridge* b) {
    OptimizerRunState* r = b->result;
    if (problem_of(b)->defined && !problem_of(b)->defined(r->iteration->current)) return -1;
    r->user->objective = problem_of(b)->f(r->iteration->current);
    ++r->iteration->functionCalls;
    return 0;
}

inline std::int32_t gradient_cb(OptimizerBridge* b) {
    OptimizerRunState* r = b->result;
    if (function_cb(b) != 0) return -1;
    problem_of(b)->gradient(r->iteration->current, r->user->gradient);
    ++r->iteration->gradientCalls;
    return 0;
}

inline std::int32_t hessian_cb(OptimizerBridge* b) {
    OptimizerRunState* r = b->result;
    if (gradient_cb(b) != 0) return -1;
    problem_of(b)->hessian(r->iteration->current, r->hessian->packed);
    ++r->iteration->hessianCalls;
    return 0;
}

inline std::int32_t row_cb(OptimizerBridge* b, std::int64_t e, double* out, double* rhs) {
    const TestProblem* p = problem_of(b);
    const Vec& row = p->rows[static_cast<std::size_t>(e)];
    std::copy(row.begin(), row.end(), out);
    *rhs = p->rhs[static_cast<std::size_t>(e)];
    return 0;
}

}  // namespace optimizer_callbacks

using namespace optimizer_callbacks;

inline OptimizerTest::OptimizerTest() {
    host.loader.setDirectory(TAVRO_BIN_DIR);
    void* entry = nullptr;
    if (wiloadv(&bridge.moduleHandle, "kestupol", 3, 1, 0, 1) != 0 || viidb2g(bridge.moduleHandle, &entry) != 0 ||
        entry == nullptr)
        return;
    bridge.log = host.anchor()->messages.xpslog;
    std::int64_t scratch = 0;
    loaded = reinterpret_cast<BridgeEntryFn>(entry)(&bridge, &scratch) == 0;
}

inline OptimizerTest::~OptimizerTest() {
    if (auto terminate = slot<OptimizerTerminateFn>(kOptimizerTerminateSlot)) terminate(&bridge);
}

inline std::int32_t OptimizerTest::options(const NloptionsSettings& settings) {
    bridge.problem->options = settings;
    return slot<OptimizerOptionsFn>(kOptimizerOptionsSlot)(&bridge, bridge.problem);
}

inline std::int32_t OptimizerTest::solve(TestProblem& problem, Vec& x, OptimizerTechnique technique, OptimizerUpdate update,
                                  NloptionsSettings criteria) {
    slot<OptimizerResetFn>(kOptimizerResetSlot)(&bridge, 0);
    OptimizerCallbacks* cb = bridge.callbacks;
    cb->function = &function_cb;
    cb->gradient = problem.gradient ? &gradient_cb : nullptr;
    cb->hessian = problem.gradient && problem.hessian ? &hessian_cb : nullptr;
    OptimizerProblem* p = bridge.problem;
    p->setting1 = p->setting2 = 1;
    p->userData = &problem;
    p->start = x.data();
    p->technique = technique;
    p->update = update;
    p->options = criteria;
    if (!problem.rows.empty()) {
        cb->constraintRow = &row_cb;
        p->linearConstraints = true;
        p->equalityCount = problem.equalities;
        p->inequalityCount = static_cast<std::int64_t>(problem.rows.size()) - problem.equalities;
    }
    if (!problem.lower.empty()) {
        p->boundsGiven = true;
        p->lower = problem.lower.data();
        p->upper = problem.upper.data();
    }
    if (slot<OptimizerSetUpFn>(kOptimizerSetUpSlot)(&bridge, static_cast<std::int64_t>(x.size())) != 0) return -999;
    return slot<OptimizerSolveFn>(kOptimizerSolveSlot)(&bridge);
}

}  // namespace tavro::testing_support
