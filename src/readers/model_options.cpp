// The MODEL statement's options: how the model is fitted, which tests and
// limits are reported, and whether and how a model is selected.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "common/model_spec.h"
#include "common/records.h"
#include "common/requests.h"
#include "host/status.h"
#include "design/hierarchy.h"
#include "fit/newton_step.h"
#include "util/node_access.h"
#include "readers/option_ranges.h"
#include "readers/reader_support.h"
#include "readers/statement_readers.h"
#include "generated/grammar_slots.h"
#include "host/services.h"
#include "util/host_helpers.h"
#include "util/registry_readers.h"

namespace tavro {

namespace {

namespace ms = slot::model;
namespace mf = flag::model;

// Reads the MODEL statement's options into ctx->model, resolves conflicts between them and
// prepares the hierarchy data for stepwise selection. read_model_options drives the readers in a
// fixed order, because later ones test fields that earlier ones set or cleared, such as firth,
// riskLimits and selection. An option that does not fit the analysis is mostly noted in the log
// and reset, while some combinations go to refuse_step. set_up_selection is a separate entry point
// that relies on the settled selection method and counts, and turns them into effect statuses and
// containment lists.
constexpr std::int32_t kZeroFilledBlock = 0x3006;

// Note 26: an option that does not apply to the selection method.
void ignored_for_method(ProcContext* ctx, const char* option) {
    const char* method = selection_name(ctx->model.selection);
    // The message takes each text preceded by its length, so the order of the four arguments
    // matters.
    xpmlog(msg::kOptionNotForMethod,
           {MsgArg(static_cast<int>(std::strlen(option))), MsgArg(option), MsgArg(static_cast<int>(std::strlen(method))),
            MsgArg(method)});
    // Only forward selection raises the return code; for the other methods the note is the sole
    // effect.
    if (ctx->model.selection == Selection::Forward) raise_return_code(ctx, kExitWarning);
}

// Slots hold doubles, so a fractional value is cut toward zero: 2.9 becomes 2. The fallback passes
// through double too, which is exact for 32-bit integers.
std::int32_t slot_int(const StatementNode* node, int k, std::int32_t fallback) {
    return static_cast<std::int32_t>(slot_number(node, k, fallback));
}

// Collects the requested tests as bits in type3Tests. Likelihood ratio and score tests are
// withheld for frailty, competing-risks and sandwich covariance analyses, whereas Wald is open to
// all of them.
void read_type3(ProcContext* ctx, const StatementNode* node) {
    const bool covs = has_any(ctx->options.covarianceOptions, CovarianceOptions::Sandwich);
    if (statement_flag(node, mf::kType3None)) {
        // TYPE3(NONE): nothing.
    } else if (statement_flag(node, mf::kType3All)) {
        // One note at most is logged, for the first reason that applies, and Wald is added below
        // whichever branch was taken.
        if (ctx->requests.frailty != nullptr) xpmlog(msg::kType3AllWithRandom);
        else if (ctx->model.competingRisks) xpmlog(msg::kType3AllWithEventCode);
        else if (covs) xpmlog(msg::kType3LrScoreWithCovs);
        else ctx->model.type3Tests |= Type3Tests::Lr | Type3Tests::Score;
        ctx->model.type3Tests |= Type3Tests::Wald;
    } else {
        // Sandwich conflicts are remembered rather than logged inside the loop, so that LR and
        // SCORE together produce one combined note instead of two.
        bool lrCovs = false, scoreCovs = false;
        struct Kind {
            int flag;
            const char* text;
            Type3Tests bit;
            bool* covsConflict;
        };
        for (const Kind& k : {Kind{mf::kType3Lr, "TYPE3(LR)", Type3Tests::Lr, &lrCovs},
                              Kind{mf::kType3Score, "TYPE3(SCORE)", Type3Tests::Score, &scoreCovs}}) {
            if (!statement_flag(node, k.flag)) continue;
            if (ctx->requests.frailty != nullptr) xpmlog(msg::kIgnoredWithRandom, {MsgArg(k.text), MsgArg("MODEL")});
            else if (ctx->model.competingRisks) xpmlog(msg::kIgnoredWithEventCode, {MsgArg(k.text), MsgArg("MODEL")});
            else if (covs) *k.covsConflict = true;
            else ctx->model.type3Tests |= k.bit;
        }
        if (lrCovs && scoreCovs) xpmlog(msg::kType3LrScoreWithCovs);
        else if (lrCovs) xpmlog(msg::kType3LrWithCovs);
        else if (scoreCovs) xpmlog(msg::kType3ScoreWithCovs);
        if (statement_flag(node, mf::kType3Wald)) ctx->model.type3Tests |= Type3Tests::Wald;
        // Reached with no bits when nothing was asked for or when all requests were turned down.
        // Plain Wald marks a TYPE3 request and DefaultWald its absence, so the two cases stay
        // distinguishable.
        if (is_empty(ctx->model.type3Tests)) ctx->model.type3Tests = statement_flag(node, mf::kType3) ? Type3Tests::Wald : Type3Tests::DefaultWald;
    }
    // Under competing risks the branches above add neither bit, so the inner reset concerns bits
    // that were already set on entry. Otherwise a remaining LR or score test needs the parameter
    // map.
    if (has_any(ctx->model.type3Tests, (Type3Tests::Lr | Type3Tests::Score))) {
        if (ctx->model.competingRisks) {
            xpmlog(msg::kIgnoredWithEventCode, {MsgArg("TYPE3"), MsgArg("MODEL")});
            ctx->model.type3Tests = Type3Tests::Wald;
        } else {
            ensure_parameter_map(ctx);
        }
    }
}

// Applies the defaults of the chosen method and notes options that it does not use. The details,
// sequential, stopRes, covariance and risk-limit fields must already be read, because the notes
// depend on them. e, the number of effects, is the natural upper end for the counts.
void read_selection(ProcContext* ctx, const StatementNode* node, std::int32_t effectCount) {
    const std::int32_t e = effectCount;
    struct Option {
        int slot;
        const char* text;
    };
    const Option include{ms::kInclude, "INCLUDE="}, start{ms::kStart, "START="}, stop{ms::kStop, "STOP="},
        entry{ms::kSlentry, "SLENTRY="}, stay{ms::kSlstay, "SLSTAY="}, maxStep{ms::kMaxstep, "MAXSTEP="},
        best{ms::kBest, "BEST="};
    auto given = [&](const Option& o) { return slot_present(node, o.slot); };
    auto ignore_given = [&](std::initializer_list<Option> options) {
        for (const Option& o : options) {
            if (given(o)) ignored_for_method(ctx, o.text);
        }
    };
    // These switches are only reported here; their fields keep their values.
    auto ignore_flags = [&]() {
        if (ctx->model.details) ignored_for_method(ctx, "DETAILS");
        if (ctx->model.sequential) ignored_for_method(ctx, "SEQUENTIAL");
        if (ctx->model.stopRes) ignored_for_method(ctx, "STOPRES");
    };
    ctx->model.slEntry = slot_number(node, ms::kSlentry, 0.05);
    ctx->model.slStay = slot_number(node, ms::kSlstay, 0.05);
    ctx->model.includeCount = slot_int(node, ms::kInclude, 0);
    switch (ctx->model.selection) {
    // Forward and backward mirror each other: with 6 effects, forward defaults to start 0 and stop
    // 6, backward to start 6 and stop 0.
    case Selection::Forward:
        ctx->model.startCount = slot_int(node, ms::kStart, 0);
        ctx->model.stopCount = slot_int(node, ms::kStop, e);
        ignore_given({stay, maxStep, best});
        break;
    case Selection::Backward:
        ctx->model.startCount = slot_int(node, ms::kStart, e);
        ctx->model.stopCount = slot_int(node, ms::kStop, 0);
        ignore_given({entry, maxStep, best});
        break;
    case Selection::Stepwise:
        ctx->model.startCount = slot_int(node, ms::kStart, 0);
        // The default allows two steps per effect, so 6 effects give a limit of 12.
        ctx->model.maxStep = slot_int(node, ms::kMaxstep, 2 * e);
        ignore_given({stop, best});
        // Unlike the other methods' notes, this one also clears the switch, so stepwise selection
        // goes on without it.
        if (ctx->model.stopRes) {
            ignored_for_method(ctx, "STOPRES");
            ctx->model.stopRes = false;
        }
        break;
    case Selection::Score:
        ctx->model.bestCount = slot_int(node, ms::kBest, 0);
        // Model sizes run from 1 to e by default, since START= here is a smallest size and not a
        // set of effects already entered.
        ctx->model.startCount = slot_int(node, ms::kStart, 1);
        ctx->model.stopCount = slot_int(node, ms::kStop, e);
        ignore_given({entry, stay, maxStep});
        if (ctx->model.printCovb) ignored_for_method(ctx, "COVB=");
        if (ctx->model.printCorrb) ignored_for_method(ctx, "CORRB=");
        if (!is_empty(ctx->model.riskLimits)) ignored_for_method(ctx, "RISKLIMITS");
        ignore_flags();
        break;
    case Selection::None:
        // Also reached when the caller has dropped SELECTION=, so sub-options that belonged to the
        // dropped method are reported here as well.
        ignore_given({include, start, stop, entry, stay, maxStep, best});
        ignore_flags();
        // The count was read before the switch, so it has to be put back to zero when there is no
        // selection to force effects into.
        ctx->model.includeCount = 0;
        break;
    }
    // Both counts are cut to the number of effects: INCLUDE=7 with 5 effects becomes 5.
    // set_up_selection relies on this when it uses includeCount as a loop bound.
    if (ctx->model.includeCount > e) {
        xpmlog(msg::kIncludeAboveEffects, {MsgArg(e), MsgArg(e)});
        ctx->model.includeCount = e;
    }
    if (ctx->model.startCount > e) {
        xpmlog(msg::kStartAboveEffects, {MsgArg(e), MsgArg(e)});
        ctx->model.startCount = e;
    }
    // Called after the cuts above, so it works on the adjusted counts.
    require_selection_sizes(ctx);
    if (ctx->model.selection == Selection::Score) {
        if (ctx->requests.tests != nullptr) {
            xpmlog(msg::kTestsDroppedWithScore);
            // Clearing the list head is what drops the tests; the output data sets below are only
            // warned about and their pointers stay.
            ctx->requests.tests = nullptr;
        }
        struct Out {
            bool present;
            const char* name;
        };
        for (const Out& o : {Out{ctx->options.outest != nullptr, "OUTEST"}, Out{ctx->output.outputOut != nullptr, "OUTPUT"},
                             Out{ctx->output.baselineOut != nullptr, "BASELINE"}}) {
            if (!o.present) continue;
            xpmlog(msg::kOutputWithScore, {MsgArg(static_cast<int>(std::strlen(o.name))), MsgArg(o.name)});
            raise_return_code(ctx, kExitWarning);
        }
    }
}

// FIRTH: not with EVENTCODE=, without design columns or with COVS.
void read_firth(ProcContext* ctx, const StatementNode* node, std::int32_t parameterCount) {
    if (!statement_flag(node, mf::kFirth)) return;
    // Set before the checks because read_selection_method and read_ties test it later. A RANDOM
    // analysis clears it between those two, so it no longer restricts the ties method there.
    ctx->model.firth = true;
    if (ctx->model.competingRisks) {
        refuse_step(ctx, kExitFatalUser, msg::kFirthWithEventCode, {MsgArg("FIRTH"), MsgArg("MODEL")});
    }
    if (parameterCount == 0) {
        refuse_step(ctx, kExitFatalUser, msg::kFirthWithoutColumns);
    }
    if (has_any(ctx->options.covarianceOptions, CovarianceOptions::Sandwich)) {
        refuse_step(ctx, kExitFatalUser, msg::kFirthWithCovs);
    }
}

// NOFIT, which EVENTCODE=, BAYES and RANDOM analyses ignore.
void read_nofit(ProcContext* ctx, const StatementNode* node) {
    // When the switch survives, read_model_options skips the printing, limits, selection and
    // iteration readers. Each reset below therefore sends the statement through the full reading
    // instead.
    ctx->model.noFit = statement_flag(node, mf::kNofit);
    if (!ctx->model.noFit) return;
    if (ctx->model.competingRisks) {
        xpmlog(msg::kIgnoredWithEventCode, {MsgArg("NOFIT"), MsgArg("MODEL")});
        ctx->model.noFit = false;
    } else if (ctx->requests.bayes != nullptr) {
        xpmlog(msg::kIgnoredWithBayes, {MsgArg("NOFIT")});
        ctx->model.noFit = false;
    } else if (ctx->requests.frailty != nullptr) {
        xpmlog(msg::kIgnoredWithRandom, {MsgArg("NOFIT"), MsgArg("MODEL")});
        ctx->model.noFit = false;
    }
}

// The printing switches, HIERARCHY=, TYPE1 and the Type 3 tests; SEQUENTIAL
// does not go with the multiple hierarchies.
void read_printing_and_tests(ProcContext* ctx, const StatementNode* node) {
    // These fields are filled before the selection and reset steps, which test them to decide what
    // to report.
    ctx->model.itPrint = statement_flag(node, mf::kItprint);
    ctx->model.printCovb = statement_flag(node, mf::kCovb);
    ctx->model.printCorrb = statement_flag(node, mf::kCorrb);
    // Falls back to the PROC-level alpha. The range is handled later in read_risk_limits, and only
    // for an ALPHA= given here together with risk limits.
    ctx->model.modelAlpha = slot_number(node, ms::kAlpha, ctx->options.alpha);
    ctx->model.details = statement_flag(node, mf::kDetails);
    ctx->model.sequential = statement_flag(node, mf::kSequential);
    ctx->model.stopRes = statement_flag(node, mf::kStopres);
    ctx->model.hierarchy = code_of<Hierarchy>(slot_number(node, ms::kHierarchy, code_value(Hierarchy::Single)));
    ctx->model.type1 = statement_flag(node, mf::kType1);
    if (ctx->model.type1 && ctx->model.competingRisks) {
        xpmlog(msg::kIgnoredWithEventCode, {MsgArg("TYPE1"), MsgArg("MODEL")});
        ctx->model.type1 = false;
    }
    read_type3(ctx, node);
    // Needs the hierarchy code read above; a default of Single leaves SEQUENTIAL in force.
    if (ctx->model.sequential && (ctx->model.hierarchy == Hierarchy::Multiple || ctx->model.hierarchy == Hierarchy::MultipleClass)) {
        xpmlog(msg::kSequentialWithMultiple, {MsgArg(hierarchy_name(ctx->model.hierarchy))});
        ctx->model.sequential = false;
    }
}

// RISKLIMITS=, PLCONV= for the profile-likelihood limits, and the range of
// ALPHA=.
void read_risk_limits(ProcContext* ctx, const StatementNode* node) {
    if (slot_count(node, ms::kRisklimits) > 0) {
        // Only the first list element counts: -1 is Wald, -2 is profile likelihood and another
        // value means both. The bare option without a value gives Wald.
        const double v = slot_numbers(node, ms::kRisklimits)[0];
        ctx->model.riskLimits |= v == -1 ? RiskLimits::Wald : (v == -2 ? RiskLimits::Profile : RiskLimits::Wald | RiskLimits::Profile);
    } else if (statement_flag(node, mf::kRisklimits)) {
        ctx->model.riskLimits |= RiskLimits::Wald;
    }
    if (ctx->model.competingRisks && has_any(ctx->model.riskLimits, RiskLimits::Profile)) {
        xpmlog(msg::kIgnoredWithEventCode, {MsgArg("RISKLIMIT=PL"), MsgArg("MODEL")});
    }
    // Three cases: an absent option gets 1e-4, a given one must be positive when profile limits
    // are requested, and without profile limits it is noted and plconv is not assigned.
    if (!slot_present(node, ms::kPlconv)) {
        ctx->model.plconv = 1e-4;
    } else if (has_any(ctx->model.riskLimits, RiskLimits::Profile)) {
        const double v = slot_number(node, ms::kPlconv, 0);
        if (v <= 0) {
            refuse_step(ctx, kExitFatalUser, msg::kPlconvNotPositive, {MsgArg(v)});
        }
        ctx->model.plconv = v;
    } else {
        xpmlog(msg::kPlconvWithoutProfile);
    }
    if (!slot_present(node, ms::kAlpha)) return;
    // An explicit ALPHA= has no use without limits, so it raises a warning and the value skips the
    // clamping below.
    if (is_empty(ctx->model.riskLimits)) {
        xpmlog(msg::kAlphaWithoutRiskLimits);
        raise_return_code(ctx, kExitWarning);
        return;
    }
    clamp_alpha(ctx, &ctx->model.modelAlpha);
}

// SELECTION=, which BAYES, RANDOM and EVENTCODE= analyses drop and FIRTH
// does not allow, with the options of the method; TYPE1 goes without it.
void read_selection_method(ProcContext* ctx, const StatementNode* node, std::int32_t effectCount) {
    ctx->model.selection = code_of<Selection>(slot_number(node, ms::kSelection, code_value(Selection::None)));
    if (ctx->model.selection != Selection::None) {
        // Assumes that a reason to drop the method will be found; only the final else withdraws
        // that. The chain logs a single reason even if several apply.
        bool dropped = true;
        if (ctx->requests.bayes != nullptr) xpmlog(msg::kIgnoredWithBayes, {MsgArg("SELECTION=")});
        else if (ctx->requests.frailty != nullptr) xpmlog(msg::kIgnoredWithRandom, {MsgArg("SELECTION="), MsgArg("MODEL")});
        else if (ctx->model.competingRisks) xpmlog(msg::kIgnoredWithEventCode, {MsgArg("SELECTION="), MsgArg("MODEL")});
        else dropped = false;
        if (dropped) ctx->model.selection = Selection::None;
        // Tested after the drop, so FIRTH with a selection that BAYES, RANDOM or EVENTCODE= has
        // already removed is not refused.
        if (ctx->model.selection != Selection::None && ctx->model.firth) {
            refuse_step(ctx, kExitSetup, msg::kFirthWithSelection);
        }
    }
    // Called even without a selection, since this is where stray options such as INCLUDE= are
    // reported.
    read_selection(ctx, node, effectCount);
    if (ctx->model.type1 && ctx->model.selection != Selection::None) {
        xpmlog(msg::kType1WithSelection);
        ctx->model.type1 = false;
    }
}

// An option that does not apply, reset with a note naming it: a switch, or
// HIERARCHY=.
struct Reset {
    // Tells whether the option counts as given. It is evaluated while the list is being built,
    // before any entry is reset.
    bool given;
    const char* text;
    // One of the three pointers names the target. They are tried in the order field, hierarchy,
    // limits, and the last is dereferenced untested, so an entry with the first two null must
    // supply limits.
    bool* field;
    Hierarchy* hierarchy = nullptr;
    RiskLimits* limits = nullptr;
};

// The statement name is an optional second message argument: null selects the one-argument form,
// which the BAYES message uses.
void apply_resets(std::initializer_list<Reset> resets, Message message, const char* statement) {
    for (const Reset& r : resets) {
        if (!r.given) continue;
        if (statement != nullptr) xpmlog(message, {MsgArg(r.text), MsgArg(statement)});
        else xpmlog(message, {MsgArg(r.text)});
        if (r.field != nullptr) *r.field = false;
        else if (r.hierarchy != nullptr) *r.hierarchy = Hierarchy::None;
        else *r.limits = RiskLimits::Empty;
    }
}

// The options that a BAYES analysis does not use.
void reset_for_bayes(ProcContext* ctx, const StatementNode* node) {
    apply_resets({Reset{ctx->model.details, "DETAILS", &ctx->model.details},
                  Reset{ctx->model.sequential, "SEQUENTIAL", &ctx->model.sequential},
                  Reset{ctx->model.stopRes, "STOPRES", &ctx->model.stopRes},
                  Reset{slot_present(node, ms::kHierarchy), "HIERARCHY=", nullptr, &ctx->model.hierarchy},
                  Reset{ctx->model.printCovb, "COVB", &ctx->model.printCovb},
                  Reset{ctx->model.printCorrb, "CORRB", &ctx->model.printCorrb},
                  Reset{!is_empty(ctx->model.riskLimits), "RISKLIMITS", nullptr, nullptr, &ctx->model.riskLimits},
                  Reset{ctx->model.type1, "TYPE1=", &ctx->model.type1}},
                 msg::kIgnoredWithBayes, nullptr);
    // Handled outside the list because plconv is a number, which Reset has no pointer for. Only a
    // given value becomes 0.
    if (slot_present(node, ms::kPlconv)) {
        xpmlog(msg::kIgnoredWithBayes, {MsgArg("PLCONV=")});
        ctx->model.plconv = 0;
    }
}

// The options that a RANDOM analysis does not use; the frailty fit has its
// own iteration control.
void reset_for_random(ProcContext* ctx, const StatementNode* node) {
    apply_resets({Reset{ctx->model.firth, "FIRTH", &ctx->model.firth},
                  Reset{ctx->model.sequential, "SEQUENTIAL", &ctx->model.sequential},
                  Reset{ctx->model.stopRes, "STOPRES", &ctx->model.stopRes},
                  Reset{slot_present(node, ms::kHierarchy), "HIERARCHY=", nullptr, &ctx->model.hierarchy}},
                 msg::kIgnoredWithRandom, "MODEL");
    if (has_any(ctx->model.riskLimits, RiskLimits::Profile)) {
        xpmlog(msg::kProfileLimitsWithRandom);
        // Masking removes the profile bit and keeps Wald if it was there: both limits become Wald
        // alone, and profile alone becomes empty.
        ctx->model.riskLimits &= RiskLimits::Wald;
    }
    if (slot_present(node, ms::kPlconv)) {
        xpmlog(msg::kIgnoredWithRandom, {MsgArg("PLCONV="), MsgArg("MODEL")});
        ctx->model.plconv = 0;
    }
    if (ctx->model.type1) {
        xpmlog(msg::kIgnoredWithRandom, {MsgArg("TYPE1="), MsgArg("MODEL")});
        ctx->model.type1 = false;
    }
    struct Given {
        int slot;
        const char* text;
    };
    // These are only noted. read_iteration_control runs afterwards and still stores their values
    // in the model.
    for (const Given& g : {Given{ms::kRidging, "RIDGING="}, Given{ms::kRidgeinit, "RIDGEINIT="},
                           Given{ms::kAbsfconv, "ABSFCONV="}, Given{ms::kGconv, "GCONV="},
                           Given{ms::kFconv, "FCONV="}, Given{ms::kXconv, "XCONV="}}) {
        if (slot_present(node, g.slot)) xpmlog(msg::kConvergenceWithRandom, {MsgArg(g.text)});
    }
}

// Step control, convergence criteria and iterations.
void read_iteration_control(ProcContext* ctx, const StatementNode* node) {
    // The number is cast straight to the enumeration, with code 1 standing in when the option is
    // absent.
    ctx->model.ridging = static_cast<Ridging>(slot_int(node, ms::kRidging, 1));
    ctx->model.ridgeInit = slot_number(node, ms::kRidgeinit, 0);
    ctx->model.maxHalvings = slot_int(node, ms::kHalfmax, kDefaultMaxHalvings);

    // These two tolerances hold a value even if their criterion is not requested;
    // convergenceCriteria records which ones were.
    ctx->model.absFconv = 1e-6;
    ctx->model.xconv = 0.001;
    if (slot_present(node, ms::kAbsfconv)) {
        ctx->model.convergenceCriteria |= ConvergenceCriteria::AbsF;
        ctx->model.absFconv = slot_number(node, ms::kAbsfconv, 1e-6);
    }
    if (slot_present(node, ms::kGconv)) {
        ctx->model.convergenceCriteria |= ConvergenceCriteria::G;
        ctx->model.gconv = slot_number(node, ms::kGconv, kDefaultGconv);
    }
    if (slot_present(node, ms::kFconv)) {
        ctx->model.convergenceCriteria |= ConvergenceCriteria::F;
        ctx->model.fconv = slot_number(node, ms::kFconv, 0);
    }
    if (slot_present(node, ms::kXconv)) {
        ctx->model.convergenceCriteria |= ConvergenceCriteria::X;
        ctx->model.xconv = slot_number(node, ms::kXconv, 0.001);
    }
    // The gradient criterion is a fallback, not an addition: FCONV= alone leaves only the F bit,
    // and gconv is then not assigned here.
    if (is_empty(ctx->model.convergenceCriteria)) {
        ctx->model.convergenceCriteria = ConvergenceCriteria::G;
        ctx->model.gconv = kDefaultGconv;
    }
    ctx->model.maxIter = slot_int(node, ms::kMaxiter, 25);
    // Keeps -1 when MAXITER= is absent, so an explicit MAXITER=25 can be told apart from the
    // default of 25 above.
    ctx->model.maxIterGiven = slot_int(node, ms::kMaxiter, -1);
}

// TIES=: EVENTCODE= without the cause-specific model keeps BRESLOW, FIRTH
// needs it; DISCRETE may use the log-scale recursion; FREQ NOTRUNCATE
// applies only to BRESLOW.
void read_ties(ProcContext* ctx, const StatementNode* node) {
    ctx->model.ties = code_of<Ties>(slot_number(node, ms::kTies, code_value(Ties::Breslow)));
    // Comes before the FIRTH test and the NOTRUNCATE handling, so both see the method that will
    // really be used.
    if (ctx->model.competingRisks && ties_beyond_breslow(ctx->model.ties) && !ctx->model.causeSpecific) {
        xpmlog(msg::kIgnoredWithEventCode, {MsgArg("TIES="), MsgArg("MODEL")});
        ctx->model.ties = Ties::Breslow;
    }
    if (ctx->model.firth && ties_beyond_breslow(ctx->model.ties)) {
        refuse_step(ctx, kExitFatalUser, msg::kFirthNeedsBreslow, {MsgArg(ties_name(ctx->model.ties))});
    }
    if (!ctx->model.firth && ctx->model.ties == Ties::Discrete) {
        // Starts at 1, so only a successful read that returns 0 turns the log scale off. In other
        // cases the statement's own flag decides, unless noLogScale was already set.
        std::int32_t logScale = 1;
        const std::int32_t result = zregis_getbool("\\PRODUCTS\\STAT\\TTAVRO", 21, "LOGSCALE", 8, 1, 0, &logScale);
        if (result == 0 && logScale == 0) ctx->model.noLogScale = true;
        else if (!ctx->model.noLogScale) ctx->model.noLogScale = statement_flag(node, mf::kNologscale);
    }
    if (!ctx->requests.freqNoTruncate) return;
    if (ctx->model.ties == Ties::Breslow) {
        xpmlog(msg::kNoTruncateBreslow);
    } else {
        const char* name = ties_name(ctx->model.ties);
        xpmlog(msg::kNoTruncateOff, {MsgArg(static_cast<int>(std::strlen(name))), MsgArg(name)});
        raise_return_code(ctx, kExitWarning);
        // The request itself is withdrawn, with a warning code, so code that tests freqNoTruncate
        // after this point sees it as off.
        ctx->requests.freqNoTruncate = false;
    }
}

// The containment rule of the hierarchy: HIERARCHY=SINGLECLASS and
// MULTIPLECLASS judge on the CLASS variables, SINGLE and MULTIPLE on all
// variables; NONE still judges on the CLASS variables when GLM coding meets
// an effect that crosses two or more CLASS variables.
HierarchyRule hierarchy_rule(const ProcContext* ctx, const ModelSpec* spec) {
    switch (ctx->model.hierarchy) {
    case Hierarchy::SingleClass:
    case Hierarchy::MultipleClass: return HierarchyRule::ClassVariables;
    case Hierarchy::Single:
    case Hierarchy::Multiple: return HierarchyRule::AllVariables;
    case Hierarchy::None: break;
    }
    // Only the None setting gets this far. Without less-than-full-rank coding no effect needs
    // inspecting.
    if (!ctx->design.lessThanFullRank) return HierarchyRule::None;
    for (std::int32_t i = 0; i < spec->effectCount; ++i) {
        if (spec->effects[i].crossedCount >= 2) return HierarchyRule::ClassVariables;
    }
    return HierarchyRule::None;
}

// The 2E hierarchy lists (procPool) from the four arrays that zlevhier
// fills; every effect takes part, the flag that says the model has no
// intercept being set for the call. The counts are work space of auxPool.
void build_hierarchy_lists(ProcContext* ctx, std::int32_t e) {
    ModelSpec* spec = ctx->levelBlock.modelSpec;
    // At least one element is requested even for a model without effects, so a null result below
    // can be read as an allocation failure.
    const std::int64_t n = std::max(e, 1);
    HierarchyRequest rq{};
    rq.levelBlock = &ctx->levelBlock;
    rq.pool = ctx->host.procPool;
    rq.usePool = 1;
    rq.rule = hierarchy_rule(ctx, spec);
    rq.selection = ctx->model.selection == Selection::Forward ? kHierarchyForward : 0;
    // Counts are copied by value into the final lists and can be freed at the end. The inner
    // effect lists are kept by pointer, which is why their arrays come from procPool.
    rq.containerCounts = pool_new<std::int32_t>(ctx->host.auxPool, n, kZeroFilledBlock);
    rq.containedCounts = pool_new<std::int32_t>(ctx->host.auxPool, n, kZeroFilledBlock);
    rq.containerLists = pool_new<std::int32_t*>(ctx->host.procPool, n, kZeroFilledBlock);
    rq.containedLists = pool_new<std::int32_t*>(ctx->host.procPool, n, kZeroFilledBlock);
    auto* lists = pool_new<HierarchyList>(ctx->host.procPool, 2 * n, kZeroFilledBlock);
    if (rq.containerCounts == nullptr || rq.containedCounts == nullptr || rq.containerLists == nullptr ||
        rq.containedLists == nullptr || lists == nullptr) {
        refuse_step(ctx, kExitMemory);
    }
    // The original flags are saved because the no-intercept bit is forced on for the call.
    // Afterwards it is cleared only if it was off before, and from the current flags, so other
    // bits keep whatever state the call left.
    const std::uint8_t flags = spec->flags;
    spec->flags = static_cast<std::uint8_t>(flags | kSpecNoIntercept);
    zlevhier(&rq);
    if ((flags & kSpecNoIntercept) == 0) spec->flags = static_cast<std::uint8_t>(spec->flags & ~kSpecNoIntercept);
    for (std::int32_t i = 0; i < e; ++i) {
        // The first half holds the effects that effect i contains, the second half those that
        // contain it. With e = 3, effect 1 uses entries 1 and 4.
        lists[i] = HierarchyList{rq.containedCounts[i], rq.containedLists[i]};
        lists[e + i] = HierarchyList{rq.containerCounts[i], rq.containerLists[i]};
    }
    ctx->model.hierarchyLists = lists;
    vmfree_handler(ctx->host.auxPool, rq.containerCounts, -1, 4);
    vmfree_handler(ctx->host.auxPool, rq.containedCounts, -1, 4);
}

// The first count effects may not need an effect that is only a candidate.
void check_fixed_effects(ProcContext* ctx, std::int32_t count, Message message) {
    for (std::int32_t i = 0; i < count; ++i) {
        // Reads the first half of the lists, so build_hierarchy_lists must have run and the
        // statuses must be assigned. count may not exceed the number of effects, or the index
        // would slide into the second half.
        const HierarchyList& needs = ctx->model.hierarchyLists[i];
        for (std::int32_t k = 0; k < needs.count; ++k) {
            // Status '2' marks a candidate. Needing an effect that is itself included or started
            // is allowed.
            if (ctx->model.effectStatus[needs.effects[k]] != '2') continue;
            refuse_step(ctx, kExitSetup, message, {MsgArg(count)});
        }
    }
}

}  // namespace

// Call after read_model_options, with effectStatus already providing room for effectCount entries.
// Methods that do not select by steps leave at once, without lists or statuses.
void set_up_selection(ProcContext* ctx, std::int32_t effectCount) {
    if (!selects_by_steps(ctx->model.selection)) return;
    build_hierarchy_lists(ctx, effectCount);
    // INCLUDE= and START= both count from the first effect and therefore overlap, so the larger
    // one sets the limit rather than their sum.
    ctx->model.fixedEffectCount = std::min(effectCount, std::max(ctx->model.includeCount, ctx->model.startCount));
    for (std::int32_t i = 0; i < effectCount; ++i) {
        // With 5 effects, INCLUDE=1 and START=3 the statuses are 0, 1, 1, 2, 2: always kept, in
        // the starting model, candidate.
        ctx->model.effectStatus[i] = i < ctx->model.includeCount ? '0' : (i < ctx->model.fixedEffectCount ? '1' : '2');
    }
    // Without fixed effects there is nothing to check, and HIERARCHY=NONE waives the check even
    // though hierarchy_rule may still have chosen a rule for the lists.
    if ((ctx->model.includeCount == 0 && ctx->model.startCount == 0) || ctx->model.hierarchy == Hierarchy::None) return;
    check_fixed_effects(ctx, ctx->model.includeCount, msg::kIncludeNeedsCandidates);
    check_fixed_effects(ctx, std::min(ctx->model.startCount, effectCount), msg::kStartNeedsCandidates);
}

// Options that the grammar takes but that change nothing: said in the log
// rather than passed over.
void note_options_without_effect(const StatementNode* node) {
    if (statement_flag(node, mf::kCovmisspecified))
        xpmlog(msg::kModelOptionNoEffect,
               {MsgArg("COVMISSPECIFIED"), MsgArg(" The COVS option of the PROC statement gives the robust sandwich covariance.")});
    if (slot_present(node, ms::kRiskset)) xpmlog(msg::kModelOptionNoEffect, {MsgArg("RISKSET="), MsgArg("")});
}

// The order is binding: FIRTH and NOFIT first, then the readers that depend on them. Competing
// risks, BAYES, RANDOM and the covariance options must already be recorded in ctx.
void read_model_options(ProcContext* ctx, const StatementNode* node, std::int32_t effectCount,
                        std::int32_t parameterCount) {
    require_model_option_ranges(ctx, node);
    note_options_without_effect(node);
    read_firth(ctx, node, parameterCount);
    ctx->model.noDesignPrint = statement_flag(node, mf::kNodummyprint);
    read_nofit(ctx, node);
    if (ctx->model.noFit) {
        xpmlog(msg::kNoFit);
    } else {
        read_printing_and_tests(ctx, node);
        read_risk_limits(ctx, node);
        read_selection_method(ctx, node, effectCount);
        // Runs after the readers so that their results can be reset. If both requests exist, only
        // the BAYES resets are applied.
        if (ctx->requests.bayes != nullptr) reset_for_bayes(ctx, node);
        else if (ctx->requests.frailty != nullptr) reset_for_random(ctx, node);
        read_iteration_control(ctx, node);
    }
    // Outside the branch, so ties handling and the singularity tolerance are set under NOFIT too.
    read_ties(ctx, node);
    ctx->model.singular = slot_number(node, ms::kSingular, 1e-12);
}

}  // namespace tavro
