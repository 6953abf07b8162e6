#include "bayes/bayes_setup.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bayes/bayes_end.h"
#include "bayes/bayes_names.h"
#include "bayes/bayes_run.h"
#include "bayes/piecewise/piecewise_driver.h"
#include "bayes/priors/zellner_prior.h"
#include "common/current_step.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/status.h"
#include "likelihood/selectors.h"
#include "readers/variable_checks.h"
#include "tables/table_definition.h"
#include "util/host_helpers.h"
#include "util/strings.h"

namespace tavro {

namespace {

constexpr std::int32_t kTypeBytes = 9;
constexpr std::int32_t kNameBytes = 256;
constexpr std::int32_t kFitCriterionWidth = 35;
// What each data set serves, as its messages name it.
constexpr const char* kInitialRole = "INITIAL=";
constexpr const char* kCoeffPriorRole = "COEFFPRIOR=";
constexpr const char* kBaselinePriorRole = "baseline prior";
// "Lambda" or "Alpha" and the interval's number.
constexpr std::int32_t kPieceLabelWidth = 9;

const char* name_of(DataSet* ds) {
    const char* n = dataset_name(ds);
    return n != nullptr ? n : "";
}

// An auxiliary data set under BY processing must carry the BY variables of
// DATA=: some lacking or all lacking gives its message; INITIAL= then ends
// the step, COEFFPRIOR= fails the set-up.
bool by_variables_present(ProcContext* ctx, DataSet* ds, Message some, Message none, bool endStep) {
    if (ctx->options.byVariableCount == 0) return true;
    const std::int32_t found = xbylist(ds, ctx->options.inputData);
    if (found != kByListSome && found != kByListNone) return true;
    stop_group(ctx, kExitFatalUser, found == kByListSome ? some : none);
    if (endStep) stop_after_purging(ctx, kExitFatalUser);
    return false;
}

// The variable's number in the data set, 0 when absent.
std::int32_t variable_number(DataSet* ds, const char* name, std::int32_t length) {
    std::int32_t number = 0;
    if (name == nullptr || xvfind(ds, name, length, &number) != 0 || number < 1) return 0;
    return number;
}

// Binds variable number of ds, whose values are read as numbers, at
// target (kind: an offset or an address). A character variable (a text
// cell made the data file's column text) is named with the data set (role:
// what it serves) and its line, returnCode goes to at least 1008, and the
// answer is false.
bool bind_number(ProcContext* ctx, DataSet* ds, const char* role, VariableList* list, std::int32_t number, std::int32_t kind,
                 std::intptr_t target) {
    if (!data_set_variable_numeric(ds, number, role)) {
        raise_return_code(ctx, kExitNotUsable);
        return false;
    }
    if (xvgetd(list, number, kind, target, 8, kBindRaw) != 0) stop_after_purging(ctx, kExitSetup);
    return true;
}

// The ParameterEstimates object of the maximum-likelihood table and the
// FitStatistics object of DIC.
void define_objects(ProcContext* ctx) {
    BayesSetup& setup = *ctx->bayesSetup;
    double* row = ctx->report.rowValues;
    const double percent = (1.0 - ctx->model.modelAlpha) * 100.0;
    OutputObject* o = create_data_object(ctx->report.outputManager, &setup.estimatesObject, literal_text("ParameterEstimates"),
                                         kvtmsgs(msg::label::kMleTitle, {MsgArg(percent)}));
    add_column(o, text_column("Variable", mle_label_width(ctx), ctx->report.labelBuffer));
    add_column(o, number_column("DF", &row[0]));
    add_column(o, number_column("Estimate", &row[1]));
    add_column(o, number_column("StdErr", &row[2]));
    add_column(o, number_column("LowerCL", &row[3], kvtmsgs(msg::label::kMleLowerLabel, {MsgArg(percent)})));
    add_column(o, number_column("UpperCL", &row[4], kvtmsgs(msg::label::kMleUpperLabel, {MsgArg(percent)})));
    end_columns(o);
    define_fit_statistics_object(ctx);
}

}  // namespace

void define_fit_statistics_object(ProcContext* ctx) {
    BayesSetup& setup = *ctx->bayesSetup;
    OutputObject* f = create_data_object(ctx->report.outputManager, &setup.fitStatisticsObject, literal_text("FitStatistics"),
                                         label_text(msg::label::kFitStatisticsTitle));
    add_column(f, text_column("Criterion", kFitCriterionWidth, ctx->report.textBuffer));
    add_column(f, number_column("Value", &ctx->report.rowValues[0]));
    end_columns(f);
}

std::int32_t mle_label_width(const ProcContext* ctx) {
    const std::int32_t names = std::max(ctx->design.parameterNameWidth, 1);
    return ctx->requests.bayes != nullptr && ctx->requests.bayes->piecesAsked != 0 ? std::max(names, kPieceLabelWidth) : names;
}

std::int32_t SetInitialReadNoFrailty(ProcContext* ctx, const ParameterName* leading, std::int32_t lead) {
    const BayesRecord* b = ctx->requests.bayes;
    BayesSetup& setup = *ctx->bayesSetup;
    DataSet* ds = b->initialData;
    by_variables_present(ctx, ds, msg::kInitialSomeByVariables, msg::kInitialNoByVariables, true);
    xvallvr(ds, 0);
    const std::int32_t count = step_parameter_count(ctx);
    const std::int32_t seed = variable_number(ds, "_SEED_", 6);
    VariableList* list = nullptr;
    if (xvgeti(ds, lead + count + 2, &list) != 0 || list == nullptr) stop_after_purging(ctx, kExitSetup);
    bool failed = false;
    for (std::int32_t i = 0; i < lead + count; ++i) {
        const ParameterName& name = i < lead ? leading[i] : ctx->design.parameterNames[i - lead];
        const auto length = static_cast<std::int32_t>(name.length);
        if (const std::int32_t number = variable_number(ds, name.text, length)) {
            if (!bind_number(ctx, ds, kInitialRole, list, number, kTargetOffset, 8 * static_cast<std::intptr_t>(i))) failed = true;
        } else if (ctx->options.byVariableCount == 0) {
            stop_group(ctx, kExitNotUsable, msg::kInitialVariableMissing, {MsgArg(length), MsgArg(name.text, length), MsgArg(name_of(ds))});
            failed = true;
        }
    }
    if (seed != 0 && !bind_number(ctx, ds, kInitialRole, list, seed, kTargetAddress, reinterpret_cast<std::intptr_t>(&setup.initialRow[0])))
        failed = true;
    // Zellner's Tau, sampled, after the parameters: "Tau", or "g".
    if (tau_sampled(*b)) {
        std::int32_t tau = variable_number(ds, "Tau", 3);
        if (tau == 0) tau = variable_number(ds, "g", 1);
        if (tau != 0 && !bind_number(ctx, ds, kInitialRole, list, tau, kTargetOffset, 8 * static_cast<std::intptr_t>(lead + count)))
            failed = true;
    }
    if (failed) return 1;
    if (xvgete(list) != 0) stop_after_purging(ctx, kExitSetup);
    setup.initialReader = list;
    return 0;
}

std::int32_t SetInitialReadFrailty(ProcContext* ctx, const ParameterName* names, std::int32_t count) {
    const BayesRecord* b = ctx->requests.bayes;
    BayesSetup& setup = *ctx->bayesSetup;
    DataSet* ds = b->initialData;
    xvallvr(ds, 0);
    VariableList* list = nullptr;
    if (xvgeti(ds, count + 1, &list) != 0 || list == nullptr) stop_after_purging(ctx, kExitSetup);
    bool failed = false;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t number = variable_number(ds, names[i].text, static_cast<std::int32_t>(names[i].length));
        if (number != 0 && !bind_number(ctx, ds, kInitialRole, list, number, kTargetOffset, 8 * static_cast<std::intptr_t>(i)))
            failed = true;
    }
    if (failed) return 1;
    if (xvgete(list) != 0) stop_after_purging(ctx, kExitSetup);
    setup.initialReader = list;
    setup.initialLead = 0;
    return 0;
}

