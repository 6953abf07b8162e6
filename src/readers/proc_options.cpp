// The PROC statement reader: the input data set, the master model
// record, the output data sets and the step-wide requests.
#include <cstring>

#include "common/model_spec.h"
#include "host/proc_instance.h"
#include "common/proc_context.h"
#include "host/status.h"
#include "util/node_access.h"
#include "readers/option_ranges.h"
#include "readers/reader_support.h"
#include "readers/statement_readers.h"
#include "effects/model_effects.h"
#include "generated/grammar_slots.h"
#include "host/services.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

namespace ps = slot::proc;
namespace pf = flag::proc;

// For callers that have already logged their own message; it ends the step without adding another.
[[noreturn]] void stop_with_return_code(ProcContext* ctx) {
    refuse_step(ctx, kExitFatalUser);
}

// A null pointer and an empty string count as blank as well, so a data set without a type passes
// as an ordinary one.
bool all_blank(const char* text) {
    if (text == nullptr) return true;
    for (; *text != '\0'; ++text) {
        if (*text != ' ') return false;
    }
    return true;
}

// Declared ahead so that read_plots can come before the helpers it calls.
void read_time_range(ProcContext* ctx, const StatementNode* node);
PlotRequests plot_limits(ProcContext* ctx, const StatementNode* node);
PlotRequests plot_curves(ProcContext* ctx, const StatementNode* node);
PlotRequests plot_overlay(ProcContext* ctx, const StatementNode* node);

// PLOTS=: the request word of the survival, cumulative hazard, MCF and CIF
// plots, their limits and overlay.
void read_plots(ProcContext* ctx, const StatementNode* node) {
    // The first reason that applies ends the reading: a RANDOM analysis, then PLOTS=NONE, then
    // NOPRINT. The graphics state is left alone in all three cases. The NOPRINT test needs
    // read_simple_settings to have run.
    if (ctx->requests.frailty != nullptr) {
        xpmlog(msg::kIgnoredWithRandom, {MsgArg("PLOTS="), MsgArg("PROC")});
        return;
    }
    if (statement_flag(node, pf::kPlotsNone)) {
        ctx->options.plotRequests |= PlotRequests::PlotsNone;
        return;
    }
    if (ctx->options.noPrint) {
        xpmlog(msg::kPlotsWithNoprint);
        return;
    }
    // The output system draws graphs unless a caller turned them off.
    ctx->options.graphicsState = GraphicsState::On;
    read_time_range(ctx, node);
    // The three helpers each return part of one request word. They also check their options, so a
    // wrong suboption ends the step even if no curve is requested.
    PlotRequests w = plot_limits(ctx, node);
    w |= plot_curves(ctx, node);
    w |= plot_overlay(ctx, node);
    // Limits or an overlay without a curve request nothing, and plotRequests then keeps its
    // earlier value. Otherwise the word replaces that value instead of adding to it.
    if (has_any(w, PlotRequests::Curves)) ctx->options.plotRequests = w;
}

// TIMERANGE=: the lower end must lie below the upper.
void read_time_range(ProcContext* ctx, const StatementNode* node) {
    const bool hasMin = slot_present(node, ps::kPlotsTimerangeMin);
    const bool hasMax = slot_present(node, ps::kPlotsTimerangeMax);
    if (hasMin || hasMax) {
        // A missing lower end counts as 0. An upper end of 0 given alone is therefore refused,
        // since 0 >= 0, while a lower end given alone is stored without a comparison.
        ctx->options.timeRangeMin = slot_number(node, ps::kPlotsTimerangeMin, 0.0);
        if (hasMax) {
            ctx->options.timeRangeMax = slot_number(node, ps::kPlotsTimerangeMax, 0.0);
            if (ctx->options.timeRangeMin >= ctx->options.timeRangeMax) {
                refuse_step(ctx, kExitFatalUser, msg::kTimeRangeOrder);
            }
        }
    }
}

