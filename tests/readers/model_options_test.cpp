// The MODEL statement's options.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>

#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/statement_records.h"
#include "driver/grammar/ttavrog.h"
#include "readers/statement_readers.h"
#include "host/services.h"
#include "platform/statement_parser.h"
#include "support/module_fixture.h"
#include "util/host_helpers.h"
#include "support/fit_stage_stub.h"

namespace tavro {
namespace {

using testing_support::ModuleTest;

class ModelOptionsTest : public ModuleTest {
    ::tavro::testing_support::FitStageStub fitStageStub_;  // the fit of the small data is not tested here
protected:
    struct Result {
        int code;  // the step exit, or -1
        ProcContext ctx;
    };

    // Reads the options of a MODEL statement into a fresh context prepared by
    // setup, with E effects and p parameters.
    Result read(const std::string& options, std::int32_t effects = 3, std::int32_t parameters = 3,
                void (*setup)(ProcContext*) = nullptr) {
        Result r{};
        r.code = inStep([&] {
            auto* ctx = static_cast<ProcContext*>(vmalcp_handler(host.anchor()->taskPool, sizeof(ProcContext), 0x3006));
            ctx->host.procPool = xmpoolc(0, 1024, 4098);
            ctx->options.alpha = 0.05;
            if (setup != nullptr) setup(ctx);
            platform::ParserHooks hooks;
            hooks.pool = host.anchor()->parsePool;
            platform::StatementParser parser(ttavrog(), hooks);
            StatementNode* node = nullptr;
            ASSERT_TRUE(parser.parse({"model t*c(0) = a b c / " + options, 1}, &node));
            struct Copy {
                ProcContext* from;
                ProcContext* to;
                ~Copy() { std::memcpy(static_cast<void*>(to), from, sizeof(ProcContext)); }
            } copy{ctx, &r.ctx};
            read_model_options(ctx, node, effects, parameters);
        });
        return r;
    }
};

TEST_F(ModelOptionsTest, DefaultsAndConvergence) {
    Result r = read("");
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.ctx.model.convergenceCriteria, ConvergenceCriteria::G);
    EXPECT_EQ(r.ctx.model.gconv, 1e-8);
    EXPECT_EQ(r.ctx.model.absFconv, 1e-6);
    EXPECT_EQ(r.ctx.model.xconv, 0.001);
    EXPECT_EQ(r.ctx.model.ridging, Ridging::Relative);
    EXPECT_EQ(r.ctx.model.maxHalvings, 50);
    EXPECT_EQ(r.ctx.model.maxIter, 25);
    EXPECT_EQ(r.ctx.model.maxIterGiven, -1);
    EXPECT_EQ(r.ctx.model.ties, Ties::Breslow);
    EXPECT_EQ(r.ctx.model.hierarchy, Hierarchy::Single);
    EXPECT_EQ(r.ctx.model.type3Tests, Type3Tests::DefaultWald);
    EXPECT_EQ(r.ctx.model.modelAlpha, 0.05);
    EXPECT_EQ(r.ctx.model.singular, 1e-12);
    EXPECT_EQ(r.ctx.model.plconv, 1e-4);

