/*
 * Set-up for the spline model has two entry points: one ends the step on requests the model does
 * not support, the other prepares what the later stages share. The second allocates the Bayesian
 * set-up record and its row buffers, names the spline coefficients, and opens the readers of
 * starting values and priors with those names. It then defines the printed tables, whose columns
 * are tied to shared buffer cells. Memory comes from the procedure's pool, so it is not tied to a
 * single BY group.
 */
#include "bayes/spline/spline_setup.h"

#include <algorithm>
#include <cstdio>

#include "bayes/bayes_end.h"
#include "bayes/bayes_names.h"
#include "bayes/bayes_run.h"
#include "bayes/bayes_setup.h"
#include "common/constructed_effect.h"
#include "common/current_step.h"
#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/statement_records.h"
#include "host/messages.h"
#include "host/services.h"
#include "host/status.h"
#include "tables/table_definition.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

constexpr std::int32_t kKnotNameWidth = 8;
constexpr std::int32_t kNameWidth = 32;
// Room for "Gamma", three digits and the terminating zero: 5 + 3 + 1 = 9, enough up to Gamma999.
constexpr std::int32_t kGammaNameBytes = 9;

bool has_lag_effect(const ModelSpec* spec) {
    if (spec == nullptr) return false;
    for (std::int32_t k = 0; k < spec->constructedCount; ++k)
        if (spec->constructedEffects[k].effectType == ConstructedType::Lag) return true;
    return false;
}

}  // namespace

void check_spline_requests(ProcContext* ctx) {
    const BayesRecord* b = ctx->requests.bayes;
    if (b == nullptr || b->splineBaseline == 0) return;
    // Each refusal ends the step, so when several conditions hold only the first one tested is
    // reported.
    const auto refuse = [ctx](Message m) {
        stop_group(ctx, kExitFatalUser, m);
        stop_after_purging(ctx, kExitFatalUser);
    };
    if (ctx->requests.strataVariableCount > 0) refuse(msg::kSplineWithStrata);
    if (ctx->program.programStatements != StatementRuns::None) refuse(msg::kSplineWithProgram);
    if (ctx->model.offsetPresent) refuse(msg::kSplineWithOffset);
    if (has_lag_effect(ctx->levelBlock.modelSpec)) refuse(msg::kSplineWithLag);
}

ParameterName* gamma_names(HostPool* pool, std::int32_t K) {
    // At least one element is requested, so that K = 0 does not lead to an empty allocation.
    auto* names = pool_new<ParameterName>(pool, std::max(K, 1));
    // All the texts share one block of fixed-size slots, and the names point into it, so names and
    // texts must come from the same pool. The third name starts at byte 18, reads Gamma3 and has
    // length 6.
    char* texts = pool_new<char>(pool, static_cast<std::int64_t>(std::max(K, 1)) * kGammaNameBytes);
    for (std::int32_t i = 0; i < K; ++i) {
        char* t = texts + static_cast<std::int64_t>(i) * kGammaNameBytes;
        names[i].length = std::snprintf(t, kGammaNameBytes, "Gamma%d", i + 1);
        names[i].text = t;
    }
    return names;
}

std::int32_t spline_setup(ProcContext* ctx) {
    const BayesRecord* b = ctx->requests.bayes;
    ctx->bayesSetup = pool_new<BayesSetup>(ctx->host.procPool);
    BayesSetup& setup = *ctx->bayesSetup;
    // A baseline request of 3 gives K = 4 coefficients, Gamma1 to Gamma4.
    const std::int32_t K = b->splineBaseline + 1;
    const std::int64_t n = K + static_cast<std::int64_t>(step_parameter_count(ctx));
    setup.writeRow = pool_new<double>(ctx->host.procPool, 2 * n + 2);
    setup.sampleRow = pool_new<double>(ctx->host.procPool, 2 * n + 2);
    setup.initialRow = pool_new<double>(ctx->host.procPool, 2 * n + 2);
    // INITIAL= rows hold Gamma1 .. GammaK and then the step's parameters;
    // the prior data set's rows the step's parameters after K places, which
    // hold the spline coefficients when the data set also gives their prior.
    const ParameterName* gammas = gamma_names(ctx->host.procPool, K);
    if (b->initialData != nullptr && SetInitialReadNoFrailty(ctx, gammas, K) != 0) return 1;
    // When the prior data set does not also cover the spline coefficients, the reader gets no
    // names for them but still gets K, so the step's parameters keep their places after the first
    // K.
    if (b->coeffPriorKind == CoeffPriorKind::Input && SetCoeffPriorRead(ctx, b->sharedPriorInputSpline != 0 ? gammas : nullptr, K) != 0)
        return 1;
    // The spline coefficients' own data set, apart from COEFFPRIOR='s.
    if (const HazardPrior* h = b->hazardPrior; h != nullptr && h->logHazardKind == LogHazardPriorKind::NormalInput &&
                                               b->sharedPriorInputSpline == 0 && SetSplinePriorRead(ctx, gammas, K) != 0)
        return 1;
    // The buffers and readers above are needed for sampling even when nothing is printed; what
    // follows serves only the tables.
    if (ctx->options.noPrint) return 0;
    double* row = ctx->report.rowValues;
    // A modelAlpha of 0.05 gives 95, the figure shown in both confidence limit labels.
    const double percent = (1.0 - ctx->model.modelAlpha) * 100.0;
    OutputObject* k = create_data_object(ctx->report.outputManager, &setup.splineKnotsData, literal_text("SplineKnots"),
                                         label_text(msg::label::kSplineKnotsTitle));
    if (ctx->requests.strataVariableCount > 0) add_column(k, number_column("StratumNum", &row[0]));
    add_column(k, text_column("Parameter", kKnotNameWidth, ctx->report.nameBuffer));
    add_column(k, number_column("Knot", &row[1]));
    end_columns(k);
    OutputObject* e = create_data_object(ctx->report.outputManager, &setup.estimatesData, literal_text("ParameterEstimates"),
                                         label_text(msg::label::kMleTitle));
    add_column(e, text_column("Variable", kNameWidth, ctx->report.nameBuffer));
    // The estimates table uses the same cells of rowValues as the knots table, so a row has to be
    // written out before the cells are filled for the other table.
    add_column(e, number_column("DF", &row[0]));
    add_column(e, number_column("Estimate", &row[1]));
    add_column(e, number_column("StdErr", &row[2]));
    add_column(e, number_column("LowerCL", &row[3], kvtmsgs(msg::label::kMleLowerLabel, {MsgArg(percent)})));
    add_column(e, number_column("UpperCL", &row[4], kvtmsgs(msg::label::kMleUpperLabel, {MsgArg(percent)})));
    end_columns(e);
    define_fit_statistics_object(ctx);
    return 0;
}

}  // namespace tavro