// CL: equal-tail limits, or HPD limits of a Bayesian analysis.
PlotRequests plot_limits(ProcContext* ctx, const StatementNode* node) {
    if (!statement_flag(node, pf::kPlotsCl)) return PlotRequests::Empty;
    // A bare CL reads as code 0, and code 1 is CL=EQTAIL.
    const double code = slot_number(node, ps::kPlotsCl, 0.0);
    // With BAYES only code 1 gives equal-tail limits; a bare CL falls to HPD.
    if (ctx->requests.bayes != nullptr) return code == 1.0 ? PlotRequests::Cl : PlotRequests::Hpd;
    // Without BAYES only the bare form is allowed, as both named kinds belong to a Bayesian
    // analysis.
    if (code != 0.0) {
        refuse_step(ctx, kExitFatalUser, msg::kPlotsClNeedsBayes, {MsgArg(code == 1.0 ? "CL=EQTAIL" : "CL=HPD")});
    }
    ctx->output.baselineClType = LimitTransform::Log;
    return PlotRequests::Cl;
}

// SURVIVAL, CUMHAZ, MCF and CIF, with the analyses each needs.
PlotRequests plot_curves(ProcContext* ctx, const StatementNode* node) {
    PlotRequests w = PlotRequests::Empty;
    // A survival plot conflicts with an event code, and this ends the step instead of dropping the
    // plot.
    if (statement_flag(node, pf::kPlotsSurvival)) {
        if (ctx->model.competingRisks) {
            xpmlog(msg::kPlotNeedsNoEventCode, {MsgArg("SURVIVAL")});
            stop_with_return_code(ctx);
        }
        w |= PlotRequests::Survival;
    }
    // CUMHAZ and MCF follow the same rules, so one loop over this small table handles both.
    struct Request {
        int flag;
        const char* text;
        PlotRequests bit;
    };
    for (const Request& r :
         {Request{pf::kPlotsCumhaz, "CUMHAZ", PlotRequests::CumHaz}, Request{pf::kPlotsMcf, "MCF", PlotRequests::Mcf}}) {
        const char* text = r.text;
        const PlotRequests bit = r.bit;
        if (!statement_flag(node, r.flag)) continue;
        // Direct adjustment is tested first and only drops the plot with a message. The event-code
        // conflict, which ends the step, is reached only without it.
        if (ctx->output.directAdjust != nullptr) {
            xpmlog(msg::kPlotWithDirectAdjust, {MsgArg(text)});
        } else if (ctx->model.competingRisks) {
            xpmlog(msg::kPlotNeedsNoEventCode, {MsgArg(text)});
            stop_with_return_code(ctx);
        } else {
            w |= bit;
        }
    }
    // The test reads the bits gathered so far, so an MCF plot that direct adjustment dropped does
    // not trigger these checks.
    if (has_any(w, PlotRequests::Mcf)) {
        if (has_any(w, PlotRequests::Survival)) {
            xpmlog(msg::kMcfWithSurvival);
            stop_with_return_code(ctx);
        }
        // Both bits are required, which means COVS(AGGREGATE). read_covariance sets them, so it
        // has to run before the plots are read.
        if (!has_all(ctx->options.covarianceOptions, CovarianceOptions::Sandwich | CovarianceOptions::Aggregate)) {
            xpmlog(msg::kMcfNeedsAggregate);
            stop_with_return_code(ctx);
        }
    }
    if (statement_flag(node, pf::kPlotsCif)) {
        // The reverse of the survival rule: a CIF plot exists only with an event code.
        if (!ctx->model.competingRisks) {
            xpmlog(msg::kCifNeedsEventCode);
            stop_with_return_code(ctx);
        }
        w |= PlotRequests::Cif;
    }
    return w;
}

// OVERLAY=, by the code the grammar stores: BYGROUP 1, BYSTRATUM 2, BYROW 3,
// INDIVIDUAL 4.
PlotRequests plot_overlay(ProcContext* ctx, const StatementNode* node) {
    // Leaving OVERLAY out and giving it without a value are kept apart, because covariate_sets
    // later resolves them differently: to individual plots in the first case and to strata in the
    // second, when there is no grouping variable.
    if (!statement_flag(node, pf::kPlotsOverlay)) return PlotRequests::OverlayNotGiven;
    // A missing value reads as 0 and reaches the default branch.
    switch (static_cast<int>(slot_number(node, ps::kPlotsOverlay, 0.0))) {
    case 1: return PlotRequests::OverlayByGroup;
    case 2: return PlotRequests::OverlayByStratum;
    case 3:
        // Direct adjustment does not combine with one plot per covariate row, so this overlay is
        // refused while the others are accepted.
        if (ctx->output.directAdjust != nullptr) {
            xpmlog(msg::kOverlayWithDirectAdjust);
            stop_with_return_code(ctx);
        }
        return PlotRequests::OverlayByRow;
    case 4: return PlotRequests::OverlayIndividual;
    default: return PlotRequests::OverlayNoValue;
    }
}

