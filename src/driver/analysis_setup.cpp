// The analysis set-up of a step: what the BY groups need once the
// statements have been read.
#include <algorithm>
#include <cstring>
#include <string>

#include "bayes/bayes_setup.h"
#include "bayes/spline/spline_setup.h"
#include "checks/check_setup.h"
#include "common/bayes_model.h"
#include "common/bridges.h"
#include "common/model_spec.h"
#include "common/current_step.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/requests.h"
#include "common/statement_records.h"
#include "data/kaplan_meier.h"
#include "data/risk_rows.h"
#include "data/coded_columns.h"
#include "data/risk_set_builder.h"
#include "driver/baseline_setup.h"
#include "inference/hazard_ratios.h"
#include "driver/driver.h"
#include "driver/fit_stage.h"
#include "optimizer/optimizer_module.h"
#include "data/observation_row.h"
#include "output/output_definitions.h"
#include "report/summaries.h"
#include "report/tables.h"
#include "driver/sibling_modules.h"
#include "host/messages.h"
#include "host/services.h"
#include "host/status.h"
#include "inference/robust_covariance.h"
#include "likelihood/selectors.h"
#include "util/host_helpers.h"
#include "util/strings.h"

namespace tavro {

namespace {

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
        const CodedColumnNames* coded = ctx->design.codedColumnNames != nullptr ? &ctx->design.codedColumnNames[k] : nullptr;
        s.classWidths.push_back(coded != nullptr && coded->present != 0 ? coded->width : formatted);
    }
    return s;
}

// The facts of the model that the printed tables read.
ModelShape analysis_model_shape(const ProcContext* ctx) {
    ModelShape shape;
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    const LevelBlock& lb = ctx->levelBlock;
    shape.fullRank = !ctx->design.lessThanFullRank;
    if (lb.responseVariables != nullptr) {
        shape.time = lb.responseVariables[0].variable;
        if (lb.timeVariableCount > 1) shape.time2 = lb.responseVariables[1].variable;
    }
    shape.censor = descriptor_of(lb.censorVariable);
    shape.freq = descriptor_of(lb.freqRecord);
    shape.weight = descriptor_of(lb.weightRecord);
    shape.offset = descriptor_of(lb.offsetVariable);
    if (const BayesRecord* b = ctx->requests.bayes; b != nullptr) {
        shape.splineBaseline = b->splineBaseline != 0;
        shape.piecewiseBaseline = b->piecesAsked != 0;
        shape.randomWalkSampling = random_walk_sampler(*b);
    }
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
        if (ctx->design.parameterLabels != nullptr)
            labelWidth = std::max(labelWidth, static_cast<std::int32_t>(ctx->design.parameterLabels[spec->effects[e].firstColumn].length));
    }
    if (any)
        tvgpr7(ctx->report.outputManager, &ctx->report.simpleStatisticsTable, ctx->requests.strataVariableCount, ctx->report.rowValues, ctx->report.shortText,
               std::min<std::int32_t>(ctx->design.parameterNameWidth, sizeof ctx->report.shortText), ctx->report.textBuffer,
               std::min<std::int32_t>(labelWidth, sizeof ctx->report.textBuffer));
}

bool has_class_variables(const ProcContext* ctx) {
    return ctx->levelBlock.modelSpec != nullptr && ctx->levelBlock.modelSpec->classVarCount > 0;
}

// The printed data summaries' tables, unless NOPRINT.
void define_summary_tables(ProcContext* ctx, const ModelShape& shape) {
    if (ctx->options.noPrint) return;
    if (has_class_variables(ctx)) tvgpr10(ctx, shape);
    tvgpr8(ctx, shape, ctx->report.outputManager, &ctx->report.modelInfoTable, ctx->report.shortText, ctx->report.textBuffer, ctx->report.labelBuffer);
    tvgpr8b(ctx->report.outputManager, &ctx->report.nobsTable, ctx->report.rowValues);
    tvgpr9(ctx->report.outputManager, &ctx->report.convergenceStatusTable, ctx->report.formatScratch, &ctx->report.convergenceStatus);
    if (ctx->options.summaryLevel != SummaryLevel::None && !ctx->program.timeDependent)
        tvgpr6(ctx, &ctx->report.eventSummaryTable, ctx->report.strataText, ctx->report.rowValues);
    if (ctx->options.atRisk) tvgpr13(ctx);
    if (ctx->options.simple) define_simple_statistics(ctx);
    if (ctx->options.simple && ctx->design.classVariableUsed != nullptr) tvgpr11(ctx);
}