namespace {

// A prior data set's reader for count values: _TYPE_ at offset 0 of the
// row given when reading (its absence logged, returnCode raised, *failed
// set), _NAME_ when present into the text buffer (its number into
// nameVar).
VariableList* start_prior_reader(ProcContext* ctx, DataSet* ds, std::int32_t count, std::int32_t* nameVar, bool* failed) {
    xvallvr(ds, 0);
    VariableList* list = nullptr;
    if (xvgeti(ds, count + 2, &list) != 0 || list == nullptr) stop_after_purging(ctx, kExitSetup);
    if (const std::int32_t type = variable_number(ds, "_TYPE_", 6)) {
        if (xvgetd(list, type, kTargetOffset, 0, kTypeBytes, kBindRaw) != 0) stop_after_purging(ctx, kExitSetup);
    } else {
        stop_group(ctx, kExitNotUsable, msg::kPriorVariableMissing, {MsgArg(6), MsgArg("_TYPE_", 6), MsgArg(name_of(ds))});
        *failed = true;
    }
    *nameVar = variable_number(ds, "_NAME_", 6);
    if (*nameVar != 0 &&
        xvgetd(list, *nameVar, kTargetAddress, reinterpret_cast<std::intptr_t>(ctx->report.textBuffer), kNameBytes - 1, kBindRaw) != 0)
        stop_after_purging(ctx, kExitSetup);
    return list;
}

}  // namespace

