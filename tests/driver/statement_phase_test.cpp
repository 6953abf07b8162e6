// The statement phase: the walk, the PROC, STRATA, FREQ and WEIGHT readers and
// the checks across statements.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "common/current_step.h"
#include "common/effect_record.h"
#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/requests.h"
#include "common/statement_records.h"
#include "common/statement_records.h"
#include "host/services.h"
#include "support/module_fixture.h"
#include "support/fit_stage_stub.h"

namespace tavro {
namespace {

using testing_support::ModuleTest;

// What the context held when the step ended, copied by the end-of-task
// routine's wrapper while the step's pools still live.
struct Snapshot {
    ProcContext ctx;
    ModelSpec spec;
    std::vector<StrataVariable> strata;
    ZphOptions zph;
    bool haveZph;
    std::string inputDataName;  // the context's copy points into the step's data set
};
Snapshot g_snap;
EndOfTaskFn g_hook = nullptr;
// Runs inside the end-of-task routine, while the step's records are alive.
std::function<void(const ProcContext*)> g_inspect;
std::int32_t (*g_register)(EndOfTaskFn) = nullptr;

std::int32_t snapshot_hook() {
    const ProcContext* ctx = current_context();
    std::memcpy(static_cast<void*>(&g_snap.ctx), ctx, sizeof(ProcContext));
    g_snap.spec = ctx->levelBlock.masterModelSpec != nullptr ? *ctx->levelBlock.masterModelSpec : ModelSpec{};
    g_snap.strata.assign(ctx->requests.strataVariables, ctx->requests.strataVariables + ctx->requests.strataVariableCount);
    g_snap.haveZph = ctx->requests.zphOptions != nullptr;
    g_snap.inputDataName = ctx->options.inputDataName != nullptr ? ctx->options.inputDataName : "";
    if (g_snap.haveZph) g_snap.zph = *ctx->requests.zphOptions;
    if (g_inspect) g_inspect(ctx);
    return g_hook();
}

class StatementPhaseTest : public ModuleTest {
    ::tavro::testing_support::StatementPhaseOnly statementPhaseOnly_;  // the step ends after the statements
protected:
    StatementPhaseTest() {
        g_register = host.anchor()->loader.xytexit;
        host.anchor()->loader.xytexit = [](EndOfTaskFn routine) {
            g_hook = routine;
            return g_register(&snapshot_hook);
        };
        std::memset(static_cast<void*>(&g_snap.ctx), 0, sizeof(ProcContext));
        g_inspect = nullptr;
    }
    int step(const std::string& statements) {
        run("proc tavro data=tiny " + statements + " run;");
        return codes.empty() ? -1 : codes.back();
    }
};

TEST_F(StatementPhaseTest, ProcOptionsReachTheContext) {
    ASSERT_EQ(step("alpha=0.1 noprint brief covs(aggregate) covm covout atrisk ev; model t*c(0) = x;"), 0) << callLog();
    const ProcContext& c = g_snap.ctx;
    EXPECT_EQ(c.options.alpha, 0.1);
    EXPECT_EQ(c.output.baselineAlpha, 0.1);
    EXPECT_TRUE(c.options.noPrint);
    EXPECT_EQ(c.options.summaryLevel, SummaryLevel::Brief);
    EXPECT_EQ(c.options.covarianceOptions, CovarianceOptions::ModelBased | CovarianceOptions::Sandwich | CovarianceOptions::Aggregate);
    EXPECT_TRUE(c.options.covout);
    EXPECT_TRUE(c.options.atRisk);
    EXPECT_NE(c.requests.explainedVariation, nullptr);
    EXPECT_EQ(c.output.normalSample, 100);
    EXPECT_EQ(c.options.scoreFileClass, 1);
    EXPECT_NE(c.options.inputData, nullptr);
    EXPECT_EQ(g_snap.inputDataName, "TINY");
    EXPECT_EQ(g_snap.spec.coding, ClassCoding::Reference);
    EXPECT_EQ(g_snap.spec.truncateLength, -1);
    EXPECT_EQ(g_snap.spec.flags & kSpecFullRank, kSpecFullRank);
    EXPECT_NE(callLog().find("COVOUT has no effect"), std::string::npos) << callLog();

    ASSERT_EQ(step("; model t*c(0) = x;"), 0);
    EXPECT_EQ(g_snap.ctx.options.covarianceOptions, CovarianceOptions::ModelBased);
    EXPECT_EQ(g_snap.ctx.options.alpha, 0.05);
    EXPECT_EQ(g_snap.ctx.options.summaryLevel, SummaryLevel::Full);
}

TEST_F(StatementPhaseTest, ProcEdgeCases) {
    struct Case {
        const char* statements;
        int code;
        const char* logged;
    };
    const Case cases[] = {
        {"; class g / truncate=32767; model t*c(0) = x;", 0, ""},
        {"; class g / truncate=32768; model t*c(0) = x;", 2000, "at most 32767"},
        {"plots(timerange=(5,5))=survival; model t*c(0) = x;", 2000, "TIMERANGE"},
        {"plots=mcf; model t*c(0) = x;", 2000, "COVS(AGGREGATE)"},
        {"covs(aggregate) plots=(survival mcf); model t*c(0) = x;", 2000, "together with PLOTS=SURVIVAL"},
        {"plots=cif; model t*c(0) = x;", 2000, "EVENTCODE="},
        {"plots(cl=hpd)=survival; model t*c(0) = x;", 2000, "Bayesian"},
        {"atrisk; model t*c(0) = x / eventcode=1;", 0, "ATRISK option in the PROC TAVRO statement is ignored"},
        {"; model t*c(0) = x; bayes; contrast 'c' x 1;", 0, "CONTRAST statement is ignored in a Bayesian"},
        {"; model t*c(0) = x / eventcode=1; bayes;", 2000, "BAYES statement cannot be used"},
        {"; weight x; model t*c(0) = x / ties=efron;", 0, ""},
        {"; weight x; model t*c(0) = x / ties=exact;", 2000, "WEIGHT statement cannot be used with TIES=EXACT"},
        {"; weight x; model t*c(0) = x / ties=discrete;", 2000, "TIES=DISCRETE"},
        {"; model t*c(0) = x; model t*c(0) = g; strata g; strata x;", 0, "2 MODEL statements"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statements);
        EXPECT_EQ(step(c.statements), c.code) << callLog();
        if (*c.logged != '\0') {
            EXPECT_NE(callLog().find(c.logged), std::string::npos) << callLog();
        }
    }
    EXPECT_NE(callLog().find("2 STRATA statements"), std::string::npos);
}

TEST_F(StatementPhaseTest, TruncateCodingAndPlots) {
    ASSERT_EQ(step("plots(overlay)=(survival cumhaz); class g / param=glm param=ref truncate; model t*c(0) = x;"), 0) << callLog();
    EXPECT_EQ(g_snap.spec.truncateLength, 0);
    EXPECT_EQ(g_snap.spec.coding, ClassCoding::Reference);  // the last value wins
    EXPECT_EQ(g_snap.spec.flags & kSpecFullRank, 0);  // GLM cleared it for good
    EXPECT_EQ(g_snap.ctx.options.plotRequests, PlotRequests::Survival | PlotRequests::CumHaz | PlotRequests::OverlayNoValue);
    EXPECT_EQ(g_snap.ctx.options.graphicsState, GraphicsState::On);

    ASSERT_EQ(step("plots=none; model t*c(0) = x;"), 0);
    EXPECT_EQ(g_snap.ctx.options.plotRequests, PlotRequests::PlotsNone);
    ASSERT_EQ(step("plots(timerange=(,5))=survival; model t*c(0) = x;"), 0);
    EXPECT_EQ(g_snap.ctx.options.timeRangeMin, 0.0);
    EXPECT_EQ(g_snap.ctx.options.timeRangeMax, 5.0);
    EXPECT_EQ(g_snap.ctx.options.plotRequests, PlotRequests::Survival | PlotRequests::OverlayNotGiven);
}

TEST_F(StatementPhaseTest, ZphRequestsAndWhatDropsThem) {
    ASSERT_EQ(step("zph; model t*c(0) = x;"), 0);
    ASSERT_TRUE(g_snap.haveZph);
    EXPECT_EQ(g_snap.zph.transform, ZphTransform::Rank);
    EXPECT_EQ(g_snap.zph.fit, ZphFit::Spline);
    ASSERT_EQ(step("zph(noplot transform=km); model t*c(0) = x; weight x;"), 0);
    ASSERT_TRUE(g_snap.haveZph);
    EXPECT_EQ(g_snap.zph.fit, ZphFit::NotPlotted);
    EXPECT_EQ(g_snap.zph.transform, ZphTransform::KaplanMeier);
    ASSERT_EQ(step("zph; model t*c(0) = x; weight x;"), 0);
    EXPECT_FALSE(g_snap.haveZph);
    EXPECT_NE(callLog().find("WEIGHT statement; ZPH is ignored"), std::string::npos) << callLog();
    ASSERT_EQ(step("zph; model t*c(0) = x; freq g;"), 0);
    EXPECT_TRUE(g_snap.haveZph);
    ASSERT_EQ(step("zph; model t*c(0) = x; freq g / notruncate;"), 0);
    EXPECT_FALSE(g_snap.haveZph);
}

TEST_F(StatementPhaseTest, StrataFreqWeightAndById) {
    ASSERT_EQ(step("; by g; id t; model t*c(0) = x; strata x(30 10 20) g / missing; freq g; weight x / normalize;"), 0) << callLog();
    const ProcContext& c = g_snap.ctx;
    EXPECT_EQ(c.options.byVariableCount, 1);
    EXPECT_EQ(c.options.idVariableCount, 1);
    EXPECT_TRUE(c.options.strataMissing);
    ASSERT_EQ(c.requests.strataVariableCount, 2);
    ASSERT_EQ(g_snap.strata.size(), 2u);
    EXPECT_EQ(g_snap.strata[0].codeKind, StrataCodeKind::CutPoints);
    EXPECT_EQ(g_snap.strata[0].cutCount, 3);
    EXPECT_EQ(g_snap.strata[0].codeWidth, 8);
    EXPECT_EQ(g_snap.strata[1].codeKind, StrataCodeKind::RawNumber);
    // A number's code has room for its whole value as a label.
    EXPECT_EQ(g_snap.strata[1].codeWidth, 24);
    EXPECT_EQ(c.requests.strataCutVariableCount, 1);
    EXPECT_EQ(c.requests.strataCodeWidth, 32);
    EXPECT_EQ(g_snap.strata[1].codeOffset, 8);
    EXPECT_EQ(g_snap.strata[0].valueOffset, 32);
    EXPECT_EQ(g_snap.strata[1].valueOffset, 40);
    EXPECT_EQ(c.requests.strataValueWidth, 16);
    EXPECT_TRUE(c.requests.freqPresent);
    EXPECT_EQ(c.requests.freqVariable, 4);
    EXPECT_TRUE(c.requests.weightPresent);
    EXPECT_EQ(c.requests.weightVariable, 3);
    EXPECT_TRUE(c.requests.weightNormalize);
}

TEST_F(StatementPhaseTest, StrataCutPointsAreSorted) {
    // The cut points stay in the STRATA node, which lives until the step
    // ends; the snapshot only keeps the pointer, so check through a step
    // that ends in the hook while they are alive.
    static std::vector<double> cuts;
    cuts.clear();
    host.anchor()->loader.xytexit = [](EndOfTaskFn routine) {
        g_hook = routine;
        return g_register([]() -> std::int32_t {
            const ProcContext* ctx = current_context();
            if (ctx->requests.strataVariableCount > 0) {
                const StrataVariable& v = ctx->requests.strataVariables[0];
                cuts.assign(v.cutPoints, v.cutPoints + v.cutCount);
            }
            return g_hook();
        });
    };
    ASSERT_EQ(step("; model t*c(0) = x; strata x(30 10 20);"), 0);
    EXPECT_EQ(cuts, (std::vector<double>{10, 20, 30}));
    EXPECT_EQ(step("; model t*c(0) = x; strata x();"), 1012);
}

TEST_F(StatementPhaseTest, TestAndContrastRequests) {
    struct Contrast {
        std::int32_t tests;
        std::uint8_t estimate;
        double epsilon;
        double alpha;
        std::int32_t rows;
        bool parameterMap;
    };
    std::vector<Contrast> seen;
    g_inspect = [&](const ProcContext* ctx) {
        seen.clear();
        for (const ContrastRequest* c = ctx->requests.contrasts; c != nullptr; c = c->next) {
            seen.push_back({c->tests, c->estimate, c->epsilon, c->alpha, c->rowCount, ctx->likelihood.parameterMap != nullptr});
        }
    };
    struct Case {
        const char* options;
        std::int32_t tests;
        std::uint8_t estimate;
        double alpha;
        bool parameterMap;
    };
    const Case cases[] = {
        {"", 8, 0, 0.05, false},
        {"/ test(lr wald)", 5, 0, 0.05, true},
        {"/ test(none lr)", 0, 0, 0.05, false},
        {"/ test", 4, 0, 0.05, false},
        {"/ test(all)", 7, 0, 0.05, true},
        {"/ estimate", 8, 2, 0.05, false},
        {"/ estimate=both", 8, 3, 0.05, false},
        {"/ alpha=0.99995", 8, 0, 0.9999, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ASSERT_EQ(step(std::string("; model t*c(0) = x; contrast 'c' x 1, x -1 ") + c.options + ";"), 0) << callLog();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].tests, c.tests);
        EXPECT_EQ(seen[0].estimate, c.estimate);
        EXPECT_EQ(seen[0].epsilon, 1e-4);
        EXPECT_EQ(seen[0].alpha, c.alpha);
        EXPECT_EQ(seen[0].rows, 2);
        EXPECT_EQ(seen[0].parameterMap, c.parameterMap);
    }
    ASSERT_EQ(step("; class g; model t*c(0) = x; random g; contrast 'c' x 1 / test(lr);"), 0) << callLog();
    EXPECT_EQ(seen[0].tests, 4);
    EXPECT_NE(callLog().find("TEST(LR) option in the CONTRAST statement is ignored"), std::string::npos) << callLog();

