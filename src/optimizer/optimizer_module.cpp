/*
 * Turns the NLOPTIONS statement into settings, loads the optimizer module and readies it for each
 * problem. load_optimizer_module runs first: it leaves the bridge and a state in ctx->host and
 * passes the settings through the bridge's method table. begin_optimizer_problem relies on both,
 * returning false without a bridge and using the state to tell a first problem from a later one.
 * Failures during loading end the step, so load_optimizer_module returns only with a usable bridge
 * pointer.
 */
#include "optimizer/optimizer_module.h"

#include "common/bridge_loading.h"
#include "util/node_access.h"
#include "generated/grammar_slots.h"
#include "host/services.h"
#include "host/status.h"
#include "util/host_helpers.h"

namespace tavro {

namespace ns = slot::nloptions;
namespace nf = flag::nloptions;

namespace {

constexpr char kOptimizerModule[] = "kestupol";

// A value slot: its number and whether it was given.
void read_value(const StatementNode* node, int k, bool* given, double* value) {
    *given = slot_present(node, k);
    // A value that was not given keeps the default from NloptionsSettings, so the given flag must
    // be read with it.
    if (*given) *value = slot_number(node, k, 0.0);
}

// The optimizer module's lines go to the log as the procedure's own texts.
void log_module_text(const char* format, const MsgArg* args, std::int32_t count) { xpslog(format, args, count); }

[[noreturn]] void load_failed() {
    xpslog("%*zcould not load %s bridge: Your installation of QOB is likely not correct.",
           {log_level(MessageSeverity::Error), MsgArg(kOptimizerModule)});
    xexit(kExitSetup, 0);
}

}  // namespace

NloptionsSettings read_nloptions(const StatementNode* node) {
    NloptionsSettings s;
    // The slot holds the keyword's code as a number; an absent slot gives code 0.
    s.technique = static_cast<OptimizerTechnique>(static_cast<std::int32_t>(slot_number(node, ns::kTechnique, 0)));
    s.update = static_cast<OptimizerUpdate>(static_cast<std::int32_t>(slot_number(node, ns::kUpdate, 0)));
    read_value(node, ns::kAbsconv, &s.absconvGiven, &s.absconv);
    read_value(node, ns::kAbsgconv, &s.absgconvGiven, &s.absgconv);
    read_value(node, ns::kGconv, &s.gconvGiven, &s.gconv);
    read_value(node, ns::kFconv, &s.fconvGiven, &s.fconv);
    read_value(node, ns::kXconv, &s.xconvGiven, &s.xconv);
    read_value(node, ns::kMaxiter, &s.maxIterGiven, &s.maxIter);
    read_value(node, ns::kMaxfunc, &s.maxFuncGiven, &s.maxFunc);
    // The first flag found wins, so NOPRINT overrides PALL, PHISTORY and PSUMMARY. With none of
    // them printLevel keeps its default.
    if (statement_flag(node, nf::kNoprint)) s.printLevel = 0;
    else if (statement_flag(node, nf::kPall)) s.printLevel = kOptimizerPrintAll;
    else if (statement_flag(node, nf::kPhistory)) s.printLevel = kOptimizerPrintHistory;
    else if (statement_flag(node, nf::kPsummary)) s.printLevel = kOptimizerPrintSummary;
    return s;
}

void load_optimizer_module(ProcContext* ctx) {
    auto* bridge = pool_new<OptimizerBridge>(ctx->host.procPool);
    if (bridge == nullptr) load_failed();
    ctx->host.optimizerBridge = bridge;
    // The log callback is set before loading, so it is already in the bridge when load_bridge
    // receives it.
    bridge->log = &log_module_text;
    if (!load_bridge(&bridge->moduleHandle, bridge, kOptimizerModule)) load_failed();
    // Loaded is set before the early return below, so the first problem is recognised even without
    // NLOPTIONS.
    ctx->host.optimizerState = OptimizerState::Loaded;
    if (ctx->requests.nloptionsStatement == nullptr || bridge->problem == nullptr) return;
    bridge->problem->options = read_nloptions(ctx->requests.nloptionsStatement);
    auto options = reinterpret_cast<OptimizerOptionsFn>(bridge_slot(bridge->methodTable, kOptimizerOptionsSlot));
    if (options != nullptr && options(bridge, bridge->problem) != 0) xexit(kExitSetup, 0);
}

bool begin_optimizer_problem(ProcContext* ctx) {
    OptimizerBridge* bridge = ctx->host.optimizerBridge;
    if (bridge == nullptr) return false;
    // A first problem has nothing to reset and only changes the state; later ones find ProblemSet
    // and call the reset slot if it is filled.
    if (ctx->host.optimizerState == OptimizerState::ProblemSet) {
        if (auto reset = reinterpret_cast<OptimizerResetFn>(bridge_slot(bridge->methodTable, kOptimizerResetSlot)))
            reset(bridge, 0);
    } else {
        ctx->host.optimizerState = OptimizerState::ProblemSet;
    }
    if (ctx->requests.nloptionsStatement == nullptr || ctx->options.noPrint || bridge->problem == nullptr ||
        bridge->printRecord == nullptr)
        return false;
    const std::int32_t level = bridge->problem->printLevel;
    if (level < 1 || level > 4) return false;
    write_identity(&bridge->printRecord->identity, ctx->report.outputManager, "Tavro");
    return true;
}

}  // namespace tavro
