// The selectors' tables: one row per request form, the member each of the
// three slots and the fit rule give.
#include "likelihood/selectors.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/proc_context.h"
#include "common/statement_records.h"
#include "likelihood/exact_ties.h"
#include "likelihood/fixed_covariates.h"
#include "likelihood/piecewise.h"
#include "bayes/piecewise/piecewise_mle.h"

namespace tavro {
namespace {

using M = LikelihoodMember;
using F = FitMember;

// One row of the table test: a request and the four members it must give. The rows of kCases fill
// these fields by position, so a reordered or inserted field silently shifts the expected members
// wherever the types still match; the three slots share the type M, and the compiler can't tell
// them apart.
struct SelectorCase {
    const char* name;
    // Rows name only the inputs they set; the rest keep the defaults of SelectorInputs, so {} in
    // the last row is a request with no ties method.
    SelectorInputs in;
    M gradient, value, sampler;
    F fit;
};

// Rows to read together: weight moves Breslow and Efron from the X to the W member in the value
// and sampler slots but leaves gradient and fit alone. Firth changes gradient and value under
// Breslow only, while the sampler and the fit keep the plain member. With a piecewise baseline the
// value slot still follows the ties method: "piecewise efron" expects EfronX there and piecewise
// members in the other places.
const SelectorCase kCases[] = {
    {"breslow", {.ties = Ties::Breslow}, M::Breslow, M::BreslowX, M::BreslowX, F::Breslow},
    {"breslow weight", {.ties = Ties::Breslow, .weight = true}, M::Breslow, M::BreslowW, M::BreslowW, F::Breslow},
    {"efron", {.ties = Ties::Efron}, M::Efron, M::EfronX, M::EfronX, F::Efron},
    {"efron weight", {.ties = Ties::Efron, .weight = true}, M::Efron, M::EfronW, M::EfronW, F::Efron},
    {"breslow firth", {.ties = Ties::Breslow, .firth = true}, M::Firth, M::Firth, M::BreslowX, F::Breslow},
    {"breslow firth time-dependent", {.ties = Ties::Breslow, .firth = true, .timeDependent = true},
     M::FirthTimeDependent, M::FirthTimeDependent, M::BreslowTimeDependent, F::BreslowTimeDependent},
    {"efron firth", {.ties = Ties::Efron, .firth = true}, M::Efron, M::EfronX, M::EfronX, F::Efron},
    {"discrete firth", {.ties = Ties::Discrete, .firth = true}, M::Discrete, M::Discrete, M::Discrete, F::Discrete},
    {"breslow start-stop", {.ties = Ties::Breslow, .countingProcess = true}, M::BreslowTimeDependent,
     M::BreslowTimeDependent, M::BreslowTimeDependent, F::BreslowTimeDependent},
    {"breslow firth start-stop", {.ties = Ties::Breslow, .firth = true, .countingProcess = true},
     M::FirthTimeDependent, M::FirthTimeDependent, M::BreslowTimeDependent, F::BreslowTimeDependent},
    {"efron entry time", {.ties = Ties::Efron, .countingProcess = true}, M::EfronTimeDependent,
     M::EfronTimeDependent, M::EfronTimeDependent, F::EfronTimeDependent},
    {"discrete start-stop", {.ties = Ties::Discrete, .countingProcess = true},
     M::DiscreteTimeDependent, M::DiscreteTimeDependent, M::DiscreteTimeDependent, F::DiscreteTimeDependent},
    {"exact", {.ties = Ties::Exact, .weight = true}, M::Exact, M::Exact, M::Exact, F::Exact},
    {"exact time-dependent", {.ties = Ties::Exact, .timeDependent = true}, M::ExactTimeDependent,
     M::ExactTimeDependent, M::ExactTimeDependent, F::ExactTimeDependent},
    {"piecewise efron", {.ties = Ties::Efron, .piecewise = true}, M::PiecewiseHazard, M::EfronX, M::PiecewiseHazard,
     F::Piecewise},
    {"piecewise log start-stop", {.ties = Ties::Breslow, .countingProcess = true, .piecewise = true, .logHazardScale = true},
     M::PiecewiseLogHazard2, M::BreslowTimeDependent, M::PiecewiseLogHazard2, F::PiecewiseCountingProcess},
    {"frailty", {.ties = Ties::Breslow, .frailty = true}, M::Breslow, M::BreslowX, M::BreslowX, F::Frailty},
    {"competing risks", {.ties = Ties::Efron, .competingRisks = true}, M::Efron, M::EfronX, M::EfronX,
     F::CompetingRisks},
    {"unset ties", {}, M::None, M::None, M::None, F::None},
};

TEST(SelectorsTest, TablesPickTheMemberOfEachRequest) {
    for (const auto& c : kCases) {
        // The expectations don't stop the loop, so a failure needs the row's name to be traced to
        // its request.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gradient_member(c.in), c.gradient);
        EXPECT_EQ(value_member(c.in), c.value);
        EXPECT_EQ(sampler_member(c.in), c.sampler);
        EXPECT_EQ(fit_member(c.in), c.fit);
    }
}

// A piecewise baseline installs its members in every slot: the log-hazard
// counting-process pair, and the profile fit routine.
TEST(SelectorsTest, InstallersFillThePiecewiseMembers) {
    auto ctx = std::make_unique<ProcContext>();
    auto bayes = std::make_unique<BayesRecord>();
    // The piece count is what asks for a piecewise baseline here: the next test attaches a
    // BayesRecord too, leaves this field alone and gets the ordinary Efron members.
    bayes->piecesAsked = 4;
    bayes->logHazardScale = 1;
    ctx->model.ties = Ties::Breslow;
    ctx->model.responseForm = ResponseForm::CountingProcess;
    // The context holds a plain pointer and the test keeps ownership. It must be set before the
    // installers run, as they choose from what the context holds at the call.
    ctx->requests.bayes = bayes.get();
    // tvgfgh fills likelihoodFn, as the later blocks that call it alone show; samplerLogLikFn is
    // checked only once tvgbll has run too.
    tvgfgh(ctx.get());
    tvgbll(ctx.get());
    // PiecewiseLogHazard2 names overloads for both function types, so the cast picks the one that
    // the slot can hold. Efron and EfronW below have a single form and need only their address.
    EXPECT_EQ(ctx->likelihood.likelihoodFn, static_cast<LikelihoodFn>(PiecewiseLogHazard2));
    EXPECT_EQ(ctx->likelihood.samplerLogLikFn, static_cast<LogLikValueFn>(PiecewiseLogHazard2));
    // The fit routine is not read from a slot: it is looked up from the context's current
    // settings, so this needs no installer call.
    EXPECT_EQ(fit_routine(fit_member(selector_inputs(ctx.get()))), &tvgpch2);
}

// The installers read the context and leave a slot alone when the table
// gives no member.
TEST(SelectorsTest, InstallersFillTheSlots) {
    auto ctx = std::make_unique<ProcContext>();
    auto bayes = std::make_unique<BayesRecord>();
    ctx->model.ties = Ties::Efron;
    // The weight separates the slots below: the gradient stays Efron, while the value lookup and
    // the sampler slot give EfronW.
    ctx->requests.weightPresent = true;
    ctx->requests.bayes = bayes.get();
    tvgfgh(ctx.get());
    tvgbll(ctx.get());
    EXPECT_EQ(ctx->likelihood.likelihoodFn, &Efron);
    EXPECT_EQ(value_routine(value_member(selector_inputs(ctx.get()))), &EfronW);
    EXPECT_EQ(ctx->likelihood.samplerLogLikFn, &EfronW);
    EXPECT_EQ(fit_routine(fit_member(selector_inputs(ctx.get()))), &tvgefr);

    // The same context goes on with one setting changed, so tvgfgh has to replace the Efron left
    // in the slot. EntryTime leads to the per-event-time routines, and although the weight is
    // still present the value member is tEfron, with no separate W form.
    ctx->model.responseForm = ResponseForm::EntryTime;
    tvgfgh(ctx.get());
    EXPECT_EQ(ctx->likelihood.likelihoodFn, static_cast<LikelihoodFn>(tEfron));
    EXPECT_EQ(value_routine(value_member(selector_inputs(ctx.get()))), static_cast<LogLikValueFn>(tEfron));
    EXPECT_EQ(fit_routine(fit_member(selector_inputs(ctx.get()))), &tvgtefr);

    // The response form is still EntryTime, so Discrete ties give tDiscrete in each place. tvgbll
    // runs again here because the sampler slot still has to move on from EfronW.
    ctx->model.ties = Ties::Discrete;
    tvgfgh(ctx.get());
    tvgbll(ctx.get());
    EXPECT_EQ(ctx->likelihood.likelihoodFn, static_cast<LikelihoodFn>(tDiscrete));
    EXPECT_EQ(value_routine(value_member(selector_inputs(ctx.get()))), static_cast<LogLikValueFn>(tDiscrete));
    EXPECT_EQ(ctx->likelihood.samplerLogLikFn, static_cast<LogLikValueFn>(tDiscrete));
    EXPECT_EQ(fit_routine(fit_member(selector_inputs(ctx.get()))), &tvgtdis);
    // Back to ordinary times, which shows that the choice follows the current response form and
    // nothing remains of the earlier one.
    ctx->model.responseForm = ResponseForm::Time;
    tvgfgh(ctx.get());
    EXPECT_EQ(ctx->likelihood.likelihoodFn, static_cast<LikelihoodFn>(Discrete));
    EXPECT_EQ(value_routine(value_member(selector_inputs(ctx.get()))), static_cast<LogLikValueFn>(Discrete));
    EXPECT_EQ(fit_routine(fit_member(selector_inputs(ctx.get()))), &tvgdisc);

    // Unset ties give the member None, so tvgfgh must leave the slot as it was. The Discrete
    // expected next is the one installed by the block above; moving this block changes the right
    // answer.
    ctx->model.ties = Ties::Unset;
    tvgfgh(ctx.get());
    EXPECT_EQ(ctx->likelihood.likelihoodFn, static_cast<LikelihoodFn>(Discrete));
    // The ties rule is asked directly here, and its member for unset ties has no routine, which
    // fit_routine reports as null.
    EXPECT_EQ(fit_routine(ties_fit_member(selector_inputs(ctx.get()))), nullptr);
}

// TIES=EXACT: the fixed-covariate routines, and the per-event-time ones for
// (start, stop] data.
TEST(SelectorsTest, InstallersFillTheExactRoutines) {
    // No BayesRecord is attached and tvgbll is not called, so the sampler slot plays no part in
    // this test.
    auto ctx = std::make_unique<ProcContext>();
    ctx->model.ties = Ties::Exact;
    tvgfgh(ctx.get());
    EXPECT_EQ(ctx->likelihood.likelihoodFn, static_cast<LikelihoodFn>(Exact));
    EXPECT_EQ(value_routine(value_member(selector_inputs(ctx.get()))), static_cast<LogLikValueFn>(Exact));
    EXPECT_EQ(fit_routine(fit_member(selector_inputs(ctx.get()))), &tvgexac);
    // Only the response form changes, and that alone moves all three lookups from the Exact
    // routines to the tExact ones.
    ctx->model.responseForm = ResponseForm::CountingProcess;
    tvgfgh(ctx.get());
    EXPECT_EQ(ctx->likelihood.likelihoodFn, static_cast<LikelihoodFn>(tExact));
    EXPECT_EQ(value_routine(value_member(selector_inputs(ctx.get()))), static_cast<LogLikValueFn>(tExact));
    EXPECT_EQ(fit_routine(fit_member(selector_inputs(ctx.get()))), &tvgtexc);
}

}  // namespace
}  // namespace tavro
