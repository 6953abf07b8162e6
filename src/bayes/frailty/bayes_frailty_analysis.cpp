#include "bayes/frailty/bayes_frailty_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bayes/bayes_names.h"
#include "bayes/bayes_run.h"
#include "bayes/bayes_setup.h"
#include "bayes/frailty/bayes_frailty_likelihood.h"
#include "bayes/frailty/chunked_frailty_pass.h"
#include "bayes/initial_values.h"
#include "bayes/posterior/posterior_output.h"
#include "bayes/priors/model_coefficient_prior.h"
#include "bayes/priors/normal_prior.h"
#include "common/cox_fit.h"
#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "frailty/frailty_divergence.h"
#include "frailty/frailty_driver.h"
#include "frailty/frailty_fit.h"
#include "frailty/frailty_likelihood.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/packed.h"
#include "host/services.h"
#include "host/status.h"
#include "likelihood/risk_set_pass.h"
#include "mcmc/bayes_kits.h"
#include "mcmc/posterior_draws.h"
#include "rng/random_stream.h"
#include "rng/variates.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

constexpr double kSeedScale = 2147483647.0;
// The envelopes of the frailties are never narrower than this (log scale):
// a fit whose variance ends near 0 must not pin the sampled frailties.
constexpr double kSmallestFrailtySpread = 0.5;
constexpr char kThetaName[] = "Theta";

// The level names of the RANDOM effect's present levels, in frailty order,
// trailing blanks dropped (texts in the group pool).
void frailty_names(ProcContext* ctx, const FrailtyFit& fit, ParameterName* names) {
    const ModelSpec* rs = ctx->requests.frailty->randomModelSpec;
    const ClassVarRecord& v = ctx->levelBlock.modelSpec->classVars[rs->effects[0].classComps[0]];
    const std::int32_t width = std::max(v.levelNameWidth, 1);
    char* texts = pool_new<char>(ctx->host.groupPool, static_cast<std::int64_t>(std::max(fit.q, 1)) * width);
    for (std::int32_t l = 0; l < v.levelCount && l < static_cast<std::int32_t>(fit.levelColumn.size()); ++l) {
        const std::int32_t k = fit.levelColumn[static_cast<std::size_t>(l)];
        if (k < 0) continue;
        char* t = texts + static_cast<std::int64_t>(k) * width;
        std::memcpy(t, v.levels[l], static_cast<std::size_t>(width));
        std::int32_t length = width;
        while (length > 0 && (t[length - 1] == ' ' || t[length - 1] == '\0')) --length;
        names[k] = ParameterName{0, length, t};
    }
}

// Names, starting values (0, Theta 1), bounds and envelope scales.
void lay_out(ProcContext* ctx, const CoxFit& model, const FrailtyFit& fit, FrailtyAnalysis& a) {
    a.p = fit.m;
    a.q = fit.q;
    a.w = a.p + a.q + 1;
    a.names = pool_new<ParameterName>(ctx->host.groupPool, a.w);
    for (std::int32_t i = 0; i < a.p; ++i) a.names[i] = ctx->design.groupParameterNames[fit.estimable[static_cast<std::size_t>(i)]];
    frailty_names(ctx, fit, a.names + a.p);
    a.names[a.w - 1] = ParameterName{0, static_cast<std::int64_t>(sizeof kThetaName - 1), kThetaName};
    a.initial.assign(static_cast<std::size_t>(a.w), 0.0);
    a.initial.back() = 1.0;
    a.lower.assign(static_cast<std::size_t>(a.w), -kFrailtyBound);
    a.upper.assign(static_cast<std::size_t>(a.w), kFrailtyBound);
    a.lower.back() = kThetaFloor;
    a.spreads.assign(static_cast<std::size_t>(a.p + a.q), 1.0);
    for (std::int32_t i = 0; i < a.p; ++i) {
        const std::int32_t P = fit.estimable[static_cast<std::size_t>(i)];
        const double v = model.covariance != nullptr ? model.covariance[packed_index(P, P)] : 0.0;
        if (v > 0 && std::isfinite(v)) a.spreads[static_cast<std::size_t>(i)] = std::sqrt(v);
    }
    for (std::int32_t k = 0; k < a.q; ++k) {
        double s = std::sqrt(std::max(fit.theta, 0.0));
        if (!fit.covariance.empty()) s = std::sqrt(std::max(fit.covariance[static_cast<std::size_t>(packed_index(k, k))], 0.0));
        a.spreads[static_cast<std::size_t>(a.p + k)] = std::max(s, kSmallestFrailtySpread);
    }
}