namespace {

// Where the interval variables of a baseline prior data set go.
enum class IntervalTargets {
    RowOffsets,  // the doubles after _TYPE_ in the row the reader fills
    SampleRow,   // sampleRow[0 .. J)
};

// The reader of the baseline prior's data set: the BY check (messages some
// and none), _TYPE_ at offset 0, _NAME_ into the text buffer, and the
// baseline parameters' variables (names, count of them: Lambda1 .., Alpha1
// .. or Gamma1 ..) where targets says. A missing variable is named; 1
// then, with the step's code raised.
std::int32_t bind_baseline_prior(ProcContext* ctx, Message some, Message none, IntervalTargets targets, const ParameterName* names,
                                 std::int32_t count) {
    const BayesRecord* b = ctx->requests.bayes;
    BayesSetup& setup = *ctx->bayesSetup;
    DataSet* ds = b->hazardPrior->data;
    by_variables_present(ctx, ds, some, none, true);
    bool failed = false;
    VariableList* list = start_prior_reader(ctx, ds, count, &setup.hazardPriorNameVar, &failed);
    for (std::int32_t j = 0; j < count; ++j) {
        const auto length = static_cast<std::int32_t>(names[j].length);
        if (const std::int32_t number = variable_number(ds, names[j].text, length)) {
            const bool bound = targets == IntervalTargets::RowOffsets
                                   ? bind_number(ctx, ds, kBaselinePriorRole, list, number, kTargetOffset, 8 * static_cast<std::intptr_t>(j + 1))
                                   : bind_number(ctx, ds, kBaselinePriorRole, list, number, kTargetAddress,
                                                 reinterpret_cast<std::intptr_t>(&setup.sampleRow[j]));
            if (!bound) failed = true;
        } else {
            stop_group(ctx, kExitNotUsable, msg::kPriorVariableMissing,
                       {MsgArg(length), MsgArg(names[j].text, length), MsgArg(name_of(ds))});
            failed = true;
        }
    }
    if (failed) return 1;
    if (xvgete(list) != 0) stop_after_purging(ctx, kExitSetup);
    setup.hazardPriorReader = list;
    return 0;
}

std::int32_t bind_interval_prior(ProcContext* ctx, Message some, Message none, IntervalTargets targets) {
    const std::int32_t J = ctx->requests.bayes->piecesAsked;
    return bind_baseline_prior(ctx, some, none, targets, baseline_parameter_names(ctx, ctx->host.procPool, J), J);
}

}  // namespace

std::int32_t SetHazPriorRead(ProcContext* ctx) {
    return bind_interval_prior(ctx, msg::kHazardPriorSomeByVariables, msg::kHazardPriorNoByVariables, IntervalTargets::RowOffsets);
}

std::int32_t SetLogHazPriorRead(ProcContext* ctx) {
    return bind_interval_prior(ctx, msg::kLogHazardPriorSomeByVariables, msg::kLogHazardPriorNoByVariables, IntervalTargets::SampleRow);
}

std::int32_t SetSplinePriorRead(ProcContext* ctx, const ParameterName* gammas, std::int32_t K) {
    return bind_baseline_prior(ctx, msg::kLogHazardPriorSomeByVariables, msg::kLogHazardPriorNoByVariables, IntervalTargets::SampleRow,
                               gammas, K);
}