// With an event code, BAYES or RANDOM the option only logs a message and makes no record. Only the
// first reason that applies is reported.
void read_zph(ProcContext* ctx, const StatementNode* node) {
    if (ctx->model.competingRisks) {
        xpmlog(msg::kIgnoredWithEventCode, {MsgArg("ZPH"), MsgArg("PROC TAVRO")});
        return;
    }
    if (ctx->requests.bayes != nullptr) {
        xpmlog(msg::kIgnoredWithBayes, {MsgArg("ZPH")});
        return;
    }
    if (ctx->requests.frailty != nullptr) {
        xpmlog(msg::kIgnoredWithRandom, {MsgArg("ZPH"), MsgArg("PROC TAVRO")});
        return;
    }
    auto* z = pool_new<ZphOptions>(ctx->host.procPool);
    z->noTest = statement_flag(node, pf::kZphNotest) ? 1 : 0;
    z->noPlot = statement_flag(node, pf::kZphNoplot) ? 1 : 0;
    z->global = statement_flag(node, pf::kZphGlobal) ? 1 : 0;
    z->transform = code_of<ZphTransform>(slot_number(node, ps::kZphTransform, code_value(ZphTransform::Rank)));
    // NOPLOT overrides FIT=, which is then not read at all.
    z->fit = z->noPlot != 0 ? ZphFit::NotPlotted
                            : code_of<ZphFit>(slot_number(node, ps::kZphFit, code_value(ZphFit::Spline)));
    z->outData = slot_data_set(node, ps::kZphOut);
    // The check writes OUT='s rows itself, with the BY values and under
    // NOPLOT too; the data set takes only the plot table's label, not its
    // rows as well (every event's row would be there twice).
    if (z->outData != nullptr) label_data_set(ctx, z->outData, "Scaled Schoenfeld Residuals");
    // Stored last, when the record is completely filled.
    ctx->requests.zphOptions = z;
}

// BY and DATA=: the input data set must exist and be readable; the
// data-set holder at the front of the design block keeps it with the pool.
DataSet* read_input_data(ProcContext* ctx, const StatementNode* node) {
    // The count decides whether there are BY groups at all; make_master_model reads it later to
    // size the model record.
    ctx->options.byVariableCount = static_cast<std::int32_t>(slot_count(node, ps::kBy));
    // With two or more BY statements the first one counts. If the slot holds 3 variables and the
    // first statement named 1, only the leading entry of the array is used.
    if (ctx->options.byStatementCount >= 2) ctx->options.byVariableCount = ctx->options.firstByVariableCount;
    if (ctx->options.byVariableCount != 0) ctx->options.byVariables = slot_variables(node, ps::kBy);

    DataSet* input = slot_data_set(node, ps::kData);
    if (input == nullptr) {
        refuse_step(ctx, kExitNotUsable, msg::kNoInputData);
    }
    // Existence is tested before readability, and each has its own message. Both end the step
    // before the pointer is stored in the context.
    if (!dataset_readable(input)) {
        refuse_step(ctx, kExitNotUsable, msg::kInputNotReadable);
    }
    ctx->options.inputData = input;
    if (ctx->options.byVariableCount != 0) {
        require_statement_variables(ctx, node, ps::kBy, "BY", nullptr);
        const OptionSlot* by = statement_slot(node, ps::kBy);
        // NOTSORTED follows the same rule as the count: with several BY statements it comes from
        // the first, not from the flag on the node.
        const bool notsorted = ctx->options.byStatementCount >= 2 ? ctx->options.firstByNotsorted
                                                          : statement_flag(node, flag::proc::kByNotsorted);
        // The marks are optional, so a missing slot passes null. A nonzero result ends the step.
        if (xbydef(input, ctx->options.byVariables, ctx->options.byVariableCount, by != nullptr ? by->marks : nullptr, notsorted ? 1 : 0) != 0)
            refuse_step(ctx, kExitNotUsable);
    }

    auto* holder = pool_new<DataSetHolder>(ctx->host.procPool);
    holder->dataSet = input;
    holder->pool = ctx->host.procPool;
    ctx->levelBlock.dataSet = holder;
    return input;
}

