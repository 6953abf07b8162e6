// The edges of forward, backward and stepwise selection on a scripted
// likelihood: log L = -(beta - mu)' H (beta - mu) / 2 + mu' H mu / 2, where
// mu may depend on the model being fitted, so that every score and Wald
// chi-square of a step is known in closed form (with H = I the score
// chi-square of a set of columns out of the model is the sum of
// (mu - beta)^2 over them, the Wald chi-square of a fitted effect its mu
// squared). log L is 0 at beta = 0 whatever the model, as a likelihood's
// null value is; every fit of a selection starts there.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/derivative_block.h"
#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "data/estimation_arrays.h"
#include "driver/fit_stage.h"
#include "report/tables.h"
#include "fit/fit_defaults.h"
#include "fit/fit_driver.h"
#include "host/packed.h"
#include "support/module_fixture.h"
#include "util/host_helpers.h"

namespace tavro::testing_support {
namespace {

using Json = nlohmann::json;

// mu of the model whose parameters are marked '1' in the key.
using MuFn = std::function<std::vector<double>(const std::string& model)>;

struct Script {
    std::vector<double> H;  // p x p, by rows
    MuFn mu;
};
const Script* gScript = nullptr;

std::int32_t scripted_fit(ProcContext* ctx, const double* beta, LikelihoodResult& out) {
    const std::int32_t p = ctx->design.parameterCount;
    const DerivativeLayout l{p};
    std::string model(static_cast<std::size_t>(p), '0');
    for (std::int32_t i = 0; i < p; ++i) model[i] = ctx->likelihood.paramSelect[i] < '2' ? '1' : '0';
    const std::vector<double> mu = gScript->mu(model);
    std::fill_n(out.derivatives, l.totalDoubles(), 0.0);
    double logLik = 0.0;
    for (std::int32_t i = 0; i < p; ++i)
        for (std::int32_t j = 0; j < p; ++j) logLik += 0.5 * mu[i] * gScript->H[i * p + j] * mu[j];
    for (std::int32_t i = 0; i < p; ++i) {
        double hd = 0.0;
        for (std::int32_t j = 0; j < p; ++j) hd += gScript->H[i * p + j] * (mu[j] - beta[j]);
        out.derivatives[l.scoreOffset() + i] = hd;
        logLik -= 0.5 * (beta[i] - mu[i]) * -hd;
        for (std::int32_t j = 0; j <= i; ++j) out.derivatives[packed_index(i, j)] = gScript->H[i * p + j];
        out.derivatives[l.scaleOffset() + i] = std::max(gScript->H[i * p + i], 1e-12);
    }
    out.logLik = logLik;
    return 0;
}

class SelectionEdgeTest : public ModuleTest {
protected:
    CoxFit fit;  // the group's fit of the test

protected:
    static constexpr int kP = 3;
    static constexpr const char* kNames[kP] = {"A", "B", "C"};

    void SetUp() override {
        openOutputStep();
        ctx->host.groupPool = ctx->host.procPool;
        ctx->design.parameterCount = kP;
        ctx->model.selection = Selection::Forward;
        allocate_estimation_arrays(ctx);
        testing::SetFitDefaults(ctx);
        ctx->model.gconv = 1e-12;
        ctx->model.maxIter = 50;
        for (int i = 0; i < kP; ++i) {
            names[i] = ParameterName{0, 1, kNames[i]};
            effects[i] = ModelEffect{};
            effects[i].name = kNames[i];
            effects[i].firstColumn = i;
            effects[i].columnCount = 1;
            lists[i] = lists[kP + i] = HierarchyList{0, nullptr};
        }
        spec.effectCount = kP;
        spec.effects = effects;
        spec.columnCount = kP;
        spec.flags = kSpecFullRank;
        ctx->levelBlock.modelSpec = &spec;
        ctx->design.parameterNames = names;
        ctx->design.effectNames = names;
        ctx->design.effectNameWidth = 1;
        ctx->model.effectStatus = status;
        ctx->model.hierarchyLists = lists;
        ctx->model.slEntry = ctx->model.slStay = 0.05;
        ctx->model.hierarchy = Hierarchy::None;
        ctx->model.startCount = ctx->model.stopCount = -1;  // the method's default
        testing::DefineFitTables(ctx, &fitRow, {kNames[0], kNames[1], kNames[2]});
        script.H = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    }
    void TearDown() override { gScript = nullptr; }

    // The method's defaults, the status of the effects, the tables; runs.
    std::int32_t Run(Selection method) {
        ctx->model.selection = method;
        ctx->model.startCount = method == Selection::Backward && ctx->model.startCount < 0 ? kP : std::max(ctx->model.startCount, 0);
        if (ctx->model.stopCount < 0) ctx->model.stopCount = method == Selection::Backward ? 0 : kP;
        if (ctx->model.maxStep == 0) ctx->model.maxStep = 2 * kP;
        const int in = std::max(ctx->model.includeCount, ctx->model.startCount);
        for (int e = 0; e < kP; ++e) {
            status[e] = e < ctx->model.includeCount ? '0' : (e < in ? '1' : '2');
            ctx->likelihood.paramSelect[e] = status[e];
        }
        define_selection_tables(ctx);
        gScript = &script;
        fit = fit_and_report(ctx, scripted_fit);
        return fit.result;
    }
    void Fixed(std::vector<double> mu) {
        script.mu = [mu](const std::string&) { return mu; };
    }

