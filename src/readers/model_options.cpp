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

constexpr std::int32_t kZeroFilledBlock = 0x3006;

// Note 26: an option that does not apply to the selection method.
void ignored_for_method(ProcContext* ctx, const char* option) {
    const char* method = selection_name(ctx->selection);
    xpmlog(msg::kOptionNotForMethod,
           {MsgArg(static_cast<int>(std::strlen(option))), MsgArg(option), MsgArg(static_cast<int>(std::strlen(method))),
            MsgArg(method)});
    if (ctx->selection == Selection::Forward) raise_return_code(ctx, kExitWarning);
}

std::int32_t slot_int(const StatementNode* node, int k, std::int32_t fallback) {
    return static_cast<std::int32_t>(slot_number(node, k, fallback));
}

void read_type3(ProcContext* ctx, const StatementNode* node) {
    const bool covs = (ctx->covarianceOptions & kCovSandwich) != 0;
    if (statement_flag(node, mf::kType3None)) {
        // TYPE3(NONE): nothing.
    } else if (statement_flag(node, mf::kType3All)) {
        if (ctx->frailty != nullptr) xpmlog(msg::kType3AllWithRandom);
        else if (ctx->competingRisks != 0) xpmlog(msg::kType3AllWithEventCode);
        else if (covs) xpmlog(msg::kType3LrScoreWithCovs);
        else ctx->type3Tests |= kType3Lr | kType3Score;
        ctx->type3Tests |= kType3Wald;
    } else {
        bool lrCovs = false, scoreCovs = false;
        struct Kind {
            int flag;
            const char* text;
            std::int32_t bit;
            bool* covsConflict;
        };
        for (const Kind& k : {Kind{mf::kType3Lr, "TYPE3(LR)", kType3Lr, &lrCovs},
                              Kind{mf::kType3Score, "TYPE3(SCORE)", kType3Score, &scoreCovs}}) {
            if (!statement_flag(node, k.flag)) continue;
            if (ctx->frailty != nullptr) xpmlog(msg::kIgnoredWithRandom, {MsgArg(k.text), MsgArg("MODEL")});
            else if (ctx->competingRisks != 0) xpmlog(msg::kIgnoredWithEventCode, {MsgArg(k.text), MsgArg("MODEL")});
            else if (covs) *k.covsConflict = true;
            else ctx->type3Tests |= k.bit;
        }
        if (lrCovs && scoreCovs) xpmlog(msg::kType3LrScoreWithCovs);
        else if (lrCovs) xpmlog(msg::kType3LrWithCovs);
        else if (scoreCovs) xpmlog(msg::kType3ScoreWithCovs);
        if (statement_flag(node, mf::kType3Wald)) ctx->type3Tests |= kType3Wald;
        if (ctx->type3Tests == 0) ctx->type3Tests = statement_flag(node, mf::kType3) ? kType3Wald : kType3DefaultWald;
    }
    if ((ctx->type3Tests & (kType3Lr | kType3Score)) != 0) {
        if (ctx->competingRisks != 0) {
            xpmlog(msg::kIgnoredWithEventCode, {MsgArg("TYPE3"), MsgArg("MODEL")});
            ctx->type3Tests = kType3Wald;
        } else {
            ensure_parameter_map(ctx);
        }
    }
}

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
    auto ignore_flags = [&]() {
        if (ctx->details != 0) ignored_for_method(ctx, "DETAILS");
        if (ctx->sequential != 0) ignored_for_method(ctx, "SEQUENTIAL");
        if (ctx->stopRes != 0) ignored_for_method(ctx, "STOPRES");
    };
    ctx->slEntry = slot_number(node, ms::kSlentry, 0.05);
    ctx->slStay = slot_number(node, ms::kSlstay, 0.05);
    ctx->includeCount = slot_int(node, ms::kInclude, 0);
    switch (ctx->selection) {
    case Selection::Forward:
        ctx->startCount = slot_int(node, ms::kStart, 0);
        ctx->stopCount = slot_int(node, ms::kStop, e);
        ignore_given({stay, maxStep, best});
        break;
    case Selection::Backward:
        ctx->startCount = slot_int(node, ms::kStart, e);
        ctx->stopCount = slot_int(node, ms::kStop, 0);
        ignore_given({entry, maxStep, best});
        break;
    case Selection::Stepwise:
        ctx->startCount = slot_int(node, ms::kStart, 0);
        ctx->maxStep = slot_int(node, ms::kMaxstep, 2 * e);
        ignore_given({stop, best});
        if (ctx->stopRes != 0) {
            ignored_for_method(ctx, "STOPRES");
            ctx->stopRes = 0;
        }
        break;
    case Selection::Score:
        ctx->bestCount = slot_int(node, ms::kBest, 0);
        ctx->startCount = slot_int(node, ms::kStart, 1);
        ctx->stopCount = slot_int(node, ms::kStop, e);
        ignore_given({entry, stay, maxStep});
        if (ctx->printCovb != 0) ignored_for_method(ctx, "COVB=");
        if (ctx->printCorrb != 0) ignored_for_method(ctx, "CORRB=");
        if (ctx->riskLimits != 0) ignored_for_method(ctx, "RISKLIMITS");
        ignore_flags();
        break;
    case Selection::None:
        ignore_given({include, start, stop, entry, stay, maxStep, best});
        ignore_flags();
        ctx->includeCount = 0;
        break;
    }
    if (ctx->includeCount > e) {
        xpmlog(msg::kIncludeAboveEffects, {MsgArg(e), MsgArg(e)});
        ctx->includeCount = e;
    }
    if (ctx->startCount > e) {
        xpmlog(msg::kStartAboveEffects, {MsgArg(e), MsgArg(e)});
        ctx->startCount = e;
    }
    require_selection_sizes(ctx);
    if (ctx->selection == Selection::Score) {
        if (ctx->tests != nullptr) {
            xpmlog(msg::kTestsDroppedWithScore);
            ctx->tests = nullptr;
        }
        struct Out {
            bool present;
            const char* name;
        };
        for (const Out& o : {Out{ctx->outest != nullptr, "OUTEST"}, Out{ctx->outputOut != nullptr, "OUTPUT"},
                             Out{ctx->baselineOut != nullptr, "BASELINE"}}) {
            if (!o.present) continue;
            xpmlog(msg::kOutputWithScore, {MsgArg(static_cast<int>(std::strlen(o.name))), MsgArg(o.name)});
            raise_return_code(ctx, kExitWarning);
        }
    }
}

