// The PROC statement reader: the input data set, the master model
// specification, the output data sets and the step-wide requests.
#include <cstring>

#include "common/model_spec.h"
#include "host/proc_instance.h"
#include "common/proc_context.h"
#include "host/status.h"
#include "driver/driver.h"
#include "driver/messages.h"
#include "driver/node_access.h"
#include "driver/reader_support.h"
#include "driver/statement_readers.h"
#include "host/services.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

// The exit code is read back from the context after the raise, so the step ends with whatever
// raise_return_code left there. Callers put no return after this call: the code below them takes
// for granted that the conflict they tested is gone.
[[noreturn]] void stop_with_return_code(ProcContext* ctx) {
    raise_return_code(ctx, kExitFatalUser);
    xexit(ctx->returnCode, 0);
}

// Null and the empty string both count as blank, so a query that leaves its pointer null is
// treated like one that answers with spaces.
bool all_blank(const char* text) {
    if (text == nullptr) return true;
    for (; *text != '\0'; ++text) {
        if (*text != ' ') return false;
    }
    return true;
}

// The request bits are gathered in w and stored only at the end. The checks read noPrint and
// covarianceOptions, which read_proc_statement sets in its steps 9 and 10, so this call has to
// stay after both.
void read_plots(ProcContext* ctx, const StatementNode* node) {
    if (ctx->frailty != nullptr) {
        xpmlog(kProcMessageSet, msg::kIgnoredWithRandom, {MsgArg("PLOTS="), MsgArg("PROC")});
        return;
    }
    // Tested before NOPRINT, so PLOTS=NONE together with NOPRINT is recorded without a message.
    if (statement_flag(node, 15)) {  // PLOTS=NONE
        ctx->plotRequests |= 1u;
        return;
    }
    if (ctx->noPrint != 0) {
        xpmlog(kProcMessageSet, msg::kPlotsWithNoprint);
        return;
    }
    // The output system draws graphs unless a caller turned them off.
    ctx->graphicsState = 1;

    // A minimum given alone is stored unchecked and leaves timeRangeMax as it was. A maximum given
    // alone is paired with a minimum of 0.
    const bool hasMin = slot_present(node, 33);
    const bool hasMax = slot_present(node, 34);
    if (hasMin || hasMax) {
        ctx->timeRangeMin = slot_number(node, 33, 0.0);
        if (hasMax) {
            ctx->timeRangeMax = slot_number(node, 34, 0.0);
            // Equal bounds are refused too: 5 to 5 ends the step, and so does a lone maximum of 0,
            // since 0 >= 0.
            if (ctx->timeRangeMin >= ctx->timeRangeMax) {
                xpmlog(kProcMessageSet, msg::kTimeRangeOrder);
                raise_return_code(ctx, kExitFatalUser);
                xexit(kExitFatalUser, 0);
            }
        }
    }

    std::uint32_t w = 0;
    if (statement_flag(node, 13)) {  // CL
        // Under BAYES, code 1 gives bit 0x2 and any other code gives 0x200. Without BAYES only
        // code 0, which is also the default for an empty slot, is accepted, and it sets the
        // baseline limit type as well.
        const double code = slot_number(node, 36, 0.0);
        if (ctx->bayes != nullptr) {
            w = code == 1.0 ? 2u : 0x200u;
        } else if (code == 0.0) {
            ctx->baselineClType = 1;
            w = 2;
        } else {
            xpmlog(kProcMessageSet, msg::kPlotsClNeedsBayes, {MsgArg(code == 1.0 ? "CL=EQTAIL" : "CL=HPD")});
            raise_return_code(ctx, kExitFatalUser);
            xexit(kExitFatalUser, 0);
        }
    }
    if (statement_flag(node, 16)) {  // SURVIVAL
        if (ctx->competingRisks != 0) {
            xpmlog(kProcMessageSet, msg::kPlotNeedsNoEventCode, {MsgArg("SURVIVAL")});
            stop_with_return_code(ctx);
        }
        w |= 0x40;
    }
    struct Request {
        int flag;
        const char* text;
        std::uint32_t bit;
    };
    // CUMHAZ and MCF share the same conflicts. Direct adjustment is tested first and only drops
    // the plot with a message, so the event-code conflict ends the step only when there is no
    // direct adjustment.
    for (const Request& r : {Request{17, "CUMHAZ", 0x80u}, Request{18, "MCF", 0x100u}}) {
        const char* text = r.text;
        const std::uint32_t bit = r.bit;
        if (!statement_flag(node, r.flag)) continue;
        if (ctx->directAdjust != nullptr) {
            xpmlog(kProcMessageSet, msg::kPlotWithDirectAdjust, {MsgArg(text)});
        } else if (ctx->competingRisks != 0) {
            xpmlog(kProcMessageSet, msg::kPlotNeedsNoEventCode, {MsgArg(text)});
            stop_with_return_code(ctx);
        } else {
            w |= bit;
        }
    }
    if ((w & 0x100u) != 0) {
        if ((w & 0x40u) != 0) {
            xpmlog(kProcMessageSet, msg::kMcfWithSurvival);
            stop_with_return_code(ctx);
        }
        // Both bits are needed, 0x02 for COVS and 0x04 for AGGREGATE. COVS alone leaves 0x02, and
        // 0x02 & 0x06 is not 0x06, so MCF ends the step; COVS(AGGREGATE) gives 0x06 and passes.
        if ((ctx->covarianceOptions & 0x06) != 0x06) {
            xpmlog(kProcMessageSet, msg::kMcfNeedsAggregate);
            stop_with_return_code(ctx);
        }
    }
    if (statement_flag(node, 19)) {  // CIF
        // This is the reverse of the SURVIVAL test, so no single step can get past both: one needs
        // competingRisks to be zero, the other needs it set.
        if (ctx->competingRisks == 0) {
            xpmlog(kProcMessageSet, msg::kCifNeedsEventCode);
            stop_with_return_code(ctx);
        }
        w |= 0x400;
    }
    // Exactly one layout bit comes out of this block. OVERLAY without a code reads as 0 and takes
    // the default case, 0x1000, which stays distinct from 0x800 for no OVERLAY at all.
    if (statement_flag(node, 20)) {  // OVERLAY
        switch (static_cast<int>(slot_number(node, 32, 0.0))) {
        case 1: w |= 0x4; break;
        case 2: w |= 0x10; break;
        case 3:
            if (ctx->directAdjust != nullptr) {
                xpmlog(kProcMessageSet, msg::kOverlayWithDirectAdjust);
                stop_with_return_code(ctx);
            }
            w |= 0x8;
            break;
        case 4: w |= 0x20; break;
        default: w |= 0x1000; break;
        }
    } else {
        w |= 0x800;
    }
    // Layout bits alone do not make a request: w is stored only when a bit of this mask is
    // present. SURVIVAL with CL and no OVERLAY gives 0x40 + 0x2 + 0x800 = 0x842 and is stored,
    // while CL with code 0 alone gives 0x802 and leaves plotRequests unchanged.
    if ((w & (0x40u | 0x80u | 0x100u | 0x200u | 0x400u)) != 0) ctx->plotRequests = w;
}

