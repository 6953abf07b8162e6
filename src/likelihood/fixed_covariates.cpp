#include "likelihood/fixed_covariates.h"

namespace tavro {

namespace {
const PassMethod kBreslow{breslow_rows, nullptr, nullptr, false};
const PassMethod kEfron{efron_rows, nullptr, nullptr, false};
}  // namespace

std::int32_t tvglik(ProcContext* ctx, const double* beta) { return fit_pass(ctx, beta, kBreslow); }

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

// Per event time: (start, stop] and entry-time data, and covariates that
// the single-pass layouts evaluated at each event time.

namespace {
const PassMethod kBreslowPerTime{nullptr, breslow_block, breslow_close, true};
const PassMethod kEfronPerTime{nullptr, efron_block, efron_close, true};
}  // namespace

std::int32_t tvgtlik(ProcContext* ctx, const double* beta) { return fit_pass(ctx, beta, kBreslowPerTime); }

std::int32_t tBreslow(ProcContext* ctx, const double* beta) { return value_pass(ctx, beta, kBreslowPerTime, true); }

void tBreslow(ProcContext* ctx, const double* beta, double* ll, double* g, double* h) {
    free_parameter_pass(ctx, beta, ll, g, h, kBreslowPerTime);
}

std::int32_t tvgtefr(ProcContext* ctx, const double* beta) { return fit_pass(ctx, beta, kEfronPerTime); }

std::int32_t tEfron(ProcContext* ctx, const double* beta) { return value_pass(ctx, beta, kEfronPerTime, true); }

void tEfron(ProcContext* ctx, const double* beta, double* ll, double* g, double* h) {
    free_parameter_pass(ctx, beta, ll, g, h, kEfronPerTime);
}

}  // namespace tavro