// FIRTH: not with EVENTCODE=, without design columns or with COVS.
void read_firth(ProcContext* ctx, const StatementNode* node, std::int32_t parameterCount) {
    if (!statement_flag(node, mf::kFirth)) return;
    ctx->firth = 1;
    if (ctx->competingRisks != 0) {
        xpmlog(msg::kFirthWithEventCode, {MsgArg("FIRTH"), MsgArg("MODEL")});
        xexit(kExitFatalUser, 0);
    }
    if (parameterCount == 0) {
        xpmlog(msg::kFirthWithoutColumns);
        stop_after_purging(ctx, kExitFatalUser);
    }
    if ((ctx->covarianceOptions & kCovSandwich) != 0) {
        xpmlog(msg::kFirthWithCovs);
        stop_after_purging(ctx, kExitFatalUser);
    }
}

// NOFIT, which EVENTCODE=, BAYES and RANDOM analyses ignore.
void read_nofit(ProcContext* ctx, const StatementNode* node) {
    ctx->noFit = statement_flag(node, mf::kNofit) ? 1 : 0;
    if (ctx->noFit == 0) return;
    if (ctx->competingRisks != 0) {
        xpmlog(msg::kIgnoredWithEventCode, {MsgArg("NOFIT"), MsgArg("MODEL")});
        ctx->noFit = 0;
    } else if (ctx->bayes != nullptr) {
        xpmlog(msg::kIgnoredWithBayes, {MsgArg("NOFIT")});
        ctx->noFit = 0;
    } else if (ctx->frailty != nullptr) {
        xpmlog(msg::kIgnoredWithRandom, {MsgArg("NOFIT"), MsgArg("MODEL")});
        ctx->noFit = 0;
    }
}

