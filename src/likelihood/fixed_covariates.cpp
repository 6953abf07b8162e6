#include "likelihood/fixed_covariates.h"

namespace tavro {

std::int32_t tvglik(ProcContext* ctx, const double* beta) { return fit_pass(ctx, beta, breslow_rows); }

std::int32_t BreslowX(ProcContext* ctx, const double* beta) { return value_pass(ctx, beta, breslow_rows, false); }

std::int32_t BreslowW(ProcContext* ctx, const double* beta) { return value_pass(ctx, beta, breslow_rows, true); }

void Breslow(ProcContext* ctx, const double* beta, double* ll, double* g, double* h) {
    free_parameter_pass(ctx, beta, ll, g, h, breslow_rows);
}

std::int32_t tvgefr(ProcContext* ctx, const double* beta) { return fit_pass(ctx, beta, efron_rows); }

std::int32_t EfronX(ProcContext* ctx, const double* beta) { return value_pass(ctx, beta, efron_rows, false); }

std::int32_t EfronW(ProcContext* ctx, const double* beta) { return value_pass(ctx, beta, efron_rows, true); }

void Efron(ProcContext* ctx, const double* beta, double* ll, double* g, double* h) {
    free_parameter_pass(ctx, beta, ll, g, h, efron_rows);
}

}  // namespace tavro
