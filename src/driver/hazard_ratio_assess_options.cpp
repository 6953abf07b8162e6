// The HAZARDRATIO and ASSESS statement readers.
#include "common/model_spec.h"
#include "common/requests.h"
#include "host/status.h"
#include "driver/messages.h"
#include "driver/node_access.h"
#include "driver/reader_support.h"
#include "driver/statement_readers.h"
#include "host/services.h"
#include "util/host_helpers.h"

namespace tavro {


void read_hazard_ratio_statement(ProcContext* ctx, const StatementNode* node) {
    auto* r = pool_new<HazardRatioRequest>(ctx->procPool);
    append_request(&ctx->hazardRatios, r);

    r->label = slot_text(node, 1);
    r->node = node;
    r->atVariableCount = static_cast<std::int32_t>(slot_count(node, 3));
    r->atSpecKinds = slot_ints(ctx, node, 4);
    r->atNumberCount = static_cast<std::int32_t>(slot_count(node, 5));
    r->atNumbers = const_cast<double*>(slot_numbers(node, 5));
    r->atNumberEndCount = static_cast<std::int32_t>(slot_count(node, 6));
    r->atNumberEnds = slot_ints(ctx, node, 6);
    r->atLevelCount = static_cast<std::int32_t>(slot_count(node, 7));
    const OptionSlot* levels = statement_slot(node, 7);
    r->atLevels = levels != nullptr && levels->listKind == kListTexts ? static_cast<char**>(levels->list) : nullptr;
    r->atLevelEndCount = static_cast<std::int32_t>(slot_count(node, 8));
    r->atLevelEnds = slot_ints(ctx, node, 8);
    r->unitCount = static_cast<std::int32_t>(slot_count(node, 16));
    r->units = const_cast<double*>(slot_numbers(node, 16));
    for (std::int32_t i = 0; i < r->unitCount; ++i) {
        if (r->units[i] <= 0) {
            xpmlog(kProcMessageSet, msg::kUnitsNotPositive);
            stop_after_purging(ctx, kExitRefused);
        }
    }

    r->diff = 1;
    const double diff = slot_number(node, 10, 0.0);
    if (diff == -1) r->diff = 0;
    if (diff == -3) {
        r->diff = 2;
        r->reciprocal = slot_present(node, 17) && slot_number(node, 17, 1.0) == 0 ? 0 : 1;
    }

    // Limits: profile-likelihood limits need a plain Cox fit.
    const double cl = slot_number(node, 9, 0.0);
    auto profile_allowed = [&](const char* text) {
        if (ctx->frailty != nullptr) {
            xpmlog(kProcMessageSet, msg::kIgnoredWithRandom, {MsgArg(text), MsgArg("HAZARDRATIO")});
            return false;
        }
        if (ctx->competingRisks != 0) {
            xpmlog(kProcMessageSet, msg::kIgnoredWithEventCode, {MsgArg(text), MsgArg("HAZARDRATIO")});
            return false;
        }
        return true;
    };
    if (cl == 0 || cl == -1) {
        r->limitTypes = 1;
    } else if (cl == -2) {
        if (profile_allowed("CL=PL")) r->limitTypes = 2;
    } else {
        r->limitTypes = 1;
        if (profile_allowed("CL=BOTH")) r->limitTypes |= 2;
    }

    r->alpha = slot_number(node, 11, ctx->alpha);
    if (ctx->frailty == nullptr) {
        require_positive(ctx, node, 12, "PLCONV");
        require_positive(ctx, node, 13, "PLMAXITER");
        require_positive(ctx, node, 14, "PLSINGULAR");
        r->plConv = slot_number(node, 12, 1e-4);
        r->plMaxIter = static_cast<std::int32_t>(slot_number(node, 13, 25));
        r->plSingular = slot_number(node, 14, 1e-12);
    } else {
        struct Option {
            int slot;
            const char* text;
        };
        for (const Option& o : {Option{12, "PLCONV="}, Option{13, "PLMAXITER="}, Option{14, "PLSINGULAR="}}) {
            if (slot_present(node, o.slot)) xpmlog(kProcMessageSet, msg::kIgnoredWithRandom, {MsgArg(o.text), MsgArg("HAZARDRATIO")});
        }
    }
    r->showCoefficients = statement_flag(node, 1) ? 1 : 0;
}

void read_assess_statement(ProcContext* ctx, const StatementNode* node) {
    if (ctx->noPrint != 0) {
        xpmlog(kProcMessageSet, msg::kAssessWithNoprint);
        return;
    }
    auto* a = pool_new<AssessRecord>(ctx->procPool);
    ctx->assess = a;
    a->node = node;
    a->requests = (slot_count(node, 1) > 0 ? 1 : 0) | (statement_flag(node, 4) ? 2 : 0);
    if (a->requests == 0) {
        xpmlog(kProcMessageSet, msg::kAssessNothingRequested);
        stop_after_purging(ctx, kExitRefused);
    }
    const double seed = slot_number(node, 4, 0.0);
    if (seed > 9007199254740992.0) {
        xpmlog(kProcMessageSet, msg::kSeedTooLarge, {MsgArg(9007199254740992LL)});
        xexit(kExitFatalUser, 0);
    }
    a->seed = static_cast<std::int64_t>(seed);
    a->pathCount = static_cast<std::int32_t>(slot_number(node, 2, 20));
    a->resampleCount = statement_flag(node, 1) ? static_cast<std::int64_t>(slot_number(node, 3, 1000)) : 0;
    a->printPhantom = statement_flag(node, 5) ? 1 : 0;
    a->crPanel = statement_flag(node, 6) ? 1 : 0;
    a->pathWork = pool_new<double>(ctx->procPool, a->pathCount + 4);
}

void check_assess_plausibility(ProcContext* ctx) {
    AssessRecord* a = ctx->assess;
    if (a == nullptr) return;
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    int message = 0;
    if (spec == nullptr || spec->effectCount == 0) message = msg::kAssessNoEffects;
    else if (ctx->freqPresent != 0 && ctx->freqNoTruncate != 0) message = msg::kAssessWithFreqNoTruncate;
    else if (ctx->weightPresent != 0) message = msg::kAssessWithWeight;
    else if (ctx->timeDependent != 0) message = msg::kAssessTimeDependent;
    else if (ctx->responseForm == ResponseForm::CountingProcess) message = msg::kAssessCountingProcess;
    else if (ctx->responseForm == ResponseForm::EntryTime) message = msg::kAssessEntryTime;
    if (message == 0) return;
    xpmlog(kProcMessageSet, message);
    if (a->pathWork != nullptr) vmfree_handler(ctx->procPool, a->pathWork, -1, 4);
    vmfree_handler(ctx->procPool, a, -1, 4);
    ctx->assess = nullptr;
}

}  // namespace tavro
