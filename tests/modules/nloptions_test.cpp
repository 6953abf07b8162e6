// The NLOPTIONS statement: its options land in the settings the module gets,
// the module is loaded and takes them at set-up, refuses values out of range
// (the step ends with 1012 after the module's message), and every problem
// starts by resetting the previous one and handing over the print identity.
#include <gtest/gtest.h>

#include <functional>

#include "driver/grammar/ttavrog.h"
#include "optimizer/optimizer_module.h"
#include "platform/statement_parser.h"
#include "support/module_fixture.h"
#include "support/test_paths.h"

namespace tavro {
namespace {

using testing_support::ModuleTest;

// Shared steps for the NLOPTIONS tests. A node from parse() is either read directly with
// read_nloptions() or stored in the step's requests, where load_optimizer_module() finds it;
// terminate() then ends whatever module that load left in the context.
class NloptionsTest : public ModuleTest {
protected:
    // Parses one statement in the open step; its node, or null when it does
    // not parse.
    StatementNode* parse(const std::string& text) {
        platform::ParserHooks hooks;
        // The parser is a local that is gone when the caller uses the node, so the nodes are drawn
        // from the host's pool instead.
        hooks.pool = host.anchor()->parsePool;
        hooks.dataSets = &host.dataSets;
        // Syntax errors are swallowed here; a rejected statement shows only as the null result.
        hooks.error = [](int, int, const std::string&) {};
        platform::StatementParser parser(ttavrog(), hooks);
        StatementNode* head = nullptr;
        return parser.parse({text, 1}, &head) ? head : nullptr;
    }