    std::vector<std::string> labels;
    std::vector<std::uint8_t> averages;
    g_inspect = [&](const ProcContext* ctx) {
        for (const TestRequest* t = ctx->requests.tests; t != nullptr; t = t->next) {
            labels.emplace_back(t->label, static_cast<std::size_t>(t->labelLength));
            averages.push_back(t->average);
        }
    };
    ASSERT_EQ(step("; model t*c(0) = x; both: test x = 0 / average averageonly; test x, 2*x / print;"), 0) << callLog();
    EXPECT_EQ(labels, (std::vector<std::string>{"both", "Test 2"}));
    EXPECT_EQ(averages, (std::vector<std::uint8_t>{1, 0}));
}

TEST_F(StatementPhaseTest, HazardRatioAndAssessRequests) {
    struct Seen {
        std::int32_t limitTypes;
        std::uint8_t diff;
        std::uint8_t reciprocal;
        double plConv;
        std::int32_t plMaxIter;
        double plSingular;
    };
    std::vector<Seen> seen;
    g_inspect = [&](const ProcContext* ctx) {
        seen.clear();
        for (const HazardRatioRequest* r = ctx->requests.hazardRatios; r != nullptr; r = r->next) {
            seen.push_back({code_value(r->limitTypes), r->diff, r->reciprocal, r->plConv, r->plMaxIter, r->plSingular});
        }
    };
    ASSERT_EQ(step("; model t*c(0) = x; hazardratio x; hazardratio x / diff=pairwise reciprocal=0; hazardratio x / diff=pairwise;"), 0);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].limitTypes, 1);
    EXPECT_EQ(seen[0].diff, 1);
    EXPECT_EQ(seen[0].plConv, 1e-4);
    EXPECT_EQ(seen[0].plMaxIter, 25);
    EXPECT_EQ(seen[0].plSingular, 1e-12);
    EXPECT_EQ(seen[1].diff, 2);
    EXPECT_EQ(seen[1].reciprocal, 0);
    EXPECT_EQ(seen[2].reciprocal, 1);

    ASSERT_EQ(step("; model t*c(0) = x / eventcode=1; hazardratio x / cl=both; hazardratio x / cl=pl;"), 0);
    EXPECT_EQ(seen[0].limitTypes, 1);
    EXPECT_EQ(seen[1].limitTypes, 0);
    ASSERT_EQ(step("; class g; model t*c(0) = x; random g; hazardratio x / plconv=1e-6 plsingular=1e-10;"), 0);
    EXPECT_EQ(seen[0].plConv, 0.0);
    const std::string text = callLog();
    const auto first = text.find("PLCONV= option"), second = text.find("PLSINGULAR= option");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_LT(first, second);
    EXPECT_EQ(step("; model t*c(0) = x; hazardratio x / units=5 0;"), 3000);
    for (const char* option : {"plconv=0", "plmaxiter=0", "plsingular=-1"}) {
        EXPECT_EQ(step(std::string("; model t*c(0) = x; hazardratio x / ") + option + ";"), 2000) << option;
    }

    struct Assess {
        bool present;
        std::int32_t requests, paths;
        std::int64_t resamples, seed;
    } assess{};
    g_inspect = [&](const ProcContext* ctx) {
        assess = {ctx->requests.assess != nullptr, 0, 0, 0, 0};
        if (ctx->requests.assess != nullptr) {
            assess = {true, ctx->requests.assess->requests, ctx->requests.assess->pathCount, ctx->requests.assess->resampleCount, ctx->requests.assess->seed};
        }
    };
    ASSERT_EQ(step("; model t*c(0) = ; assess ph;"), 0);
    EXPECT_FALSE(assess.present);  // a model without effects cannot be assessed
    ASSERT_EQ(step("; model t*c(0) = x; assess ph;"), 0);
    EXPECT_TRUE(assess.present);
    EXPECT_EQ(assess.requests, 2);
    EXPECT_EQ(assess.paths, 20);
    EXPECT_EQ(assess.resamples, 0);
    EXPECT_EQ(assess.seed, 0);
    ASSERT_EQ(step("; model t*c(0) = x; assess ph / resample;"), 0);
    EXPECT_EQ(assess.resamples, 1000);
    ASSERT_EQ(step("; model t*c(0) = x; assess ph / resample=500 seed=9007199254740992;"), 0);
    EXPECT_EQ(assess.resamples, 500);
    EXPECT_EQ(assess.seed, 9007199254740992LL);
    EXPECT_EQ(step("; model t*c(0) = x; assess ph / seed=9007199254740994;"), 2000);
    EXPECT_EQ(step("; model t*c(0) = x; assess / npaths=50;"), 3000);
    ASSERT_EQ(step("noprint; model t*c(0) = x; assess ph;"), 0);
    EXPECT_FALSE(assess.present);
}