// The printing switches, HIERARCHY=, TYPE1 and the Type 3 tests; SEQUENTIAL
// does not go with the multiple hierarchies.
void read_printing_and_tests(ProcContext* ctx, const StatementNode* node) {
    ctx->itPrint = statement_flag(node, mf::kItprint) ? 1 : 0;
    ctx->printCovb = statement_flag(node, mf::kCovb) ? 1 : 0;
    ctx->printCorrb = statement_flag(node, mf::kCorrb) ? 1 : 0;
    ctx->modelAlpha = slot_number(node, ms::kAlpha, ctx->alpha);
    ctx->details = statement_flag(node, mf::kDetails) ? 1 : 0;
    ctx->sequential = statement_flag(node, mf::kSequential) ? 1 : 0;
    ctx->stopRes = statement_flag(node, mf::kStopres) ? 1 : 0;
    ctx->hierarchy = code_of<Hierarchy>(slot_number(node, ms::kHierarchy, code_value(Hierarchy::Single)));
    ctx->type1 = statement_flag(node, mf::kType1) ? 1 : 0;
    if (ctx->type1 != 0 && ctx->competingRisks != 0) {
        xpmlog(msg::kIgnoredWithEventCode, {MsgArg("TYPE1"), MsgArg("MODEL")});
        ctx->type1 = 0;
    }
    read_type3(ctx, node);
    if (ctx->sequential != 0 && (ctx->hierarchy == Hierarchy::Multiple || ctx->hierarchy == Hierarchy::MultipleClass)) {
        xpmlog(msg::kSequentialWithMultiple, {MsgArg(hierarchy_name(ctx->hierarchy))});
        ctx->sequential = 0;
    }
}

// RISKLIMITS=, PLCONV= for the profile-likelihood limits, and the range of
// ALPHA=.
void read_risk_limits(ProcContext* ctx, const StatementNode* node) {
    if (slot_count(node, ms::kRisklimits) > 0) {
        const double v = slot_numbers(node, ms::kRisklimits)[0];
        ctx->riskLimits |= v == -1 ? kLimitsWald : (v == -2 ? kLimitsProfile : kLimitsWald | kLimitsProfile);
    } else if (statement_flag(node, mf::kRisklimits)) {
        ctx->riskLimits |= kLimitsWald;
    }
    if (ctx->competingRisks == 1 && (ctx->riskLimits & kLimitsProfile) != 0) {
        xpmlog(msg::kIgnoredWithEventCode, {MsgArg("RISKLIMIT=PL"), MsgArg("MODEL")});
    }
    if (!slot_present(node, ms::kPlconv)) {
        ctx->plconv = 1e-4;
    } else if ((ctx->riskLimits & kLimitsProfile) != 0) {
        const double v = slot_number(node, ms::kPlconv, 0);
        if (v <= 0) {
            xpmlog(msg::kPlconvNotPositive, {MsgArg(v)});
            stop_after_purging(ctx, kExitFatalUser);
        }
        ctx->plconv = v;
    } else {
        xpmlog(msg::kPlconvWithoutProfile);
    }
    if (!slot_present(node, ms::kAlpha)) return;
    if (ctx->riskLimits == 0) {
        xpmlog(msg::kAlphaWithoutRiskLimits);
        raise_return_code(ctx, kExitWarning);
        return;
    }
    clamp_alpha(ctx, &ctx->modelAlpha);
}

// SELECTION=, which BAYES, RANDOM and EVENTCODE= analyses drop and FIRTH
// does not allow, with the options of the method; TYPE1 goes without it.
void read_selection_method(ProcContext* ctx, const StatementNode* node, std::int32_t effectCount) {
    ctx->selection = code_of<Selection>(slot_number(node, ms::kSelection, code_value(Selection::None)));
    if (ctx->selection != Selection::None) {
        bool dropped = true;
        if (ctx->bayes != nullptr) xpmlog(msg::kIgnoredWithBayes, {MsgArg("SELECTION=")});
        else if (ctx->frailty != nullptr) xpmlog(msg::kIgnoredWithRandom, {MsgArg("SELECTION="), MsgArg("MODEL")});
        else if (ctx->competingRisks != 0) xpmlog(msg::kIgnoredWithEventCode, {MsgArg("SELECTION="), MsgArg("MODEL")});
        else dropped = false;
        if (dropped) ctx->selection = Selection::None;
        if (ctx->selection != Selection::None && ctx->firth != 0) {
            xpmlog(msg::kFirthWithSelection);
            stop_after_purging(ctx, kExitSetup);
        }
    }
    read_selection(ctx, node, effectCount);
    if (ctx->type1 != 0 && ctx->selection != Selection::None) {
        xpmlog(msg::kType1WithSelection);
        ctx->type1 = 0;
    }
}

