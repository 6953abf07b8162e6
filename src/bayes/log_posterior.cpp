#include "bayes/priors/normal_prior.h"
#include "bayes/log_posterior.h"

#include <algorithm>
#include <cmath>

#include "bayes/bayes_end.h"
#include "bayes/bayes_run.h"
#include "bayes/priors/coefficient_prior.h"
#include "bayes/priors/piecewise_prior.h"
#include "bayes/passes/cox_model_access.h"
#include "bayes/piecewise/piecewise_kept.h"
#include "bayes/priors/zellner_prior.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "data/piecewise_data.h"
#include "data/piecewise_sums.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/status.h"

namespace tavro {

namespace {

// A start within this many standard errors of its limit widens the range;
// one this many beyond the limit (5 + 3 from the estimate) is refused.
constexpr double kLimitSpreads = 5.0;
constexpr double kRefusedBeyond = 3.0;
constexpr double kLimitMargin = 0.5;  // spreads beyond an outermost starting point

// The log likelihood at the whole vector (the baseline parameters, then
// the coefficients); trial is the coefficient that alone changes from one
// call to the next (-1: any may).
double log_likelihood(ProcContext* ctx, const double* whole, std::int32_t trial = -1) {
    return cox_log_likelihood_trial(ctx, whole, trial);
}

// The priors' terms at the whole vector, the coefficients' and the
// baseline's apart. The baseline's work follows the coefficients'.
// H: the baseline positions ahead of the coefficients (the group's intervals).
PriorTerms prior_terms_apart(const BayesRun& run, const double* whole, std::int32_t H, std::int32_t K) {
    // A joint prior over the log hazards and the coefficients takes the
    // whole vector; the log hazards then have no prior of their own.
    const CoefficientPrior& prior = *run.coeffPrior;
    if (prior.joint) return {prior_half_form(prior.coefficients, whole, K, run.workVector), 0.0};
    PriorTerms t{prior_half_form(prior.coefficients, whole + H, K - H, run.workVector), 0.0};
    if (H != 0) t.baseline = hazard_prior_term(run.hazardPrior, whole, H, run.workVector + K);
    return t;
}

// Their sum.
double prior_terms(const BayesRun& run, const double* whole, std::int32_t H, std::int32_t K) {
    const PriorTerms t = prior_terms_apart(run, whole, H, K);
    return t.coefficients + t.baseline;
}

// The priors' terms that hold position j of the whole vector (the
// baseline's first), all that its full conditional needs: a baseline
// parameter's own part of the baseline prior, or the coefficient prior
// (with a joint prior, the joint term either way). The terms of the other
// block are left out: a strong prior on it (a gamma prior of shape 1e50
// holds each hazard at about 1e50 in its term) would swamp by rounding the
// changes of the likelihood along j.
double conditional_prior_terms(const BayesRun& run, const double* whole, std::int32_t H, std::int32_t K, std::int32_t j) {
    const CoefficientPrior& prior = *run.coeffPrior;
    if (prior.joint) return prior_half_form(prior.coefficients, whole, K, run.workVector);
    if (j < H) return hazard_prior_term_of(run.hazardPrior, whole, H, j, run.workVector + K);
    return prior_half_form(prior.coefficients, whole + H, K - H, run.workVector);
}

// On the hazard scale a proposal with a hazard too small to sample.
bool hazard_out_of_range(const BayesRecord* b, std::int32_t H, const double* point) {
    if (b->logHazardScale != 0) return false;
    for (std::int32_t j = 0; j < H; ++j)
        if (!(point[j] >= kLeastHazard)) return true;
    return false;
}

}  // namespace

LogDensityValue logPosterior(const double* point, void* data) {
    auto* ctx = static_cast<ProcContext*>(data);
    const BayesRecord* b = ctx->requests.bayes;
    BayesRun& run = bayes_run(ctx);
    const std::int32_t K = run.sampledTotal, H = group_piece_count(ctx);
    if (hazard_out_of_range(b, H, point)) return {missing_value(), missing_value()};
    const double ll = log_likelihood(ctx, point);
    return {ll - prior_terms(run, point, H, K), ll};
}

LogDensityValue reducedLogPosterior(const double* point, void* data) {
    auto* ctx = static_cast<ProcContext*>(data);
    const BayesRecord* b = ctx->requests.bayes;
    BayesRun& run = bayes_run(ctx);
    const std::int32_t K = run.sampledTotal, H = group_piece_count(ctx), p = ctx->design.parameterCount;
    if (hazard_out_of_range(b, H, point)) return {missing_value(), missing_value()};
    // The whole vector, the coefficients not estimated at 0, after the work
    // area of the prior terms.
    double* whole = run.workVector + 2 * K;
    std::copy(point, point + H, whole);
    for (std::int32_t i = 0; i < p; ++i) whole[H + i] = 0.0;
    for (std::int32_t k = 0; k < run.fitRank; ++k) whole[H + run.estimatedIndex[k]] = point[H + k];
    const double ll = log_likelihood(ctx, whole);
    // The priors read the sampled positions: the baseline, then the
    // estimated coefficients, as the reduced prior holds them.
    return {ll - prior_terms(run, point, H, K), ll};
}

namespace {

// The baseline and the coefficients of the vector: Zellner's Tau, when
// sampled, last.
std::int32_t drawn_positions(const BayesRecord* b, const BayesRun& run) { return run.parameterTotal - (tau_sampled(*b) ? 1 : 0); }

// The terms of the full conditional of position j beside the log
// likelihood: its priors' (conditional_prior_terms) and, for a
// coefficient, Zellner's.
double conditional_terms(const BayesRecord* b, const BayesRun& run, const double* whole, std::int32_t H, std::int32_t j) {
    const std::int32_t K = drawn_positions(b, run);
    const double t = conditional_prior_terms(run, whole, H, K, j);
    return j < H ? t : t + zellner_term(*b, run, whole + H, K - H);
}

}  // namespace

PriorTerms sampled_prior_terms(const ProcContext* ctx, const BayesRun& run, const double* point, std::int32_t m) {
    return prior_terms_apart(run, point, group_piece_count(ctx), m);
}

LogDensityValue full_conditional(FullConditional* f, double x) {
    ProcContext* ctx = f->context;
    const BayesRecord* b = ctx->requests.bayes;
    BayesRun& run = bayes_run(ctx);
    const std::int32_t H = group_piece_count(ctx);
    f->parameters[f->coordinate] = x;
    const double ll = log_likelihood(ctx, f->parameters, f->coordinate - H);
    return {ll - conditional_terms(b, run, f->parameters, H, f->coordinate), ll};
}

LogDensityValue whole_log_posterior(FullConditional* f) {
    ProcContext* ctx = f->context;
    const BayesRecord* b = ctx->requests.bayes;
    BayesRun& run = bayes_run(ctx);
    const std::int32_t H = group_piece_count(ctx), K = drawn_positions(b, run);
    const double ll = log_likelihood(ctx, f->parameters, f->coordinate - H);
    return {ll - prior_terms(run, f->parameters, H, K) - zellner_term(*b, run, f->parameters + H, K - H), ll};
}

double Posterior(void* data, double x) { return full_conditional(static_cast<FullConditional*>(data), x).logDensity; }

bool integrable_hazard_factor(const ProcContext* ctx, const double* x, std::int32_t j, HazardGammaFactor& f) {
    const BayesRun& run = bayes_run(ctx);
    if (run.coeffPrior->joint) return false;
    if (ctx->requests.bayes->logHazardScale == 0) return hazard_gamma_factor(run.hazardPrior, x, group_piece_count(ctx), j, f) && f.alone;
    const HazardPrior* h = run.hazardPrior;
    if (h != nullptr && h->kind != BaselinePriorKind::LogUniform) return false;
    f = HazardGammaFactor{0.0, 0.0, true};
    return true;
}

double IntegratedPosterior(void* data, double x) {
    auto* f = static_cast<FullConditional*>(data);
    ProcContext* ctx = f->context;
    const BayesRecord* b = ctx->requests.bayes;
    const BayesRun& run = bayes_run(ctx);
    const std::int32_t H = group_piece_count(ctx);
    f->parameters[f->coordinate] = x;
    PiecewiseSums sums;
    piecewise_exposure_sums(ctx, f->parameters, sums);
    const PiecewiseData& d = group_piecewise(ctx);
    double ll = sums.eventEta;
    for (std::int32_t j = 0; j < H; ++j) {
        HazardGammaFactor g;
        integrable_hazard_factor(ctx, f->parameters, j, g);
        const double shape = g.shape + d.intervals[j].eventWeight;
        if (shape == 0.0) continue;
        ll -= shape * interval_log_rate(sums, j, g.rate);
    }
    return ll - conditional_terms(b, run, f->parameters, H, f->coordinate);
}

void Posteriors(void* data, const double* xs, std::int32_t count, double* ys) {
    auto* f = static_cast<FullConditional*>(data);
    ProcContext* ctx = f->context;
    const BayesRecord* b = ctx->requests.bayes;
    BayesRun& run = bayes_run(ctx);
    const std::int32_t H = group_piece_count(ctx);
    if (count < 1 || !cox_log_likelihood_trials(ctx, f->parameters, f->coordinate - H, xs, count, ys)) {
        for (std::int32_t i = 0; i < count; ++i) ys[i] = Posterior(data, xs[i]);
        return;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        f->parameters[f->coordinate] = xs[i];
        ys[i] -= conditional_terms(b, run, f->parameters, H, f->coordinate);
    }
}

void set_envelope_limits(double* block, std::int32_t blockLength, double lower, double upper, double s) {
    block[0] = std::min(lower, block[1] - kLimitMargin * s);
    block[blockLength - 1] = std::max(upper, block[blockLength - 2] + kLimitMargin * s);
}

void fill_abscissa_block(double* block, std::int32_t blockLength, const double* z, double c, double s, double reach,
                         bool exponentiate) {
    for (std::int32_t k = 0; k < blockLength - 2; ++k) block[1 + k] = c + z[k] * s;
    set_envelope_limits(block, blockLength, c - reach, c + reach, s);
    if (exponentiate)
        for (std::int32_t k = 0; k < blockLength; ++k) block[k] = std::exp(block[k]);
}

std::int32_t first_small_hazard(const ProcContext* ctx, const double* start) {
    if (ctx->requests.bayes->logHazardScale != 0) return -1;
    const std::int32_t H = group_piece_count(ctx);
    for (std::int32_t j = 0; j < H; ++j)
        if (!(start[j] >= kLeastHazard)) return j;
    return -1;
}

bool refuse_small_hazard(ProcContext* ctx, const double* start) {
    const BayesRun& run = bayes_run(ctx);
    const std::int32_t j = first_small_hazard(ctx, start);
    if (j < 0) return false;
    const ParameterName& name = run.parameterNames[j];
    xpmlog(msg::kInitialHazardTooSmall,
           {MsgArg(start[j]), MsgArg(static_cast<int>(name.length)), MsgArg(name.text, name.length), MsgArg(kLeastHazard)});
    raise_return_code(ctx, kExitImproperPosterior);
    return true;
}

namespace {

// One position's start v against its sampling range [lower, upper] about
// the estimate, s its standard error (all on the sampled scale, the log
// scale for a hazard): a start within s of a limit moves that limit out in
// whole steps of s (with warning 508 when report is set); one more than 3s
// beyond a limit is error 507 (returnCode at least 112) and false. The
// messages show the start as given, shown (a hazard rather than its log).
bool check_start(ProcContext* ctx, double v, double shown, double s, double& lower, double& upper, const ParameterName& name,
                 bool report) {
    const bool above = v + s > upper, below = !above && v < lower + s;
    if (!above && !below) return true;
    if ((above && v > upper + kRefusedBeyond * s) || (below && v < lower - kRefusedBeyond * s)) {
        stop_group(ctx, kExitImproperPosterior, msg::kInitialValueTooFar,
                   {MsgArg(shown), MsgArg(static_cast<int>(name.length)), MsgArg(name.text, name.length)});
        return false;
    }
    if (report) {
        xpmlog(msg::kInitialValueFar, {MsgArg(shown), MsgArg(static_cast<int>(name.length)), MsgArg(name.text, name.length)});
        raise_return_code(ctx, kExitWarning);
    }
    // The steps are whole standard errors; a spread of 0 cannot step.
    if (s > 0) {
        while (above && upper < v + s) upper += s;
        while (below && lower + s > v) lower -= s;
    }
    return true;
}

// The baseline positions of a piecewise chain's start x: a hazard given
// (report set: an INITIAL= value, on the hazard scale) must be at least
// kLeastHazard (error otherwise, returnCode at least 112) and is compared
// on the log scale, as the generated starts and the log hazards are. An
// interval with events has the range of a coefficient about its estimate;
// one without events keeps the wider range of its block, its spread a
// tenth of that range. The block's limits follow a widened range (on the
// hazard scale as exponentials). false when a start is refused.
bool check_baseline_starts(ProcContext* ctx, const BayesRun& run, const double* x, double* abscissae, std::int32_t blockLength, bool report) {
    const BayesRecord* b = ctx->requests.bayes;
    const bool hazards = b->logHazardScale == 0;
    if (report && refuse_small_hazard(ctx, x)) return false;
    const std::int32_t H = group_piece_count(ctx);
    for (std::int32_t j = 0; j < H; ++j) {
        const char status = run.parameterStatus[j];
        if (status == '0') continue;
        const ParameterName& name = run.parameterNames[j];
        double* block = abscissae + static_cast<std::int64_t>(j) * blockLength;
        auto to_scale = [&](double v) { return hazards ? std::log(v) : v; };
        const double v = hazards && report ? std::log(x[j]) : x[j];
        double lower = to_scale(block[0]), upper = to_scale(block[blockLength - 1]), s = (upper - lower) / (2 * kLimitSpreads);
        if (status == '1') {
            s = run.centreStdErr[j];
            lower = run.centre[j] - kLimitSpreads * s;
            upper = run.centre[j] + kLimitSpreads * s;
        }
        const double wasLower = lower, wasUpper = upper;
        if (!check_start(ctx, v, x[j], s, lower, upper, name, report)) return false;
        if (lower == wasLower && upper == wasUpper) continue;
        lower = std::min(lower, to_scale(block[1]) - kLimitMargin * s);
        upper = std::max(upper, to_scale(block[blockLength - 2]) + kLimitMargin * s);
        block[0] = hazards ? std::exp(lower) : lower;
        block[blockLength - 1] = hazards ? std::exp(upper) : upper;
    }
    return true;
}

}  // namespace

std::int32_t CheckInitial(ProcContext* ctx, const BayesRun& run, const double* x, double* abscissae, std::int32_t blockLength, bool report) {
    const BayesRecord* b = ctx->requests.bayes;
    if (!check_baseline_starts(ctx, run, x, abscissae, blockLength, report)) return 1;
    // Tau, sampled last from its own full conditional, has no block to check.
    const std::int32_t K = run.parameterTotal - (tau_sampled(*b) ? 1 : 0), H = group_piece_count(ctx);
    for (std::int32_t i = H; i < K; ++i) {
        if (run.parameterStatus[i] != '1') continue;
        const double m = run.centre[i], s = run.centreStdErr[i];
        double lower = m - kLimitSpreads * s, upper = m + kLimitSpreads * s;
        if (!check_start(ctx, x[i], x[i], s, lower, upper, ctx->design.groupParameterNames[i - H], report)) return 1;
        set_envelope_limits(abscissae + static_cast<std::int64_t>(i) * blockLength, blockLength, lower, upper, s);
    }
    return 0;
}

}  // namespace tavro