    // The texts of the notes, and the rows of the summary ("+A", "-B").
    std::string Notes() const {
        std::string out;
        const Json document = json();
        for (const Json& item : document["items"])
            if (item.value("kind", "") == "note") out += item["text"].get<std::string>() + "\n";
        return out;
    }
    std::vector<std::string> Summary() const {
        std::vector<std::string> out;
        const Json document = json();
        for (const Json& item : document["items"]) {
            if (item.value("name", "") != "ModelBuildingSummary") continue;
            for (std::size_t k = 0; k < item["rows"].size(); ++k) {
                const bool entering = ctx->model.selection != Selection::Backward;
                const bool removing = ctx->model.selection != Selection::Forward;
                std::string in = entering ? tableCell(item, k, "EffectEntered").get<std::string>() : "";
                std::string out2 = removing ? tableCell(item, k, "EffectRemoved").get<std::string>() : "";
                in.erase(in.find_last_not_of(' ') + 1);
                out2.erase(out2.find_last_not_of(' ') + 1);
                out.push_back(in.empty() ? "-" + out2 : "+" + in);
            }
        }
        return out;
    }
    bool HasTable(const char* name) const {
        const Json document = json();
        for (const Json& item : document["items"])
            if (item.value("name", "") == name) return true;
        return false;
    }

    // HIERARCHY=MULTIPLE with C an interaction of A and B.
    void CHoldsAAndB() {
        lists[2] = HierarchyList{2, parts};
        lists[kP + 0] = lists[kP + 1] = HierarchyList{1, holder};
        ctx->model.hierarchy = Hierarchy::Multiple;
    }