// An option that does not apply, reset with a note naming it: a switch, or
// HIERARCHY=.
struct Reset {
    bool given;
    const char* text;
    std::int32_t* field;
    Hierarchy* hierarchy = nullptr;
};

void apply_resets(std::initializer_list<Reset> resets, Message message, const char* statement) {
    for (const Reset& r : resets) {
        if (!r.given) continue;
        if (statement != nullptr) xpmlog(message, {MsgArg(r.text), MsgArg(statement)});
        else xpmlog(message, {MsgArg(r.text)});
        if (r.field != nullptr) *r.field = 0;
        else *r.hierarchy = Hierarchy::None;
    }
}

// The options that a BAYES analysis does not use.
void reset_for_bayes(ProcContext* ctx, const StatementNode* node) {
    apply_resets({Reset{ctx->details != 0, "DETAILS", &ctx->details},
                  Reset{ctx->sequential != 0, "SEQUENTIAL", &ctx->sequential},
                  Reset{ctx->stopRes != 0, "STOPRES", &ctx->stopRes},
                  Reset{slot_present(node, ms::kHierarchy), "HIERARCHY=", nullptr, &ctx->hierarchy},
                  Reset{ctx->printCovb != 0, "COVB", &ctx->printCovb},
                  Reset{ctx->printCorrb != 0, "CORRB", &ctx->printCorrb},
                  Reset{ctx->riskLimits != 0, "RISKLIMITS", &ctx->riskLimits},
                  Reset{ctx->type1 != 0, "TYPE1=", &ctx->type1}},
                 msg::kIgnoredWithBayes, nullptr);
    if (slot_present(node, ms::kPlconv)) {
        xpmlog(msg::kIgnoredWithBayes, {MsgArg("PLCONV=")});
        ctx->plconv = 0;
    }
}

// The options that a RANDOM analysis does not use; the frailty fit has its
// own iteration control.
void reset_for_random(ProcContext* ctx, const StatementNode* node) {
    apply_resets({Reset{ctx->firth != 0, "FIRTH", &ctx->firth},
                  Reset{ctx->sequential != 0, "SEQUENTIAL", &ctx->sequential},
                  Reset{ctx->stopRes != 0, "STOPRES", &ctx->stopRes},
                  Reset{slot_present(node, ms::kHierarchy), "HIERARCHY=", nullptr, &ctx->hierarchy}},
                 msg::kIgnoredWithRandom, "MODEL");
    if ((ctx->riskLimits & kLimitsProfile) != 0) {
        xpmlog(msg::kProfileLimitsWithRandom);
        ctx->riskLimits &= kLimitsWald;
    }
    if (slot_present(node, ms::kPlconv)) {
        xpmlog(msg::kIgnoredWithRandom, {MsgArg("PLCONV="), MsgArg("MODEL")});
        ctx->plconv = 0;
    }
    if (ctx->type1 != 0) {
        xpmlog(msg::kIgnoredWithRandom, {MsgArg("TYPE1="), MsgArg("MODEL")});
        ctx->type1 = 0;
    }
    struct Given {
        int slot;
        const char* text;
    };
    for (const Given& g : {Given{ms::kRidging, "RIDGING="}, Given{ms::kRidgeinit, "RIDGEINIT="},
                           Given{ms::kAbsfconv, "ABSFCONV="}, Given{ms::kGconv, "GCONV="},
                           Given{ms::kFconv, "FCONV="}, Given{ms::kXconv, "XCONV="}}) {
        if (slot_present(node, g.slot)) xpmlog(msg::kConvergenceWithRandom, {MsgArg(g.text)});
    }
    if (ctx->itPrint != 0 && ctx->noPrint == 0) xpmlog(msg::kItprintWithRandom);
}

