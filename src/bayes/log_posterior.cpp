#include "bayes/log_posterior.h"

#include <algorithm>
#include <cmath>

#include "bayes/coefficient_prior.h"
#include "bayes/cox_model_access.h"
#include "bayes/zellner_prior.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "host/messages.h"
#include "host/services.h"

namespace tavro {

namespace {

constexpr std::int32_t kStartRefused = 112;
constexpr std::int32_t kStartWarning = 4;
// A start within this many standard errors of its limit widens the range;
// one this many beyond the limit (5 + 3 from the estimate) is refused.
constexpr double kLimitSpreads = 5.0;
constexpr double kRefusedBeyond = 3.0;
constexpr double kLimitMargin = 0.5;  // spreads beyond an outermost starting point

// The log likelihood at the whole vector, kept as the sample's LogLike;
// trial is the coefficient that alone changes from one call to the next
// (-1: any may).
double log_likelihood(ProcContext* ctx, const double* beta, std::int32_t trial = -1) {
    const double ll = cox_log_likelihood_trial(ctx, beta, trial);
    ctx->requests.bayes->sampleLogLik = ll;
    return ll;
}

}  // namespace

double logPosterior(double* point, void* data) {
    auto* ctx = static_cast<ProcContext*>(data);
    BayesRecord* b = ctx->requests.bayes;
    const std::int32_t K = b->parameterTotal, H = b->pieceCount;
    const double ll = log_likelihood(ctx, point + H);
    point[K] = ll;
    return ll - coefficient_prior_term(*b, point + H, K - H, b->workVector);
}

double logPosterior2(double* point, void* data) {
    auto* ctx = static_cast<ProcContext*>(data);
    BayesRecord* b = ctx->requests.bayes;
    const std::int32_t K = b->parameterTotal, H = b->pieceCount, p = ctx->design.parameterCount;
    // The whole vector, the parameters not estimated at 0, after the work
    // area of the prior term.
    double* whole = b->workVector + K;
    for (std::int32_t i = 0; i < p; ++i) whole[i] = 0.0;
    for (std::int32_t k = 0; k < b->fitRank; ++k) whole[b->estimatedIndex[k]] = point[H + k];
    const double ll = log_likelihood(ctx, whole);
    point[K] = ll;
    return ll - coefficient_prior_term(*b, point + H, K - H, b->workVector);
}

double Posterior(void* data, double x) {
    auto* f = static_cast<FullConditional*>(data);
    ProcContext* ctx = f->context;
    BayesRecord* b = ctx->requests.bayes;
    const std::int32_t n = b->parameterTotal, H = b->pieceCount;
    const std::int32_t p = n - H - (tau_sampled(*b) ? 1 : 0);
    f->parameters[f->coordinate] = x;
    const double* beta = f->parameters + H;
    const double ll = log_likelihood(ctx, beta, f->coordinate - H);
    return ll - coefficient_prior_term(*b, beta, p, b->workVector) - zellner_term(*b, beta, p);
}

void set_envelope_limits(double* block, std::int32_t blockLength, double lower, double upper, double s) {
    block[0] = std::min(lower, block[1] - kLimitMargin * s);
    block[blockLength - 1] = std::max(upper, block[blockLength - 2] + kLimitMargin * s);
}

std::int32_t CheckInitial(ProcContext* ctx, const double* x, double* abscissae, std::int32_t blockLength, bool report) {
    BayesRecord* b = ctx->requests.bayes;
    // Tau, sampled last from its own full conditional, has no block to check.
    const std::int32_t K = b->parameterTotal - (tau_sampled(*b) ? 1 : 0), H = b->pieceCount;
    for (std::int32_t i = H; i < K; ++i) {
        if (b->parameterStatus[i] != '1') continue;
        const double m = b->mle[i], s = b->mleStdErr[i], v = x[i];
        double* block = abscissae + static_cast<std::int64_t>(i) * blockLength;
        double lower = m - kLimitSpreads * s, upper = m + kLimitSpreads * s;
        const ParameterName& name = ctx->design.groupParameterNames[i - H];
        const bool above = v + s > upper, below = !above && v < lower + s;
        if (above || below) {
            if ((above && v > upper + kRefusedBeyond * s) || (below && v < lower - kRefusedBeyond * s)) {
                xpmlog(msg::kInitialValueTooFar, {MsgArg(v), MsgArg(static_cast<int>(name.length)), MsgArg(name.text, name.length)});
                raise_return_code(ctx, kStartRefused);
                return 1;
            }
            if (report) {
                xpmlog(msg::kInitialValueFar, {MsgArg(v), MsgArg(static_cast<int>(name.length)), MsgArg(name.text, name.length)});
                raise_return_code(ctx, kStartWarning);
            }
            // The steps are whole standard errors; a spread of 0 cannot step.
            if (s > 0) {
                while (above && upper < v + s) upper += s;
                while (below && lower + s > v) lower -= s;
            }
        }
        set_envelope_limits(block, blockLength, lower, upper, s);
    }
    return 0;
}

}  // namespace tavro
