/*
 * Takes one BY group from the maximum-likelihood fit of a spline-baseline survival model to its
 * posterior sample and output. tvgroys runs the steps in a fixed order, with the SplineModel
 * carrying the fit and the BayesRun carrying names, priors and draws between them; a step that
 * fails ends the group before the later ones run. Arrays over parameters share one layout, the S
 * spline coefficients first and the q estimable regression columns after them, so index S + k
 * means the kth estimable column throughout. esto4 translates that layout into the wider one of
 * the OUTEST= row, which also has places for columns left out.
 */
#include "bayes/spline/spline_driver.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bayes/bayes_run.h"
#include "bayes/parameter_info.h"
#include "bayes/posterior/bayes_hazard_ratios.h"
#include "bayes/posterior/diagnostic_graphs.h"
#include "bayes/posterior/posterior_baseline.h"
#include "bayes/posterior/posterior_output.h"
#include "bayes/priors/model_coefficient_prior.h"
#include "bayes/spline/spline_fit.h"
#include "bayes/spline/spline_model.h"
#include "bayes/spline/spline_sampling.h"
#include "bayes/spline/spline_setup.h"
#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "host/data_set.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/output_keys.h"
#include "host/packed.h"
#include "host/services.h"
#include "host/status.h"
#include "mcmc/posterior_draws.h"
#include "output/estimates_data_set.h"
#include "tables/table_definition.h"
#include "util/host_helpers.h"
#include "util/output_items.h"