// The master model record with TRUNCATE=, the global PARAM= and the
// lookup of MODEL names that are not data-set variables. With BY variables
// a second record keeps the copy every BY group starts from.
void make_master_model(ProcContext* ctx, const StatementNode* node) {
    // With BY variables this is an array of two records. modelSpec and masterModelSpec both point
    // to the first, and the second lies directly behind it.
    auto* spec = pool_new<ModelSpec>(ctx->host.procPool, ctx->options.byVariableCount != 0 ? 2 : 1);
    spec->flags = kSpecNoOrderNote | kSpecFullRank;
    ctx->levelBlock.modelSpec = spec;
    ctx->levelBlock.masterModelSpec = spec;

    if (statement_flag(node, pf::kClassTruncate)) {
        const double length = slot_number(node, ps::kClassTruncate, 0.0);
        // The comparison is made on the double, before the conversion. A value such as 1e10 is
        // refused here and never reaches the cast, where it would not fit an int32; 32767 itself
        // is accepted.
        if (length > 32767) {
            refuse_step(ctx, kExitFatalUser, msg::kTruncateTooLong, {MsgArg(32767)});
        }
        spec->truncateLength = static_cast<std::int32_t>(length);
    } else {
        // Tells "no TRUNCATE" apart from TRUNCATE without a length, which stores 0.
        spec->truncateLength = -1;
    }

    apply_global_coding(spec, node);

    const EffectParseState* state = ctx->design.effectParseState;
    // The lookup is made only when the effect parser met names of its own. It points to the
    // parser's name array and does not copy it, so that array has to stay alive.
    if (state != nullptr && state->newNames.count > 0) {
        auto* lookup = pool_new<NameLookup>(ctx->host.procPool);
        lookup->nameCount = state->newNames.count;
        lookup->names = state->newNames.names;
        vir2g(reinterpret_cast<void*>(&TVRGetNAMESTR), &lookup->getNameRoutine, current_task()->loaderHandle,
              v_global_pidb_anchor);
        spec->nameLookup = lookup;
    }
}

// OUTEST= and the input's name; an input that is not a special data set
// should not carry the variables _TYPE_ and _NAME_ that OUTEST= writes.
void read_outest_and_input_name(ProcContext* ctx, const StatementNode* node, DataSet* input) {
    // Has to be stored before read_covariance runs, because COVOUT is checked against it.
    ctx->options.outest = slot_data_set(node, ps::kOutest);
    const char* name = dataset_name(input);
    ctx->options.inputDataName = name;
    ctx->options.inputDataNameLength = static_cast<std::int16_t>(name != nullptr ? std::strlen(name) : 0);
    // Only a data set with a blank type is checked; a special one may carry these variables
    // rightly.
    if (!all_blank(dataset_type(input))) return;
    for (const char* variable : {"_TYPE_", "_NAME_"}) {
        std::int32_t number = 0;
        // Both names are six characters long, which is why one fixed length serves the loop.
        if (xvfind(input, variable, 6, &number) == 0 && number > 0) {
            // The names go into the message padded to eight characters. The second character, T or
            // N, tells which of the two it is. Both can be reported, and the step goes on with a
            // warning.
            xpmlog(msg::kReservedVariable,
                   {MsgArg(variable[1] == 'T' ? "_TYPE_  " : "_NAME_  "), MsgArg(ctx->options.inputDataNameLength),
                    MsgArg(name != nullptr ? name : "")});
            raise_return_code(ctx, kExitWarning);
        }
    }
}