TEST_F(StatementPhaseTest, BayesStatement) {
    BayesRecord b{};
    std::vector<double> alphas, bounds;
    bool hazardPrior = false, parameterMap = false;
    double g = 0;
    g_inspect = [&](const ProcContext* ctx) {
        if (ctx->requests.bayes == nullptr) return;  // the step stopped before the BAYES reader
        b = *ctx->requests.bayes;
        alphas.assign(b.alphas, b.alphas + b.alphaCount);
        bounds.clear();
        if (b.intervalBounds != nullptr) bounds.assign(b.intervalBounds, b.intervalBounds + b.piecesAsked);
        hazardPrior = b.hazardPrior != nullptr;
        parameterMap = ctx->likelihood.parameterMap != nullptr;
        g = b.zellnerPrior != nullptr ? b.zellnerPrior->g : 0;
    };
    ASSERT_EQ(step("; model t*c(0) = x; bayes;"), 0) << callLog();
    EXPECT_EQ(b.burnIn, 2000);
    EXPECT_EQ(b.sampleCount, 10000);
    EXPECT_EQ(b.thin, 1);
    EXPECT_EQ(b.retainedCount, 10000);
    EXPECT_EQ(b.sampling, Sampling::Arms);
    EXPECT_EQ(b.diagnostics, 0x20);
    EXPECT_EQ(b.summaries, 0x10);
    EXPECT_EQ(b.plots, 0x1C);
    EXPECT_EQ(b.plotLags, 50);
    EXPECT_EQ(b.percentCount, 3);
    EXPECT_EQ(alphas, (std::vector<double>{0.05}));
    EXPECT_EQ(b.abscissaCount, 5);

    ASSERT_EQ(step("; model t*c(0) = x; bayes nmc=10001 thin=10;"), 0);
    EXPECT_EQ(b.retainedCount, 1001);
    ASSERT_EQ(step("; model t*c(0) = x; bayes nmc=40;"), 0);
    EXPECT_EQ(b.plotLags, 39);
    ASSERT_EQ(step("; model t*c(0) = x; bayes stats(alpha=0.1 0.05 0.1);"), 0);
    EXPECT_EQ(alphas, (std::vector<double>{0.05, 0.1}));
    EXPECT_EQ(b.summaries, 0x12);

    struct Pieces {
        const char* option;
        std::vector<double> bounds;
    };
    for (const Pieces& c : {Pieces{"piecewise=hazard(intervals=(10 20))", {0, 10, 20}},
                            Pieces{"piecewise=hazard(intervals=(0 10 20))", {0, 10, 20}},
                            Pieces{"piecewise=hazard(intervals=(5 5 10))", {0, 5, 10}}}) {
        ASSERT_EQ(step(std::string("; model t*c(0) = x; bayes ") + c.option + ";"), 0) << callLog();
        EXPECT_EQ(b.piecesAsked, 3);
        EXPECT_EQ(bounds, c.bounds);
    }
    ASSERT_EQ(step("; model t*c(0) = x; bayes piecewise;"), 0);
    EXPECT_EQ(b.logHazardScale, 1);
    EXPECT_EQ(b.piecesAsked, 8);
    EXPECT_FALSE(hazardPrior);

    ASSERT_EQ(step("; model t*c(0) = x; bayes spline;"), 0);
    EXPECT_EQ(b.splineBaseline, 2);
    EXPECT_EQ(b.sampling, Sampling::RandomWalkMetropolis);
    ASSERT_EQ(step("; model t*c(0) = x; bayes spline(knots=(1 2 3 4));"), 0);
    EXPECT_EQ(b.splineBaseline, 3);

    EXPECT_EQ(step("; model t*c(0) = x; bayes diagnostics=(gelman(nchain=1));"), 2000);
    EXPECT_NE(callLog().find("NCHAIN= must be at least 2"), std::string::npos);
    EXPECT_EQ(step("; model t*c(0) = x; bayes diagnostics=geweke(frac1=0.6 frac2=0.5);"), 2000);
    EXPECT_EQ(step("; model t*c(0) = x; bayes coeffprior=zellner sampling=rwm;"), 2000);
    EXPECT_EQ(step("; model t*c(0) = x; bayes spline coeffprior=zellner;"), 2000);
    EXPECT_NE(callLog().find("cannot be used with a spline baseline"), std::string::npos) << callLog();
    ASSERT_EQ(step("; model t*c(0) = x; bayes coeffprior=zellner;"), 0);
    EXPECT_EQ(g, 1e-6);
    EXPECT_TRUE(parameterMap);
    EXPECT_EQ(step("; model t*c(0) = x; bayes thin=0;"), 2000);
    // Values the sampler cannot use.
    EXPECT_EQ(step("; model t*c(0) = x; bayes nbi=-1;"), 2000);
    EXPECT_NE(callLog().find("NBI=-1 in the BAYES statement is out of range: it must be at least 0."), std::string::npos)
        << callLog();
    EXPECT_EQ(step("; model t*c(0) = x; bayes blocksize=0;"), 2000);
    EXPECT_EQ(step("; model t*c(0) = x; bayes nbi=0;"), 0);
    // Too few abscissas: the message, then the defaults with their values.
    std::vector<double> abscissas;
    g_inspect = [&](const ProcContext* ctx) {
        if (ctx->requests.bayes != nullptr) abscissas.assign(ctx->requests.bayes->abscissaValues, ctx->requests.bayes->abscissaValues + ctx->requests.bayes->abscissaCount);
    };
    ASSERT_EQ(step("; model t*c(0) = x; bayes absc=-1 1;"), 0);
    EXPECT_EQ(abscissas, (std::vector<double>{-3.333334, -1.666667, 0, 1.666667, 3.333334}));
}

