// The analysis set-up of a step: what the BY groups need once the
// statements have been read.
#include <algorithm>
#include <cstring>
#include <string>

#include "common/bridges.h"
#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "data/kaplan_meier.h"
#include "data/risk_rows.h"
#include "driver/coded_columns.h"
#include "driver/driver.h"
#include "driver/observation_row.h"
#include "driver/tables.h"
#include "host/message_sets.h"
#include "host/services.h"
#include "util/host_helpers.h"
#include "util/strings.h"

namespace tavro {

namespace {

constexpr std::int32_t kUtilityOpenFailed = 104;
constexpr std::int32_t kExitUtilityFiles = 1020;
constexpr std::int32_t kMinRowValues = 20;

const VariableDescriptor* descriptor_of(const ClassVarRecord* r) { return r != nullptr ? r->variable : nullptr; }

std::string trimmed(const char* text, std::int32_t width) {
    return std::string(text, static_cast<std::size_t>(wzstrip(text, width)));
}

// The facts of the model that the printed tables read.
ModelShape analysis_model_shape(const ProcContext* ctx) {
    ModelShape shape;
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    const LevelBlock& lb = ctx->levelBlock;
    shape.fullRank = ctx->lessThanFullRank == 0;
    if (lb.responseVariables != nullptr) {
        shape.time = lb.responseVariables[0].variable;
        if (lb.timeVariableCount > 1) shape.time2 = lb.responseVariables[1].variable;
    }
    shape.censor = descriptor_of(lb.censorVariable);
    shape.freq = descriptor_of(lb.freqRecord);
    shape.weight = descriptor_of(lb.weightRecord);
    shape.offset = descriptor_of(lb.offsetVariable);
    if (spec == nullptr) return shape;
    for (std::int32_t k = 0; k < spec->classVarCount; ++k) {
        const ClassVarRecord& v = spec->classVars[k];
        ClassVariableShape c;
        if (v.variable != nullptr) c.name.assign(v.variable->name, static_cast<std::size_t>(v.variable->nameLength));
        for (std::int32_t l = 0; l < v.levelCount; ++l) c.levels.push_back(trimmed(v.levels[l], v.levelNameWidth));
        c.coding = v.coding;
        shape.classVariables.push_back(std::move(c));
    }
    for (std::int32_t e = 0; e < spec->effectCount; ++e) {
        EffectShape s;
        if (spec->effects[e].name != nullptr) s.name = spec->effects[e].name;
        s.continuousCount = spec->effects[e].contCompCount;
        shape.effects.push_back(std::move(s));
    }
    return shape;
}

// The printed data summaries' tables, unless NOPRINT.
void define_summary_tables(ProcContext* ctx) {
    if (ctx->noPrint != 0) return;
    const ModelShape shape = analysis_model_shape(ctx);
    if (ctx->levelBlock.modelSpec != nullptr && ctx->levelBlock.modelSpec->classVarCount > 0) {
        tvgpcl(ctx, ctx->procPool);
        tvgpr10(ctx, shape);
    }
    tvgpr8(ctx, shape, ctx->outputManager, &ctx->modelInfoTable, ctx->shortText, ctx->textBuffer, ctx->labelBuffer);
    tvgpr8b(ctx->outputManager, &ctx->nobsTable, ctx->rowValues);
    if (ctx->summaryLevel != SummaryLevel::None && ctx->timeDependent == 0)
        tvgpr6(ctx, &ctx->eventSummaryTable, ctx->strataText, ctx->rowValues);
    if (ctx->atRisk != 0) tvgpr13(ctx);
    if (ctx->simple != 0 && ctx->classVariableUsed != nullptr) tvgpr11(ctx);
    define_selection_tables(ctx);
}

// The sequential utility files in the order 4, 5, 6, 7, 1, 2; the third
// (the per-stratum summaries) only with SIMPLE and STRATA; the product-limit
// work file.
void open_utility_files(ProcContext* ctx) {
    auto open = [ctx](SeqFile** cell) {
        if (open_utility_file(cell) >= 0) return;
        xpmlog(kProcMessageSet, kUtilityOpenFailed);
        raise_return_code(ctx, kExitUtilityFiles);
        xexit(ctx->returnCode, 0);
    };
    for (int slot : {kUnsortedRowFileSlot, kEventFileSlot, kAtRiskFileSlot, kObsFileSlot, kScratchRowFileSlot,
                     kInputRowFileSlot})
        open(&ctx->utilityFiles[slot]);
    if (ctx->simple != 0 && ctx->strataVariableCount > 0) open(&ctx->utilityFiles[kSummaryFileSlot]);
    if (ctx->kaplanMeier != nullptr && ctx->kaplanMeier->kmWorkFile == nullptr) open(&ctx->kaplanMeier->kmWorkFile);
}

// Requests whose stages this version lacks end the step here, before any
// group is read.
void check_stages(ProcContext* ctx) {
    if (ctx->causeSpecificBridge != nullptr) stage_not_available(ctx, "cause-specific analysis");
    if (ctx->postFitBridge != nullptr) stage_not_available(ctx, "post-fit module");
    if (ctx->auxiliaryBridge != nullptr) stage_not_available(ctx, "auxiliary module");
    if (ctx->bayes != nullptr) stage_not_available(ctx, "Bayesian analysis");
}

}  // namespace

void prepare_group_output(ProcContext* ctx) {
    check_stages(ctx);
    if (ctx->competingRisks != 0 && ctx->kaplanMeier == nullptr) {
        ctx->kaplanMeier = pool_new<KaplanMeierRecord>(ctx->procPool);
        tvgkm(ctx);
    }
    ctx->rowValues = pool_new<double>(ctx->procPool, std::max(kMinRowValues, ctx->censoringValueCount));
    define_summary_tables(ctx);
    open_utility_files(ctx);
}

void tvggset(ProcContext* ctx) {
    define_observation_row(ctx);
    prepare_group_output(ctx);
    define_score_output(ctx);
}

}  // namespace tavro