// The sequential utility files in the order 4, 5, 6, 7, 1, 2; the third
// (the per-stratum summaries) only with SIMPLE and STRATA; the product-limit
// work file.
void open_utility_files(ProcContext* ctx) {
    auto open = [ctx](SeqFile** cell) {
        if (open_utility_file(cell) >= 0) return;
        xpmlog(msg::kUtilityOpenFailed);
        raise_return_code(ctx, kExitFile);
        xexit(ctx->returnCode, 0);
    };
    for (int slot : {kUnsortedRowFileSlot, kEventFileSlot, kAtRiskFileSlot, kObsFileSlot, kScratchRowFileSlot,
                     kInputRowFileSlot})
        open(&ctx->data.utilityFiles[slot]);
    if (ctx->options.simple && ctx->requests.strataVariableCount > 0) open(&ctx->data.utilityFiles[kSummaryFileSlot]);
    if (ctx->requests.kaplanMeier != nullptr && ctx->requests.kaplanMeier->kmWorkFile == nullptr) open(&ctx->requests.kaplanMeier->kmWorkFile);
    if (ctx->report.iterationHistory != nullptr && ctx->report.iterationHistory->file == nullptr) open(&ctx->report.iterationHistory->file);
    if (RobustCovariance* robust = ctx->data.robust) {
        open(&robust->robustScoreFile);
        if (has_any(ctx->options.covarianceOptions, CovarianceOptions::Aggregate)) {
            open(&robust->subjectRowFile);
            open(&robust->sortedRowFile);
        }
    }
}

// The robust covariance stage under COVS (not under EVENTCODE=), and the
// record of the paged score-row file that COVS, explained variation and
// the proportional-hazards tests read.
void prepare_score_rows(ProcContext* ctx) {
    const bool covs = has_any(ctx->options.covarianceOptions, CovarianceOptions::Sandwich);
    if (ctx->model.competingRisks) {
        // The per-ID sums of COVS(AGGREGATE) go through the robust stage's
        // subject rows.
        if (has_any(ctx->options.covarianceOptions, CovarianceOptions::Aggregate)) robust_setup(ctx);
        return;
    }
    if (covs) robust_setup(ctx);
    if (covs || ctx->requests.explainedVariation != nullptr || ctx->requests.zphOptions != nullptr || ctx->requests.assess != nullptr ||
        ctx->output.outputOut != nullptr)
        ctx->data.scoreRowFile = pool_new<UtilityFile>(ctx->host.procPool);
}

// OUT= of the OUTPUT statement; with time-dependent covariates the request
// is dropped once its variables are defined.
void define_output_data_set(ProcContext* ctx) {
    if (ctx->output.outputOut == nullptr) return;
    tvgout2(ctx);
    if (!ctx->program.timeDependent) return;
    xpmlog(msg::kOutputTimeDependent);
    raise_return_code(ctx, kExitWarning);
    ctx->output.outputOut = nullptr;
}

// The piecewise baseline holds one set of intervals for the whole BY group
// and a hazard constant within each: no strata, no covariate that changes
// in time.
void check_piecewise_requests(ProcContext* ctx) {
    if (bayes_model(ctx) != BayesModel::Piecewise) return;
    const auto refuse = [ctx](Message m) {
        xpmlog(m);
        raise_return_code(ctx, kExitFatalUser);
        stop_after_purging(ctx, kExitFatalUser);
    };
    if (ctx->requests.strataVariableCount > 0) refuse(msg::kPiecewiseWithStrata);
    if (ctx->program.timeDependent) refuse(msg::kPiecewiseTimeDependent);
}

// Requests whose stages this version lacks end the step here, before any
// group is read, each with the name of its stage.
void check_stages(ProcContext* ctx) {
    struct Stage {
        bool requested;
        const char* name;
    };
    const Stage stages[] = {
        {ctx->output.directAdjust != nullptr && ctx->output.directAdjust->programGroup != nullptr,
         "DIRADJ with a GROUP= variable that the programming statements assign"},
        {ctx->output.directAdjust != nullptr && has_any(ctx->options.plotRequests, PlotRequests::CumHaz), "PLOTS=CUMHAZ of DIRADJ"},
        {has_any(ctx->options.covarianceOptions, CovarianceOptions::Sandwich) && ctx->output.baselineMethod == CurveMethod::Fleming &&
             (ctx->output.baselineOut != nullptr || asks_for_plots(ctx->options.plotRequests)),
         "BASELINE METHOD=FLEMING with COVS"},
        {ctx->output.strataId, "STRATAID=ON of BASELINE"},
    };
    for (const Stage& s : stages)
        if (s.requested) stage_not_available(ctx, s.name);
}

// FIRTH maximises a penalised likelihood, whose ratio is no likelihood-ratio
// test of a contrast: the CONTRAST statements that ask for one lose it,
// with one note that counts them (their Wald and score tests stay).
void drop_firth_contrast_lr_tests(ProcContext* ctx) {
    if (!ctx->model.firth) return;
    std::int32_t dropped = 0;
    for (ContrastRequest* c = ctx->requests.contrasts; c != nullptr; c = c->next) {
        if ((c->tests & kContrastLrTest) == 0) continue;
        c->tests &= ~kContrastLrTest;
        ++dropped;
    }
    if (dropped != 0) xpmlog(msg::kFirthContrastLrDropped, {MsgArg(dropped)});
}

