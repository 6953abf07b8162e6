// The ROC submodels of a BY group: each fitted (inference/roc_submodels)
// and, unless NOPRINT, reported in an output group of its own.
#include "inference/global_tests.h"
#include "report/roc_submodel_tables.h"

#include <cstdio>
#include <vector>

#include "common/model_spec.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/output_keys.h"
#include "host/services.h"
#include "inference/profile_limits.h"
#include "inference/roc_submodels.h"
#include "prob/gamma.h"
#include "report/fit_report.h"
#include "tables/table_definition.h"
#include "util/output_items.h"

namespace tavro {

namespace {

// The submodel's fit record: its estimates and covariance in the full
// layout, its log likelihood, its pivot characters and the effects it
// lists (the others left out), the null model's log likelihood of the
// group's fit, the profile limits of its own and sums, the work vector of
// its sweeps (p + 1).
CoxFit submodel_record(const CoxFit& model, RocSubmodelFit& fit, ProfileLimits* limits, double* sums) {
    CoxFit r;
    r.beta = fit.beta.data();
    r.covariance = fit.covariance.data();
    r.paramStatus = fit.paramStatus.data();
    r.effectStatus = fit.effectStatus.data();
    r.logLik = fit.logLik;
    r.nullLogLik = model.nullLogLik;
    r.nullLogLikUnpenalized = model.nullLogLikUnpenalized;
    r.profileLimits = limits;
    r.sumsWork = sums;
    return r;
}

double p_value(double chiSquare, std::int32_t df) {
    return df > 0 && !is_missing(chiSquare) ? zpgx2(chiSquare, df) : missing_value();
}

// The global tests of the submodel against beta = 0: likelihood ratio and
// score with DF r; Wald with DF w, missing when w < r.
ChiSquareTest test(double chiSquare, std::int32_t df) {
    ChiSquareTest t{};
    t.chiSquare = chiSquare;
    t.df = df;
    t.pValue = p_value(chiSquare, df);
    return t;
}

GlobalTestValues submodel_global_tests(const ProcContext* ctx, const CoxFit& model, const RocSubmodelFit& fit) {
    GlobalTestValues v;
    const std::int32_t r = fit.freeCount;
    const double lr = 2.0 * (fit.logLik - reported_null_loglik(ctx, model));
    v.likelihoodRatio = test(lr >= 0.0 ? lr : missing_value(), r);
    v.score = test(fit.score, r);
    v.waldRankLost = fit.waldRank < r;
    v.wald = test(v.waldRankLost ? missing_value() : fit.wald, fit.waldRank);
    return v;
}

// "ROC Model: " and the submodel's label, the text of its group's label and
// of its title.
void* submodel_label(const char* label) { return kvttxts("ROC Model: %s", -1, {MsgArg(label)}); }

// The title line under the procedure's that names the submodel.
void submodel_title(ProcContext* ctx, const char* label) {
    OutputAttr title[] = {int_item(out::kPlacement, -1), int_item(out::kTitleLine, 2), int_item(out::kFootnoteAlignment, 'c'),
                          text_handle_item(out::kText, submodel_label(label))};
    output_call(ctx->report.outputManager, out::kTitle, title);
}

// The tables of a fitted submodel (number from 1), in the group "ROC<number>":
// ConvergenceStatus, FitStatistics, GlobalTests, the Type 3 Wald (or joint)
// tests when an effect has a CLASS variable or a constructed component, and
// ParameterEstimates, with profile limits of the submodel's own under
// RISKLIMITS=PL.
void print_submodel(ProcContext* ctx, const CoxFit& model, RocSubmodelFit& fit, const char* label, std::int32_t number) {
    char name[32];
    std::snprintf(name, sizeof name, "ROC%d", static_cast<int>(number));
    OutputObject* group = nullptr;
    OutputAttr items[] = {text_handle_item(out::kName, literal_text(name)),
                          text_handle_item(out::kLabel, submodel_label(label)),
                          flag_item(out::kRendererHint, false), object_cell_item(out::kResultCell, &group)};
    output_call(ctx->report.outputManager, out::kOpenGroup, items);
    submodel_title(ctx, label);
    print_converged_status(ctx, fit.criterionName.c_str(), fit.criterionValue);
    print_fit_statistics(ctx, fit_statistic_values(ctx, model, fit.logLik, fit.freeCount));
    print_global_test_values(ctx, submodel_global_tests(ctx, model, fit));
    ProfileLimits limits{nullptr, nullptr, 0};
    std::vector<double> sums(static_cast<std::size_t>(ctx->design.parameterCount) + 1, 0.0);
    CoxFit record = submodel_record(model, fit, &limits, sums.data());
    if (fit.classOrConstructed) {
        print_wald_type3(ctx, record, fit.covariance.data());
        submodel_title(ctx, label);  // a joint tests' table clears the title lines below the first
    }
    if (has_any(ctx->model.riskLimits, RiskLimits::Profile) && fit.freeCount > 0) tvglci(ctx, record);
    tvgppe(ctx, record, fit.covariance.data(), 0, 0);
    if (group != nullptr) output_call(group, out::kClose);
    OutputAttr clear[] = {OutputAttr{}, int_item(out::kClearTitles, 2)};
    output_call(ctx->report.outputManager, out::kTitle, clear);
}

}  // namespace

std::int32_t tvgfroc(ProcContext* ctx, const CoxFit& model, RocSubmodel* entry, std::int32_t number) {
    RocSubmodelFit fit = fit_roc_submodel(ctx, model, entry);
    if (fit.fitted && !ctx->options.noPrint) print_submodel(ctx, model, fit, entry->label != nullptr ? entry->label : "", number);
    return entry->failed;
}

}  // namespace tavro