// On each of the three conflicts the request is dropped with a message and zphOptions is left
// untouched; the step goes on.
void read_zph(ProcContext* ctx, const StatementNode* node) {
    if (ctx->competingRisks != 0) {
        xpmlog(kProcMessageSet, msg::kIgnoredWithEventCode, {MsgArg("ZPH"), MsgArg("PROC TAVRO")});
        return;
    }
    if (ctx->bayes != nullptr) {
        xpmlog(kProcMessageSet, msg::kIgnoredWithBayes, {MsgArg("ZPH")});
        return;
    }
    if (ctx->frailty != nullptr) {
        xpmlog(kProcMessageSet, msg::kIgnoredWithRandom, {MsgArg("ZPH"), MsgArg("PROC TAVRO")});
        return;
    }
    auto* z = pool_new<ZphOptions>(ctx->procPool);
    z->noTest = statement_flag(node, 26) ? 1 : 0;
    z->noPlot = statement_flag(node, 27) ? 1 : 0;
    z->global = statement_flag(node, 25) ? 1 : 0;
    z->transform = static_cast<std::int32_t>(slot_number(node, 38, 2.0));
    // With the plot suppressed the fit is forced to 0 and slot 39 is not read; otherwise an empty
    // slot means 2.
    z->fit = z->noPlot != 0 ? 0 : static_cast<std::int32_t>(slot_number(node, 39, 2.0));
    z->outData = slot_data_set(node, 40);
    if (z->outData != nullptr) route_object(ctx, "ScaledSchoenfeldResiduals", "Scaled Schoenfeld Residuals", z->outData);
    ctx->zphOptions = z;
}

}  // namespace

