// The observation row of a step: its layout, the buffer of one row, the read
// list that copies each observation's variables into it, the INEST= read
// list, the flags of the CLASS variables and constructed effects the model
// uses, and the OUTSCORES= data set whose variables come from the row.
#include "data/observation_row.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/model_spec.h"
#include "common/output_statistics.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "common/current_step.h"
#include "common/strata_key.h"
#include "host/services.h"
#include "host/status.h"
#include "util/host_helpers.h"
#include "util/strings.h"

namespace tavro {

namespace {

// Lays out one observation as a run of doubles and binds the input variables to their places in
// it. define_observation_row sets the order: the ID widths fix where the times start, the layout
// then sizes the buffer, and only then can the read list take addresses inside it. The row holds
// the sequence number, ID values, times, censoring value, optional FREQ, WEIGHT, OFFSET= and
// cluster values, and the covariates. define_score_output takes its sequence and ID variables from
// the same buffer, so it needs the row defined first.
std::int32_t round_up8(std::int32_t n) { return (n + 7) & ~7; }

// The variable number a CLASS or response record stands for; 0 when the
// variable is not one of the data set's.
std::int32_t number_of(const ClassVarRecord* r) {
    // A result of 0 makes bind skip the variable, so an absent record leaves its row slot unread
    // instead of ending the step.
    return r != nullptr && r->variable != nullptr && r->variable->number > 0 ? r->variable->number : 0;
}

// The model's own record: the master before any BY group.
const ModelSpec* model_spec(const ProcContext* ctx) {
    // The layout, the counts and the bindings all take their model from here, so that sizes and
    // offsets describe the same variables.
    return ctx->levelBlock.masterModelSpec != nullptr ? ctx->levelBlock.masterModelSpec : ctx->levelBlock.modelSpec;
}

// Constructed effect k of the model, or null while the EFFECT statements
// have not made it.
const ConstructedEffect* constructed_effect(const ModelSpec* spec, std::int32_t k) {
    // An index out of range gives null as well, and mark_used_class_variables passes over such
    // components.
    if (spec->constructedEffects == nullptr || k < 0 || k >= spec->constructedCount) return nullptr;
    return &spec->constructedEffects[k];
}

// A binding of the row read list; a failed binding is a set-up failure of
// the host, which ends the step.
void bind(ProcContext* ctx, VariableList* list, std::int32_t number, std::int32_t targetKind, std::intptr_t target,
          std::int32_t width, std::int32_t kind) {
    if (number < 1) return;
    if (xvgetd(list, number, targetKind, target, width, kind) != 0) stop_after_purging(ctx, kExitSetup);
}

// Step 1: each ID variable's descriptor and row width; W and K.
void lay_out_id_variables(ProcContext* ctx) {
    std::int32_t width = 0;
    for (std::int32_t i = 0; i < ctx->options.idVariableCount; ++i) {
        IdVariable& id = ctx->options.idVariables[i];
        id.descriptor = nullptr;
        // An ID variable without a number keeps a null descriptor. It still takes 8 bytes of the
        // row, and define_score_output leaves it out.
        if (id.number > 0) xvname(ctx->options.inputData, id.number, &id.descriptor);
        const std::int32_t length =
            id.descriptor == nullptr ? 8 : (id.descriptor->type == kVariableNumeric ? 8 : id.descriptor->length);
        id.length = length;
        // Padding to whole doubles keeps what follows aligned: a character ID of length 13 takes
        // 16 bytes, of which the read fills 13.
        id.rowWidth = round_up8(length);
        width += id.rowWidth;
    }
    ctx->data.idWidth = width;
    // Double 0 holds the sequence number and the IDs follow it. Widths of 16 and 8 give 24 / 8 + 1
    // = 4; the division is exact because each width is a multiple of 8.
    ctx->data.rowTimeIndex = width / 8 + 1;
}

// The read list's size counts (Algorithms, step 4).
struct RowCounts {
    std::int32_t modelVariables;  // J': model variables, or the program's numeric inputs
    std::int32_t charInputs;      // Q
    std::int32_t classCount;      // M
};

}  // namespace

RowLayout observation_row_layout(const ProcContext* ctx) {
    const ModelSpec* spec = model_spec(ctx);
    RowLayout r{};
    // Before the ID variables are laid out the index is still 0; the row is then taken to have no
    // IDs, with the time right after the sequence number.
    r.timeIndex = ctx->data.rowTimeIndex > 0 ? ctx->data.rowTimeIndex : 1;
    r.timeCount = ctx->model.responseForm != ResponseForm::Time ? 2 : 1;
    // The leading 1 is the censoring value, whose slot exists even when no censoring variable is
    // given. The optional terms must match the slots that bind_row_variables steps over.
    r.extraCount = 1 + (ctx->requests.freqPresent ? 1 : 0) + (ctx->requests.weightPresent ? 1 : 0) +
                   (ctx->model.offsetPresent ? 1 : 0) + (ctx->requests.frailty != nullptr ? 1 : 0);
    // With program statements the row keeps their raw inputs, the numeric ones and then the words
    // that hold the characters, in place of the model variables.
    r.covariateCount = ctx->program.programStatements != StatementRuns::None ? ctx->program.programInputCount + ctx->program.programCharWords
                                                   : (spec != nullptr ? spec->variableCount : 0);
    const std::int32_t m = spec != nullptr ? spec->classVarCount : 0;
    // Each CLASS variable takes 4 bytes, packed two to a double and rounded up: 3 variables need
    // (12 + 7) / 8 = 2 doubles.
    r.levelDoubles = (4 * m + 7) / 8;
    const std::int32_t p = ctx->design.parameterCount;
    const std::int32_t covariates = r.covariateCount + r.levelDoubles;
    r.covariateDoubles = covariates;
    // The larger of the two widths leaves room for either the covariates or one value per
    // parameter in the same place.
    r.tailDoubles = std::max(covariates, p) + r.extraCount;
    r.rowDoubles = r.timeIndex + r.timeCount + r.extraCount + std::max(covariates, p) + (ctx->model.competingRisks ? 1 : 0);
    // The file row carries the covariates alone, without the spare parameter room or the
    // competing-risks double. With timeIndex 4, one time, 2 extras, 7 covariate doubles and 10
    // parameters, rowDoubles is 17 while fileBytes is 8 * 14 = 112.
    r.fileBytes = 8 * static_cast<std::int64_t>(r.timeIndex + r.timeCount + r.extraCount + covariates);
    return r;
}

namespace {

// Steps 2 and 3: the counts, the row buffer with its tail, the stratum code.
void allocate_row_buffer(ProcContext* ctx) {
    const RowLayout r = observation_row_layout(ctx);
    ctx->data.rowTimeCount = r.timeCount;
    ctx->data.rowExtraCount = r.extraCount;
    ctx->data.covariateDoubles = r.covariateDoubles;
    ctx->data.rowDoubles = r.rowDoubles;
    ctx->data.rowFileBytes = r.fileBytes;

    const bool outputWanted = ctx->output.baselineOut != nullptr || !is_empty(ctx->options.plotRequests) || ctx->output.outputOut != nullptr;
    const bool posterior = ctx->requests.bayes != nullptr && ctx->requests.bayes->posteriorData != nullptr;
    const std::int64_t rowBytes = 8 * static_cast<std::int64_t>(r.rowDoubles);
    const std::int64_t outputDoubles = statistic_block_width(ctx->design.parameterCount);
    std::int64_t bytes = rowBytes;
    // The statistics and the stratum values share the row's allocation and lie behind it, so the
    // row's own size must be final here.
    if (outputWanted || posterior) bytes += 8 * outputDoubles + ctx->requests.strataValueWidth;
    else if (ctx->options.outest != nullptr) bytes += ctx->requests.strataValueWidth;
    auto* block = pool_new<char>(ctx->host.procPool, std::max<std::int64_t>(bytes, 8));
    ctx->data.rowBuffer = reinterpret_cast<double*>(block);
    // Stays null when only OUTEST= asked for the extra room, since that room then holds no
    // statistics block.
    ctx->output.outputValues = outputWanted || posterior ? reinterpret_cast<double*>(block + rowBytes) : nullptr;
    // The stratum's key: the codes, then the raw values (the plot data's
    // STRATA column reads the value).
    ctx->report.strataText = pool_new<char>(ctx->host.procPool, std::max(strata_key_bytes(ctx), 1));
}

RowCounts row_counts(const ProcContext* ctx) {
    const ModelSpec* spec = model_spec(ctx);
    RowCounts c{};
    c.classCount = spec != nullptr ? spec->classVarCount : 0;
    if (ctx->program.programStatements != StatementRuns::None) {
        c.modelVariables = ctx->program.programInputCount;
        // Counts variables, not the words they fill: a character input needs one binding whatever
        // its length.
        c.charInputs = ctx->program.programCharCount;
    } else {
        c.modelVariables = spec != nullptr ? spec->variableCount : 0;
    }
    return c;
}

// Step 5: ID variables, the response, FREQ, WEIGHT and OFFSET=, then the
// covariates.
void bind_row_variables(ProcContext* ctx, VariableList* list) {
    auto* row = reinterpret_cast<char*>(ctx->data.rowBuffer);
    auto at = [&](std::int64_t doubleIndex) { return reinterpret_cast<std::intptr_t>(row + 8 * doubleIndex); };
    // The first 8 bytes belong to the sequence number, which is not read from the input.
    std::int64_t idOffset = 8;
    for (std::int32_t i = 0; i < ctx->options.idVariableCount; ++i) {
        const IdVariable& id = ctx->options.idVariables[i];
        bind(ctx, list, id.number, kTargetAddress, reinterpret_cast<std::intptr_t>(row + idOffset), id.length, kBindRaw);
        // Advances by the padded width, also for an ID that bind skipped, so that later IDs keep
        // the places the layout gave them.
        idOffset += id.rowWidth;
    }
    const LevelBlock& block = ctx->levelBlock;
    const std::int64_t k = ctx->data.rowTimeIndex;
    const std::int64_t l = ctx->data.rowTimeCount;
    const ClassVarRecord* response = block.responseVariables;
    if (response != nullptr) bind(ctx, list, number_of(&response[0]), kTargetAddress, at(k), 8, kBindRaw);
    // If the layout has two times but only one response variable exists, the second slot stays in
    // the row unbound.
    if (l == 2 && response != nullptr && block.timeVariableCount > 1) {
        bind(ctx, list, number_of(&response[1]), kTargetAddress, at(k + 1), 8, kBindRaw);
    }
    bind(ctx, list, number_of(block.censorVariable), kTargetAddress, at(k + l), 8, kBindRaw);
    // next follows the order counted in extraCount. With k = 4, l = 1 and FREQ, the response is at
    // 4, censoring at 5, FREQ at 6 and the covariates start at 7, which is timeIndex + timeCount +
    // extraCount.
    std::int64_t next = k + l + 1;
    if (ctx->requests.freqPresent) bind(ctx, list, ctx->requests.freqVariable, kTargetAddress, at(next++), 8, kBindRaw);
    if (ctx->requests.weightPresent) bind(ctx, list, ctx->requests.weightVariable, kTargetAddress, at(next++), 8, kBindRaw);
    if (ctx->model.offsetPresent) bind(ctx, list, number_of(block.offsetVariable), kTargetAddress, at(next++), 8, kBindRaw);
    if (ctx->requests.frailty != nullptr) ++next;  // the frailty cluster, filled by the data reading

    std::int64_t offset = 8 * next;
    if (ctx->program.programStatements != StatementRuns::None) {
        for (std::int32_t i = 0; i < ctx->program.programInputCount; ++i, offset += 8) {
            bind(ctx, list, ctx->program.programInputNumbers[i], kTargetAddress, reinterpret_cast<std::intptr_t>(row + offset), 8,
                 kBindRaw);
        }
        for (std::int32_t i = 0; i < ctx->program.programCharCount; ++i) {
            const std::int32_t length = ctx->program.programCharLengths[i];
            // programInputNumbers lists the numeric inputs first, so the character inputs start at
            // index programInputCount.
            bind(ctx, list, ctx->program.programInputNumbers[ctx->program.programInputCount + i], kTargetAddress,
                 reinterpret_cast<std::intptr_t>(row + offset), length, kBindRaw);
            // Character inputs are packed without padding: lengths 3 and 10 start at bytes 0 and 3
            // of the character part and need 13 bytes of the room that programCharWords reserves.
            offset += length;
        }
        return;
    }
    const ModelSpec* spec = model_spec(ctx);
    // A model variable that is not in the data set has number 0; it is not read, but it still
    // takes its 8 bytes, so later variables keep their offsets.
    for (std::int32_t i = 0; spec != nullptr && i < spec->variableCount; ++i, offset += 8) {
        bind(ctx, list, number_of(&spec->variables[i]), kTargetAddress, reinterpret_cast<std::intptr_t>(row + offset), 8,
             kBindRaw);
    }
}

// Step 6: the formatted values of the CLASS variables, side by side.
void bind_class_values(ProcContext* ctx, VariableList* list) {
    const ModelSpec* spec = model_spec(ctx);
    if (spec == nullptr) return;
    std::int32_t total = 0;
    for (std::int32_t i = 0; i < spec->classVarCount; ++i) {
        const VariableDescriptor* d = spec->classVars[i].variable;
        // A CLASS variable without a descriptor adds no width here and is skipped below, so both
        // loops agree on the offsets. Widths of 8 and 12 give a buffer of 20 with values at 0 and
        // 8.
        total += d != nullptr ? d->formatWidth : 0;
    }
    ctx->design.classValueBuffer = total > 0 ? pool_new<char>(ctx->host.procPool, total) : nullptr;
    if (total == 0) return;
    std::int32_t offset = 0;
    for (std::int32_t i = 0; i < spec->classVarCount; ++i) {
        const VariableDescriptor* d = spec->classVars[i].variable;
        if (d == nullptr) continue;
        bind(ctx, list, number_of(&spec->classVars[i]), kTargetAddress,
             reinterpret_cast<std::intptr_t>(ctx->design.classValueBuffer + offset), d->formatWidth, kBindFormatted);
        offset += d->formatWidth;
    }
}

// Step 7: the code part and the raw value of each STRATA variable, as
// offsets into the stratum code that the data reading supplies.
void bind_strata(ProcContext* ctx, VariableList* list) {
    for (std::int32_t i = 0; i < ctx->requests.strataVariableCount; ++i) {
        const StrataVariable& s = ctx->requests.strataVariables[i];
        const std::int32_t number = s.variable != nullptr ? s.variable->number : 0;
        // A number compared as a number is its raw value, the code's first
        // eight bytes.
        const bool formatted = s.codeKind == StrataCodeKind::Formatted;
        // Bound as offsets, not addresses: the base is supplied when a row is read, so the values
        // need not go to one fixed buffer.
        bind(ctx, list, number, kTargetOffset, s.codeOffset, formatted ? s.codeWidth : 8, formatted ? kBindFormatted : kBindRaw);
        bind(ctx, list, number, kTargetOffset, s.valueOffset, s.valueLength, kBindRaw);
    }
}

}  // namespace

void define_observation_row(ProcContext* ctx) {
    lay_out_id_variables(ctx);
    allocate_row_buffer(ctx);

    const RowCounts c = row_counts(ctx);
    // An upper bound on the bindings made below. The frailty slot is counted among the extras
    // though nothing is bound to it, absent variables are counted too, and each STRATA variable
    // counts twice, for its code and its raw value.
    const std::int32_t capacity = ctx->data.rowTimeCount + c.classCount + ctx->options.idVariableCount + c.modelVariables +
                                  c.charInputs + 2 * ctx->requests.strataVariableCount + ctx->data.rowExtraCount;
    VariableList* list = nullptr;
    if (xvgeti(ctx->options.inputData, capacity, &list) != 0 || list == nullptr) stop_after_purging(ctx, kExitSetup);
    ctx->data.inputReadList = list;
    bind_row_variables(ctx, list);
    bind_class_values(ctx, list);
    bind_strata(ctx, list);
    if (xvgete(list) != 0) stop_after_purging(ctx, kExitSetup);

    if (ctx->options.inest != nullptr) bind_inest(ctx);
    mark_used_class_variables(ctx);
}

void bind_inest(ProcContext* ctx) {
    DataSetBinding* record = ctx->options.inest;
    DataSet* inest = record->dataSet;
    xvallvr(inest, 0);
    const std::int64_t observations = dataset_observation_count(inest);
    if (observations < 0) {
        xpmlog(msg::kInestUnreadable);
        stop_after_purging(ctx, kExitSetup);
    }
    // A negative count means that the number of observations could not be had, a zero count that
    // there are none; each has its own message, and both end the step.
    if (observations == 0) {
        xpmlog(msg::kInestEmpty);
        stop_after_purging(ctx, kExitSetup);
    }
    if (ctx->options.byVariableCount != 0) {
        // read_initial_values later lines up the INEST= groups with the input's BY groups, which
        // needs all the BY variables in both data sets.
        const std::int32_t found = xbylist(inest, ctx->options.inputData);
        if (found == kByListSome || found == kByListNone) {
            xpmlog(found == kByListSome ? msg::kInestSomeByVariables : msg::kInestNoByVariables);
            stop_after_purging(ctx, kExitFatalUser);
        }
    }
    const std::int32_t p = ctx->design.parameterCount;
    // At least one element, so that a model without parameters still has an array to point to.
    ctx->data.inestValues = pool_new<double>(ctx->host.procPool, std::max(p, 1));
    VariableList* list = nullptr;
    if (xvgeti(inest, p, &list) != 0 || list == nullptr) stop_after_purging(ctx, kExitSetup);
    record->list = list;
    for (std::int32_t i = 0; i < p; ++i) {
        const ParameterName& name = ctx->design.parameterNames[i];
        const auto length = static_cast<std::int32_t>(name.length);
        std::int32_t number = 0;
        // Variables are matched by parameter name, so their order in the data set does not matter,
        // and one missing parameter ends the step.
        if (name.text == nullptr || xvfind(inest, name.text, length, &number) != 0 || number < 1) {
            xpmlog(msg::kInestMissingParameter, {MsgArg(length), MsgArg(name.text != nullptr ? name.text : "", length)});
            stop_after_purging(ctx, kExitFatalUser);
        }
        // An offset, because read_initial_values chooses the target: inestValues itself, or with
        // BY groups a temporary array from which the group's parameters are matched.
        bind(ctx, list, number, kTargetOffset, 8 * static_cast<std::intptr_t>(i), 8, kBindRaw);
    }
    if (xvgete(list) != 0) stop_after_purging(ctx, kExitSetup);
}

void mark_used_class_variables(ProcContext* ctx) {
    const ModelSpec* spec = model_spec(ctx);
    // Null flags tell users of the arrays that the model has nothing of that kind to mark, so both
    // are reset before the early return.
    ctx->design.classVariableUsed = nullptr;
    ctx->design.constructedEffectUsed = nullptr;
    if (spec == nullptr) return;
    bool anyClass = false, anyConstructed = false;
    for (std::int32_t e = 0; e < spec->effectCount; ++e) {
        const ModelEffect& effect = spec->effects[e];
        anyClass = anyClass || effect.classCompCount > 0;
        for (std::int32_t j = 0; j < effect.constructedCompCount; ++j) {
            const ConstructedEffect* constructed = constructed_effect(spec, effect.constructedComps[j]);
            anyConstructed = anyConstructed || constructed != nullptr;
            // A constructed effect can bring in CLASS variables of its own, so the flags may be
            // needed even when no effect names a CLASS variable directly.
            anyClass = anyClass || (constructed != nullptr && constructed->classCount > 0);
        }
    }
    if (anyClass && spec->classVarCount > 0) ctx->design.classVariableUsed = pool_new<std::uint8_t>(ctx->host.procPool, spec->classVarCount);
    if (anyConstructed && spec->constructedCount > 0) {
        ctx->design.constructedEffectUsed = pool_new<std::uint8_t>(ctx->host.procPool, spec->constructedCount);
    }
    auto markClass = [&](std::int32_t position) {
        if (ctx->design.classVariableUsed != nullptr && position >= 0 && position < spec->classVarCount) {
            ctx->design.classVariableUsed[position] = 1;
        }
    };
    // The second walk marks what the first one found, now that the arrays exist. A variable
    // reached by several effects is simply set to 1 again.
    for (std::int32_t e = 0; e < spec->effectCount; ++e) {
        const ModelEffect& effect = spec->effects[e];
        for (std::int32_t j = 0; j < effect.classCompCount; ++j) markClass(effect.classComps[j]);
        for (std::int32_t j = 0; j < effect.constructedCompCount; ++j) {
            const std::int32_t k = effect.constructedComps[j];
            const ConstructedEffect* constructed = constructed_effect(spec, k);
            if (constructed == nullptr) continue;
            if (ctx->design.constructedEffectUsed != nullptr) ctx->design.constructedEffectUsed[k] = 1;
            for (std::int32_t m = 0; m < constructed->classCount; ++m) markClass(constructed->classPositions[m]);
        }
    }
}

void define_score_output(ProcContext* ctx) {
    if (ctx->options.scoreOut == nullptr) return;
    DataSetBinding* record = ctx->options.scoreOut;
    DataSet* data = record->dataSet;
    const std::int32_t p = ctx->design.parameterCount;
    // The capacity below covers the BY variables, one score per parameter, the ID variables and
    // the sequence number.
    VariableList* list = nullptr;
    // The host reports a memory shortage itself; the step ends without
    // releasing the program.
    if (xvputi(data, ctx->options.byVariableCount + p + ctx->options.idVariableCount + 1, 32, &list) != 0 || list == nullptr) {
        xexit(kExitMemory, 0);
    }
    record->list = list;
    if (ctx->options.byVariableCount != 0) zvputcv(list, ctx->options.inputData, ctx->options.byVariables, ctx->options.byVariableCount, nullptr);

    auto define = [&](VariableDescriptor& d, std::int32_t targetKind, std::intptr_t target) {
        std::int32_t renamed = 0;
        if (xvputd(list, &d, targetKind, target, &renamed) != 0) xexit(kExitMemory, 0);
    };
    VariableDescriptor d;
    xvnamei(&d);
    d.name = "Seq";
    d.nameLength = 3;
    d.type = kVariableNumeric;
    d.length = 8;
    // The row's first double supplies the sequence number, so it must hold the current
    // observation's number when a score row is written.
    define(d, kTargetAddress, reinterpret_cast<std::intptr_t>(ctx->data.rowBuffer));

    auto* row = reinterpret_cast<char*>(ctx->data.rowBuffer);
    std::int64_t idOffset = 8;
    for (std::int32_t i = 0; i < ctx->options.idVariableCount; ++i) {
        const IdVariable& id = ctx->options.idVariables[i];
        if (id.descriptor != nullptr) {
            // The host call takes a pointer it could write through, so it gets a copy and the
            // input's descriptor stays as read.
            VariableDescriptor copy = *id.descriptor;
            define(copy, kTargetAddress, reinterpret_cast<std::intptr_t>(row + idOffset));
        }
        // Moves on for an ID without a descriptor too, in step with the offsets used in
        // bind_row_variables.
        idOffset += id.rowWidth;
    }

    // The names live as long as the data set's definition: the step pool.
    for (std::int32_t i = 1; i <= p; ++i) {
        char text[24];
        const int n = std::snprintf(text, sizeof text, "SR%d", i);
        auto* name = pool_new<char>(ctx->host.procPool, n + 1);
        std::memcpy(name, text, static_cast<std::size_t>(n) + 1);
        // d is set afresh for each score so that nothing carries over from the variable defined
        // before it.
        xvnamei(&d);
        d.name = name;
        d.nameLength = static_cast<std::int16_t>(n);
        d.type = kVariableNumeric;
        d.length = 8;
        // Scores are bound by offset into an array given at write time, unlike the sequence number
        // and IDs: SR1 is at 0, SR2 at 8, SR3 at 16.
        define(d, kTargetOffset, 8 * static_cast<std::intptr_t>(i - 1));
    }
    if (xvpute(list) != 0) xexit(kExitMemory, 0);
}

}  // namespace tavro
