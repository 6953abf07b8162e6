#include "bayes/priors/normal_prior.h"
#include "bayes/bayes_driver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "bayes/bayes_run.h"
#include "bayes/priors/coefficient_prior.h"
#include "bayes/passes/cox_model_access.h"
#include "bayes/posterior/bayes_hazard_ratios.h"
#include "bayes/posterior/diagnostic_graphs.h"
#include "bayes/gibbs_sampling.h"
#include "bayes/initial_values.h"
#include "bayes/log_posterior.h"
#include "bayes/priors/model_coefficient_prior.h"
#include "bayes/bayes_setup.h"
#include "bayes/parameter_info.h"
#include "bayes/piecewise/piecewise_driver.h"
#include "bayes/piecewise/piecewise_kept.h"
#include "bayes/priors/piecewise_prior.h"
#include "bayes/posterior/posterior_baseline.h"
#include "bayes/posterior/posterior_output.h"
#include "bayes/posterior/posterior_tables.h"
#include "bayes/rwm_sampling.h"
#include "bayes/priors/zellner_prior.h"
#include "bayes/priors/zellner_start.h"
#include "common/bayes_model.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "data/piecewise_data.h"
#include "host/messages.h"
#include "host/packed.h"
#include "host/missing.h"
#include "host/output_keys.h"
#include "host/services.h"
#include "host/status.h"
#include "likelihood/risk_set_pass.h"
#include "mcmc/posterior_draws.h"
#include "output/estimates_data_set.h"
#include "prob/normal.h"
#include "tables/table_definition.h"
#include "tables/table_printing.h"
#include "util/host_helpers.h"
#include "util/output_items.h"
#include "util/progress_notes.h"
#include "util/strings.h"