    Script script;
    std::int32_t parts[2] = {0, 1};
    std::int32_t holder[1] = {2};
    ParameterName names[kP]{};
    ModelEffect effects[kP]{};
    HierarchyList lists[2 * kP]{};
    char status[kP + 1]{};
    ModelSpec spec{};
    FitRow fitRow{};
};

// A enters, B enters and pushes A out, C enters and pushes B out, A enters
// and pushes C out: the next entry (B) rebuilds the model of step 2. (The
// null mu leans to A, and the first Newton step of every fit from beta = 0
// raises log L.)
TEST_F(SelectionEdgeTest, StepwiseThatReachesAModelAgainStops) {
    script.mu = [](const std::string& m) -> std::vector<double> {
        if (m == "100") return {3, 3, 0};
        if (m == "110") return {0, 3, 0};
        if (m == "010") return {0, 3, 3};
        if (m == "011") return {0, 0, 3};
        if (m == "001") return {3, 0, 3};
        if (m == "101") return {3, 0, 0};
        return {1.5, 1, 1};
    };
    ctx->model.slEntry = 0.3;
    ctx->model.slStay = 0.25;
    ctx->model.maxStep = 20;
    EXPECT_EQ(Run(Selection::Stepwise), 0);
    EXPECT_EQ(Summary(), (std::vector<std::string>{"+A", "+B", "-A", "+C", "-B", "+A", "-C", "+B"}));
    const std::string notes = Notes();
    EXPECT_NE(notes.find("has been selected before"), std::string::npos) << notes;
    for (const char* stop : {"significance level", "MAXSTEP", "previous step"}) EXPECT_EQ(notes.find(stop), std::string::npos) << stop;
    EXPECT_EQ(std::string(status, kP), "112");
}

// MAXSTEP=2: the third entry is not made.
TEST_F(SelectionEdgeTest, StepwiseStopsPastMaxStep) {
    Fixed({3, 4, 5});
    ctx->model.maxStep = 2;
    EXPECT_EQ(Run(Selection::Stepwise), 0);
    EXPECT_EQ(Summary(), (std::vector<std::string>{"+C", "+B"}));
    EXPECT_NE(Notes().find("MAXSTEP=2"), std::string::npos);
}

// STOPRES: A leaves (residual chi-square 0.01 on 1 DF); B leaves next, but
// then the residual chi-square of A and B is 0.01 + 6.25 on 2 DF (p 0.044),
// below SLSTAY=0.05: B comes back, its step goes, the model of B and C is
// restored with its estimates.
TEST_F(SelectionEdgeTest, StopresPutsBackTheLastRemoval) {
    Fixed({0.1, 2.5, 3});
    ctx->model.stopRes = true;
    EXPECT_EQ(Run(Selection::Backward), 0);
    EXPECT_EQ(Summary(), (std::vector<std::string>{"-A"}));
    EXPECT_EQ(std::string(status, kP), "211");
    EXPECT_EQ(std::string(ctx->likelihood.paramSelect, kP), "211");
    EXPECT_NEAR(fit.beta[1], 2.5, 1e-9);
    EXPECT_NEAR(fit.beta[2], 3.0, 1e-9);
    EXPECT_NEAR(fit.logLik, (2.5 * 2.5 + 9.0) / 2.0, 1e-9);
    EXPECT_EQ(ctx->steps.stepNumber, 2);
    EXPECT_EQ(ctx->steps.effectsInModel, 2);
    EXPECT_NE(Notes().find("would make the residual chi-square meet the 0.05"), std::string::npos);
}

// A forward selection where nothing enters: with printing the note 381 and
// return code 0; without printing no note and -1.
TEST_F(SelectionEdgeTest, NothingEnters) {
    Fixed({0.1, 0.1, 0.1});
    EXPECT_EQ(Run(Selection::Forward), 0);
    EXPECT_NE(Notes().find("The model has no effects."), std::string::npos);
    EXPECT_FALSE(HasTable("ModelBuildingSummary"));
}

TEST_F(SelectionEdgeTest, NothingEntersWithoutPrinting) {
    Fixed({0.1, 0.1, 0.1});
    ctx->options.noPrint = true;
    EXPECT_EQ(Run(Selection::Forward), -1);
    EXPECT_EQ(json()["items"].size(), 0u);
}

// BACKWARD under STOPRES whose first step stops (nothing in the model).
TEST_F(SelectionEdgeTest, StopresEliminationThatCannotStart) {
    Fixed({1, 1, 1});
    ctx->model.stopRes = true;
    ctx->model.startCount = 0;
    EXPECT_EQ(Run(Selection::Backward), 1);
    EXPECT_NE(Notes().find("No effect is in the model."), std::string::npos);
    EXPECT_FALSE(HasTable("ModelBuildingSummary"));
}

// C has no information: it leaves first with missing statistics, then the
// Wald tests decide (A, p = 0.32, leaves; B stays).
TEST_F(SelectionEdgeTest, EffectWithoutEstimableParameterLeavesFirst) {
    script.H = {1, 0, 0, 0, 1, 0, 0, 0, 0};
    Fixed({1, 3, 0});
    EXPECT_EQ(Run(Selection::Backward), 0);
    EXPECT_EQ(Summary(), (std::vector<std::string>{"-C", "-A"}));
    EXPECT_NE(Notes().find("Effect C is removed: none of its parameters"), std::string::npos);
    const Json document = json();
    for (const Json& item : document["items"])
        if (item.value("name", "") == "ModelBuildingSummary") {
            EXPECT_TRUE(tableCell(item, 0, "WaldChiSq").is_null());
        }
}

// Equal chi-squares: the earlier effect enters.
TEST_F(SelectionEdgeTest, TieGoesToTheEarlierEffect) {
    Fixed({0, 2, 2});
    ctx->model.stopCount = 1;
    EXPECT_EQ(Run(Selection::Forward), 0);
    EXPECT_EQ(Summary(), (std::vector<std::string>{"+B"}));
    EXPECT_NE(Notes().find("STOP=1"), std::string::npos);
}

// HIERARCHY=MULTIPLE with C holding A and B: a joint entry that would reach
// STOP= is not tested (log note); a joint removal that would leave fewer
// than STOP= effects neither.
TEST_F(SelectionEdgeTest, JointMovesBeyondStopAreNotTested) {
    CHoldsAAndB();
    Fixed({0, 0, 3});
    ctx->model.stopCount = 2;
    const std::string entry = logOf([&] { Run(Selection::Forward); });
    EXPECT_NE(entry.find("joint entry of C is not tested in step 1"), std::string::npos) << entry;
}

TEST_F(SelectionEdgeTest, JointRemovalBelowStopIsNotTested) {
    CHoldsAAndB();
    Fixed({3, 3, 0});
    ctx->model.stopCount = 2;
    const std::string removal = logOf([&] { Run(Selection::Backward); });
    EXPECT_NE(removal.find("joint removal of C is not tested in step 1"), std::string::npos) << removal;
    EXPECT_EQ(Summary(), (std::vector<std::string>{"-C"}));
}

// INCLUDE=2: step 0 notes the effects in every model and fits them; the
// next step tests the rest.
TEST_F(SelectionEdgeTest, IncludedEffectsAreNotedAndFittedFirst) {
    Fixed({0.1, 0.1, 3});
    ctx->model.includeCount = 2;
    EXPECT_EQ(Run(Selection::Forward), 0);
    const std::string notes = Notes();
    EXPECT_NE(notes.find("The following effects are in every model:\n         A  B  \n"), std::string::npos) << notes;
    EXPECT_EQ(Summary(), (std::vector<std::string>{"+C"}));
    EXPECT_NE(notes.find("Every effect is in the model."), std::string::npos);
}

// Under a Bayesian analysis the selection prints nothing and NOPRINT is as
// it was.
TEST_F(SelectionEdgeTest, BayesPrintsNothing) {
    Fixed({3, 0, 0});
    BayesRecord bayes{};
    ctx->requests.bayes = &bayes;
    EXPECT_EQ(Run(Selection::Forward), 0);
    EXPECT_FALSE(ctx->options.noPrint);
    EXPECT_EQ(json()["items"].size(), 0u);
    ctx->requests.bayes = nullptr;
}

}  // namespace
}  // namespace tavro::testing_support
