/*
 * Random-walk Metropolis sampling for one BY group runs here, from the choice of starting points
 * to the engine's exit status. The starts come from the user's data set or are spread around the
 * maximum-likelihood estimates, then they are printed and handed to the engine. The engine calls
 * back into logPosterior, which finds the group's model through the context pointer and evaluates
 * the likelihood for its value alone. The model's crew pointers and its value-pass flag are set
 * just around the engine call, and the likelihood code reads them to choose its fast path.
 */
#include "bayes/spline/spline_sampling.h"

#include <algorithm>
#include <vector>

#include "bayes/bayes_names.h"
#include "bayes/bayes_run.h"
#include "bayes/initial_values.h"
#include "bayes/passes/timed_crews.h"
#include "bayes/posterior/posterior_output.h"
#include "bayes/priors/model_coefficient_prior.h"
#include "bayes/spline/spline_model.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "effects/level_threads.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/services.h"
#include "mcmc/mcmc_constants.h"
#include "mcmc/metropolis.h"
#include "rng/random_stream.h"
#include "rng/variates.h"
#include "tables/table_printing.h"
#include "util/host_helpers.h"
#include "util/progress_notes.h"

namespace tavro::spline {

namespace {

constexpr std::int32_t kGelmanBit = 2;
// Up to this many chains the starts are fixed multiples of the standard errors and use no random
// numbers; above it they are drawn from the stream.
constexpr std::int32_t kFixedPatternChains = 10;
constexpr double kUniformSpread = 16.0;  // uniform starts within +-8 standard errors

// The offset of chain c (from 2), in standard errors, of at most ten
// chains: with m = c - 1, (m div 2) + 2 + (m mod 2), negated for odd m:
// -3, 3, -4, 4, ...
double fixed_offset(std::int32_t c) {
    // Chain 2 has m = 1 and k = 0 + 2 + 1 = 3, giving -3; chain 3 has m = 2 and k = 1 + 2 + 0 = 3,
    // giving 3. Chain 10 has m = 9 and k = 4 + 2 + 1 = 7, so the pattern reaches no further than
    // -7.
    const std::int32_t m = c - 1;
    const double k = m / 2 + 2 + m % 2;
    return m % 2 == 1 ? -k : k;
}

// The chains' starts, chain-major: the first at the estimates.
std::vector<double> chain_starts(const BayesRun& run, std::int32_t chains, std::int32_t n) {
    const BayesSetup& setup = *run.setup;
    std::vector<double> starts(static_cast<std::size_t>(chains) * static_cast<std::size_t>(n));
    std::copy(run.mleEstimates, run.mleEstimates + n, starts.begin());
    for (std::int32_t c = 2; c <= chains; ++c) {
        double* start = starts.data() + static_cast<std::size_t>(c - 1) * static_cast<std::size_t>(n);
        for (std::int32_t i = 0; i < n; ++i) {
            // In the fixed pattern all parameters of a chain move by the same number of standard
            // errors. In the random case each parameter takes its own number from the stream,
            // chain by chain, so changing the order of these loops changes the starts obtained
            // from a given seed.
            const double offset = chains <= kFixedPatternChains ? fixed_offset(c) : kUniformSpread * (zrndmt(setup.stream) - 0.5);
            start[i] = run.mleEstimates[i] + offset * run.mleStdErrors[i];
        }
    }
    return starts;
}

// The InitialValues table: one row per chain, the seed on the first.
void print_initial_values(ProcContext* ctx, BayesRun& run, const std::vector<double>& starts, std::int32_t chains, std::int32_t n) {
    BayesSetup& setup = *ctx->bayesSetup;
    OutputObject* o = run.initialValuesTable;
    const Message title = chains > 1 ? msg::label::kInitialValuesChainsTitle : msg::label::kInitialValuesChainTitle;
    char text[256];
    const std::int32_t length = xpmstr(text, sizeof text, title, {});
    begin_table(ctx, o, "Stat.Tavro.InitialValues", {{"Title", text, std::max(length, 0)}});
    for (std::int32_t c = 1; c <= chains; ++c) {
        run.chain = c;
        run.writeRow[0] = c == 1 ? static_cast<double>(setup.stream->seed) : missing_value();
        // Cell 0 of writeRow holds the seed, so the parameters start at cell 1.
        std::copy_n(starts.data() + static_cast<std::size_t>(c - 1) * static_cast<std::size_t>(n), n, run.writeRow + 1);
        add_table_row(o);
    }
    finish_table(ctx, o);
}

// An INITIAL= observation as the sampled vector: each parameter from its
// place in the row (Gamma1 .. GammaK, then the step's parameters).
bool read_spline_start(ProcContext* ctx, std::int64_t k, double* target) {
    const SplineModel* m = bayes_run(ctx).splineModel;
    // The row is laid out by input position, K spline coefficients and then the step's parameters,
    // which need not match the order or number of the sampled ones; inputMap gives the input
    // position of each sampled parameter.
    std::vector<double> raw(static_cast<std::size_t>(m->knotCount + step_parameter_count(ctx)) + 1, missing_value());
    if (!read_initial_row(ctx, k, raw.data())) return false;
    for (std::int32_t i = 0; i < m->totalCount; ++i) target[i] = raw[static_cast<std::size_t>(m->inputMap[i])];
    return true;
}

// The chains' starts, chain-major: from INITIAL= when it is given (initial
// then holds the first), else from the estimates. false after a refused
// start (reported).
bool starts_of_chains(ProcContext* ctx, const BayesRun& run, std::int32_t& chains, std::int32_t n, double* initial, std::vector<double>& starts) {
    if (initial == nullptr) {
        starts = chain_starts(run, chains, n);
        return true;
    }
    ExtraChains read;
    // The record for further chains is passed only when more than one chain is wanted; a single
    // chain takes its start from initial.
    if (!read_initial_starts(ctx, n, &read_spline_start, initial, chains > 1 ? &read : nullptr)) return false;
    if (chains > 1) {
        // The number of starts actually read replaces the number requested. Since chains is a
        // reference, the caller's table, sums and progress count all follow the new value.
        chains = read.chainCount;
        starts.assign(read.chainStarts, read.chainStarts + static_cast<std::ptrdiff_t>(chains) * n);
    } else {
        starts.assign(initial, initial + n);
    }
    return true;
}

}  // namespace

LogDensityValue logPosterior(const double* point, void* context) {
    auto* ctx = static_cast<ProcContext*>(context);
    const BayesRun& run = bayes_run(ctx);
    const SplineModel* m = run.splineModel;
    const std::int32_t n = m->totalCount;
    double logLik = 0.0;
    // Null gradient and information pointers ask for the value alone. After a guard stop logLik
    // holds at most a partial sum, so the missing first value is what tells the engine to reject
    // the point.
    if (RoystonParmer(ctx, point, &logLik, nullptr, nullptr) != 0) return {missing_value(), logLik};
    return {logLik - prior_penalty(run, point, m->splineCount, n), logLik};
}

BayesEnd RWMSampling(ProcContext* ctx, BayesRun& run, PosteriorDraws& draws) {
    const BayesRecord* b = ctx->requests.bayes;
    BayesSetup& setup = *ctx->bayesSetup;
    const std::int32_t n = run.splineModel->totalCount;
    const bool gelman = (b->diagnostics & kGelmanBit) != 0;
    std::int32_t chains = gelman ? b->gelmanChains : 1;
    // The message is limited to the first BY group so that it is not repeated for each one.
    if (gelman && b->allChains != 0 && ctx->data.byGroupNumber <= 1) xpmlog(msg::kAllChainsFirstOnly);
    // The stream has to exist before the starts are made, since with more than ten chains they
    // draw from it, and the InitialValues table prints its seed.
    bayes_stream(ctx);
    // The first start is kept in initialRow beyond its first n + 1 cells. A null pointer here
    // means that no INITIAL= data set was given, and both starts_of_chains and the engine request
    // receive it.
    double* initial = b->initialData != nullptr ? run.initialRow + n + 1 : nullptr;
    std::vector<double> starts;
    if (!starts_of_chains(ctx, run, chains, n, initial, starts)) return BayesEnd::Stopped;
    if (run.initialValuesTable != nullptr) print_initial_values(ctx, run, starts, chains, n);
    // The factor takes the place of the covariance, so this has to be done once, before the engine
    // first evaluates the posterior.
    if (factor_prior_covariances(ctx, run, run.splineModel->splineCount, n) != 0) return BayesEnd::Stopped;

    DicRecord dic;
    ExtraChains extra;
    MetropolisRequest request;
    request.parameterCount = n;
    std::copy(run.mleEstimates, run.mleEstimates + n, run.sampleRow);
    request.currentValues = run.sampleRow;
    request.parameterNames = run.parameterNames;
    request.stream = setup.stream;
    request.logDensity = &logPosterior;
    request.logDensityData = ctx;
    request.minTuningPhases = 0;
    request.maxTuningPhases = -1;
    request.sampleCount = b->sampleCount;
    request.burnIn = b->burnIn;
    request.tuningLength = -1;
    request.thin = b->thin;
    request.initialValues = initial;
    request.initialCovariance = run.mleCovariance;
    request.outputManager = ctx->report.outputManager;
    request.draws = &draws;
    PosteriorSampleWriter writer{ctx, run.parameterNames, nullptr};
    request.drawsKept = &write_posterior_sample;
    request.drawsKeptData = &writer;
    // Without printed output the request gets no DIC record, so those statistics are not asked
    // for.
    if (!ctx->options.noPrint) {
        request.printHistory = 1;
        request.fitStatistics = &dic;
    }
    if (gelman) {
        const std::int64_t cells = static_cast<std::int64_t>(chains) * n;
        extra.drawsPerChain = b->sampleCount;
        extra.chainCount = chains;
        // The engine reads the starts through this pointer, so the local vector must stay
        // unchanged until zmcmmet returns. The two arrays of sums come from a pool instead and
        // outlive this function.
        extra.chainStarts = starts.data();
        extra.chainSums = pool_new<double>(ctx->host.auxPool, cells);
        extra.chainSquares = pool_new<double>(ctx->host.auxPool, cells);
        request.extraChains = &extra;
    }
    run.parameterTotal = run.sampledTotal = n;
    run.sampledNames = run.parameterNames;
    // The log posterior's value passes, their rows split on a crew.
    SplineModel* m = run.splineModel;
    std::int64_t rows = 0;
    // Skipped strata are left out, as in the likelihood, so the crew is sized by the rows that an
    // evaluation really visits.
    for (const StratumRecord* s = ctx->data.strata; s != nullptr; s = s->next)
        if (s->skipped == 0) rows += s->observationsUsed;
    // From here until the flag is cleared, RoystonParmer may take its chunked path, though only
    // once the basis cache has been filled by a complete pass.
    m->valuePasses = true;
    TimedCrews crews;
    start_timed_crews(crews, rows, pass_threads());
    m->crews = &crews;
    SamplerProgress progress;
    start_sampler_progress(&progress, 1 + (gelman ? chains : 0), progress_seconds());
    request.progress = &progress;
    const std::int32_t status = zmcmmet(&request);
    // The crews are stopped before the model forgets them, and both pointers are cleared because
    // the crews object is local: a later likelihood evaluation must not reach it after this
    // function returns.
    stop_timed_crews(crews);
    m->crews = nullptr;
    m->crew = nullptr;
    m->valuePasses = false;
    run.chain = chains;
    run.samplingEndTime = progress_seconds();
    // A warning of the engine's stops the spline model's group too.
    return status != 0 ? stop_group(ctx, mcmc::step_exit_code(status)) : BayesEnd::Done;
}

}  // namespace tavro::spline