// The start from the INITIAL= data set: its BY group's first observation,
// each sampled parameter's variable by name (a coefficient's, a frailty's
// level, Theta); a variable that is absent, or a group without
// observations, keeps the default start (0, Theta 1). The row is read over
// the defaults, so a missing value left in it is a cell of the data set: as
// for the Cox model's chains it stops the group (logged, code 1012) rather
// than start quietly elsewhere. false also when a variable of the data set
// is character (named, returnCode raised).
bool read_initial_values(ProcContext* ctx, FrailtyAnalysis& a) {
    if (SetInitialReadFrailty(ctx, a.names, a.w) != 0) return false;
    std::vector<double> raw = a.initial;
    if (!read_initial_row(ctx, 0, raw.data())) return true;
    if (std::any_of(raw.begin(), raw.end(), [](double v) { return is_missing(v); })) {
        refuse_missing_start(ctx);
        return false;
    }
    a.initial = raw;
    return true;
}

// A prior data set's row (the step's parameters) as the sampled
// coefficients: the values of the fit's estimable design columns in order.
void frailty_prior_values(const ProcContext* ctx, const double* row, double* values) {
    const FrailtyFit& fit = *ctx->requests.frailty->fit;
    std::vector<double> group(static_cast<std::size_t>(std::max(ctx->design.parameterCount, 1)));
    copySync(ctx, row, group.data());
    for (std::int32_t i = 0; i < fit.m; ++i) values[i] = group[static_cast<std::size_t>(fit.estimable[static_cast<std::size_t>(i)])];
}

// The coefficient prior resolved (GetCoeffPrior) and handed to the
// densities with its factor; its covariance stays as the prior table
// shows it. 0, or 1 when the prior cannot serve.
std::int32_t coefficient_prior(ProcContext* ctx, BayesRun& run, FrailtyAnalysis& a) {
    FrailtyDensityModel& d = a.density;
    run.coeffPrior = new_coefficient_prior(ctx);
    if (a.p > 0) {
        std::vector<double> stdErrors(a.spreads.begin(), a.spreads.begin() + a.p);
        CoefficientSet set;
        set.regressionCount = a.p;
        set.names = a.names;
        set.regressionStdErrors = stdErrors.data();
        set.inputMap = &frailty_prior_values;
        set.readDataSet = &model_prior_data_set;
        if (GetCoeffPrior(ctx, run, set) != 0) return 1;
    }
    a.work.assign(static_cast<std::size_t>(std::max(a.p, 1)), 0.0);
    d.work = a.work.data();
    // A zero pivot is allowed: that coefficient's direction is flat.
    if (factor_normal_prior(ctx, run.coeffPrior->coefficients, a.p, 0.0) != 0) return 1;
    d.prior = run.coeffPrior->coefficients;
    return 0;
}

// Whether the posterior of the coefficients can be proper under their flat
// prior: false (reported, returnCode at least 112) when the data separate a
// sampled coefficient (frailty/frailty_divergence.h).
bool coefficients_bounded(ProcContext* ctx, const BayesRun& run, const FrailtyAnalysis& a) {
    if (a.p == 0 || !regression_prior_flat(run)) return true;
    const FrailtyFit& fit = *ctx->requests.frailty->fit;
    for (const std::int32_t i : frailty_separated_columns(ctx)) {
        // Only a sampled column counts.
        for (std::int32_t k = 0; k < a.p; ++k) {
            if (fit.estimable[static_cast<std::size_t>(k)] != i) continue;
            refuse_improper_posterior(ctx, a.names[k]);
            return false;
        }
    }
    return true;
}