std::int32_t SetCoeffPriorRead(ProcContext* ctx, const ParameterName* leading, std::int32_t lead) {
    const BayesRecord* b = ctx->requests.bayes;
    BayesSetup& setup = *ctx->bayesSetup;
    DataSet* ds = b->coeffPriorData;
    if (!by_variables_present(ctx, ds, msg::kCoeffPriorSomeByVariables, msg::kCoeffPriorNoByVariables, false)) return 1;
    const std::int32_t total = step_parameter_count(ctx);
    bool failed = false;
    VariableList* list = start_prior_reader(ctx, ds, lead + total, &setup.coeffPriorNameVar, &failed);
    // Without _NAME_ the COV rows are matched by their order: the data set's
    // variables must then follow the parameters'.
    bool decreasing = false;
    std::int32_t last = 0, found = 0;
    const std::int32_t first = leading != nullptr ? 0 : lead;
    std::vector<ParameterName> names;
    for (std::int32_t i = first; i < lead + total; ++i) names.push_back(i < lead ? leading[i] : ctx->design.parameterNames[i - lead]);
    for (std::int32_t i = first; i < lead + total; ++i) {
        const ParameterName& name = names[static_cast<std::size_t>(i - first)];
        const std::int32_t number = variable_number(ds, name.text, static_cast<std::int32_t>(name.length));
        if (number == 0) continue;
        ++found;
        if (!bind_number(ctx, ds, kCoeffPriorRole, list, number, kTargetAddress, reinterpret_cast<std::intptr_t>(&setup.sampleRow[i]))) {
            failed = true;
            continue;
        }
        if (number < last) decreasing = true;
        last = number;
    }
    if (failed) return 1;
    // A data set that names none of the parameters gives each one the prior
    // of a missing cell: most likely its variables are named otherwise.
    if (found == 0 && !names.empty()) {
        const std::string lacking = names_text(names.data(), static_cast<std::int32_t>(names.size()));
        xpmlog(msg::kPriorNamesNoParameter, {MsgArg(name_of(ds)), MsgArg("in its variables"), MsgArg(lacking.c_str())});
        raise_return_code(ctx, kExitWarning);  // no parameter named
    }
    if (xvgete(list) != 0) stop_after_purging(ctx, kExitSetup);
    setup.coeffPriorReader = list;
    if (setup.coeffPriorNameVar != 0 || !decreasing) return 0;
    char type[kTypeBytes + 1];
    xbyrwnd(ds, kRewindData);
    while (next_group_observation(ds) != 0) {
        std::memset(type, ' ', sizeof type);
        xyvget(list, type);
        wztxxlt(2, type, type, 3);
        if (std::strncmp(type, "COV", 3) == 0) {
            stop_group(ctx, kExitFatalUser, msg::kPriorCovOrder, {MsgArg(name_of(ds))});
            return 1;
        }
    }
    return 0;
}

std::int32_t tvgseba(ProcContext* ctx) {
    const BayesRecord* b = ctx->requests.bayes;
    ctx->bayesSetup = pool_new<BayesSetup>(ctx->host.procPool);
    BayesSetup& setup = *ctx->bayesSetup;
    tvgbll(ctx);
    // The piecewise model samples a baseline parameter per interval before
    // the coefficients (a BY group may have fewer intervals, never more);
    // the vector ends with Zellner's Tau when it is sampled.
    setup.parameterTotal = b->piecesAsked + step_parameter_count(ctx) + (tau_sampled(*b) ? 1 : 0);
    const std::int64_t rowDoubles = 2 * static_cast<std::int64_t>(setup.parameterTotal) + 2;
    setup.initialRow = pool_new<double>(ctx->host.procPool, rowDoubles);
    setup.sampleRow = pool_new<double>(ctx->host.procPool, rowDoubles);
    // A piecewise INITIAL= row holds the step's intervals' baseline values
    // ahead of the coefficients (a BY group with fewer intervals takes the
    // leading ones).
    // The frailty model binds its INITIAL= variables per BY group, when its
    // frailties' names are known.
    if (b->initialData != nullptr && ctx->requests.frailty == nullptr) {
        setup.initialLead = b->piecesAsked;
        const ParameterName* baseline = b->piecesAsked != 0 ? baseline_parameter_names(ctx, ctx->host.procPool, b->piecesAsked) : nullptr;
        if (SetInitialReadNoFrailty(ctx, baseline, setup.initialLead) != 0) return 1;
    }
    const HazardPrior* h = b->hazardPrior;
    if (b->piecesAsked != 0 && h != nullptr && b->logHazardScale != 0 && h->logHazardKind == LogHazardPriorKind::NormalInput &&
        SetLogHazPriorRead(ctx) != 0)
        return 1;
    if (b->piecesAsked != 0 && h != nullptr && b->logHazardScale == 0 &&
        (h->hazardKind == HazardPriorKind::GammaInput || h->hazardKind == HazardPriorKind::ArGammaInput) && SetHazPriorRead(ctx) != 0)
        return 1;
    // A data set that is also the log hazards' prior holds Alpha1 .. AlphaJ
    // ahead of the parameters.
    if (b->coeffPriorKind == CoeffPriorKind::Input) {
        const bool shared = b->sharedPriorInput != 0 && b->piecesAsked != 0;
        const ParameterName* alphas = shared ? baseline_parameter_names(ctx, ctx->host.procPool, b->piecesAsked) : nullptr;
        if (SetCoeffPriorRead(ctx, alphas, shared ? b->piecesAsked : 0) != 0) return 1;
    }
    if (ctx->options.noPrint) return 0;
    define_objects(ctx);
    return 0;
}

}  // namespace tavro
