#include "likelihood/fixed_covariates.h"

#include <cmath>

#include "common/derivative_block.h"
#include "common/proc_context.h"
#include "host/packed.h"
#include "likelihood/firth.h"

namespace tavro {

namespace {
const PassMethod kBreslow{.rows = breslow_rows, .chunked = true, .blocked = true};
const PassMethod kEfron{.rows = efron_rows, .chunked = true, .blocked = true};
}  // namespace

std::int32_t tvglik(ProcContext* ctx, const double* beta) {
    if (ctx->model.firth) return firth_fit(ctx, beta, false);
    return fit_pass(ctx, beta, kBreslow);
}

std::int32_t BreslowX(ProcContext* ctx, const double* beta) { return value_pass(ctx, beta, kBreslow, false); }

std::int32_t BreslowW(ProcContext* ctx, const double* beta) { return value_pass(ctx, beta, kBreslow, true); }

void Breslow(ProcContext* ctx, const double* beta, double* ll, double* g, double* h) {
    free_parameter_pass(ctx, beta, ll, g, h, kBreslow);
}

std::int32_t tvgefr(ProcContext* ctx, const double* beta) { return fit_pass(ctx, beta, kEfron); }

std::int32_t EfronX(ProcContext* ctx, const double* beta) { return value_pass(ctx, beta, kEfron, false); }

std::int32_t EfronW(ProcContext* ctx, const double* beta) { return value_pass(ctx, beta, kEfron, true); }

void Efron(ProcContext* ctx, const double* beta, double* ll, double* g, double* h) {
    free_parameter_pass(ctx, beta, ll, g, h, kEfron);
}

namespace {
const PassMethod kDiscrete{discrete_rows, nullptr, discrete_close, false, true, true};
}  // namespace

std::int32_t tvgdisc(ProcContext* ctx, const double* beta) { return fit_pass(ctx, beta, kDiscrete); }

std::int32_t Discrete(ProcContext* ctx, const double* beta) { return value_pass(ctx, beta, kDiscrete, false); }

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

std::int32_t tvgtlik(ProcContext* ctx, const double* beta) {
    if (ctx->model.firth) return firth_fit(ctx, beta, true);
    return fit_pass(ctx, beta, kBreslowPerTime);
}

std::int32_t tBreslow(ProcContext* ctx, const double* beta) { return value_pass(ctx, beta, kBreslowPerTime, true); }

void tBreslow(ProcContext* ctx, const double* beta, double* ll, double* g, double* h) {
    free_parameter_pass(ctx, beta, ll, g, h, kBreslowPerTime);
}

std::int32_t tvgtefr(ProcContext* ctx, const double* beta) { return fit_pass(ctx, beta, kEfronPerTime); }

std::int32_t tEfron(ProcContext* ctx, const double* beta) { return value_pass(ctx, beta, kEfronPerTime, true); }

void tEfron(ProcContext* ctx, const double* beta, double* ll, double* g, double* h) {
    free_parameter_pass(ctx, beta, ll, g, h, kEfronPerTime);
}

namespace {
const PassMethod kDiscretePerTime{nullptr, discrete_block, discrete_close, true, false, true};
}  // namespace

std::int32_t tvgtdis(ProcContext* ctx, const double* beta) {
    fit_pass(ctx, beta, kDiscretePerTime);
    if (ctx->model.noLogScale) return 0;
    const DerivativeLayout l{ctx->design.parameterCount};
    for (std::int32_t k = 0; k < ctx->design.parameterCount; ++k)
        if (std::fabs(ctx->fit.derivatives[packed_index(k, k)]) < 1e-12) ctx->fit.derivatives[l.scaleOffset() + k] = 1.0;
    return 0;
}

std::int32_t tDiscrete(ProcContext* ctx, const double* beta) {
    return value_pass(ctx, beta, kDiscretePerTime, false);
}

void tDiscrete(ProcContext* ctx, const double* beta, double* ll, double* g, double* h) {
    free_parameter_pass(ctx, beta, ll, g, h, kDiscretePerTime);
}

}  // namespace tavro