    // Calls the module's terminate method, slot 0 of its table. Does nothing when there is no
    // bridge or the slot is empty, so it can follow a failed load. It leaves the bridge pointer
    // set, so a caller that loads again clears it first.
    void terminate() {
        if (ctx->host.optimizerBridge == nullptr) return;
        if (auto slot0 = reinterpret_cast<OptimizerTerminateFn>(bridge_slot(ctx->host.optimizerBridge->methodTable, 0)))
            slot0(ctx->host.optimizerBridge);
    }
};

TEST_F(NloptionsTest, OptionsLandInTheSettings) {
    openStep();
    struct Case {
        const char* statement;
        std::function<bool(const NloptionsSettings&)> holds;
    };
    // The cases cover both spellings, tech= and technique=, upd= and update=. In "pall noprint"
    // the level ends at 0, so noprint cancels what pall asked for.
    const Case cases[] = {
        {"nloptions", [](const NloptionsSettings& s) {
             // A print level of -1 means that none was given, distinct from the 0 that noprint
             // sets.
             return s.technique == OptimizerTechnique::Default && s.printLevel == -1 && !s.maxIterGiven;
         }},
        {"nloptions tech=quanew update=dfp", [](const NloptionsSettings& s) {
             return s.technique == OptimizerTechnique::QuasiNewton && s.update == OptimizerUpdate::Dfp;
         }},
        {"nloptions technique=nrridg", [](const NloptionsSettings& s) { return s.technique == OptimizerTechnique::NewtonRidge; }},
        {"nloptions tech=newrap", [](const NloptionsSettings& s) { return s.technique == OptimizerTechnique::NewtonRaphson; }},
        {"nloptions tech=trureg", [](const NloptionsSettings& s) { return s.technique == OptimizerTechnique::TrustRegion; }},
        {"nloptions tech=dbldog upd=ddfp", [](const NloptionsSettings& s) {
             return s.technique == OptimizerTechnique::DoubleDogleg && s.update == OptimizerUpdate::DoubleDfp;
         }},
        {"nloptions tech=congra update=fr", [](const NloptionsSettings& s) {
             return s.technique == OptimizerTechnique::ConjugateGradient && s.update == OptimizerUpdate::FletcherReeves;
         }},
        {"nloptions tech=nmsimp", [](const NloptionsSettings& s) { return s.technique == OptimizerTechnique::NelderMead; }},
        {"nloptions tech=none", [](const NloptionsSettings& s) { return s.technique == OptimizerTechnique::None; }},
        {"nloptions absgconv=1e-7 gconv=0 fconv=1e-10 xconv=1e-6 absconv=-5 maxiter=30 maxfunc=99",
         [](const NloptionsSettings& s) {
             // gconv=0 is a legal value, so the Given flag, not the number, tells it from an
             // absent option.
             return s.absgconvGiven && s.absgconv == 1e-7 && s.gconvGiven && s.gconv == 0 && s.fconv == 1e-10 &&
                    s.xconv == 1e-6 && s.absconvGiven && s.absconv == -5 && s.maxIter == 30 && s.maxFunc == 99;
         }},
        {"nloptions maxiter=-2", [](const NloptionsSettings& s) { return s.maxIterGiven && s.maxIter == -2; }},
        {"nloptions psummary", [](const NloptionsSettings& s) { return s.printLevel == kOptimizerPrintSummary; }},
        {"nloptions phistory", [](const NloptionsSettings& s) { return s.printLevel == kOptimizerPrintHistory; }},
        {"nloptions pall", [](const NloptionsSettings& s) { return s.printLevel == kOptimizerPrintAll; }},
        {"nloptions pall noprint", [](const NloptionsSettings& s) { return s.printLevel == 0; }},
    };
    for (const Case& c : cases) {
        // Parsing does not check ranges: maxiter=-2 passes here and is refused only when the
        // module takes the settings, in the next test.
        const StatementNode* node = parse(c.statement);
        ASSERT_NE(node, nullptr) << c.statement;
        EXPECT_TRUE(c.holds(read_nloptions(node))) << c.statement;
    }
    // An unknown technique, a missing value, an unknown update and a non-numeric criterion already
    // fail in the parser.
    for (const char* bad : {"nloptions tech=levmar", "nloptions maxiter", "nloptions update=qn", "nloptions gconv=x"})
        EXPECT_EQ(parse(bad), nullptr) << bad;
}

TEST_F(NloptionsTest, TheModuleTakesTheSettingsOrRefusesThem) {
    openOutputStep();
    host.loader.setDirectory(TAVRO_BIN_DIR);
    // The statement must be in the requests before the load, which receives nothing but the
    // context.
    ctx->requests.nloptionsStatement = parse("nloptions tech=congra maxiter=7 phistory");
    // Here -1 stands for a load that returned without ending the step; a refusal gives 1012.
    ASSERT_EQ(exitCode([&] { load_optimizer_module(ctx); }), -1) << callLog();
    EXPECT_EQ(ctx->host.optimizerState, OptimizerState::Loaded);
    const OptimizerProblem* p = ctx->host.optimizerBridge->problem;
    EXPECT_EQ(p->technique, OptimizerTechnique::ConjugateGradient);
    EXPECT_EQ(p->printLevel, kOptimizerPrintHistory);
    EXPECT_EQ(p->options.maxIter, 7);

    // The first problem marks the module in use; the identity goes over.
    begin_optimizer_problem(ctx);
    EXPECT_EQ(ctx->host.optimizerState, OptimizerState::ProblemSet);
    const BridgeIdentity& id = ctx->host.optimizerBridge->printRecord->identity;
    EXPECT_EQ(id.outputManager, ctx->report.outputManager);
    EXPECT_STREQ(id.area, "Stat");
    EXPECT_EQ(id.procedureLength, 5);
    // The next one resets the problem, which keeps the statement's settings.
    ctx->host.optimizerBridge->problem->technique = OptimizerTechnique::NelderMead;
    // The technique was overwritten by hand just before, so finding ConjugateGradient again proves
    // that the reset rewrote it from the statement.
    begin_optimizer_problem(ctx);
    EXPECT_EQ(ctx->host.optimizerBridge->problem->technique, OptimizerTechnique::ConjugateGradient);
    terminate();

    // A negative count, a criterion above its range, and an update that the trust region technique
    // does not accept.
    for (const char* bad : {"nloptions maxiter=-2", "nloptions fconv=2", "nloptions tech=trureg update=bfgs"}) {
        ctx->requests.nloptionsStatement = parse(bad);
        // The previous bridge was already terminated but is still pointed to. Without this, a load
        // that failed early would let terminate() call into it a second time.
        ctx->host.optimizerBridge = nullptr;
        EXPECT_EQ(exitCode([&] { load_optimizer_module(ctx); }), 1012) << bad;
        EXPECT_NE(callLog().find("ERROR: The NLOPTIONS"), std::string::npos) << callLog();
        terminate();
    }
}

// The exit code is the same 1012 as for refused settings, so the message is what tells a failed
// load apart.
TEST_F(NloptionsTest, AModuleThatCannotBeLoadedEndsTheStep) {
    openOutputStep();
    host.loader.setDirectory(dataDir());  // a folder without modules
    EXPECT_EQ(exitCode([&] { load_optimizer_module(ctx); }), 1012);
    EXPECT_NE(callLog().find("could not load kestupol bridge: Your installation of QOB is likely not correct."),
              std::string::npos)
        << callLog();
}

}  // namespace
}  // namespace tavro
