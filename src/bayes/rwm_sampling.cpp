#include "bayes/priors/normal_prior.h"
#include "bayes/rwm_sampling.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "bayes/bayes_end.h"
#include "bayes/bayes_run.h"
#include "bayes/priors/coefficient_prior.h"
#include "bayes/initial_values.h"
#include "bayes/log_posterior.h"
#include "bayes/piecewise/piecewise_driver.h"
#include "bayes/posterior_mode.h"
#include "bayes/priors/piecewise_prior.h"
#include "bayes/posterior/posterior_output.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "data/piecewise_data.h"
#include "host/messages.h"
#include "host/packed.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/status.h"
#include "mcmc/mcmc_constants.h"
#include "mcmc/metropolis.h"
#include "rng/random_stream.h"
#include "rng/variates.h"
#include "util/host_helpers.h"
#include "util/progress_notes.h"
#include "util/strings.h"

namespace tavro {

namespace {

constexpr std::int32_t kGelmanBit = 2;
constexpr std::int32_t kEngineStops = 5;  // the engine's codes from here on end its run
constexpr std::int32_t kTitleBytes = 128;  // a prior table's title in a message

// The generated starts: chain 1 at the estimates, then -3, +3, -4, ...
// standard errors, or (11 chains or more) uniformly within 8. A hazard
// walked on its own scale is spread on the log scale, c exp(d s / c) for
// centre c, standard error s and spread d (s / c is the log hazard's
// standard error), so that every start lies within the hazards the walk
// proposes (at least kLeastHazard): a start below 0 has no posterior and
// its chain would not move.
void generated_chain_starts(ProcContext* ctx, BayesRun& run, ExtraChains& chains) {
    BayesSetup& setup = *ctx->bayesSetup;
    const std::int32_t n = run.parameterTotal;
    const std::int32_t hazards = ctx->requests.bayes->logHazardScale == 0 ? group_piece_count(ctx) : 0;
    chains.chainStarts = pool_new<double>(ctx->host.groupPool, static_cast<std::int64_t>(chains.chainCount) * n);
    std::copy(run.centre, run.centre + n, chains.chainStarts);
    for (std::int32_t k = 1; k < chains.chainCount; ++k) {
        double* start = chains.chainStarts + static_cast<std::int64_t>(k) * n;
        for (std::int32_t i = 0; i < n; ++i) {
            if (run.parameterStatus[i] != '1') continue;
            const double spread = chain_start_spread(k, chains.chainCount, setup.stream);
            const double c = run.centre[i], s = run.centreStdErr[i];
            start[i] = i < hazards ? std::max(c * std::exp(spread * s / c), kLeastHazard) : c + spread * s;
        }
    }
}

// The InitialValues rows: the first chain with the seed, the further
// chains' starts with a missing seed.
std::vector<double> initial_rows(ProcContext* ctx, BayesRun& run, const double* first, const ExtraChains* chains) {
    BayesSetup& setup = *ctx->bayesSetup;
    const std::int32_t n = run.parameterTotal;
    std::vector<double> rows;
    rows.push_back(static_cast<double>(setup.stream->seed));
    rows.insert(rows.end(), first, first + n);
    const std::int32_t count = chains != nullptr ? chains->chainCount : 1;
    for (std::int32_t k = 1; k < count; ++k) {
        rows.push_back(missing_value());
        const double* start = chains->chainStarts + static_cast<std::int64_t>(k) * n;
        rows.insert(rows.end(), start, start + n);
    }
    return rows;
}

// The position in the whole vector of the sampled vector's position k: the
// baseline's as they are, then the estimated coefficients.
std::int32_t whole_position(const BayesRun& run, std::int32_t H, std::int32_t k) {
    return k < H ? k : H + run.estimatedIndex[k - H];
}

// The reduced vector: the baseline parameters and the estimated
// coefficients alone, in place in the start and the chain starts, and as
// the sampled names (the whole vector's stay); the proposal covariance of
// their rows and columns (the coefficient prior was compressed alike before
// the centre was sought).
double* reduce_vector(ProcContext* ctx, BayesRun& run, double* initial, ExtraChains* chains) {
    const std::int32_t n = run.parameterTotal, H = group_piece_count(ctx), q = run.fitRank, m = H + q;
    std::vector<std::int32_t> kept(static_cast<std::size_t>(m));
    for (std::int32_t k = 0; k < m; ++k) kept[static_cast<std::size_t>(k)] = whole_position(run, H, k);
    double* proposal = pool_new<double>(ctx->host.groupPool, std::max<std::int64_t>(static_cast<std::int64_t>(m) * (m + 1) / 2, 1));
    run.sampledNames = pool_new<ParameterName>(ctx->host.groupPool, std::max(m, 1));
    std::int64_t at = 0;
    for (std::int32_t k = 0; k < m; ++k) {
        const std::int32_t s = kept[static_cast<std::size_t>(k)];
        if (initial != nullptr) initial[k] = initial[s];
        run.sampleRow[k] = run.centre[s];
        run.sampledNames[k] = run.parameterNames[s];
        for (std::int32_t j = 0; j <= k; ++j) proposal[at++] = run.centreCovariance[packed_index_sym(s, kept[static_cast<std::size_t>(j)])];
    }
    if (chains != nullptr)
        for (std::int32_t c = 0; c < chains->chainCount; ++c)
            for (std::int32_t k = 0; k < m; ++k)
                chains->chainStarts[static_cast<std::int64_t>(c) * m + k] =
                    chains->chainStarts[static_cast<std::int64_t>(c) * n + kept[static_cast<std::size_t>(k)]];
    return proposal;
}

// The centre of the chain and of its proposal (the run's mle, mleStdErr and
// mleCovariance, whole-vector order): under priors that carry information
// the posterior mode and the inverse of the log posterior's curvature there
// (bayes/posterior_mode.h), so that a prior that holds the posterior far
// from the estimates, or far narrower than their standard errors, starts and
// scales the walk where the posterior is. Otherwise, or when no mode is
// found, the maximum-likelihood centre, with each interval without events
// at the posterior its prior and time at risk give (empty_interval_centres).
// A coefficient whose estimate may be infinite keeps the maximum-likelihood
// centre, whose proposal takes its prior's variance (proposal_covariance).
void sampling_centre(ProcContext* ctx, BayesRun& run) {
    const BayesRecord* b = ctx->requests.bayes;
    const CoefficientPrior& prior = *run.coeffPrior;
    const std::int32_t n = run.parameterTotal, H = group_piece_count(ctx), m = H + run.fitRank;
    if (priors_inform(ctx, prior.coefficients) && run.divergentCount == 0) {
        std::vector<double> point(static_cast<std::size_t>(m)), covariance(static_cast<std::size_t>(packed_size(m)));
        for (std::int32_t k = 0; k < m; ++k) point[static_cast<std::size_t>(k)] = run.centre[whole_position(run, H, k)];
        if (posterior_mode(ctx, prior.coefficients, point.data(), covariance.data())) {
            auto* whole = pool_new<double>(ctx->host.groupPool, std::max<std::int64_t>(packed_size(n), 1));
            std::fill_n(whole, packed_size(n), 0.0);
            for (std::int32_t k = 0; k < m; ++k) {
                const std::int32_t i = whole_position(run, H, k);
                run.centre[i] = point[static_cast<std::size_t>(k)];
                run.centreStdErr[i] = std::sqrt(covariance[static_cast<std::size_t>(packed_index(k, k))]);
                for (std::int32_t l = 0; l <= k; ++l)
                    whole[packed_index_sym(i, whole_position(run, H, l))] = covariance[static_cast<std::size_t>(packed_index(k, l))];
            }
            run.centreCovariance = whole;
            return;
        }
    }
    if (b->piecesAsked != 0) empty_interval_centres(ctx, run);
}

// The share of the log posterior that rounding may take from the
// differences by which the walk accepts a proposal.
constexpr double kMostRounding = 1e-2;

// The random walk weighs a proposal by the difference of two log
// posteriors, each the log likelihood less the priors' terms. A prior whose
// terms are huge where the posterior lies (a gamma prior of shape 1e50 on
// the hazards adds about 1e50 per interval) leaves nothing of the
// likelihood's changes after rounding: every proposal would be accepted or
// refused by that rounding. At the start (the sampled vector's centre): the
// error that names the larger prior (returnCode at least 112), and false,
// when the terms' rounding passes kMostRounding.
bool prior_terms_resolvable(ProcContext* ctx, BayesRun& run, const double* start, std::int32_t m) {
    const PriorTerms t = sampled_prior_terms(ctx, run, start, m);
    const double total = t.coefficients + t.baseline;
    const double rounding = std::fabs(total) * std::numeric_limits<double>::epsilon();
    if (!(rounding > kMostRounding)) return true;
    const bool baseline = std::fabs(t.baseline) >= std::fabs(t.coefficients);
    const Message title = baseline ? baseline_prior_title(ctx, run)
                          : run.coeffPrior->joint ? msg::label::kJointLogHazardCoeffPriorTitle
                                                  : coefficient_prior_title(run.coeffPrior->coefficients.form);
    char text[kTitleBytes] = {};
    xpmstr(text, sizeof text, title);
    stop_group(ctx, kExitImproperPosterior, msg::kPriorTermsSwampRandomWalk, {MsgArg(text), MsgArg(-total), MsgArg(rounding)});
    return false;
}

// A coefficient whose estimate may be infinite (the data separate it) has
// a likelihood that goes flat far out, where the prior alone bounds its
// posterior: the proposal's variance of it (position `at` of the sampled
// vector, proposal packed of order m, the H baseline parameters first) is
// the prior's (its index k among the prior's coefficients), so that the
// tuning starts from the posterior's scale rather than from the estimate's
// standard error, which the separation leaves without meaning (the Newton
// steps stopped somewhere along the flat direction). The rows regressed on
// it keep their regression: the covariance gains (v - c) r r', r their
// covariances with it over its variance c (their conditional covariance
// given it stays, so the matrix stays positive definite). Widened, the
// baseline parameters are regressed, which move with it along the flat
// direction (by exp(-beta x)), so that a proposal far along it stays on
// that ridge; narrowed, every row is.
void set_flat_coefficient_variance(const NormalPrior& prior, std::int32_t k, double* proposal, std::int32_t at, std::int32_t H,
                                   std::int32_t m) {
    const double c = proposal[packed_index_sym(at, at)], v = prior_variance(prior, k);
    if (!(v > 0.0) || !std::isfinite(v) || v == c) return;
    const std::int32_t regressed = !(c > 0.0) ? 0 : v > c ? H : m;
    std::vector<double> r(static_cast<std::size_t>(m), 0.0);
    for (std::int32_t i = 0; i < regressed; ++i)
        if (i != at) r[static_cast<std::size_t>(i)] = proposal[packed_index_sym(i, at)] / c;
    for (std::int32_t i = 0; i < regressed; ++i) {
        const double ri = r[static_cast<std::size_t>(i)];
        if (i == at || ri == 0.0) continue;
        proposal[packed_index_sym(i, at)] += (v - c) * ri;
        for (std::int32_t l = 0; l <= i; ++l)
            if (l != at) proposal[packed_index_sym(i, l)] += (v - c) * ri * r[static_cast<std::size_t>(l)];
    }
    proposal[packed_index_sym(at, at)] = v;
}

// The proposal covariance of the sampled vector (its order m; reduced:
// the estimated coefficients alone) with each divergent coefficient's
// variance its prior's; whole, the maximum-likelihood covariance
// copied first. The prior is the one the vector's sampler evaluates.
double* proposal_covariance(ProcContext* ctx, BayesRun& run, double* proposal, bool whole, std::int32_t m) {
    const CoefficientPrior& prior = *run.coeffPrior;
    const std::int32_t H = group_piece_count(ctx);
    if (run.divergentCount == 0 || prior.coefficients.form == PriorForm::Flat) return proposal;
    if (whole) {
        auto* copy = pool_new<double>(ctx->host.groupPool, std::max<std::int64_t>(packed_size(m), 1));
        std::copy(proposal, proposal + packed_size(m), copy);
        proposal = copy;
    }
    for (std::int32_t d = 0; d < run.divergentCount; ++d) {
        const std::int32_t i = run.divergent[d];
        std::int32_t k = i;  // its place among the sampled coefficients
        if (!whole) {
            const std::int32_t* begin = run.estimatedIndex;
            const std::int32_t* end = begin + run.fitRank;
            const std::int32_t* found = std::find(begin, end, i);
            if (found == end) continue;
            k = static_cast<std::int32_t>(found - begin);
        }
        set_flat_coefficient_variance(prior.coefficients, prior.joint ? H + k : k, proposal, H + k, H, m);
    }
    return proposal;
}

// Where the data separate a coefficient, the hazards of a walk on the
// hazard scale are walked as their logarithms (the engine's log positions):
// the coefficient carries the hazards with it by exp(-beta x), over orders
// of magnitude along its posterior that no proposal of a fixed spread in
// the hazards themselves can follow, where in the log hazards that ridge is
// a line. The proposal covariance (packed, order m, the sampled vector's; H
// hazards first) on that scale, in a copy: the hazards' rows and columns
// divided by the start's hazards (var log lambda = var lambda / lambda^2 to
// first order).
double* log_hazard_proposal(ProcContext* ctx, const double* proposal, const double* start, std::int32_t H, std::int32_t m) {
    auto* walk = pool_new<double>(ctx->host.groupPool, std::max<std::int64_t>(packed_size(m), 1));
    std::copy(proposal, proposal + packed_size(m), walk);
    for (std::int32_t i = 0; i < m; ++i)
        for (std::int32_t k = 0; k <= i; ++k) {
            double& c = walk[packed_index(i, k)];
            if (i < H) c /= start[i];
            if (k < H) c /= start[k];
        }
    return walk;
}

// The spreads of a log hazard's draws above their mean within which its
// posterior must end below the largest double's log.
constexpr double kOverflowSpreads = 8.0;

// The first hazard (of the H first parameters, walked as their logs) whose
// posterior, by the kept draws, reaches beyond the largest double: the mean
// of its log plus kOverflowSpreads of their spread passes its log, where
// the walk could not go (its proposals there have no density) and the sample
// is cut short; -1 when none does.
std::int32_t hazard_beyond_double(const PosteriorDraws& draws, std::int32_t H) {
    const std::int64_t rows = draws.width > 0 ? static_cast<std::int64_t>(draws.values.size()) / draws.width : 0;
    if (rows == 0) return -1;
    for (std::int32_t j = 0; j < H; ++j) {
        double sum = 0.0, squares = 0.0;
        for (std::int64_t i = 0; i < rows; ++i) {
            const double u = std::log(draws.values[static_cast<std::size_t>(i * draws.width + draw_parameter(j))]);
            sum += u;
            squares += u * u;
        }
        const double mean = sum / static_cast<double>(rows);
        const double spread = std::sqrt(std::max(squares / static_cast<double>(rows) - mean * mean, 0.0));
        if (!(mean + kOverflowSpreads * spread < mcmc::kLogMaxDouble)) return j;
    }
    return -1;
}

// The posterior sample is shown unless the walk on the log hazards met
// hazards beyond double precision (refused is then that hazard's position).
struct WalkDraws {
    PosteriorSampleWriter writer;
    std::int32_t logHazards = 0;
    std::int32_t refused = -1;
};

void keep_walk_draws(const PosteriorDraws& draws, void* data) {
    auto* w = static_cast<WalkDraws*>(data);
    w->refused = hazard_beyond_double(draws, w->logHazards);
    if (w->refused < 0) write_posterior_sample(draws, &w->writer);
}

}  // namespace

BayesEnd RWMSampling(ProcContext* ctx, BayesRun& run, PosteriorDraws& draws) {
    const BayesRecord* b = ctx->requests.bayes;
    BayesSetup& setup = *ctx->bayesSetup;
    const std::int32_t n = run.parameterTotal, H = group_piece_count(ctx);
    ExtraChains chains;
    const bool gelman = (b->diagnostics & kGelmanBit) != 0;
    if (gelman) {
        chains.drawsPerChain = b->sampleCount;
        chains.chainCount = b->gelmanChains;
        if (b->allChains != 0 && ctx->data.byGroupNumber <= 1) xpmlog(msg::kAllChainsFirstOnly);
    }
    bayes_stream(ctx);
    // A hazard whose posterior lies much below the least hazard proposed
    // cannot be sampled.
    if (b->piecesAsked != 0 && !hazards_reachable_by_random_walk(ctx, run)) return BayesEnd::Stopped;
    // The priors as the log posterior evaluates them: the coefficient prior
    // over the estimated coefficients alone when the vector is reduced (a
    // joint prior keeps the log hazards ahead of them), the covariances
    // factored. Then the centre of the chain and its proposal.
    const bool whole = run.fitRank == ctx->design.parameterCount;
    const std::int32_t sampledCount = H + run.fitRank;
    CoefficientPrior& prior = *run.coeffPrior;
    if (!whole) prior.coefficients = select_prior(ctx, prior.coefficients, run.estimatedIndex, run.fitRank, prior.joint ? H : 0);
    if (factor_normal_prior(ctx, prior.coefficients, sampledCount - (prior.joint ? 0 : H), ctx->model.singular) != 0)
        return BayesEnd::Stopped;
    if (factor_log_hazard_prior(ctx, run) != 0) return BayesEnd::Stopped;
    sampling_centre(ctx, run);
    {
        std::vector<double> centre(static_cast<std::size_t>(sampledCount));
        for (std::int32_t k = 0; k < sampledCount; ++k) centre[static_cast<std::size_t>(k)] = run.centre[whole_position(run, H, k)];
        if (!prior_terms_resolvable(ctx, run, centre.data(), sampledCount)) return BayesEnd::Stopped;
    }

    DicRecord dic;
    MetropolisRequest request;
    request.stream = setup.stream;
    request.logDensityData = ctx;
    request.maxTuningPhases = -1;
    request.tuningLength = -1;
    request.sampleCount = b->sampleCount;
    request.burnIn = b->burnIn;
    request.thin = b->thin;
    request.outputManager = ctx->report.outputManager;
    request.draws = &draws;
    if (!ctx->options.noPrint) {
        request.printHistory = 1;
        request.fitStatistics = &dic;
    }

    // The start: the first INITIAL= observation of the group, else the
    // estimates. initialRow[n + 1 ..] holds the INITIAL= vector.
    double* initial = nullptr;
    if (b->initialData != nullptr) {
        initial = run.initialRow + n + 1;
        if (!read_initial_starts(ctx, n, &read_initial_observation, initial, gelman ? &chains : nullptr))
            return BayesEnd::Stopped;
    } else if (gelman) {
        generated_chain_starts(ctx, run, chains);
    }
    print_initial_values(ctx, run, initial_rows(ctx, run, initial != nullptr ? initial : run.centre, gelman ? &chains : nullptr));

    if (whole) {
        std::copy(run.centre, run.centre + n, run.sampleRow);
        request.initialCovariance = proposal_covariance(ctx, run, run.centreCovariance, true, n);
        request.logDensity = &logPosterior;
        request.parameterCount = n;
    } else {
        double* reduced = reduce_vector(ctx, run, initial, gelman ? &chains : nullptr);
        request.initialCovariance = proposal_covariance(ctx, run, reduced, false, sampledCount);
        request.logDensity = &reducedLogPosterior;
        request.parameterCount = sampledCount;
    }
    request.currentValues = run.sampleRow;
    request.initialValues = initial;
    if (b->logHazardScale == 0 && H > 0 && run.divergentCount > 0) {
        request.logPositions = H;
        request.initialCovariance = log_hazard_proposal(ctx, request.initialCovariance, run.sampleRow, H, request.parameterCount);
    }
    if (gelman) {
        const std::int64_t cells = static_cast<std::int64_t>(chains.chainCount) * request.parameterCount;
        chains.chainSums = pool_new<double>(ctx->host.groupPool, std::max<std::int64_t>(cells, 1));
        chains.chainSquares = pool_new<double>(ctx->host.groupPool, std::max<std::int64_t>(cells, 1));
        request.extraChains = &chains;
    }
    run.sampledTotal = request.parameterCount;
    request.parameterNames = run.sampledNames;
    SamplerProgress progress;
    start_sampler_progress(&progress, 1 + (gelman ? chains.chainCount : 0), progress_seconds());
    request.progress = &progress;
    WalkDraws kept{{ctx, run.sampledNames, nullptr}, request.logPositions};
    request.drawsKept = &keep_walk_draws;
    request.drawsKeptData = &kept;
    // The engine reports its own failures; the step's code shows them, an
    // unusable start as the BY group's failure.
    const std::int32_t status = zmcmmet(&request);
    if (status >= kEngineStops) return stop_group(ctx, mcmc::step_exit_code(status));
    if (kept.refused >= 0) {
        refuse_hazard_beyond_double(ctx, run, kept.refused);
        return BayesEnd::Stopped;
    }
    if (kept.writer.table == nullptr) return BayesEnd::Stopped;
    run.chain = gelman ? chains.chainCount : 1;
    run.timeSampleEnd = progress_seconds();
    return BayesEnd::Done;
}

}  // namespace tavro