namespace tavro {

namespace {

// The OUTEST= row's status: the row is written only after the spline
// model's fit converged (fit_spline_model returned 0).
constexpr std::int32_t kSplineFitConverged = 0;

// Masks of the low five and low seven bits: tvgroys calls tvgbsnd when at least one of them is set
// in summaries or diagnostics, and a higher bit alone does not trigger it.
constexpr std::int32_t kSummaryRequests = 0x1F;
constexpr std::int32_t kDiagnosticRequests = 0x7F;

// Lengths are compared first, so memcmp reads no further than either text; the names are not taken
// to be null-terminated.
bool same_name(const ParameterName& a, const ParameterName& b) {
    return a.length == b.length && std::memcmp(a.text, b.text, static_cast<std::size_t>(a.length)) == 0;
}

// The sampled parameters' names: Gamma1 .. GammaS, then the estimable
// columns' names; their places in the model's name list (listPositions)
// and in an INITIAL= row (inputMap).
void name_parameters(ProcContext* ctx, BayesRun& run, SplineModel* m) {
    HostPool* pool = ctx->host.groupPool;
    const std::int32_t S = m->splineCount, q = m->regressionCount, n = S + q;
    auto* names = pool_new<ParameterName>(pool, n);
    std::copy_n(gamma_names(pool, S), S, names);
    m->listPositions = q > 0 ? pool_new<std::int32_t>(pool, q) : nullptr;
    m->inputMap = pool_new<std::int32_t>(pool, n);
    for (std::int32_t i = 0; i < S; ++i) m->inputMap[i] = i;
    std::int32_t from = 0;
    // Without a name list P is 0, the search below finds nothing, and each position falls back to
    // the column's own index.
    const std::int32_t P = ctx->design.parameterNames != nullptr ? ctx->design.parameterCount : 0;
    for (std::int32_t i = 0; i < q; ++i) {
        const ParameterName& name = ctx->design.groupParameterNames[m->estimableColumns[i]];
        names[S + i] = name;
        // The search resumes after the previous match, so repeated names get successive places:
        // for a list A, B, B and estimable columns B, B, the first stops at 1 and the second,
        // starting from 2, at 2. This relies on both lists having the same order.
        std::int32_t at = from;
        while (at < P && !same_name(ctx->design.parameterNames[at], name)) ++at;
        m->listPositions[i] = at < P ? at : m->estimableColumns[i];
        from = m->listPositions[i] + 1;
        m->inputMap[S + i] = m->knotCount + m->listPositions[i];
    }
    run.parameterNames = names;
}

// The InitialValues data object: Chain, Seed and one column per sampled
// parameter, bound to chain and writeRow.
void define_initial_values(ProcContext* ctx, BayesRun& run, std::int32_t n) {
    OutputObject* o = create_data_object(ctx->report.outputManager, &run.initialValuesTable, literal_text("InitialValues"),
                                         label_text(msg::label::kInitialValuesLabel), 1);
    add_column(o, integer_column("Chain", &run.chain, false));
    add_column(o, number_column("Seed", &run.writeRow[0]));
    for (std::int32_t i = 0; i < n; ++i) {
        const ParameterName& name = run.parameterNames[i];
        // Slot 0 of writeRow holds the seed, so parameter i sits at 1 + i and the row needs n + 1
        // values.
        ColumnSpec c = number_column("", &run.writeRow[1 + i]);
        c.name = kvttxt(name.text, name.length);
        c.label = c.name;
        c.generic = literal_text("GenericVariable");
        add_column(o, c);
    }
    end_columns(o);
}

// The priors and their tables.
std::int32_t set_priors(ProcContext* ctx, BayesRun& run, const SplineModel* m) {
    CoefficientSet set;
    set.regressionCount = m->regressionCount;
    set.splineCount = m->splineCount;
    set.names = run.parameterNames;
    // stdErrors follows the fitted vector's layout, so the regression part begins splineCount
    // entries in. Both pointers refer to the model's own array, which the fit must have filled by
    // now.
    set.regressionStdErrors = m->stdErrors + m->splineCount;
    set.splineStdErrors = m->stdErrors;
    set.readDataSet = &model_prior_data_set;
    run.coeffPrior = new_coefficient_prior(ctx);
    run.priorWork = pool_new<double>(ctx->host.groupPool, std::max(set.splineCount + set.regressionCount, 1));
    if (GetCoeffPrior(ctx, run, set) != 0 || read_spline_coefficient_prior(ctx, run, set) != 0) return 1;
    // The priors are already read here, because sampling needs them; noPrint drops only their
    // tables.
    if (ctx->options.noPrint) return 0;
    print_spline_coefficient_prior(ctx, run, set);
    const CoeffPriorRows rows = model_prior_rows(ctx, run, set);
    SetCoeffPriorTable(ctx, run, rows);
    PrintCoeffPrior(ctx, run, rows);
    return 0;
}

// Under a flat prior the posterior is only as bounded as the likelihood:
// false (reported, returnCode at least 112) when the data do not determine
// a coefficient (its variance is not positive) whose prior is flat, or is
// NORMAL(RELVAR=), which that variance scales; or when every coefficient
// whose estimate may be infinite has a flat prior, so that the
// likelihood's rise to its asymptote goes unchecked. Each estimate that
// may be infinite is named by a warning first.
bool posterior_proper(ProcContext* ctx, const BayesRun& run, const SplineModel* m) {
    const BayesRecord* b = ctx->requests.bayes;
    const std::int32_t S = m->splineCount, n = m->totalCount;
    const auto flat = [&](std::int32_t i) { return i < S ? spline_prior_flat(run) : regression_prior_flat(run); };
    const auto log_named = [&](Message message, std::int32_t i) {
        const ParameterName& name = run.parameterNames[i];
        xpmlog(message, {MsgArg(static_cast<int>(name.length)), MsgArg(name.text, name.length)});
    };
    for (std::int32_t i = 0; i < n; ++i) {
        // The fit stores a missing standard error where the variance is not positive. Such a
        // coefficient passes only if its prior is neither flat nor scaled by that variance.
        if (!is_missing(m->stdErrors[i]) || (!flat(i) && !prior_relative_to_variance(*b, run, i < S))) continue;
        log_named(flat(i) ? msg::kNotDeterminedUnderFlatPrior : msg::kRelativePriorWithoutStdErr, i);
        raise_return_code(ctx, kExitImproperPosterior);
        return false;
    }
    const std::vector<std::int32_t> divergent = spline_divergent_estimates(ctx, m);
    for (const std::int32_t i : divergent) {
        log_named(msg::kDivergentEstimate, i);
        raise_return_code(ctx, kExitWarning);
    }
    // One divergent coefficient with a prior that is not flat is enough to go on; the warnings
    // above have been issued either way.
    if (divergent.empty() || !std::all_of(divergent.begin(), divergent.end(), flat)) return true;
    // A regression coefficient, when one is listed, is the separating one.
    const auto it = std::find_if(divergent.begin(), divergent.end(), [S](std::int32_t i) { return i >= S; });
    // With S = 3 and divergent = {1, 4}, coefficient 4 is named; with {1} alone there is no
    // regression coefficient and the first entry is named.
    refuse_improper_posterior(ctx, run.parameterNames[it != divergent.end() ? *it : divergent.front()]);
    return false;
}

// Fills a fixed-width, blank-padded field without a terminator: "PARMS" in width 8 gets three
// trailing blanks, in width 3 it becomes "PAR". A negative length counts as zero.
void put_text(char* field, std::int32_t width, const char* text, std::int64_t length) {
    std::memset(field, ' ', static_cast<std::size_t>(width));
    std::memcpy(field, text, static_cast<std::size_t>(std::clamp<std::int64_t>(length, 0, width)));
}

}  // namespace

BayesEnd tvgroys(ProcContext* ctx) {
    const BayesRecord* b = ctx->requests.bayes;
    BayesRun run = new_bayes_run(ctx);
    // Held as a named object so that it lives until tvgroys returns; the model and fit functions
    // below fetch the run through bayes_run(ctx).
    const AttachedRun attached(ctx, run);
    SplineModel* m = make_spline_model(ctx);
    spline_start_values(ctx, m);
    // The screen evaluates the information at the start values, so these must be set before it. It
    // then shrinks regressionCount and totalCount, which is why the names are built only
    // afterwards and n is read later still.
    screen_regression_columns(ctx, m);
    name_parameters(ctx, run, m);
    if (fit_spline_model(ctx, m) != 0) return BayesEnd::Stopped;
    if (!ctx->options.noPrint) {
        print_knots(ctx, m);
        tvgbppi(ctx);
        print_spline_mle(ctx, m);
    }
    // The check asks which priors are flat and reads the fitted standard errors, so it must follow
    // both the fit and set_priors.
    if (set_priors(ctx, run, m) != 0 || !posterior_proper(ctx, run, m)) return BayesEnd::Stopped;
    const std::int32_t n = m->totalCount;
    define_initial_values(ctx, run, n);
    // The engine keeps Iteration, the n parameters, LogLike and LogPost a draw.
    if (!posterior_sample_fits(ctx, n, draw_row_width(n), 1, false)) return BayesEnd::Stopped;
    if (spline::RWMSampling(ctx, run, run.draws) != BayesEnd::Done) return BayesEnd::Stopped;
    const PosteriorDraws& draws = run.draws;
    // Outside the noPrint block, as is tvgbsur below: output data sets do not depend on printing.
    if (ctx->options.outest != nullptr) esto4(ctx, run);
    if (!ctx->options.noPrint) {
        tvgbpfit(ctx, draws);
        if ((b->summaries & kSummaryRequests) != 0 || (b->diagnostics & kDiagnosticRequests) != 0) tvgbsnd(ctx, run, draws);
        if (b->plots != 0) {
            OutputObject* plotSample = FirstChainOnly(ctx, run, draws);
            tvgbplo2(ctx, run, plotSample, run.parameterNames);
        }
        if (ctx->requests.hazardRatios != nullptr) bayes_hazard_ratios(ctx, run, draws);
    }
    tvgbsur(ctx, run, draws);
    return BayesEnd::Done;
}

void esto4(ProcContext* ctx, const BayesRun& run) {
    OutestRow* row = ctx->output.outestRow;
    if (ctx->output.outestWriter == nullptr || row == nullptr) return;
    const SplineModel* m = run.splineModel;
    const std::int32_t S = m->splineCount, q = m->regressionCount, n = S + q, lead = row->lead, P = row->P;
    // Each estimate's place among the values: the spline coefficients first
    // (one block of lead), then the estimable columns by their names' places.
    std::vector<std::int32_t> place(static_cast<std::size_t>(n));
    // A spline coefficient at or beyond lead gets -1, which fill skips, so it has no value in the
    // row.
    for (std::int32_t j = 0; j < S; ++j) place[static_cast<std::size_t>(j)] = j < lead ? j : -1;
    for (std::int32_t k = 0; k < q; ++k) place[static_cast<std::size_t>(S + k)] = lead + m->listPositions[k];
    put_outest_status(row, kSplineFitConverged);
    row->lnLike = run.mleLogLik;
    const ClassVarRecord* response = ctx->levelBlock.responseVariables;
    const VariableDescriptor* d = response != nullptr ? response[0].variable : nullptr;
    put_text(row->name, row->nameWidth, d != nullptr ? d->name : "", d != nullptr ? d->nameLength : 0);
    put_text(row->type, OutestRow::kTypeWidth, "PARMS", 5);
    const auto fill = [&](const double* values) {
        // Everything is reset to missing first, so columns without an estimate stay missing and
        // nothing remains from the previous row.
        std::fill(row->values, row->values + lead + P + 1, missing_value());
        for (std::int32_t i = 0; i < n; ++i)
            if (place[static_cast<std::size_t>(i)] >= 0) row->values[place[static_cast<std::size_t>(i)]] = values[i];
    };
    fill(m->estimates);
    write_outest_row(ctx);
    if (!ctx->options.covout) return;
    put_text(row->type, OutestRow::kTypeWidth, "COV", 3);
    std::vector<double> covariances(static_cast<std::size_t>(n));
    // Walks the places of the row, not the estimates, so a column left out still gets its COV row.
    // With S = lead = 3, P = 4 and design column 1 left out, place is {0, 1, 2, 3, 5, 6}: v = 4 is
    // not found and its row is all missing, while v = 5 gives i = 4.
    for (std::int32_t v = 0; v < lead + P; ++v) {
        const auto it = std::find(place.begin(), place.end(), v);
        const ParameterName& name = v < lead ? run.parameterNames[v] : ctx->design.parameterNames[v - lead];
        put_text(row->name, row->nameWidth, name.text, name.length);
        if (it == place.end()) {
            std::fill(row->values, row->values + lead + P + 1, missing_value());
        } else {
            const auto i = static_cast<std::int32_t>(it - place.begin());
            // After the fit infoMatrix holds the packed covariance, no longer the information.
            // Only one triangle is stored, so the symmetric index is needed for j on either side
            // of i.
            for (std::int32_t j = 0; j < n; ++j) covariances[static_cast<std::size_t>(j)] = m->infoMatrix[packed_index_sym(i, j)];
            fill(covariances.data());
        }
        write_outest_row(ctx);
    }
}

}  // namespace tavro