// Theta's draws near the sampler's floor kThetaFloor. A dispersion prior
// with much weight near 0 (a SHAPE= well below 1: its density grows like
// Theta^(SHAPE - 1)) leaves the posterior mass below any floor, of which
// the share between the floor and 10 times it is a lower bound; when more
// than kFloorShare of the kept draws lie there the floor cuts the posterior
// and the summaries describe it truncated: warn (return code 4). A prior
// with SHAPE >= 1 puts about 1e-7 f(0) of the posterior there.
constexpr double kFloorShare = 0.01;
constexpr double kFloorBand = 10.0;

void warn_theta_at_floor(ProcContext* ctx, const FrailtyAnalysis& a, const PosteriorDraws& draws) {
    const std::int64_t rows = draw_count(draws);
    if (rows == 0) return;
    const std::int32_t theta = draw_parameter(a.w - 1);
    std::int64_t near = 0;
    for (std::int64_t k = 0; k < rows; ++k)
        if (draw_row(draws, k)[theta] < kFloorBand * kThetaFloor) ++near;
    const double share = static_cast<double>(near) / static_cast<double>(rows);
    if (share <= kFloorShare) return;
    xpmlog(msg::kThetaDrawsAtFloor, {MsgArg(100.0 * share), MsgArg(kFloorBand * kThetaFloor), MsgArg(kThetaFloor)});
    raise_return_code(ctx, kExitWarning);
}

// Many rows: the likelihood passes them in chunks on a crew, for the
// sampler's run; the crew stops and the fit lets go of the pass however
// the run ends.
struct ChunkedRun {
    FrailtyFit& fit;
    ChunkedFrailtyPass pass;
    ChunkedRun(ProcContext* ctx, FrailtyFit& f) : fit(f) {
        if (open_chunked_frailty_pass(ctx, fit, pass)) fit.chunked = &pass;
    }
    ~ChunkedRun() {
        fit.chunked = nullptr;
        close_chunked_frailty_pass(pass);
    }
    ChunkedRun(const ChunkedRun&) = delete;
    ChunkedRun& operator=(const ChunkedRun&) = delete;
};

// The sampler's failure, by name: the value that could not be drawn and
// where, then the analysis' own message; Stopped.
BayesEnd report_failure(ProcContext* ctx, const FrailtyAnalysis& a) {
    const FrailtySamplerResult& r = a.result;
    if (r.status == FrailtySamplerStatus::StartRejected) {
        xpmlog(msg::kFrailtyStartRejected);
    } else if (r.failedCoordinate >= 0 && r.failedCoordinate < a.w) {
        const ParameterName& name = a.names[r.failedCoordinate];
        xpmlog(msg::kFrailtyDrawFailed, {MsgArg(static_cast<int>(name.length)), MsgArg(name.text, name.length),
                                          MsgArg(static_cast<long long>(r.failedIteration))});
    }
    return stop_group(ctx, kExitImproperPosterior, msg::kFrailtySamplerFailed);
}

}  // namespace

bool dispersion_drawn_directly(FrailtyDistribution distribution, DispersionPriorKind prior) {
    return distribution == FrailtyDistribution::LogNormal && prior != DispersionPriorKind::Gamma;
}

