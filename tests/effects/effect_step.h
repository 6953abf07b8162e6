// Runs a whole step from statement text and, just before the MODEL
// statement is read, turns its EFFECT statements into constructed effects
// of a model record of its own: the CLASS statement's variables as
// the CLASS list and x as the one analysis variable, as the MODEL set-up
// would leave them for a step with "model t*c(0) = x".
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/current_step.h"
#include "driver/driver.h"
#include "util/node_access.h"
#include "effects/class_lists.h"
#include "effects/effect_statements.h"
#include "generated/grammar_slots.h"
#include "host/proc_instance.h"
#include "host/services.h"
#include "support/module_fixture.h"
#include "util/host_helpers.h"

namespace tavro::testing_support {

// What the EFFECT processing left, seen inside the step.
struct EffectRun {
    bool ran = false;
    std::int32_t status = -1;
    std::int32_t specCode = 0;
    EffectStatementRange* ranges = nullptr;
};

inline std::function<void(StatementNode*)> g_prepare;
inline std::function<void(const ModelSpec&, const EffectRun&)> g_inspect;
inline EffectRun g_run;
inline void (*g_resolve)(void*, CompilerWorkspace*) = nullptr;

inline const VariableDescriptor* described(DataSet* data, std::int32_t number) {
    const VariableDescriptor* d = nullptr;
    xvname(data, number, &d);
    return d;
}

// The model record the MODEL set-up would build, then the EFFECT
// statements.
inline void resolve_then_build(void* inputData, CompilerWorkspace* workspace) {
    g_resolve(inputData, workspace);
    ProcContext* ctx = current_context();
    StatementNode* statements = current_instance()->statements;
    if (g_prepare) g_prepare(statements);
    ModelSpec spec{};
    spec.truncateLength = -1;
    const std::int32_t* classes = slot_variables(statements, slot::proc::kClass);
    spec.classVarCount = static_cast<std::int32_t>(slot_count(statements, slot::proc::kClass));
    spec.classVars = pool_new<ClassVarRecord>(ctx->host.procPool, std::max(spec.classVarCount, 1), 0x3006);
    for (std::int32_t i = 0; i < spec.classVarCount; ++i) {
        ClassVarRecord& r = spec.classVars[i];
        r.variable = described(ctx->options.inputData, classes[i]);
        r.levelNameWidth = class_level_width(&spec, r.variable);
        r.levelNameOffset = spec.totalLevelNameWidth;
        spec.totalLevelNameWidth += r.levelNameWidth;
        spec.maxLevelNameWidth = std::max(spec.maxLevelNameWidth, r.levelNameWidth);
    }
    std::int32_t x = 0;
    xvfind(ctx->options.inputData, "x", 1, &x);
    spec.variableCount = 1;
    spec.variables = pool_new<ClassVarRecord>(ctx->host.procPool, 1, 0x3006);
    spec.variables[0].variable = described(ctx->options.inputData, x);
    g_run.ran = true;
    g_run.status = zlevProcessEffectStatements(&spec, ctx->options.inputData, &g_run.ranges);
    g_run.specCode = spec.specReturnCode;
    if (g_inspect) g_inspect(spec, g_run);
}

class EffectStepTest : public ModuleTest {
protected:
    EffectStepTest() {
        std::ofstream(dataDir() / "eff.csv") << "t,c,x,z,w1,w2,a,b,g,per,s1,s2,r,ch\n"
                                          "5,1,0.5,1,1,2,1,u,1,1,1,p,0,k\n"
                                          "3,0,1.5,2,2,1,2,v,2,2,1,q,1,m\n"
                                          "8,1,2.5,0,1,1,1,u,1,3,2,p,1,k\n";
        g_resolve = host.anchor()->compiler.cmprslv;
        host.anchor()->compiler.cmprslv = &resolve_then_build;
        g_prepare = nullptr;
        g_inspect = nullptr;
    }
    ~EffectStepTest() override {
        g_prepare = nullptr;
        g_inspect = nullptr;
    }

    // Runs "proc tavro data=eff; <statements> model t*c(0) = x; run;" and
    // calls inspect inside the step with what the EFFECT processing built;
    // returns the processing's status (-1 when it did not run).
    std::int32_t build(const std::string& statements,
                       std::function<void(const ModelSpec&, const EffectRun&)> inspect = {}) {
        g_run = EffectRun{};
        g_inspect = std::move(inspect);
        host.log.capture(true);
        run("proc tavro data=eff; " + statements + " model t*c(0) = x; run;");
        return g_run.status;
    }

    bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }
};

inline std::string name_of(const ConstructedEffect& r) { return std::string(r.name, static_cast<std::size_t>(r.nameLength)); }
inline std::string group_of(const ConstructedEffect& r) {
    return std::string(r.groupName, static_cast<std::size_t>(r.groupNameLength));
}
inline std::string variable_name(const ClassVarRecord& r) {
    return std::string(r.variable->name, static_cast<std::size_t>(r.variable->nameLength));
}

}  // namespace tavro::testing_support