namespace tavro {

namespace {

// Where the maximum-likelihood fit stopped: its footnote.
constexpr std::int32_t kFitIterationLimit = 1;
constexpr std::int32_t kFitFailed = 2;
// The footnote text of the Mle table.
constexpr std::int32_t kFootnoteBytes = 256;
// The status of an interval without events in the piecewise centre.
constexpr char kEmptyInterval = '2';

// The maximum-likelihood centre from the classical fit, in arrays of the
// analysis (the samplers' start routines rewrite them): estimates, their
// standard errors (0 where the covariance's diagonal is not positive), the
// covariance, the status and the estimated positions.
void take_fitted_centre(ProcContext* ctx, BayesRun& run, const CoxFit& fit) {
    const FittedCox fitted = read_fitted_cox(ctx, fit);
    const std::int32_t p = fitted.p, n = run.parameterTotal;
    run.mle = pool_new<double>(ctx->host.groupPool, std::max(n, 1));
    run.mleStdErr = pool_new<double>(ctx->host.groupPool, std::max(n, 1));
    run.parameterStatus = pool_new<char>(ctx->host.groupPool, n + 1);
    run.estimatedIndex = pool_new<std::int32_t>(ctx->host.groupPool, std::max(p, 1));
    run.fitRank = 0;
    const std::int64_t packedCount = static_cast<std::int64_t>(p) * (p + 1) / 2;
    run.mleCovariance = pool_new<double>(ctx->host.groupPool, std::max<std::int64_t>(packedCount, 1));
    if (fitted.covariance != nullptr) std::copy(fitted.covariance, fitted.covariance + packedCount, run.mleCovariance);
    for (std::int32_t i = 0; i < p; ++i) {
        run.mle[i] = fitted.estimates[i];
        run.parameterStatus[i] = fitted.status != nullptr ? fitted.status[i] : '1';
        const double d = run.mleCovariance[packed_index(i, i)];
        run.mleStdErr[i] = run.parameterStatus[i] != '0' && d > 0 ? std::sqrt(d) : 0.0;
        if (run.parameterStatus[i] == '1') run.estimatedIndex[run.fitRank++] = i;
    }
    // Zellner's Tau, last, is sampled; the start step gives its centre.
    for (std::int32_t i = p; i < n; ++i) {
        run.mle[i] = run.mleStdErr[i] = 0.0;
        run.parameterStatus[i] = '1';
    }
    run.mleRank = fitted.rank;
    run.mleLogLik = fitted.logLik;
    run.mleStatus = fitted.fitStatus;
}

// A coefficient that the data separate has no finite estimate: under a flat
// prior its posterior is improper, and no sample can stand for it.
bool proper_posterior(ProcContext* ctx, BayesRun& run, const CoxFit& fit) {
    const BayesRecord* b = ctx->requests.bayes;
    const FittedCox fitted = read_fitted_cox(ctx, fit);
    if (run.coeffPrior->coefficients.form != PriorForm::Flat || b->zellnerPrior != nullptr) return true;
    const std::int32_t H = group_piece_count(ctx);
    for (std::int32_t k = 0; k < fitted.divergentCount; ++k) {
        const std::int32_t i = fitted.divergent[k];
        if (i < 0 || i >= fitted.p || run.parameterStatus[H + i] != '1') continue;
        refuse_improper_posterior(ctx, ctx->design.groupParameterNames[i]);
        return false;
    }
    return true;
}

// The maximum-likelihood table of the centre: the baseline parameters (an
// interval without events shows no estimate; on the hazard scale a lower
// limit below 0 is 0), then the coefficients.
void print_mle_table(ProcContext* ctx, BayesRun& run) {
    const BayesRecord* b = ctx->requests.bayes;
    BayesSetup& setup = *ctx->bayesSetup;
    if (setup.estimatesObject == nullptr) return;
    const double z = zprobit(1.0 - ctx->model.modelAlpha / 2.0);
    char footnote[kFootnoteBytes];
    std::int32_t length = 0;
    if (run.mleStatus == kFitIterationLimit) length = xpmstr(footnote, sizeof footnote, msg::kIterationLimit, {MsgArg(ctx->model.maxIter)});
    else if (run.mleStatus == kFitFailed) length = xpmstr(footnote, sizeof footnote, msg::kFitFailedFootnote);
    TemplateVariable confidence{"Confidence"};
    confidence.number = static_cast<std::int64_t>(std::lround((1.0 - ctx->model.modelAlpha) * 100.0));
    begin_table(ctx, setup.estimatesObject, "Stat.Tavro.Mle", {confidence, {"footnote", footnote, length}});
    double* row = ctx->report.rowValues;
    const std::int32_t width = mle_label_width(ctx), H = group_piece_count(ctx);
    // Zellner's Tau, last when sampled, has no maximum-likelihood row.
    const std::int32_t rows = run.parameterTotal - (tau_sampled(*b) ? 1 : 0);
    for (std::int32_t i = 0; i < rows; ++i) {
        const ParameterName& name = run.parameterNames[i];
        wzstmov(name.text, static_cast<std::int32_t>(name.length), ctx->report.labelBuffer, width);
        const bool baseline = i < H;
        row[1] = run.mle[i];
        if (run.parameterStatus[i] == '0' || run.parameterStatus[i] == kEmptyInterval) {
            row[0] = 0.0;
            if (run.parameterStatus[i] == kEmptyInterval) row[1] = b->logHazardScale != 0 ? missing_value() : 0.0;
            row[2] = row[3] = row[4] = missing_value();
        } else {
            row[0] = 1.0;
            row[2] = run.mleStdErr[i];
            row[3] = row[1] - z * row[2];
            row[4] = row[1] + z * row[2];
            if (baseline && b->logHazardScale == 0) row[3] = std::max(0.0, row[3]);
        }
        add_table_row(setup.estimatesObject);
    }
    finish_table(ctx, setup.estimatesObject);
}

// The InitialValues object: Chain, Seed and one column per parameter,
// bound to the run's chain and initialRow.
void define_initial_values(ProcContext* ctx, BayesRun& run) {
    OutputObject* o = create_data_object(ctx->report.outputManager, &run.initialValuesObject, literal_text("InitialValues"),
                                         label_text(msg::label::kInitialValuesLabel), 1);
    add_column(o, integer_column("Chain", &run.chain, false));
    add_column(o, number_column("Seed", &run.initialRow[0]));
    for (std::int32_t i = 0; i < run.parameterTotal; ++i) {
        const ParameterName& name = run.parameterNames[i];
        ColumnSpec c;
        c.name = kvttxt(name.text, name.length);
        c.label = c.name;
        c.storage = &run.initialRow[1 + i];
        c.generic = literal_text("GenericVariable");
        add_column(o, c);
    }
    end_columns(o);
}

// The abscissa blocks of the Gibbs sampler: per estimated parameter the
// centre c and spread s of PostMle give c - 5s, c + z_k s (the ABSCISSA=
// values), c + 5s.
double* abscissa_blocks(ProcContext* ctx, BayesRun& run) {
    const BayesRecord* b = ctx->requests.bayes;
    const std::int32_t K = b->abscissaCount, length = K + 2;
    auto* blocks = pool_new<double>(ctx->host.groupPool, std::max<std::int64_t>(static_cast<std::int64_t>(run.parameterTotal) * length, 1));
    // The baseline's positions have blocks of their own; Tau, drawn from
    // its gamma full conditional, has none.
    for (std::int32_t i = group_piece_count(ctx); i < run.parameterTotal - (tau_sampled(*b) ? 1 : 0); ++i) {
        if (run.parameterStatus[i] != '1') continue;
        const double c = run.centre[i], s = run.centreStdErr[i];
        // ABSCISSA= may reach +-5, where the limits are.
        fill_abscissa_block(blocks + static_cast<std::int64_t>(i) * length, length, b->abscissaValues, c, s, 5.0 * s, false);
    }
    if (b->piecesAsked != 0) piecewise_abscissae(ctx, run, blocks, length);
    return blocks;
}

// The readers of the kept draws (OUTPOST= has them from the PosteriorSample
// table).
void posterior_output(ProcContext* ctx, BayesRun& run, const PosteriorDraws& draws) {
    const BayesRecord* b = ctx->requests.bayes;
    const bool printing = !ctx->options.noPrint;
    if (printing) tvgbpfit(ctx, draws);
    // A summary request the engine refuses has said why in the log; the
    // step's code must show it.
    if (printing && (b->summaries != 0 || b->diagnostics != 0))
        if (const std::int32_t code = tvgbsnd(ctx, run, draws); code != 0) raise_return_code(ctx, code);
    run.timeSummaryEnd = progress_seconds();
    if (printing && b->plots != 0) {
        OutputObject* plotSample = FirstChainOnly(ctx, run, draws);
        // The names after the baseline's: the coefficients', then Tau's.
        tvgbplo(ctx, run, plotSample, draws, run.sampledNames + group_piece_count(ctx));
    }
    run.timePlotsEnd = progress_seconds();
    if (printing && ctx->requests.hazardRatios != nullptr) bayes_hazard_ratios(ctx, run, draws);
    tvgbsur(ctx, run, draws);
}

// A coefficient whose estimate may be infinite, under a prior so wide that
// the posterior reaches predictors at which the model's likelihood (not
// kept) cannot be evaluated precisely: Stopped, with the error that names
// it and its prior (returnCode at least 108); else Done.
BayesEnd refuse_unevaluable_reach(ProcContext* ctx, const BayesRun& run) {
    const std::int32_t j = unevaluable_reach(ctx, run.centre);
    if (j < 0) return BayesEnd::Done;
    const ParameterName& name = ctx->design.groupParameterNames[j];
    return stop_group(ctx, kExitGroupUnfit, msg::kPosteriorBeyondLikelihood,
                      {MsgArg(static_cast<int>(name.length)), MsgArg(name.text, name.length),
                       MsgArg(prior_variance(run.coeffPrior->coefficients, j))});
}

// The sampling centre at the sampler's start: the fit's estimates and
// standard errors copied (group pool), its covariance shared until a start
// step gives the centre its own (bayes_run.h).
void take_sampling_centre(ProcContext* ctx, BayesRun& run) {
    const std::int32_t n = run.parameterTotal;
    run.centre = pool_new<double>(ctx->host.groupPool, std::max(n, 1));
    run.centreStdErr = pool_new<double>(ctx->host.groupPool, std::max(n, 1));
    std::copy(run.mle, run.mle + n, run.centre);
    std::copy(run.mleStdErr, run.mleStdErr + n, run.centreStdErr);
    run.centreCovariance = run.mleCovariance;
}

// Runs the chosen sampler, with the rows held in memory and their linear
// predictors kept for the whole run, its kept draws into `draws`: Done, or
// Stopped.
BayesEnd sample(ProcContext* ctx, BayesRun& run, PosteriorDraws& draws) {
    const BayesRecord* b = ctx->requests.bayes;
    const StratumRowsHold rows(ctx);
    take_sampling_centre(ctx, run);
    run.sampledTotal = run.parameterTotal;
    run.sampledNames = run.parameterNames;
    // The piecewise model keeps its rows' terms and interval sums; the Cox
    // model its rows' linear predictors.
    // The Gibbs sampler evaluates a coordinate's starting abscissae together.
    if (b->piecesAsked == 0) open_linear_predictors(ctx, run.centre, random_walk_sampler(*b) ? 1 : b->abscissaCount);
    else open_piecewise_kept(ctx);
    // Closed however the sampling ends, so that the passes' workers stop.
    struct Closer {
        ProcContext* ctx;
        ~Closer() {
            close_linear_predictors(ctx);
            close_piecewise_kept(ctx);
        }
    } const closer{ctx};
    if (b->piecesAsked == 0 && refuse_unevaluable_reach(ctx, run) == BayesEnd::Stopped) return BayesEnd::Stopped;
    BayesEnd end = BayesEnd::Done;
    if (random_walk_sampler(*b)) {
        end = RWMSampling(ctx, run, draws);
    } else if (factor_log_hazard_prior(ctx, run) != 0) {
        // The start search reads the log-hazard prior through its factor.
        end = BayesEnd::Stopped;
    } else {
        if (b->zellnerPrior != nullptr) tvgzell(ctx);
        else PostMle(b, run, group_piece_count(ctx));
        double* blocks = abscissa_blocks(ctx, run);
        std::vector<double> initialRows;
        end = GibbsSampling(ctx, run, blocks, draws, initialRows);
        if (end == BayesEnd::Done) {
            vmfree_handler(ctx->host.groupPool, blocks, -1, 4);
            if (emit_posterior_sample(ctx, draws, run.parameterNames) == nullptr) end = BayesEnd::Stopped;
            print_initial_values(ctx, run, initialRows);
        }
        run.timeSampleEnd = progress_seconds();
    }
    return end;
}

// The chain's kept draws must fit the memory of the posterior sample: the
// Gibbs sampler's rows (with ALLCHAINS those of GELMAN's chains too), or the
// random-walk sampler's of the first chain. (Its length the BAYES reader
// has checked, for every model.)
bool chain_fits(ProcContext* ctx, const BayesRun& run) {
    const BayesRecord* b = ctx->requests.bayes;
    const std::int32_t K = run.parameterTotal;
    if (random_walk_sampler(*b)) return posterior_sample_fits(ctx, K, draw_row_width(K), 1, false);
    const bool everyChain = b->allChains != 0 && (b->diagnostics & kDiagnosticGelman) != 0;
    return posterior_sample_fits(ctx, K, gibbs_draw_width(*b, run), everyChain ? b->gelmanChains : 1, b->allChains != 0);
}

// The sampled vector's names: the group's parameters, then "Tau" when
// Zellner's g is sampled (group pool).
void name_parameters(ProcContext* ctx, BayesRun& run) {
    const BayesRecord* b = ctx->requests.bayes;
    run.parameterNames = ctx->design.groupParameterNames;
    if (!tau_sampled(*b)) return;
    const std::int32_t p = ctx->design.parameterCount;
    run.parameterNames = pool_new<ParameterName>(ctx->host.groupPool, p + 1);
    std::copy(ctx->design.groupParameterNames, ctx->design.groupParameterNames + p, run.parameterNames);
    run.parameterNames[p] = ParameterName{0, 3, "Tau"};
}

// The prior of the coefficients: Zellner's g-prior (its matrix and Tau),
// else the COEFFPRIOR= prior resolved; 0, or 1 when it cannot serve.
std::int32_t coefficient_prior(ProcContext* ctx, BayesRun& run) {
    const BayesRecord* b = ctx->requests.bayes;
    run.coeffPrior = new_coefficient_prior(ctx);
    if (b->zellnerPrior != nullptr) return form_zellner_prior(ctx, run);
    if (b->coeffPriorKind != CoeffPriorKind::Unset) return GetCoeffPrior(ctx, run, cox_coefficients(ctx, run));
    return 0;
}

// The centre and the priors of the BY group, with their tables: false when
// the analysis cannot go on (reported). A piecewise baseline's intervals
// come first (COEFFPRIOR=ZELLNER is refused with them before any group).
bool centre_and_priors(ProcContext* ctx, BayesRun& run, const CoxFit& fit) {
    const BayesRecord* b = ctx->requests.bayes;
    const bool printing = !ctx->options.noPrint, piecewise = b->piecesAsked != 0;
    if (piecewise) {
        piecewise_parameter_names(ctx, run);
        if (printing) print_partition_table(ctx, run);
        if (!take_piecewise_centre(ctx, run, fit)) return false;
        piecewise_outest(ctx, fit, {group_piece_count(ctx), run.mle, run.mleCovariance, run.parameterStatus, run.parameterNames, run.mleLogLik});
    } else {
        name_parameters(ctx, run);
        take_fitted_centre(ctx, run, fit);
    }
    if (printing) {
        tvgbppi(ctx);
        print_mle_table(ctx, run);
    }
    const FittedCox fitted = read_fitted_cox(ctx, fit);
    run.divergent = fitted.divergent;
    run.divergentCount = fitted.divergentCount;
    if (coefficient_prior(ctx, run) != 0) return false;
    if (piecewise && piecewise_prior(ctx, run) != 0) return false;
    if (!proper_posterior(ctx, run, fit)) return false;
    if (printing) {
        const bool coefficients = ctx->design.parameterCount > 0;
        const bool zellner = b->zellnerPrior != nullptr;
        if (coefficients && !zellner) SetCoeffPriorTable(ctx, run, cox_prior_rows(ctx, run));
        define_initial_values(ctx, run);
        // A joint prior over log hazards and coefficients is the CoeffPrior table's.
        if (piecewise && !run.coeffPrior->joint) print_piecewise_prior(ctx, run);
        if (zellner) PrintZellnerPrior(ctx);
        else if (coefficients) PrintCoeffPrior(ctx, run, cox_prior_rows(ctx, run));
    } else {
        run.initialValuesObject = nullptr;
    }
    return !piecewise || empty_intervals_allowed(ctx, run);
}

}  // namespace

BayesEnd tvggibb(ProcContext* ctx, const CoxFit& fit) {
    const BayesRecord* b = ctx->requests.bayes;
    BayesRun run = new_bayes_run(ctx);
    const AttachedRun attached(ctx, run);
    // The piecewise model's rows wait for the fit of its whole vector.
    if (b->piecesAsked == 0) tvgesto2(ctx, fit);
    const std::int32_t p = ctx->design.parameterCount;
    run.parameterTotal = group_piece_count(ctx) + p + (tau_sampled(*b) ? 1 : 0);
    // A group whose analysis is not done fails the step, as the error says.
    if (run.parameterTotal == 0) return stop_group(ctx, kExitGroupUnfit, msg::kNoParameterToSample);
    if (!chain_fits(ctx, run)) return BayesEnd::Stopped;
    if (b->piecesAsked == 0 && ctx->data.groupEventTotal <= 0)
        return stop_group(ctx, kExitGroupUnfit, msg::kNoEventsToSample);
    // The work of the prior terms and of the reduced vector's whole point.
    run.workVector = pool_new<double>(ctx->host.groupPool, 3 * static_cast<std::int64_t>(run.parameterTotal) + 2);
    if (!centre_and_priors(ctx, run, fit)) return BayesEnd::Stopped;

    run.timeSampleStart = progress_seconds();
    if (sample(ctx, run, run.draws) != BayesEnd::Done) return BayesEnd::Stopped;
    posterior_output(ctx, run, run.draws);
    return BayesEnd::Done;
}

}  // namespace tavro