    r = read("absfconv=1e-4 maxiter=40 ties=efron");
    EXPECT_EQ(r.ctx.model.convergenceCriteria, ConvergenceCriteria::AbsF);
    EXPECT_EQ(r.ctx.model.absFconv, 1e-4);
    EXPECT_EQ(r.ctx.model.maxIterGiven, 40);
    EXPECT_EQ(r.ctx.model.ties, Ties::Efron);
}

TEST_F(ModelOptionsTest, TestsLimitsAndAlpha) {
    EXPECT_EQ(read("type3").ctx.model.type3Tests, Type3Tests::Wald);
    Result covs = read("type3(lr score)", 3, 3, [](ProcContext* c) { c->options.covarianceOptions = CovarianceOptions::Sandwich; });
    EXPECT_EQ(covs.ctx.model.type3Tests, Type3Tests::Wald);  // TYPE3 was given: Wald tests
    EXPECT_NE(callLog().find("Likelihood-ratio and score Type 3 tests are not available"), std::string::npos);
    Result eventCode = read("type3(all)", 3, 3, [](ProcContext* c) { c->model.competingRisks = true; });
    EXPECT_EQ(eventCode.ctx.model.type3Tests, Type3Tests::Wald);
    Result lr = read("type3(lr)");
    EXPECT_EQ(lr.ctx.model.type3Tests, Type3Tests::Lr);
    EXPECT_NE(lr.ctx.likelihood.parameterMap, nullptr);

    // The reader raises the severity to 4 with the note; the driver resets
    // it after the statement phase, so a whole step still ends with 0.
    Result high = read("risklimits alpha=1");
    EXPECT_EQ(high.ctx.model.modelAlpha, 0.9999);
    EXPECT_EQ(high.ctx.returnCode, 4);
    EXPECT_NE(callLog().find("NOTE: ALPHA= above 0.9999 is set to 0.9999."), std::string::npos) << callLog();
    EXPECT_EQ(callLog().find("below"), std::string::npos) << callLog();
    Result low = read("risklimits alpha=0.00005");
    EXPECT_EQ(low.ctx.model.modelAlpha, 0.0001);
    EXPECT_EQ(low.ctx.returnCode, 4);
    EXPECT_NE(callLog().find("NOTE: ALPHA= below 0.0001 is set to 0.0001."), std::string::npos) << callLog();
    EXPECT_EQ(callLog().find("above"), std::string::npos) << callLog();
    EXPECT_EQ(run("proc tavro data=tiny; model t*c(0) = x / risklimits alpha=1; run;"), 0);
    EXPECT_EQ(codes, (std::vector<int>{0}));
    EXPECT_NE(callLog().find("NOTE: ALPHA= above 0.9999 is set to 0.9999."), std::string::npos) << callLog();
    Result noLimits = read("alpha=0.1");
    EXPECT_EQ(noLimits.ctx.model.modelAlpha, 0.1);
    EXPECT_EQ(noLimits.ctx.returnCode, 4);
    EXPECT_NE(callLog().find("NOTE: ALPHA= in the MODEL statement has no effect without RISKLIMITS."), std::string::npos)
        << callLog();
    EXPECT_EQ(read("risklimits=both").ctx.model.riskLimits, RiskLimits::Wald | RiskLimits::Profile);
    EXPECT_EQ(read("rl=pl plconv=1e-6").ctx.model.plconv, 1e-6);
    EXPECT_EQ(read("rl=pl plconv=0").code, 2000);
}

TEST_F(ModelOptionsTest, ValuesTheFitCannotUse) {
    for (const char* option : {"maxiter=-1", "halfmax=-2", "absfconv=0", "gconv=-1e-8", "fconv=0", "xconv=0", "singular=0"}) {
        EXPECT_EQ(read(option).code, 2000) << option;
    }
    EXPECT_NE(callLog().find("SINGULAR=0 in the MODEL statement is out of range: it must be above 0 and below 1."),
              std::string::npos)
        << callLog();
    EXPECT_EQ(read("maxiter=0 halfmax=0").code, -1);
}

TEST_F(ModelOptionsTest, SelectionDefaultsAndNotes) {
    Result back = read("selection=backward start=9", 3);
    EXPECT_EQ(back.ctx.model.selection, Selection::Backward);
    EXPECT_EQ(back.ctx.model.startCount, 3);
    EXPECT_NE(callLog().find("NOTE: START= exceeds the number of effects (3); it is set to 3"), std::string::npos) << callLog();
    // INCLUDE= is checked first, each note with the effect count twice.
    Result both = read("selection=forward include=5 start=7", 2);
    EXPECT_EQ(both.ctx.model.includeCount, 2);
    EXPECT_EQ(both.ctx.model.startCount, 2);
    const std::string notes = callLog();
    const auto include = notes.find("NOTE: INCLUDE= exceeds the number of effects (2); it is set to 2");
    const auto start = notes.find("NOTE: START= exceeds the number of effects (2); it is set to 2");
    EXPECT_NE(include, std::string::npos) << notes;
    EXPECT_NE(start, std::string::npos) << notes;
    EXPECT_LT(include, start);
    Result step = read("selection=stepwise stop=3", 3);
    EXPECT_EQ(step.ctx.model.stopCount, 0);
    EXPECT_EQ(step.ctx.model.maxStep, 6);
    EXPECT_NE(callLog().find("STOP= option does not apply to SELECTION=STEPWISE"), std::string::npos) << callLog();
    Result forward = read("selection=forward slstay=0.1");
    EXPECT_EQ(forward.ctx.model.stopCount, 3);
    EXPECT_EQ(forward.ctx.returnCode, 4);
    Result score = read("selection=score best=2");
    EXPECT_EQ(score.ctx.model.startCount, 1);
    EXPECT_EQ(score.ctx.model.bestCount, 2);
    EXPECT_EQ(read("selection=forward type1").ctx.model.type1, 0);
}

TEST_F(ModelOptionsTest, FirthTiesAndWhatRefusesThem) {
    EXPECT_EQ(read("firth ties=efron").code, 2000);
    EXPECT_EQ(read("firth selection=forward").code, 1012);
    EXPECT_EQ(read("firth", 0, 0).code, 2000);
    EXPECT_EQ(read("firth", 3, 3, [](ProcContext* c) { c->options.covarianceOptions = CovarianceOptions::Sandwich; }).code, 2000);
    EXPECT_EQ(read("firth").ctx.model.firth, 1);

    Result fineGray = read("ties=efron", 3, 3, [](ProcContext* c) { c->model.competingRisks = true; });
    EXPECT_EQ(fineGray.ctx.model.ties, Ties::Breslow);
    Result cox = read("ties=efron", 3, 3, [](ProcContext* c) {
        c->model.competingRisks = true;
        c->model.causeSpecific = true;
    });
    EXPECT_EQ(cox.ctx.model.ties, Ties::Efron);

    Result notrunc = read("ties=exact", 3, 3, [](ProcContext* c) { c->requests.freqNoTruncate = true; });
    EXPECT_FALSE(notrunc.ctx.requests.freqNoTruncate);
    EXPECT_EQ(notrunc.ctx.returnCode, 4);

    EXPECT_EQ(read("ties=discrete").ctx.model.noLogScale, 0);
    EXPECT_EQ(read("ties=discrete nologscale").ctx.model.noLogScale, 1);
    const std::string path = (dataDir() / "tavro_logscale.txt").string();
    std::ofstream(path) << "[\\PRODUCTS\\STAT\\TTAVRO]\nLOGSCALE = 0\n";
    ASSERT_TRUE(host.options.set("REGISTRY", path, nullptr));
    host.loadRegistry();
    EXPECT_EQ(read("ties=discrete").ctx.model.noLogScale, 1);
}

TEST_F(ModelOptionsTest, NofitAndBayes) {
    Result nofit = read("nofit itprint ties=efron");
    EXPECT_TRUE(nofit.ctx.model.noFit);
    EXPECT_FALSE(nofit.ctx.model.itPrint);  // the fit options are skipped
    EXPECT_EQ(nofit.ctx.model.ties, Ties::Efron);
    Result bayes = read("nofit details covb", 3, 3, [](ProcContext* c) {
        c->requests.bayes = static_cast<BayesRecord*>(vmalcp_handler(c->host.procPool, sizeof(BayesRecord), 0x3004));
    });
    EXPECT_FALSE(bayes.ctx.model.noFit);
    EXPECT_FALSE(bayes.ctx.model.details);
    EXPECT_FALSE(bayes.ctx.model.printCovb);
}

TEST_F(ModelOptionsTest, RandomResetsTheOptionsTheFrailtyFitDoesNotUse) {
    Result r = read("type1 sequential ridging=absolute gconv=1e-6 xconv=1e-4 itprint", 3, 3, [](ProcContext* c) {
        c->requests.frailty = static_cast<FrailtyRecord*>(vmalcp_handler(c->host.procPool, sizeof(FrailtyRecord), 0x3004));
    });
    EXPECT_EQ(r.code, -1);
    EXPECT_FALSE(r.ctx.model.type1);
    EXPECT_FALSE(r.ctx.model.sequential);
    EXPECT_EQ(r.ctx.model.ridging, Ridging::Absolute);  // still read
    EXPECT_EQ(r.ctx.model.gconv, 1e-6);
    const std::string text = callLog();
    for (const char* seen : {"TYPE1= option in the MODEL statement is ignored", "RIDGING= option is ignored",
                             "GCONV= option is ignored", "XCONV= option is ignored"}) {
        EXPECT_NE(text.find(seen), std::string::npos) << seen << "\n" << text;
    }
    EXPECT_EQ(text.find("ABSFCONV= option is ignored"), std::string::npos);
    // ITPRINT shows the frailty variance search's history: no note against it.
    EXPECT_EQ(text.find("ITPRINT"), std::string::npos) << text;
}

// The CLASS options of a PROC node applied to a model with the CLASS
// variables a, b and c.
class ClassOptionsTest : public ModuleTest {
protected:
    struct Applied {
        ModelSpec spec;
        ClassVarRecord vars[3];
        std::string referenceText[3];
    };
    Applied apply(const std::string& classStatement, std::uint8_t flags = kSpecNoOrderNote | kSpecFullRank) {
        Applied out{};
        inStep([&] {
            platform::ParserHooks hooks;
            hooks.pool = host.anchor()->parsePool;
            platform::StatementParser parser(ttavrog(), hooks);
            StatementNode* proc = nullptr;
            ASSERT_TRUE(parser.parse({"proc tavro", 1}, &proc));
            ASSERT_TRUE(parser.parse({classStatement, 2}, &proc->next));
            out.spec.flags = flags;
            out.spec.classVarCount = 3;
            out.spec.classVars = out.vars;
            apply_class_options(&out.spec, proc);
            for (int i = 0; i < 3; ++i) out.referenceText[i] = out.vars[i].referenceText != nullptr ? out.vars[i].referenceText : "";
        });
        return out;
    }
};

TEST_F(ClassOptionsTest, GlobalThenPerVariable) {
    Applied d = apply("class a b c");
    EXPECT_EQ(d.spec.coding, ClassCoding::Reference);
    EXPECT_EQ(d.spec.orderCode, LevelOrder::Formatted);
    EXPECT_EQ(d.spec.reference, ReferenceLevel::Last);
    EXPECT_EQ(d.spec.cprefix, -1);
    for (const ClassVarRecord& v : d.vars) {
        EXPECT_EQ(v.coding, ClassCoding::Reference);
        EXPECT_EQ(v.orderCode, LevelOrder::Formatted);
        EXPECT_EQ(v.reference, ReferenceLevel::Last);
        EXPECT_EQ(v.descending, 0);
        EXPECT_EQ(v.cprefix, -1);
        EXPECT_EQ(v.lprefix, -1);
        EXPECT_EQ(v.missingLevels, 0);
    }

    // GLM first and REF last: REF wins, the full-rank flag stays cleared.
    Applied g = apply("class a b c / param=glm param=ref order=freq ref=first desc cprefix=2 lprefix=3 missing");
    EXPECT_EQ(g.spec.coding, ClassCoding::Reference);
    EXPECT_EQ(g.spec.flags & kSpecFullRank, 0);
    EXPECT_EQ(g.spec.orderCode, LevelOrder::Freq);
    for (const ClassVarRecord& v : g.vars) {
        EXPECT_EQ(v.coding, ClassCoding::Reference);
        EXPECT_EQ(v.reference, ReferenceLevel::First);
        EXPECT_EQ(v.descending, 1);
        EXPECT_EQ(v.cprefix, 2);
        EXPECT_EQ(v.lprefix, 3);
        EXPECT_EQ(v.missingLevels, 1);
    }
    EXPECT_EQ(apply("class a b c / param=glm").vars[1].coding, ClassCoding::Effect);

    Applied v = apply("class a(param=glm order=data ref='  x') b(param=ordinal ref=last cprefix=1) c(ref='y' desc missing) / order=internal");
    EXPECT_EQ(v.vars[0].coding, ClassCoding::Reference);  // GLM is global only
    EXPECT_EQ(v.vars[0].orderCode, LevelOrder::Data);
    EXPECT_EQ(v.vars[0].reference, ReferenceLevel::Quoted);
    EXPECT_EQ(v.referenceText[0].substr(0, 1), "x");  // left-justified
    EXPECT_EQ(v.vars[1].coding, ClassCoding::Ordinal);
    EXPECT_EQ(v.vars[1].reference, ReferenceLevel::First);  // ORDINAL forces FIRST
    EXPECT_EQ(v.vars[1].cprefix, 1);
    EXPECT_EQ(v.vars[1].orderCode, LevelOrder::Internal);
    EXPECT_EQ(v.referenceText[2], "y");
    EXPECT_EQ(v.vars[2].descending, 1);
    EXPECT_EQ(v.vars[2].missingLevels, 1);
    EXPECT_EQ(v.vars[0].missingLevels, 0);
}

TEST_F(ClassOptionsTest, MissingIsDroppedForPolynomialCodings) {
    Applied p = apply("class a(param=poly missing) b(param=orthpoly) c / missing");
    EXPECT_EQ(p.vars[0].missingLevels, 0);
    EXPECT_EQ(p.vars[1].missingLevels, 0);
    EXPECT_EQ(p.vars[2].missingLevels, 1);
    const std::string text = callLog();
    const auto first = text.find("MISSING option is ignored");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("MISSING option is ignored", first + 1), std::string::npos);  // once
}

}  // namespace
}  // namespace tavro
