// The HAZARDRATIO and ASSESS statement readers.
#include "common/model_spec.h"
#include "common/requests.h"
#include "host/status.h"
#include "util/node_access.h"
#include "readers/reader_support.h"
#include "readers/seed_option.h"
#include "readers/statement_readers.h"
#include "generated/grammar_slots.h"
#include "host/services.h"
#include "util/host_helpers.h"

namespace tavro {

namespace hs = slot::hazardratio;
namespace hf = flag::hazardratio;
namespace as = slot::assess;
namespace af = flag::assess;

// Turns the parsed slots and flags of two statements into records allocated from procPool. Each
// hazard ratio statement appends its own record to ctx->requests.hazardRatios, while ASSESS keeps
// a single pointer in ctx->requests.assess. The readers consult the frailty request, the
// competing-risks switch and the PROC options, so those must be settled first. ASSESS takes two
// steps: its reader files the record, and the plausibility check later frees it again if the model
// or the input data rule it out.
void read_hazard_ratio_statement(ProcContext* ctx, const StatementNode* node) {
    auto* r = pool_new<HazardRatioRequest>(ctx->host.procPool);
    append_request(&ctx->requests.hazardRatios, r);

    r->label = slot_text(node, hs::kLabel);
    r->node = node;
    r->atVariableCount = static_cast<std::int32_t>(slot_count(node, hs::kAtVariables));
    r->atSpecKinds = slot_ints(ctx, node, hs::kAtKinds);
    r->atNumberCount = static_cast<std::int32_t>(slot_count(node, hs::kAtNumbers));
    r->atNumbers = const_cast<double*>(slot_numbers(node, hs::kAtNumbers));
    r->atNumberEndCount = static_cast<std::int32_t>(slot_count(node, hs::kAtNumberEnds));
    r->atNumberEnds = slot_ints(ctx, node, hs::kAtNumberEnds);
    r->atLevelCount = static_cast<std::int32_t>(slot_count(node, hs::kAtLevels));
    const OptionSlot* levels = statement_slot(node, hs::kAtLevels);
    // The list is taken as texts only when the slot really holds texts, since the cast would
    // otherwise reinterpret numbers as pointers.
    r->atLevels = levels != nullptr && levels->listKind == kListTexts ? static_cast<char**>(levels->list) : nullptr;
    r->atLevelEndCount = static_cast<std::int32_t>(slot_count(node, hs::kAtLevelEnds));
    r->atLevelEnds = slot_ints(ctx, node, hs::kAtLevelEnds);
    r->unitCount = static_cast<std::int32_t>(slot_count(node, hs::kUnits));
    r->units = const_cast<double*>(slot_numbers(node, hs::kUnits));
    for (std::int32_t i = 0; i < r->unitCount; ++i) {
        if (r->units[i] <= 0) {
            refuse_step(ctx, kExitRefused, msg::kUnitsNotPositive);
        }
    }

    // The default is 1, code -1 gives 0 and code -3 gives 2; other codes keep 1.
    r->diff = 1;
    const double diff = slot_number(node, hs::kDiff, 0.0);
    if (diff == -1) r->diff = 0;
    if (diff == -3) {
        r->diff = 2;
        // Only an explicit 0 in the reciprocal slot turns this off; an absent slot or another
        // number gives 1.
        r->reciprocal =
            slot_present(node, hs::kReciprocal) && slot_number(node, hs::kReciprocal, 1.0) == 0 ? 0 : 1;
    }

    // Limits: profile-likelihood limits need a plain Cox fit.
    const double cl = slot_number(node, hs::kCl, 0.0);
    // Logs at most one note: a frailty request is tested first and hides the competing-risks
    // reason.
    auto profile_allowed = [&](const char* text) {
        if (ctx->requests.frailty != nullptr) {
            xpmlog(msg::kIgnoredWithRandom, {MsgArg(text), MsgArg("HAZARDRATIO")});
            return false;
        }
        if (ctx->model.competingRisks) {
            xpmlog(msg::kIgnoredWithEventCode, {MsgArg(text), MsgArg("HAZARDRATIO")});
            return false;
        }
        return true;
    };
    if (cl == 0 || cl == -1) {
        r->limitTypes = RiskLimits::Wald;
    } else if (cl == -2) {
        if (profile_allowed("CL=PL")) r->limitTypes = RiskLimits::Profile;
    } else {
        // Wald is set before the profile test, so CL=BOTH still yields Wald limits when the
        // profile half is turned down.
        r->limitTypes = RiskLimits::Wald;
        if (profile_allowed("CL=BOTH")) r->limitTypes |= RiskLimits::Profile;
    }

    // The statement's own alpha wins over the PROC-level one; floor_alpha gets the address and so
    // works on the stored value.
    r->alpha = slot_number(node, hs::kAlpha, ctx->options.alpha);
    floor_alpha(&r->alpha, "HAZARDRATIO");
    // The profile-likelihood controls are checked and stored only without a frailty request;
    // otherwise the ones given are merely noted and the three fields are not written.
    if (ctx->requests.frailty == nullptr) {
        require_positive(ctx, node, hs::kPlconv, "PLCONV", "HAZARDRATIO");
        require_positive(ctx, node, hs::kPlmaxiter, "PLMAXITER", "HAZARDRATIO");
        require_positive(ctx, node, hs::kPlsingular, "PLSINGULAR", "HAZARDRATIO");
        r->plConv = slot_number(node, hs::kPlconv, 1e-4);
        r->plMaxIter = static_cast<std::int32_t>(slot_number(node, hs::kPlmaxiter, 25));
        r->plSingular = slot_number(node, hs::kPlsingular, 1e-12);
    } else {
        struct Option {
            int slot;
            const char* text;
        };
        for (const Option& o : {Option{hs::kPlconv, "PLCONV="}, Option{hs::kPlmaxiter, "PLMAXITER="},
                                Option{hs::kPlsingular, "PLSINGULAR="}}) {
            if (slot_present(node, o.slot)) xpmlog(msg::kIgnoredWithRandom, {MsgArg(o.text), MsgArg("HAZARDRATIO")});
        }
    }
    r->showCoefficients = statement_flag(node, hf::kE) ? 1 : 0;
}

// With noPrint the function returns before allocating, so ctx->requests.assess is not touched and
// the later check has nothing new to examine.
void read_assess_statement(ProcContext* ctx, const StatementNode* node) {
    if (ctx->options.noPrint) {
        xpmlog(msg::kAssessWithNoprint);
        return;
    }
    auto* a = pool_new<AssessRecord>(ctx->host.procPool);
    ctx->requests.assess = a;
    a->node = node;
    // A bit mask: 1 for a variable list, 2 for PH, so both together give 3 and 0 means that
    // nothing was requested.
    a->requests = (slot_count(node, as::kVar) > 0 ? 1 : 0) | (statement_flag(node, af::kPh) ? 2 : 0);
    if (a->requests == 0) {
        refuse_step(ctx, kExitRefused, msg::kAssessNothingRequested);
    }
    a->seed = statement_seed(ctx, node, as::kSeed);
    a->pathCount = static_cast<std::int32_t>(slot_number(node, as::kNpaths, 20));
    // The flag decides whether there is resampling and the slot only how much: flag without number
    // gives 1000, no flag gives 0.
    a->resampleCount =
        statement_flag(node, af::kResample) ? static_cast<std::int64_t>(slot_number(node, as::kResample, 1000)) : 0;
    a->printPhantom = statement_flag(node, af::kPrintphantom) ? 1 : 0;
    a->crPanel = statement_flag(node, af::kCrpanel) ? 1 : 0;
    // Sized from pathCount, so it must follow that assignment; the default of 20 paths gives 24
    // doubles.
    a->pathWork = pool_new<double>(ctx->host.procPool, a->pathCount + 4);
}

// Runs once the model specification and response form are known. The conditions form one chain, so
// only the first that applies is logged, and an empty message means that the record stays.
void check_assess_plausibility(ProcContext* ctx) {
    AssessRecord* a = ctx->requests.assess;
    if (a == nullptr) return;
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    Message message;
    if (spec == nullptr || spec->effectCount == 0) message = msg::kAssessNoEffects;
    else if (ctx->requests.freqPresent && ctx->requests.freqNoTruncate) message = msg::kAssessWithFreqNoTruncate;
    else if (ctx->requests.weightPresent) message = msg::kAssessWithWeight;
    else if (ctx->program.timeDependent) message = msg::kAssessTimeDependent;
    else if (ctx->model.responseForm == ResponseForm::CountingProcess) message = msg::kAssessCountingProcess;
    else if (ctx->model.responseForm == ResponseForm::EntryTime) message = msg::kAssessEntryTime;
    if (message.empty()) return;
    xpmlog(message);
    // The work array goes first because its address is held in the record; the request pointer is
    // then cleared so that later code does not see freed memory.
    if (a->pathWork != nullptr) vmfree_handler(ctx->host.procPool, a->pathWork, -1, 4);
    vmfree_handler(ctx->host.procPool, a, -1, 4);
    ctx->requests.assess = nullptr;
}

}  // namespace tavro