// Step control, convergence criteria and iterations.
void read_iteration_control(ProcContext* ctx, const StatementNode* node) {
    ctx->ridging = slot_int(node, ms::kRidging, 1);
    ctx->ridgeInit = slot_number(node, ms::kRidgeinit, 0);
    ctx->maxHalvings = slot_int(node, ms::kHalfmax, 50);

    ctx->absFconv = 1e-6;
    ctx->xconv = 0.001;
    if (slot_present(node, ms::kAbsfconv)) {
        ctx->convergenceCriteria |= kConvergeAbsF;
        ctx->absFconv = slot_number(node, ms::kAbsfconv, 1e-6);
    }
    if (slot_present(node, ms::kGconv)) {
        ctx->convergenceCriteria |= kConvergeG;
        ctx->gconv = slot_number(node, ms::kGconv, 1e-8);
    }
    if (slot_present(node, ms::kFconv)) {
        ctx->convergenceCriteria |= kConvergeF;
        ctx->fconv = slot_number(node, ms::kFconv, 0);
    }
    if (slot_present(node, ms::kXconv)) {
        ctx->convergenceCriteria |= kConvergeX;
        ctx->xconv = slot_number(node, ms::kXconv, 0.001);
    }
    if (ctx->convergenceCriteria == 0) {
        ctx->convergenceCriteria = kConvergeG;
        ctx->gconv = 1e-8;
    }
    ctx->maxIter = slot_int(node, ms::kMaxiter, 25);
    ctx->maxIterGiven = slot_int(node, ms::kMaxiter, -1);
}

// TIES=: EVENTCODE= without the cause-specific model keeps BRESLOW, FIRTH
// needs it; DISCRETE may use the log-scale recursion; FREQ NOTRUNCATE
// applies only to BRESLOW.
void read_ties(ProcContext* ctx, const StatementNode* node) {
    ctx->ties = code_of<Ties>(slot_number(node, ms::kTies, code_value(Ties::Breslow)));
    if (ctx->competingRisks != 0 && ties_beyond_breslow(ctx->ties) && ctx->causeSpecific == 0) {
        xpmlog(msg::kIgnoredWithEventCode, {MsgArg("TIES="), MsgArg("MODEL")});
        ctx->ties = Ties::Breslow;
    }
    if (ctx->firth != 0 && ties_beyond_breslow(ctx->ties)) {
        xpmlog(msg::kFirthNeedsBreslow, {MsgArg(code_value(ctx->ties))});
        raise_return_code(ctx, kExitFatalUser);
        stop_after_purging(ctx, kExitFatalUser);
    }
    if (ctx->firth == 0 && ctx->ties == Ties::Discrete) {
        std::int32_t logScale = 1;
        const std::int32_t result = zregis_getbool("\\PRODUCTS\\STAT\\TTAVRO", 21, "LOGSCALE", 8, 1, 0, &logScale);
        if (result == 0 && logScale == 0) ctx->noLogScale = 1;
        else if (ctx->noLogScale != 1) ctx->noLogScale = statement_flag(node, mf::kNologscale) ? 1 : 0;
    }
    if (ctx->freqNoTruncate == 0) return;
    if (ctx->ties == Ties::Breslow) {
        xpmlog(msg::kNoTruncateBreslow);
    } else {
        const char* name = ties_name(ctx->ties);
        xpmlog(msg::kNoTruncateOff, {MsgArg(static_cast<int>(std::strlen(name))), MsgArg(name)});
        raise_return_code(ctx, kExitWarning);
        ctx->freqNoTruncate = 0;
    }
}