TEST_F(StatementPhaseTest, ProgrammingStatementsAreBound) {
    ASSERT_EQ(step("; if t > 4 then late = 1; else late = 0; model t*c(0) = late;"), 0) << callLog();
    EXPECT_EQ(g_snap.ctx.program.programStatements, StatementRuns::Once);
    EXPECT_TRUE(g_snap.ctx.program.timeDependent);
    ASSERT_EQ(step("; lx = log(x); model t*c(0) = lx;"), 0) << callLog();
    EXPECT_EQ(g_snap.ctx.program.programStatements, StatementRuns::Once);
    EXPECT_FALSE(g_snap.ctx.program.timeDependent);
    ASSERT_EQ(step("; model t*c(0) = x;"), 0);
    EXPECT_EQ(g_snap.ctx.program.programStatements, StatementRuns::None);

    EXPECT_EQ(step("; freq = 2; model t*c(0) = x;"), 3000);
    EXPECT_NE(callLog().find("assign freq"), std::string::npos) << callLog();
    EXPECT_EQ(step("; class nosuch; model t*c(0) = x;"), 1012);
    EXPECT_NE(callLog().find("nosuch"), std::string::npos) << callLog();
    // A program that computes a CLASS variable is refused at its line: the
    // levels are collected from the data set, before the program runs.
    EXPECT_EQ(step("; grp = (x > 1); class grp; model t*c(0) = x;"), 3000) << callLog();
    EXPECT_NE(callLog().find("assigns grp, a CLASS variable"), std::string::npos) << callLog();
}