BayesEnd tvgbrnd(ProcContext* ctx, const CoxFit& model, FrailtyFit& fit) {
    const BayesRecord* b = ctx->requests.bayes;
    BayesSetup& setup = *ctx->bayesSetup;
    // The likelihood member reads the fit attached and the group's rows
    // in memory, as the fit did.
    const StratumRowsHold hold(ctx);
    const AttachedFrailtyFit attachedFit(ctx, fit);
    BayesRun run = new_bayes_run(ctx);
    const AttachedRun attached(ctx, run);
    const FrailtyRecord* f = ctx->requests.frailty;
    const HeldBayesKit kit = hold_bayes_kit(BayesKit::Sampler);
    bayes_stream(ctx);
    FrailtyAnalysis a;
    a.seed = static_cast<std::int64_t>(std::trunc(zrndmt(setup.stream) * kSeedScale));
    const LikelihoodFn kernel = select_bayes_frailty_likelihood(ctx);
    if (kernel == nullptr) return stop_group(ctx, kExitGroupUnfit, msg::kFrailtyNoLikelihood);
    lay_out(ctx, model, fit, a);
    if (b->initialData != nullptr && !read_initial_values(ctx, a)) return BayesEnd::Stopped;
    FrailtyDensityModel& d = a.density;
    d.coefficientCount = a.p;
    d.frailtyCount = a.q;
    d.distribution = f->distribution;
    if (b->dispersionPrior != nullptr) d.dispersionPrior = *b->dispersionPrior;
    // Under 1/Theta the posterior's mass near 0 is infinite whatever the data
    // (the marginal likelihood tends to that of no frailty, a positive
    // number, as Theta tends to 0): say so rather than summarise it silently.
    if (d.dispersionPrior.kind == DispersionPriorKind::Improper) xpmlog(msg::kImproperDispersionPosterior);
    d.logLikelihood = kernel;
    d.context = ctx;
    if (coefficient_prior(ctx, run, a) != 0 || !coefficients_bounded(ctx, run, a)) return BayesEnd::Stopped;

    // The kit keeps Iteration, the w values, LogLike and LogPost a draw.
    if (!posterior_sample_fits(ctx, a.w, draw_row_width(a.w), 1, false)) return BayesEnd::Stopped;
    std::vector<double> state(static_cast<std::size_t>(a.w) + 1, 0.0);
    std::copy(a.initial.begin(), a.initial.end(), state.begin());
    FrailtySamplerRequest request;
    request.seed = a.seed;
    request.updated = a.p + a.q;
    request.dispersion = dispersion_drawn_directly(d.distribution, d.dispersionPrior.kind) ? DispersionUpdate::Direct
                                                                                            : DispersionUpdate::LogDensity;
    request.burnIn = b->burnIn;
    request.sampleCount = b->sampleCount;
    request.thin = b->thin;
    request.state = state.data();
    request.spreads = a.spreads.data();
    request.frailtyFirst = a.p;
    request.frailtyCount = a.q;
    request.lower = a.lower.data();
    request.upper = a.upper.data();
    request.posterior = &run.draws;
    // Breslow and Efron likelihoods give their gradient at the cost of their
    // value: the coefficients and frailties then move together.
    const bool gradient = bayes_frailty_has_gradient(ctx) && static_cast<std::int32_t>(fit.clusterEvents.size()) == a.q;
    bind_frailty_densities(request, d, gradient);
    if (gradient) request.frailtyEvents = fit.clusterEvents.data();
    {
        const ChunkedRun chunked(ctx, fit);
        a.result = run_frailty_sampler(request);
    }
    if (a.result.status != FrailtySamplerStatus::Done) return report_failure(ctx, a);
    if (a.result.divergences > 0)
        xpmlog(msg::kFrailtyDivergences, {MsgArg(static_cast<long long>(a.result.divergences)),
                                           MsgArg(static_cast<long long>(request.sampleCount))});
    // Under 1/Theta the note above has said so already.
    if (d.dispersionPrior.kind != DispersionPriorKind::Improper) warn_theta_at_floor(ctx, a, run.draws);
    report_frailty_analysis(ctx, run, model, fit, a);
    return BayesEnd::Done;
}

}  // namespace tavro