// The containment rule of the hierarchy: HIERARCHY=SINGLECLASS and
// MULTIPLECLASS judge on the CLASS variables, SINGLE and MULTIPLE on all
// variables; NONE still judges on the CLASS variables when GLM coding meets
// an effect that crosses two or more CLASS variables.
HierarchyRule hierarchy_rule(const ProcContext* ctx, const ModelSpec* spec) {
    switch (ctx->hierarchy) {
    case Hierarchy::SingleClass:
    case Hierarchy::MultipleClass: return HierarchyRule::ClassVariables;
    case Hierarchy::Single:
    case Hierarchy::Multiple: return HierarchyRule::AllVariables;
    case Hierarchy::None: break;
    }
    if (ctx->lessThanFullRank == 0) return HierarchyRule::None;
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
    const std::int64_t n = std::max(e, 1);
    HierarchyRequest rq{};
    rq.levelBlock = &ctx->levelBlock;
    rq.pool = ctx->procPool;
    rq.usePool = 1;
    rq.rule = hierarchy_rule(ctx, spec);
    rq.selection = ctx->selection == Selection::Forward ? kHierarchyForward : 0;
    rq.containerCounts = pool_new<std::int32_t>(ctx->auxPool, n, kZeroFilledBlock);
    rq.containedCounts = pool_new<std::int32_t>(ctx->auxPool, n, kZeroFilledBlock);
    rq.containerLists = pool_new<std::int32_t*>(ctx->procPool, n, kZeroFilledBlock);
    rq.containedLists = pool_new<std::int32_t*>(ctx->procPool, n, kZeroFilledBlock);
    auto* lists = pool_new<HierarchyList>(ctx->procPool, 2 * n, kZeroFilledBlock);
    if (rq.containerCounts == nullptr || rq.containedCounts == nullptr || rq.containerLists == nullptr ||
        rq.containedLists == nullptr || lists == nullptr) {
        xexit(kExitMemory, 0);
    }
    const std::uint8_t flags = spec->flags;
    spec->flags = static_cast<std::uint8_t>(flags | kSpecNoIntercept);
    zlevhier(&rq);
    if ((flags & kSpecNoIntercept) == 0) spec->flags = static_cast<std::uint8_t>(spec->flags & ~kSpecNoIntercept);
    for (std::int32_t i = 0; i < e; ++i) {
        lists[i] = HierarchyList{rq.containedCounts[i], rq.containedLists[i]};
        lists[e + i] = HierarchyList{rq.containerCounts[i], rq.containerLists[i]};
    }
    ctx->hierarchyLists = lists;
    vmfree_handler(ctx->auxPool, rq.containerCounts, -1, 4);
    vmfree_handler(ctx->auxPool, rq.containedCounts, -1, 4);
}

// The first count effects may not need an effect that is only a candidate.
void check_fixed_effects(ProcContext* ctx, std::int32_t count, Message message) {
    for (std::int32_t i = 0; i < count; ++i) {
        const HierarchyList& needs = ctx->hierarchyLists[i];
        for (std::int32_t k = 0; k < needs.count; ++k) {
            if (ctx->effectStatus[needs.effects[k]] != '2') continue;
            xpmlog(message, {MsgArg(count)});
            stop_after_purging(ctx, kExitSetup);
        }
    }
}

}  // namespace

void set_up_selection(ProcContext* ctx, std::int32_t effectCount) {
    if (!selects_by_steps(ctx->selection)) return;
    build_hierarchy_lists(ctx, effectCount);
    ctx->fixedEffectCount = std::min(effectCount, std::max(ctx->includeCount, ctx->startCount));
    for (std::int32_t i = 0; i < effectCount; ++i) {
        ctx->effectStatus[i] = i < ctx->includeCount ? '0' : (i < ctx->fixedEffectCount ? '1' : '2');
    }
    if ((ctx->includeCount == 0 && ctx->startCount == 0) || ctx->hierarchy == Hierarchy::None) return;
    check_fixed_effects(ctx, ctx->includeCount, msg::kIncludeNeedsCandidates);
    check_fixed_effects(ctx, std::min(ctx->startCount, effectCount), msg::kStartNeedsCandidates);
}

void read_model_options(ProcContext* ctx, const StatementNode* node, std::int32_t effectCount,
                        std::int32_t parameterCount) {
    require_model_option_ranges(ctx, node);
    read_firth(ctx, node, parameterCount);
    ctx->noDesignPrint = statement_flag(node, mf::kNodummyprint) ? 1 : 0;
    read_nofit(ctx, node);
    if (ctx->noFit != 0) {
        xpmlog(msg::kNoFit);
    } else {
        read_printing_and_tests(ctx, node);
        read_risk_limits(ctx, node);
        read_selection_method(ctx, node, effectCount);
        if (ctx->bayes != nullptr) reset_for_bayes(ctx, node);
        else if (ctx->frailty != nullptr) reset_for_random(ctx, node);
        read_iteration_control(ctx, node);
    }
    read_ties(ctx, node);
    ctx->singular = slot_number(node, ms::kSingular, 1e-12);
}

}  // namespace tavro