TEST_F(StatementPhaseTest, ModelResponse) {
    struct Seen {
        std::string records;  // the response variables' names, in order
        std::int32_t timeCount, censorValues;
        ResponseForm form;
        bool censor, offset, callbacks;
    } seen{};
    g_inspect = [&](const ProcContext* ctx) {
        seen = Seen{};
        const LevelBlock& b = ctx->levelBlock;
        const ClassVarRecord* records = b.responseVariables;
        const int n = records == nullptr ? 0 : b.timeVariableCount + (b.censorVariable != nullptr) + (b.offsetVariable != nullptr);
        for (int i = 0; i < n; ++i) seen.records += std::string(records[i].variable != nullptr ? records[i].variable->name : "?") + " ";
        seen.timeCount = b.timeVariableCount;
        seen.censorValues = ctx->model.censoringValueCount;
        seen.form = ctx->model.responseForm;
        seen.censor = ctx->model.censorGiven && b.censorVariable == &records[b.timeVariableCount];
        seen.offset = ctx->model.offsetPresent && b.offsetVariable == &records[n - 1];
        seen.callbacks = b.byInitCallback != nullptr && b.byNextCallback != nullptr;
    };
    struct Case {
        const char* model;
        const char* records;
        ResponseForm form;
        const char* logged;
    };
    const Case cases[] = {
        {"t*c(0 1) =", "t c ", ResponseForm::Time, "no explanatory effects"},
        {"t*c(0 1) = x", "t c ", ResponseForm::Time, ""},
        {"t = x", "t ", ResponseForm::Time, ""},
        {"(t, x)*c(0) = g", "x t c ", ResponseForm::CountingProcess, ""},
        {"[t x]*c(0) = g / entry=g", "x t c ", ResponseForm::CountingProcess, "ENTRYTIME= is ignored"},
        {"x*c(0) = g / entrytime=t offset=t", "x t c t ", ResponseForm::EntryTime, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        ASSERT_EQ(step(std::string("; model ") + c.model + ";"), 0) << callLog();
        EXPECT_EQ(seen.records, c.records);
        EXPECT_EQ(seen.form, c.form);
        EXPECT_EQ(seen.timeCount, c.form != ResponseForm::Time ? 2 : 1);
        EXPECT_EQ(seen.censor, std::string(c.records).find(" c ") != std::string::npos);
        EXPECT_TRUE(seen.callbacks);
        if (*c.logged != '\0') {
            EXPECT_NE(callLog().find(c.logged), std::string::npos) << callLog();
        }
    }
    EXPECT_EQ(seen.offset, true);
    EXPECT_EQ(step("; model zz*c(0) = x;"), 1012);
    EXPECT_NE(callLog().find("Variable zz in the MODEL statement"), std::string::npos) << callLog();

    // EVENTCODE=: the event cannot be a censoring value; the method choices.
    EXPECT_EQ(step("; model t*c(0 1 2) = x / eventcode=1;"), 2000);
    EXPECT_NE(callLog().find("EVENTCODE= value is also one of the censoring values"), std::string::npos) << callLog();
    ASSERT_EQ(step("; model t*c(0 1 2) = x / eventcode=3;"), 0);
    EXPECT_EQ(g_snap.ctx.model.eventCode, 3.0);
    EXPECT_EQ(seen.censorValues, 3);
    EXPECT_FALSE(g_snap.ctx.model.causeSpecific);
    // EVENTCODE(COX)= is the cause-specific module's step: without the
    // module the step ends with the way to fit each cause.
    EXPECT_EQ(step("; model t*c(0) = x / eventcode(cox)=1 ties=efron;"), 2000);
    EXPECT_NE(callLog().find("EVENTCODE(COX)= (a cause-specific analysis) is not available"), std::string::npos) << callLog();
    ASSERT_EQ(step("; model t*c(0) = x / eventcode(fg(breslow))=1;"), 0);
    EXPECT_EQ(g_snap.ctx.model.censorCurveMethod, CensorCurve::Breslow);
    EXPECT_FALSE(g_snap.ctx.model.causeSpecific);

    // Response variables that are also model variables.
    ASSERT_EQ(step("; class g; model t*x(0) = x g x*g;"), 0);
    EXPECT_NE(callLog().find("WARNING: The censoring variable x is also an explanatory variable"), std::string::npos) << callLog();
    EXPECT_EQ(callLog().find("no explanatory effects"), std::string::npos) << callLog();
    EXPECT_EQ(step("; class g; model t*c(0) = x g x*g / offset=x;"), 2000);
    EXPECT_NE(callLog().find("OFFSET= variable x cannot also be"), std::string::npos) << callLog();

    // The data readers cannot be registered.
    host.anchor()->loader.vir2g = [](void*, void**, void*, void*) { return -1; };
    EXPECT_EQ(step("; model t*c(0) = x;"), 1012);
    EXPECT_NE(callLog().find("could not be registered"), std::string::npos) << callLog();
}

TEST_F(StatementPhaseTest, ModelWorkArraysAndSelectionStart) {
    struct Seen {
        std::string status, names;
        std::int32_t width, fixed;
        bool type1;
    } seen{};
    g_inspect = [&](const ProcContext* ctx) {
        seen = Seen{};
        const ModelSpec* spec = ctx->levelBlock.masterModelSpec;
        if (ctx->model.effectStatus != nullptr && selects_by_steps(ctx->model.selection)) seen.status.assign(ctx->model.effectStatus, static_cast<std::size_t>(spec->effectCount));
        const ParameterName* names = ctx->design.effectNames;
        for (std::int32_t i = 0; names != nullptr && i < spec->effectCount; ++i) seen.names += std::string(names[i].text, static_cast<std::size_t>(names[i].length)) + " ";
        seen.width = ctx->design.effectNameWidth;
        seen.fixed = ctx->model.fixedEffectCount;
        seen.type1 = ctx->report.type1Record != nullptr;
    };
    struct Case {
        const char* options;
        const char* status;
        std::int32_t fixed, width;
    };
    const Case cases[] = {
        {"", "", 0, 3},
        {"selection=forward include=1 start=2", "012", 2, 3},
        {"selection=backward", "111", 3, 3},
        {"selection=stepwise include=2", "002", 2, 3},
        {"selection=forward hierarchy=multipleclass", "222", 0, 5},
        {"hierarchy=multiple", "", 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ASSERT_EQ(step(std::string("; class g; model t*c(0) = x g x*g / ") + c.options + ";"), 0) << callLog();
        EXPECT_EQ(seen.names, "x g x*g ");
        EXPECT_EQ(seen.status, c.status);
        EXPECT_EQ(seen.fixed, c.fixed);
        EXPECT_EQ(seen.width, c.width);
        EXPECT_FALSE(seen.type1);
    }
    ASSERT_EQ(step("; class g; model t*c(0) = x g x*g / type1;"), 0);
    EXPECT_TRUE(seen.type1);
}

TEST_F(StatementPhaseTest, AssessAndDirectAdjustmentNeedTheModel) {
    bool assess = false;
    std::int32_t groupEffect = -1;
    std::vector<std::int32_t> programGroup;
    g_inspect = [&](const ProcContext* ctx) {
        assess = ctx->requests.assess != nullptr;
        groupEffect = ctx->output.directAdjust != nullptr ? ctx->output.directAdjust->groupEffect : -1;
        programGroup.clear();
        if (ctx->output.directAdjust != nullptr && ctx->output.directAdjust->programGroup != nullptr) {
            programGroup.assign(ctx->output.directAdjust->programGroup, ctx->output.directAdjust->programGroup + 2);
        }
    };
    struct Case {
        const char* statements;
        bool kept;
        const char* logged;
    };
    const Case cases[] = {
        {"model t*c(0) = x g; assess ph;", true, ""},
        {"model (x, t)*c(0) = x g; assess ph;", false, "counting-process input"},
        {"model t*c(0) = x g / entry=x; assess ph;", false, "with an entry time"},
        {"model t*c(0) = x g; weight x; assess ph;", false, "with a WEIGHT statement"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statements);
        ASSERT_EQ(step(std::string("; class g; ") + c.statements), 0) << callLog();
        EXPECT_EQ(assess, c.kept);
        if (*c.logged != '\0') {
            EXPECT_NE(callLog().find(c.logged), std::string::npos) << callLog();
        }
    }

    ASSERT_EQ(step("; class g; model t*c(0) = x g; baseline out=b diradj(var=g);"), 0) << callLog();
    EXPECT_EQ(groupEffect, 1);
    EXPECT_TRUE(programGroup.empty());
    EXPECT_EQ(step("; z = 1; g = 3 - g; class g; model t*c(0) = x g; baseline out=b diradj(var=g);"), 3000);
    EXPECT_NE(callLog().find("assigns g, a CLASS variable"), std::string::npos) << callLog();
    EXPECT_EQ(step("; class g; model t*c(0) = x; baseline out=b diradj(var=g);"), 2000);
    EXPECT_NE(callLog().find("not a CLASS variable of any model effect"), std::string::npos) << callLog();
}

TEST_F(StatementPhaseTest, StatementWordsDispatchByTheirPrefixes) {
    struct Seen {
        bool strata, hazardRatio, assess, postFit;
    } seen{};
    g_inspect = [&](const ProcContext* ctx) {
        seen = {ctx->requests.strataVariableCount > 0, ctx->requests.hazardRatios != nullptr, ctx->requests.assess != nullptr,
                ctx->host.postFitBridge != nullptr};
    };
    struct Case {
        const char* statement;
        Seen want;
    };
    const Case cases[] = {
        {"stratum g", {true, false, false, false}},
        {"hazardratios x", {false, true, false, false}},
        {"assessment ph", {false, false, true, false}},
        {"cumulativeresiduals ph", {false, false, true, false}},
        {"cresid ph", {false, false, true, false}},
        {"lsmean g", {false, false, false, true}},
        {"lsmeans g", {false, false, false, true}},
        {"itemstore s", {false, false, false, true}},
        {"store s", {false, false, false, true}},
        {"code file='x'", {false, false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        ASSERT_EQ(step(std::string("; class g; model t*c(0) = x g; ") + c.statement + ";"), 0) << callLog();
        EXPECT_EQ(seen.strata, c.want.strata);
        EXPECT_EQ(seen.hazardRatio, c.want.hazardRatio);
        EXPECT_EQ(seen.assess, c.want.assess);
        EXPECT_EQ(seen.postFit, c.want.postFit);
    }
}

TEST_F(StatementPhaseTest, MissingInputDataStopsTheStep) {
    EXPECT_EQ(run("proc tavro; model t*c(0) = x; run;"), 1);
    EXPECT_EQ(codes.back(), 1008);
    EXPECT_NE(callLog().find("No input data set"), std::string::npos);
}

// An ordinary data set should not carry the variables _TYPE_ and _NAME_ of
// an estimates data set: each one it has is a warning. A data set whose type
// says what it holds is read without one, as is one without them.
TEST_F(StatementPhaseTest, EstimatesVariablesInAnOrdinaryDataSetAreWarnings) {
    const std::filesystem::path& dir = dataDir();
    const char* rows = "t,c,x,_TYPE_,_NAME_\n5,1,0.5,PARMS,x\n3,0,1.5,PARMS,x\n";
    std::ofstream(dir / "plain.csv") << rows;
    std::ofstream(dir / "est.csv") << rows;
    std::ofstream(dir / "est.schema.json")
        << R"({"type":"EST","variables":[{"name":"t"},{"name":"c"},{"name":"x"},)"
           R"({"name":"_TYPE_","type":"character","length":8},{"name":"_NAME_","type":"character","length":8}]})";
    const std::string warning = "may be a special variable of an estimates data set.";
    struct Case {
        const char* data;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"plain",
         {"WARNING: The variable _TYPE_   in data set PLAIN " + warning,
          "WARNING: The variable _NAME_   in data set PLAIN " + warning}},
        {"est", {}},
        {"tiny", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        ASSERT_EQ(run(std::string("proc tavro data=") + c.data + "; model t*c(0) = x; run;"), 0) << callLog();
        const std::string text = callLog();
        std::size_t at = 0;
        for (const std::string& w : c.warnings) {
            at = text.find(w, at);
            EXPECT_NE(at, std::string::npos) << w << "\n" << text;
        }
        if (c.warnings.empty()) {
            EXPECT_EQ(text.find(warning), std::string::npos) << text;
        }
    }
}

// A STRATA, FREQ or WEIGHT variable must come from the data set, which the
// rows read it from; any other name stops the step naming it, a variable
// that the programming statements compute included.
TEST_F(StatementPhaseTest, StrataFreqAndWeightNeedKnownVariables) {
    struct Case {
        const char* statements;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"; model t*c(0) = x; strata zz;", 1012, "ERROR: Variable zz in the STRATA statement was not found in data set TINY."},
        {"; model t*c(0) = x; strata g zz;", 1012, "ERROR: Variable zz in the STRATA statement was not found in data set TINY."},
        {"; model t*c(0) = x; freq qq;", 1012, "ERROR: Variable qq in the FREQ statement was not found in data set TINY."},
        {"; model t*c(0) = x; weight ww;", 1012, "ERROR: Variable ww in the WEIGHT statement was not found in data set TINY."},
        {"; half = x / 2; model t*c(0) = x; strata half;", 1012,
         "ERROR: Variable half in the STRATA statement is not in the input data set: a variable that the programming "
         "statements compute cannot serve there."},
        {"; n = 2; model t*c(0) = x; freq n;", 1012, "ERROR: Variable n in the FREQ statement is not in the input data set"},
        {"; model t*c(0) = x; strata g; freq g; weight x;", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statements);
        EXPECT_EQ(step(c.statements), c.code) << callLog();
        if (c.message != nullptr) {
            EXPECT_NE(callLog().find(c.message), std::string::npos) << callLog();
        }
    }
}

// Both GEWEKE fractions are checked and reported before the step stops;
// two priors that read one INPUT= data set share it.
TEST_F(StatementPhaseTest, GewekeFractionsAndSharedPriorInput) {
    EXPECT_EQ(step("; model t*c(0) = x; bayes diagnostics=geweke(frac1=0 frac2=1.5);"), 2000);
    const std::string text = callLog();
    const auto first = text.find("FRACTION1= of the Geweke diagnostic must lie strictly between 0 and 1, not 0.");
    const auto second = text.find("FRACTION2= of the Geweke diagnostic must lie strictly between 0 and 1, not 1.5.");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_NE(second, std::string::npos) << text;
    EXPECT_LT(first, second);
    EXPECT_EQ(step("; model t*c(0) = x; bayes diagnostics=geweke(frac1=-1);"), 2000);
    EXPECT_EQ(callLog().find("FRACTION2="), std::string::npos) << callLog();

    struct Shared {
        std::int32_t shared;
        bool hazardPrior;
    } seen{};
    g_inspect = [&](const ProcContext* ctx) {
        if (ctx->requests.bayes != nullptr) seen = {ctx->requests.bayes->sharedPriorInput, ctx->requests.bayes->hazardPrior != nullptr};
    };
    ASSERT_EQ(step("; model t*c(0) = x; bayes coeffprior=normal(input=tiny) piecewise=loghazard(prior=normal(input=tiny));"), 0)
        << callLog();
    EXPECT_EQ(seen.shared, 1);
    EXPECT_FALSE(seen.hazardPrior);  // the shared data set is read once, as the coefficients' prior
    ASSERT_EQ(step("; model t*c(0) = x; bayes coeffprior=normal(input=tiny) piecewise=loghazard(prior=normal(var=4));"), 0)
        << callLog();
    EXPECT_EQ(seen.shared, 0);
    EXPECT_TRUE(seen.hazardPrior);
}

// CONTRAST keeps its parsed effects; ASSESS VAR= reaches its record.
TEST_F(StatementPhaseTest, ContrastAndAssessEffects) {
    std::vector<std::string> contrastEffects;
    std::int32_t assessRequests = 0;
    g_inspect = [&](const ProcContext* ctx) {
        contrastEffects.clear();
        for (const ContrastRequest* c = ctx->requests.contrasts; c != nullptr; c = c->next) {
            auto* const* effects = static_cast<EffectRecord* const*>(c->effects);
            for (std::int32_t i = 0; effects != nullptr && i < c->effectCount; ++i) contrastEffects.push_back(effects[i]->name);
        }
        assessRequests = ctx->requests.assess != nullptr ? ctx->requests.assess->requests : 0;
    };
    ASSERT_EQ(step("; class g; model t*c(0) = x g; contrast 'c' g 1 -1, x 1;"), 0) << callLog();
    EXPECT_EQ(contrastEffects, (std::vector<std::string>{"g", "x"}));
    ASSERT_EQ(step("; model t*c(0) = x; assess var=(x);"), 0) << callLog();
    EXPECT_EQ(assessRequests, 1);
    ASSERT_EQ(step("; model t*c(0) = x; assess var=(x) ph;"), 0) << callLog();
    EXPECT_EQ(assessRequests, 3);
}

}  // namespace
}  // namespace tavro
