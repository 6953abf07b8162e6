// The analysis set-up of a step: what the BY groups need once the
// statements have been read.
#include <algorithm>
#include <cstring>
#include <string>

#include "common/bridges.h"
#include "common/model_spec.h"
#include "common/current_step.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "data/kaplan_meier.h"
#include "data/risk_rows.h"
#include "data/coded_columns.h"
#include "driver/driver.h"
#include "driver/fit_stage.h"
#include "data/observation_row.h"
#include "report/summaries.h"
#include "report/tables.h"
#include "host/messages.h"
#include "host/services.h"
#include "inference/robust_covariance.h"
#include "util/host_helpers.h"
#include "util/strings.h"

namespace tavro {

namespace {

constexpr std::int32_t kExitUtilityFiles = 1020;
constexpr std::int32_t kMinRowValues = 20;

const VariableDescriptor* descriptor_of(const ClassVarRecord* r) { return r != nullptr ? r->variable : nullptr; }

std::string trimmed(const char* text, std::int32_t width) {
    return std::string(text, static_cast<std::size_t>(wzstrip(text, width)));
}

// One effect as the tables see it: its name and the display widths of its
// constructed components, CLASS variables (the coded-column-name width
// where the variable has coded names) and nested CLASS variables.
EffectShape effect_shape(const ProcContext* ctx, const ModelSpec* spec, const ModelEffect& m) {
    EffectShape s;
    if (m.name != nullptr) s.name = m.name;
    s.continuousCount = m.contCompCount;
    for (std::int32_t c = 0; c < m.constructedCompCount; ++c)
        s.constructedWidths.push_back(spec->constructedEffects[m.constructedComps[c]].labelWidth);
    const std::int32_t crossed = m.classCompCount - m.nestedCount;
    for (std::int32_t c = 0; c < m.classCompCount; ++c) {
        const std::int32_t k = m.classComps[c];
        const std::int32_t formatted = spec->classVars[k].levelNameWidth;
        if (c >= crossed) {
            s.nestedWidths.push_back(formatted);
            continue;
        }
        const CodedColumnNames* coded = ctx->codedColumnNames != nullptr ? &ctx->codedColumnNames[k] : nullptr;
        s.classWidths.push_back(coded != nullptr && coded->present != 0 ? coded->width : formatted);
    }
    return s;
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
    for (std::int32_t e = 0; e < spec->effectCount; ++e) shape.effects.push_back(effect_shape(ctx, spec, spec->effects[e]));
    return shape;
}

// SimpleStatistics, when some effect is a single continuous variable: its
// Label column as wide as the longest label of those effects' columns.
void define_simple_statistics(ProcContext* ctx) {
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    if (spec == nullptr) return;
    bool any = false;
    std::int32_t labelWidth = 0;
    for (std::int32_t e = 0; e < spec->effectCount; ++e) {
        if (!single_continuous_effect(spec->effects[e])) continue;
        any = true;
        if (ctx->parameterLabels != nullptr)
            labelWidth = std::max(labelWidth, static_cast<std::int32_t>(ctx->parameterLabels[spec->effects[e].firstColumn].length));
    }
    if (any)
        tvgpr7(ctx->outputManager, &ctx->simpleStatisticsTable, ctx->strataVariableCount, ctx->rowValues, ctx->shortText,
               std::min<std::int32_t>(ctx->parameterNameWidth, sizeof ctx->shortText), ctx->textBuffer,
               std::min<std::int32_t>(labelWidth, sizeof ctx->textBuffer));
}

bool has_class_variables(const ProcContext* ctx) {
    return ctx->levelBlock.modelSpec != nullptr && ctx->levelBlock.modelSpec->classVarCount > 0;
}

// The printed data summaries' tables, unless NOPRINT.
void define_summary_tables(ProcContext* ctx, const ModelShape& shape) {
    if (ctx->noPrint != 0) return;
    if (has_class_variables(ctx)) tvgpr10(ctx, shape);
    tvgpr8(ctx, shape, ctx->outputManager, &ctx->modelInfoTable, ctx->shortText, ctx->textBuffer, ctx->labelBuffer);
    tvgpr8b(ctx->outputManager, &ctx->nobsTable, ctx->rowValues);
    tvgpr9(ctx->outputManager, &ctx->convergenceStatusTable, ctx->formatScratch, &ctx->convergenceStatus);
    if (ctx->summaryLevel != SummaryLevel::None && ctx->timeDependent == 0)
        tvgpr6(ctx, &ctx->eventSummaryTable, ctx->strataText, ctx->rowValues);
    if (ctx->atRisk != 0) tvgpr13(ctx);
    if (ctx->simple != 0) define_simple_statistics(ctx);
    if (ctx->simple != 0 && ctx->classVariableUsed != nullptr) tvgpr11(ctx);
}

// The sequential utility files in the order 4, 5, 6, 7, 1, 2; the third
// (the per-stratum summaries) only with SIMPLE and STRATA; the product-limit
// work file.
void open_utility_files(ProcContext* ctx) {
    auto open = [ctx](SeqFile** cell) {
        if (open_utility_file(cell) >= 0) return;
        xpmlog(msg::kUtilityOpenFailed);
        raise_return_code(ctx, kExitUtilityFiles);
        xexit(ctx->returnCode, 0);
    };
    for (int slot : {kUnsortedRowFileSlot, kEventFileSlot, kAtRiskFileSlot, kObsFileSlot, kScratchRowFileSlot,
                     kInputRowFileSlot})
        open(&ctx->utilityFiles[slot]);
    if (ctx->simple != 0 && ctx->strataVariableCount > 0) open(&ctx->utilityFiles[kSummaryFileSlot]);
    if (ctx->kaplanMeier != nullptr && ctx->kaplanMeier->kmWorkFile == nullptr) open(&ctx->kaplanMeier->kmWorkFile);
    if (ctx->iterationHistory != nullptr && ctx->iterationHistory->file == nullptr) open(&ctx->iterationHistory->file);
    if (RobustCovariance* robust = ctx->robust) {
        open(&robust->robustScoreFile);
        if ((ctx->covarianceOptions & kCovAggregate) != 0) {
            open(&robust->subjectRowFile);
            open(&robust->sortedRowFile);
        }
    }
}

// The robust covariance stage under COVS (not under EVENTCODE=), and the
// record of the paged score-row file that COVS, explained variation and
// the proportional-hazards tests read.
void prepare_score_rows(ProcContext* ctx) {
    const bool covs = (ctx->covarianceOptions & kCovSandwich) != 0;
    if (ctx->competingRisks != 0) return;
    if (covs) robust_setup(ctx);
    if (covs || ctx->explainedVariation != nullptr || ctx->zphOptions != nullptr)
        ctx->scoreRowFile = pool_new<UtilityFile>(ctx->procPool);
}

// Whether the fit reports would run likelihood-ratio or score Type 3 tests
// (TYPE3(LR), TYPE3(SCORE), TYPE3(ALL)), which take refits under the
// hypotheses; the Wald tests alone (TYPE3, TYPE3(WALD)) need none.
bool named_type3_tests(const ProcContext* ctx) {
    if (ctx->type3Tests == 0 || ctx->noPrint != 0 || ctx->noFit != 0 || ctx->selection == Selection::Score) return false;
    return (ctx->type3Tests & (kType3Lr | kType3Score)) != 0;
}

// Requests whose stages this version lacks end the step here, before any
// group is read, each with the name of its stage.
void check_stages(ProcContext* ctx) {
    struct Stage {
        bool requested;
        const char* name;
    };
    const Stage stages[] = {
        {ctx->causeSpecificBridge != nullptr, "cause-specific analysis"},
        {ctx->postFitBridge != nullptr, "post-fit module"},
        {ctx->auxiliaryBridge != nullptr, "auxiliary module"},
        {ctx->bayes != nullptr, "Bayesian analysis"},
        {ctx->frailty != nullptr, "frailty model"},
        {ctx->competingRisks != 0, "competing-risks analysis"},
        {ctx->explainedVariation != nullptr, "explained variation"},
        {ctx->zphOptions != nullptr, "proportional-hazards tests (ZPH)"},
        {ctx->contrasts != nullptr, "CONTRAST statement"},
        {ctx->tests != nullptr, "TEST statement"},
        {ctx->hazardRatios != nullptr, "HAZARDRATIO statement"},
        {ctx->assess != nullptr, "ASSESS statement"},
        {(ctx->riskLimits & kLimitsProfile) != 0, "profile-likelihood limits"},
        {ctx->outest != nullptr, "OUTEST= data set"},
        {ctx->outputOut != nullptr, "OUTPUT statement"},
        {ctx->baselineOut != nullptr || ctx->plotRequests >= 2, "BASELINE statement and plots"},
        {named_type3_tests(ctx), "Type 3 tests named by TYPE3="},
    };
    for (const Stage& s : stages)
        if (s.requested) stage_not_available(ctx, s.name);
}

// Under GLM coding with HIERARCHY=NONE, a selection method still keeps
// effects that cross variables in their hierarchy: the log says so.
void hierarchy_note(const ProcContext* ctx) {
    if (ctx->lessThanFullRank == 0 || ctx->hierarchy != Hierarchy::None) return;
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    if (spec == nullptr) return;
    bool crossed = false;
    for (std::int32_t e = 0; e < spec->effectCount; ++e) crossed = crossed || spec->effects[e].crossedCount >= 2;
    if (!crossed) return;
    if (ctx->selection == Selection::Forward) xpmlog(msg::kHierarchyNoteForward);
    else if (ctx->selection == Selection::Backward) xpmlog(msg::kHierarchyNoteBackward);
    else if (ctx->selection == Selection::Stepwise) xpmlog(msg::kHierarchyNoteStepwise);
}

// The row layout: the alternative one (entry and exit records) only with
// PROC FAST for (start, stop] data fitted by BRESLOW or EFRON without time
// dependence, MULTIPASS, explained variation or ZPH.
void choose_row_layout(ProcContext* ctx) {
    ctx->inputLayout = InputLayout::Rows;
    if (ctx->timeDependent != 0)
        ctx->programStatements = ctx->multipass != 0 ? kStatementsRerunStored : kStatementsRerunExpanded;
    const bool plain = ctx->fast == 0 || ctx->responseForm == ResponseForm::Time ||
                       (ctx->ties != Ties::Breslow && ctx->ties != Ties::Efron);
    if (plain || ctx->timeDependent != 0) return;
    if (ctx->multipass != 0 || ctx->explainedVariation != nullptr || ctx->zphOptions != nullptr) return;
    if (ctx->bayes != nullptr && ctx->bayes->pieceCount != 0) return;
    ctx->inputLayout = InputLayout::Alternative;
    xpmlog(msg::kAlternativeLayoutNote);
}

}  // namespace

void prepare_group_output(ProcContext* ctx) {
    check_stages(ctx);
    prepare_score_rows(ctx);
    hierarchy_note(ctx);
    if (ctx->competingRisks != 0 && ctx->kaplanMeier == nullptr) {
        ctx->kaplanMeier = pool_new<KaplanMeierRecord>(ctx->procPool);
        tvgkm(ctx);
    }
    choose_row_layout(ctx);
    ctx->rowValues = pool_new<double>(ctx->procPool, std::max(kMinRowValues, ctx->censoringValueCount));
    // The coded-column names come first: the shape's CLASS-value widths
    // read them.
    if (ctx->noPrint == 0 && has_class_variables(ctx)) tvgpcl(ctx, ctx->procPool);
    const ModelShape shape = analysis_model_shape(ctx);
    define_summary_tables(ctx, shape);
    define_score_output(ctx);
    if (ctx->noPrint == 0) {
        define_fit_tables(ctx, shape);
        define_selection_tables(ctx);
    }
    open_utility_files(ctx);
}

void tvggset(ProcContext* ctx) {
    define_observation_row(ctx);
    prepare_group_output(ctx);
}

}  // namespace tavro