// competingRisks, bayes, frailty and effectParseState are read here but not set, so whatever fills
// them has to run first. The numbered steps also depend on each other: later ones use the
// settings, covariance bits and alpha stored by earlier ones.
void read_proc_statement(ProcContext* ctx, const StatementNode* node) {
    // 1. BY.
    ctx->byVariableCount = static_cast<std::int32_t>(slot_count(node, 0));
    if (ctx->byVariableCount != 0) ctx->byVariables = slot_variables(node, 0);

    // 2. DATA=.
    DataSet* input = slot_data_set(node, 26);
    if (input == nullptr) {
        xpmlog(kProcMessageSet, msg::kNoInputData);
        stop_after_purging(ctx, kExitNotUsable);
    }
    std::int32_t readable = 0;
    // A failed query and an answer other than 1 are treated alike, so the steps below can count on
    // a readable input.
    if (xoinfo(input, 23, &readable) != 0 || readable != 1) {
        xpmlog(kProcMessageSet, msg::kInputNotReadable);
        stop_after_purging(ctx, kExitNotUsable);
    }
    ctx->inputData = input;

    // 3. The data-set holder.
    auto* holder = pool_new<DataSetHolder>(ctx->procPool);
    holder->dataSet = input;
    holder->pool = ctx->procPool;
    ctx->levelBlock.dataSet = holder;

    // 4. The master model specification; with BY variables a second record
    // keeps the copy every BY group starts from.
    auto* spec = pool_new<ModelSpec>(ctx->procPool, ctx->byVariableCount != 0 ? 2 : 1);
    spec->flags = kSpecCreated | kSpecFullRank;
    // Both pointers start on the first record. end_group in the driver sets modelSpec back to
    // masterModelSpec after each BY group, so the master pointer must keep naming this record.
    ctx->levelBlock.modelSpec = spec;
    ctx->levelBlock.masterModelSpec = spec;

    // 5. TRUNCATE.
    if (statement_flag(node, 14)) {
        const double length = slot_number(node, 25, 0.0);
        // The limit is tested on the double, before the conversion drops the fraction: 8.9 becomes
        // 8, while 32767.5 ends the step. A length of -1 marks TRUNCATE as not given, which keeps
        // it apart from 0.
        if (length > 32767) {
            xpmlog(kProcMessageSet, msg::kTruncateTooLong, {MsgArg(32767)});
            raise_return_code(ctx, kExitFatalUser);
            xexit(kExitFatalUser, 0);
        }
        spec->truncateLength = static_cast<std::int32_t>(length);
    } else {
        spec->truncateLength = -1;
    }

    // 6. PARAM=.
    apply_global_coding(spec, node);

    // 7. Name lookup for MODEL names that are not data-set variables.
    const EffectParseState* state = ctx->effectParseState;
    if (state != nullptr && state->names.count > 0) {
        auto* lookup = pool_new<NameLookup>(ctx->procPool);
        lookup->nameCount = state->names.count;
        // The array of names is shared with the parse state, not copied, so it must stay alive as
        // long as the specification uses this lookup.
        lookup->names = state->names.names;
        vir2g(reinterpret_cast<void*>(&TVRGetNAMESTR), &lookup->getNameRoutine, current_task()->loaderHandle,
              v_global_pidb_anchor);
        spec->nameLookup = lookup;
    }

    // 8. OUTEST= and the input's name.
    ctx->outest = slot_data_set(node, 30);
    // The result of the query is not tested, so the null start value matters: without a name the
    // length below becomes 0 and the message gets an empty string.
    const char* name = nullptr;
    xoinfo(input, 167, &name);
    ctx->inputDataName = name;
    ctx->inputDataNameLength = static_cast<std::int16_t>(name != nullptr ? std::strlen(name) : 0);
    const char* kind = nullptr;
    xoinfo(input, 166, &kind);
    // The reserved names are looked for only when the input's kind is blank. Both are checked, so
    // one data set can draw two warnings, and the step continues.
    if (all_blank(kind)) {
        for (const char* variable : {"_TYPE_", "_NAME_"}) {
            std::int32_t number = 0;
            if (xvfind(input, variable, 6, &number) == 0 && number > 0) {
                xpmlog(kProcMessageSet, msg::kReservedVariable,
                       {MsgArg(variable[1] == 'T' ? "_TYPE_  " : "_NAME_  "), MsgArg(ctx->inputDataNameLength),
                        MsgArg(name != nullptr ? name : "")});
                raise_return_code(ctx, kExitWarning);
            }
        }
    }

    // 9. Simple settings.
    ctx->alpha = slot_number(node, 35, 0.05);
    ctx->noPrint = statement_flag(node, 7) ? 1 : 0;
    ctx->simple = statement_flag(node, 10) ? 1 : 0;
    ctx->multipass = statement_flag(node, 6) && ctx->competingRisks == 0 ? 1 : 0;
    // Flag 9 wins over flag 2: the level is 0 with flag 9, 1 with flag 2 alone and 2 with neither.
    ctx->summaryLevel = statement_flag(node, 9) ? 0 : (statement_flag(node, 2) ? 1 : 2);
    ctx->fast = statement_flag(node, 31) ? 1 : 0;
    ctx->cifEstimator = static_cast<std::int32_t>(slot_number(node, 55, 0.0));
    ctx->atRisk = statement_flag(node, 22) ? 1 : 0;
    if (ctx->atRisk != 0 && ctx->competingRisks != 0) {
        xpmlog(kProcMessageSet, msg::kIgnoredWithEventCode, {MsgArg("ATRISK"), MsgArg("PROC TAVRO")});
        ctx->atRisk = 0;
    }
    ctx->notInCore = statement_flag(node, 29) ? 1 : 0;
    ctx->printPlotData = statement_flag(node, 30) ? 1 : 0;

    // 10. Covariance.
    const bool covs = statement_flag(node, 4);
    const bool covm = statement_flag(node, 3);
    const bool aggregate = statement_flag(node, 1);
    if (ctx->bayes != nullptr) {
        if (covs) xpmlog(kProcMessageSet, msg::kIgnoredWithBayes, {MsgArg(aggregate ? "COVS(AGGREGATE)" : "COVS")});
    } else if (ctx->frailty != nullptr) {
        if (covs) {
            xpmlog(kProcMessageSet, msg::kIgnoredWithRandom, {MsgArg(aggregate ? "COVS(AGGREGATE)" : "COVS"), MsgArg("PROC")});
        }
        ctx->covarianceOptions |= 0x01;
    } else if (covs) {
        if (ctx->competingRisks != 0) {
            ctx->covarianceOptions |= 0x01;
            if (covm) xpmlog(kProcMessageSet, msg::kIgnoredWithEventCode, {MsgArg("COVM"), MsgArg("PROC TAVRO")});
        } else {
            ctx->covarianceOptions |= 0x02;
            if (covm) ctx->covarianceOptions |= 0x01;
        }
        if (aggregate) ctx->covarianceOptions |= 0x04;
        else if (ctx->competingRisks != 0) xpmlog(kProcMessageSet, msg::kCovsWithoutAggregate);
        // The score data set is looked at only in this branch, so it has no effect without COVS or
        // under BAYES or RANDOM.
        if (DataSet* scores = slot_data_set(node, 37)) {
            auto* record = pool_new<void*>(ctx->procPool, 3);
            record[0] = scores;
            ctx->scoreOut = record;
        }
    } else {
        ctx->covarianceOptions |= 0x01;
        if (ctx->competingRisks != 0 && covm) {
            xpmlog(kProcMessageSet, msg::kIgnoredWithEventCode, {MsgArg("COVM"), MsgArg("PROC TAVRO")});
        }
    }
    ctx->covout = statement_flag(node, 5) ? 1 : 0;
    if (ctx->covout != 0 && ctx->outest == nullptr) xpmlog(kProcMessageSet, msg::kCovoutWithoutOutest);
    if (DataSet* inest = slot_data_set(node, 28)) {
        auto* record = pool_new<void*>(ctx->procPool, 2);
        record[0] = inest;
        ctx->inest = record;
    }

    // 11. Pre-fills.
    ctx->baselineAlpha = ctx->alpha;
    ctx->normalSample = 100;
    ctx->scoreFileDefaultPage = statement_flag(node, 11) ? 1 : 0;
    ctx->scoreFileClass = static_cast<std::int32_t>(slot_number(node, 31, 1.0));
    ctx->strataTreeCode = 240;

    // 12. PLOTS.
    if (statement_flag(node, 12)) read_plots(ctx, node);

    // 13. EV.
    if (statement_flag(node, 28)) {
        if (ctx->competingRisks != 0) {
            xpmlog(kProcMessageSet, msg::kIgnoredWithEventCode, {MsgArg("EV"), MsgArg("PROC TAVRO")});
        } else if (ctx->bayes != nullptr) {
            xpmlog(kProcMessageSet, msg::kIgnoredWithBayes, {MsgArg("EV")});
        } else if (ctx->frailty != nullptr) {
            xpmlog(kProcMessageSet, msg::kIgnoredWithRandom, {MsgArg("EV"), MsgArg("PROC TAVRO")});
        } else {
            // The non-null pointer is itself the mark that EV was requested; nothing is written
            // into the record here.
            ctx->explainedVariation = pool_new<void*>(ctx->procPool, 2);
        }
    }

    // 14. ZPH.
    if (statement_flag(node, 24)) read_zph(ctx, node);

    // 15. ID.
    ctx->idVariableCount = static_cast<std::int32_t>(slot_count(node, 27));
    if (ctx->idVariableCount > 0) {
        ctx->idVariables = pool_new<IdVariable>(ctx->procPool, ctx->idVariableCount);
        const std::int32_t* numbers = slot_variables(node, 27);
        char* const* names = slot_names(node, 27);
        // Names and numbers are parallel lists from the same slot, so index i must address the
        // same variable in both.
        for (std::int32_t i = 0; i < ctx->idVariableCount; ++i) {
            ctx->idVariables[i].name = names[i];
            ctx->idVariables[i].number = numbers[i];
        }
        xffile(input, 70, numbers, ctx->idVariableCount);
    }
}

}  // namespace tavro