// ALPHA=, NOPRINT, SIMPLE, MULTIPASS, the summary level and the other
// switches (PRINTALL: tables of any size).
void read_simple_settings(ProcContext* ctx, const StatementNode* node) {
    // The value is clamped in place at once, so later defaults taken from it use the clamped one.
    ctx->options.alpha = slot_number(node, ps::kAlpha, 0.05);
    clamp_alpha(ctx, &ctx->options.alpha);
    ctx->options.noPrint = statement_flag(node, pf::kNoprint);
    ctx->options.simple = statement_flag(node, pf::kSimple);
    // An event code turns MULTIPASS off without a message, unlike ATRISK below, which logs that it
    // is ignored.
    ctx->options.multipass = statement_flag(node, pf::kMultipass) && !ctx->model.competingRisks;
    // NOSUMMARY wins when BRIEFSUMMARY is given too.
    ctx->options.summaryLevel = statement_flag(node, pf::kNosummary)
                            ? SummaryLevel::None
                            : (statement_flag(node, pf::kBriefsummary) ? SummaryLevel::Brief : SummaryLevel::Full);
    // The swept rows of (start, stop] input are what FAST would choose; the
    // option changes nothing, and the log says so.
    if (statement_flag(node, pf::kFast)) xpmlog(msg::kFastNoEffect);
    ctx->options.cifEstimator = code_of<CifEstimator>(slot_number(node, ps::kEstimator, 0.0));
    ctx->options.atRisk = statement_flag(node, pf::kAtrisk);
    if (ctx->options.atRisk && ctx->model.competingRisks) {
        xpmlog(msg::kIgnoredWithEventCode, {MsgArg("ATRISK"), MsgArg("PROC TAVRO")});
        ctx->options.atRisk = false;
    }
    ctx->options.notInCore = statement_flag(node, pf::kNotincore);
    ctx->options.printAll = statement_flag(node, pf::kPrintall);
}

// COVS, COVM and COVS(AGGREGATE): the model-based covariance, the sandwich
// or both; OUTSCORES=, COVOUT and INEST=.
void read_covariance(ProcContext* ctx, const StatementNode* node) {
    // The branches rank the analyses: BAYES first, then RANDOM, then COVS, and last the default.
    // BAYES adds no covariance bit at all, and RANDOM ends with the model-based one whether or not
    // COVS was given.
    const bool covs = statement_flag(node, pf::kCovs);
    const bool covm = statement_flag(node, pf::kCovm);
    const bool aggregate = statement_flag(node, pf::kCovsAggregate);
    if (ctx->requests.bayes != nullptr) {
        if (covs) xpmlog(msg::kIgnoredWithBayes, {MsgArg(aggregate ? "COVS(AGGREGATE)" : "COVS")});
    } else if (ctx->requests.frailty != nullptr) {
        if (covs) {
            xpmlog(msg::kIgnoredWithRandom, {MsgArg(aggregate ? "COVS(AGGREGATE)" : "COVS"), MsgArg("PROC")});
        }
        ctx->options.covarianceOptions |= CovarianceOptions::ModelBased;
    } else if (covs) {
        // With an event code COVS sets the model-based bit and not the sandwich bit, so COVM has
        // nothing to add and is reported as ignored.
        if (ctx->model.competingRisks) {
            ctx->options.covarianceOptions |= CovarianceOptions::ModelBased;
            if (covm) xpmlog(msg::kIgnoredWithEventCode, {MsgArg("COVM"), MsgArg("PROC TAVRO")});
        } else {
            // COVS alone gives the sandwich; COVS with COVM gives both bits, and AGGREGATE adds a
            // third.
            ctx->options.covarianceOptions |= CovarianceOptions::Sandwich;
            if (covm) ctx->options.covarianceOptions |= CovarianceOptions::ModelBased;
        }
        if (aggregate) ctx->options.covarianceOptions |= CovarianceOptions::Aggregate;
        else if (ctx->model.competingRisks) xpmlog(msg::kCovsWithoutAggregate);
        // OUTSCORES= is read only in this branch, so without COVS, or under BAYES or RANDOM, it
        // has no effect here.
        if (DataSet* scores = slot_data_set(node, ps::kOutscores)) {
            auto* record = pool_new<DataSetBinding>(ctx->host.procPool);
            record->dataSet = scores;
            ctx->options.scoreOut = record;
        }
    } else {
        // The model-based covariance is the default, so COVM without COVS changes nothing.
        ctx->options.covarianceOptions |= CovarianceOptions::ModelBased;
        if (ctx->model.competingRisks && covm) {
            xpmlog(msg::kIgnoredWithEventCode, {MsgArg("COVM"), MsgArg("PROC TAVRO")});
        }
    }
    ctx->options.covout = statement_flag(node, pf::kCovout);
    // Only a message: the flag stays on although there is no data set to receive the covariances.
    if (ctx->options.covout && ctx->options.outest == nullptr) xpmlog(msg::kCovoutWithoutOutest);
    if (DataSet* inest = slot_data_set(node, ps::kInest)) {
        auto* record = pool_new<DataSetBinding>(ctx->host.procPool);
        record->dataSet = inest;
        ctx->options.inest = record;
    }
}

