/*
 * Binds each tie method's per-row, per-block and closing steps into a constant PassMethod and
 * hands it to one of four shared drivers. fit_pass fills a LikelihoodResult,
 * fit_pass_log_likelihood and value_pass give the log likelihood alone, and free_parameter_pass
 * serves the ll, g, h forms. The entry points hold no sums themselves, so what separates them is
 * the method, the driver and the weight flag. Only the Breslow fits turn to firth_fit, and only
 * tvgtdis alters the record after its pass.
 */
#include "likelihood/fixed_covariates.h"

#include <cmath>

#include "common/derivative_block.h"
#include "common/proc_context.h"
#include "host/packed.h"
#include "likelihood/firth.h"

namespace tavro {

namespace {
const PassMethod kBreslow{.rows = breslow_rows, .chunked = true, .blocked = true};
// With d = 2 tied events the two denominator terms lose 0 and 1/2 of the events' own sums.
const PassMethod kEfron{.rows = efron_rows, .chunked = true, .blocked = true};
}  // namespace

// The false tells firth_fit that the rows are not stored per event time; tvgtlik passes true.
std::int32_t tvglik(ProcContext* ctx, const double* beta, LikelihoodResult& out) {
    if (ctx->model.firth) return firth_fit(ctx, beta, false, out);
    return fit_pass(ctx, beta, kBreslow, out);
}

// The false is the weight flag: a weight column in the rows is left unread, where BreslowW passes
// true.
std::int32_t BreslowX(ProcContext* ctx, const double* beta, double* logLik) {
    return value_pass(ctx, beta, kBreslow, false, logLik);
}

std::int32_t BreslowW(ProcContext* ctx, const double* beta, double* logLik) {
    return value_pass(ctx, beta, kBreslow, true, logLik);
}

void Breslow(ProcContext* ctx, const double* beta, double* ll, double* g, double* h) {
    free_parameter_pass(ctx, beta, ll, g, h, kBreslow);
}

std::int32_t tvgefr(ProcContext* ctx, const double* beta, LikelihoodResult& out) {
    return fit_pass(ctx, beta, kEfron, out);
}

// Takes the Breslow pass without testing model.firth, so under FIRTH its value is the unpenalised
// one and does not match the logLik of tvglik.
std::int32_t tvglik_log_likelihood(ProcContext* ctx, const double* beta, double* logLik) {
    return fit_pass_log_likelihood(ctx, beta, kBreslow, logLik);
}

std::int32_t tvgefr_log_likelihood(ProcContext* ctx, const double* beta, double* logLik) {
    return fit_pass_log_likelihood(ctx, beta, kEfron, logLik);
}

std::int32_t EfronX(ProcContext* ctx, const double* beta, double* logLik) {
    return value_pass(ctx, beta, kEfron, false, logLik);
}

std::int32_t EfronW(ProcContext* ctx, const double* beta, double* logLik) {
    return value_pass(ctx, beta, kEfron, true, logLik);
}

void Efron(ProcContext* ctx, const double* beta, double* ll, double* g, double* h) {
    free_parameter_pass(ctx, beta, ll, g, h, kEfron);
}

namespace {
// The initialisers go by position, so a change in the order of PassMethod's members changes their
// meaning here; the two adjacent flags would swap without a compile error.
const PassMethod kDiscrete{discrete_rows, nullptr, discrete_close, false, true, true};
}  // namespace

std::int32_t tvgdisc(ProcContext* ctx, const double* beta, LikelihoodResult& out) {
    return fit_pass(ctx, beta, kDiscrete, out);
}

std::int32_t Discrete(ProcContext* ctx, const double* beta, double* logLik) {
    return value_pass(ctx, beta, kDiscrete, false, logLik);
}

void Discrete(ProcContext* ctx, const double* beta, double* ll, double* g, double* h) {
    free_parameter_pass(ctx, beta, ll, g, h, kDiscrete);
}

// Per event time: (start, stop] and entry-time data, and covariates that
// the single-pass layouts evaluated at each event time. Rows that keep their
// times with fixed covariates are swept in one pass when they are in memory.

namespace {
const PassMethod kBreslowPerTime{
    .block = breslow_block, .close = breslow_close, .perEventTime = true, .sweep = breslow_sweep};
const PassMethod kEfronPerTime{.block = efron_block, .close = efron_close, .perEventTime = true, .sweep = efron_sweep};
}  // namespace

std::int32_t tvgtlik(ProcContext* ctx, const double* beta, LikelihoodResult& out) {
    if (ctx->model.firth) return firth_fit(ctx, beta, true, out);
    return fit_pass(ctx, beta, kBreslowPerTime, out);
}

std::int32_t tBreslow(ProcContext* ctx, const double* beta, double* logLik) {
    return value_pass(ctx, beta, kBreslowPerTime, true, logLik);
}

void tBreslow(ProcContext* ctx, const double* beta, double* ll, double* g, double* h) {
    free_parameter_pass(ctx, beta, ll, g, h, kBreslowPerTime);
}

std::int32_t tvgtefr(ProcContext* ctx, const double* beta, LikelihoodResult& out) {
    return fit_pass(ctx, beta, kEfronPerTime, out);
}

std::int32_t tEfron(ProcContext* ctx, const double* beta, double* logLik) {
    return value_pass(ctx, beta, kEfronPerTime, true, logLik);
}

void tEfron(ProcContext* ctx, const double* beta, double* ll, double* g, double* h) {
    free_parameter_pass(ctx, beta, ll, g, h, kEfronPerTime);
}

namespace {
// Gives a block step in place of a row step, and unlike the Breslow and Efron methods above sets
// no sweep.
const PassMethod kDiscretePerTime{nullptr, discrete_block, discrete_close, true, false, true};
}  // namespace

// The pass must come first, because the scale step reads the information it leaves in
// out.derivatives.
std::int32_t tvgtdis(ProcContext* ctx, const double* beta, LikelihoodResult& out) {
    fit_pass(ctx, beta, kDiscretePerTime, out);
    if (ctx->model.noLogScale) return 0;
    const DerivativeLayout l{ctx->design.parameterCount};
    // The test is on the diagonal of the packed triangle: for k = 2 that is element 5. An
    // information of 5e-13 or -5e-13 gives scale 1, while exactly 1e-12 keeps the scale from the
    // pass, as does a NaN.
    for (std::int32_t k = 0; k < ctx->design.parameterCount; ++k)
        if (std::fabs(out.derivatives[packed_index(k, k)]) < 1e-12) out.derivatives[l.scaleOffset() + k] = 1.0;
    return 0;
}

std::int32_t tDiscrete(ProcContext* ctx, const double* beta, double* logLik) {
    return value_pass(ctx, beta, kDiscretePerTime, false, logLik);
}

void tDiscrete(ProcContext* ctx, const double* beta, double* ll, double* g, double* h) {
    free_parameter_pass(ctx, beta, ll, g, h, kDiscretePerTime);
}

}  // namespace tavro