// Under GLM coding with HIERARCHY=NONE, a selection method still keeps
// effects that cross variables in their hierarchy: the log says so.
void hierarchy_note(const ProcContext* ctx) {
    if (!ctx->design.lessThanFullRank || ctx->model.hierarchy != Hierarchy::None) return;
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    if (spec == nullptr) return;
    bool crossed = false;
    for (std::int32_t e = 0; e < spec->effectCount; ++e) crossed = crossed || spec->effects[e].crossedCount >= 2;
    if (!crossed) return;
    if (ctx->model.selection == Selection::Forward) xpmlog(msg::kHierarchyNoteForward);
    else if (ctx->model.selection == Selection::Backward) xpmlog(msg::kHierarchyNoteBackward);
    else if (ctx->model.selection == Selection::Stepwise) xpmlog(msg::kHierarchyNoteStepwise);
}

// The row layout: (start, stop] rows are stored once and swept where they
// may be. PROC FAST changes nothing here: separate entry and exit records
// could not form a risk set's sums afresh from its rows (when a row of an
// extreme risk score leaves, the sums keep the others' part only as a
// difference that rounding has wiped out), so its rows go to the sweep,
// which guards its sums (likelihood/risk_set_pass.h), like any others.
void choose_row_layout(ProcContext* ctx) {
    ctx->data.sweptRows = swept_counting_rows(ctx);
    if (ctx->program.timeDependent)
        ctx->program.programStatements = ctx->options.multipass ? StatementRuns::RerunStored : StatementRuns::RerunExpanded;
}

// The TEST statement tables: options present when some statement has
// PRINT, E or AVERAGE (every statement then gets tables of its own), the
// average table when some statement has AVERAGE, the Label column as wide as
// the longest label.
void define_test_tables(ProcContext* ctx) {
    std::int32_t options = 0, average = 0, labelWidth = 0;
    for (const TestRequest* t = ctx->requests.tests; t != nullptr; t = t->next) {
        if (t->print != 0 || t->showCoefficients != 0 || t->average != 0) options = 1;
        if (t->average != 0) average = 1;
        labelWidth = std::max(labelWidth, static_cast<std::int32_t>(t->labelLength));
    }
    const std::int32_t both =
        has_any(ctx->options.covarianceOptions, CovarianceOptions::ModelBased) && has_any(ctx->options.covarianceOptions, CovarianceOptions::Sandwich) ? 1 : 0;
    tvgpr5(ctx->report.outputManager, &ctx->report.testStmtsTable, ctx->report.estimateRow, options, both, labelWidth);
    if (average != 0) tvgpr5b(ctx->report.outputManager, &ctx->report.testAverageTable, ctx->report.estimateRow, options, both, labelWidth);
    ctx->report.testOptionsPresent = options != 0;
}

}  // namespace

void prepare_group_output(ProcContext* ctx) {
    prepare_model_checks(ctx);
    check_piecewise_requests(ctx);
    check_stages(ctx);
    drop_firth_contrast_lr_tests(ctx);
    prepare_post_fit_module(ctx);
    // The refits of the constrained tests run on the optimizer module, with
    // the likelihood of the free parameters.
    if (ctx->likelihood.parameterMap != nullptr) {
        load_optimizer_module(ctx);
        tvgfgh(ctx);
    } else if (ctx->requests.frailty != nullptr) {
        load_optimizer_module(ctx);  // the frailty fit's inner fits
    } else if (bayes_model(ctx) == BayesModel::Spline) {
        load_optimizer_module(ctx);  // the spline model's maximum likelihood
    }
    prepare_score_rows(ctx);
    hierarchy_note(ctx);
    if (ctx->model.competingRisks && ctx->requests.kaplanMeier == nullptr) {
        ctx->requests.kaplanMeier = pool_new<KaplanMeierRecord>(ctx->host.procPool);
        tvgkm(ctx);
    }
    choose_row_layout(ctx);
    ctx->report.rowValues = pool_new<double>(ctx->host.procPool, std::max(kMinRowValues, ctx->model.censoringValueCount));
    if (const BayesModel model = bayes_model(ctx);
        model != BayesModel::None && (model == BayesModel::Spline ? spline_setup(ctx) : tvgseba(ctx)) != 0)
        stop_after_purging(ctx, ctx->returnCode);
    // The coded-column names come first: the shape's CLASS-value widths
    // read them.
    if (!ctx->options.noPrint && has_class_variables(ctx)) tvgpcl(ctx, ctx->host.procPool);
    const ModelShape shape = analysis_model_shape(ctx);
    define_summary_tables(ctx, shape);
    define_score_output(ctx);
    define_output_data_set(ctx);
    tvgoute(ctx);
    prepare_baseline(ctx, shape);
    if (!ctx->options.noPrint) {
        define_fit_tables(ctx, shape);
        define_selection_tables(ctx);
        if (ctx->requests.bayes == nullptr) define_test_tables(ctx);
    }
    open_utility_files(ctx);
}

void tvggset(ProcContext* ctx) {
    check_spline_requests(ctx);
    define_observation_row(ctx);
    prepare_group_output(ctx);
    if (ctx->requests.hazardRatios != nullptr) HazardRatioPreparation(ctx);
}

}  // namespace tavro