// EV: the explained-variation request, which competing risks, BAYES and
// RANDOM do not allow.
void read_explained_variation(ProcContext* ctx) {
    // The record's existence is the request. When one of the three analyses applies, a message is
    // logged and no record is made.
    if (ctx->model.competingRisks) {
        xpmlog(msg::kIgnoredWithEventCode, {MsgArg("EV"), MsgArg("PROC TAVRO")});
    } else if (ctx->requests.bayes != nullptr) {
        xpmlog(msg::kIgnoredWithBayes, {MsgArg("EV")});
    } else if (ctx->requests.frailty != nullptr) {
        xpmlog(msg::kIgnoredWithRandom, {MsgArg("EV"), MsgArg("PROC TAVRO")});
    } else {
        ctx->requests.explainedVariation = pool_new<ExplainedVariationRequest>(ctx->host.procPool);
    }
}

// ID: the variables named, read from the input data set.
void read_id_variables(ProcContext* ctx, const StatementNode* node, DataSet* input) {
    ctx->options.idVariableCount = static_cast<std::int32_t>(slot_count(node, ps::kId));
    // With no ID variables the pointer is not touched, so users of the list must go by the count.
    if (ctx->options.idVariableCount == 0) return;
    // The names are checked against the data before their numbers are used.
    require_statement_variables(ctx, node, ps::kId, "ID", nullptr);
    ctx->options.idVariables = pool_new<IdVariable>(ctx->host.procPool, ctx->options.idVariableCount);
    const std::int32_t* numbers = slot_variables(node, ps::kId);
    char* const* names = slot_names(node, ps::kId);
    for (std::int32_t i = 0; i < ctx->options.idVariableCount; ++i) {
        // Names and numbers are parallel arrays of the slot, so entry i of both describes the same
        // variable.
        ctx->options.idVariables[i].name = names[i];
        ctx->options.idVariables[i].number = numbers[i];
    }
    xffile(input, 70, numbers, ctx->options.idVariableCount);
}

}  // namespace

// The order matters. Ranges are checked before anything is stored, and the input data set comes
// next because later readers need it. OUTEST= precedes the covariance options, and NOPRINT and the
// covariance bits precede PLOTS=. The event code, BAYES, RANDOM and direct adjustment must already
// be in the context, since the readers test them to decide what to ignore or refuse.
void read_proc_statement(ProcContext* ctx, const StatementNode* node) {
    require_proc_option_ranges(ctx, node);
    DataSet* input = read_input_data(ctx, node);
    make_master_model(ctx, node);
    read_outest_and_input_name(ctx, node, input);
    read_simple_settings(ctx, node);
    read_covariance(ctx, node);

    // Defaults that later statements may change.
    ctx->output.baselineAlpha = ctx->options.alpha;
    ctx->output.normalSample = 100;
    ctx->options.scoreFileDefaultPage = statement_flag(node, pf::kXcbminopt);
    ctx->options.scoreFileClass = static_cast<std::int32_t>(slot_number(node, ps::kXcbbcount, 1.0));

    // Each of these three options has its own reader, which is called only when the option was
    // given, so without it the related request fields keep their earlier values.
    if (statement_flag(node, pf::kPlots)) read_plots(ctx, node);
    if (statement_flag(node, pf::kEv)) read_explained_variation(ctx);
    if (statement_flag(node, pf::kZph)) read_zph(ctx, node);
    read_id_variables(ctx, node, input);
}

}  // namespace tavro
