/*
 * Brings a kept copy of the coefficients up to a new vector, handing back the differences, and
 * tests a kept value against one computed afresh.
 */
#include "bayes/kept_predictors.h"

#include <cmath>

#include "common/proc_context.h"
#include "common/statement_records.h"

namespace tavro {

namespace {

constexpr double kAgreement = 1e-8;

}  // namespace

PredictorChanges collect_changes(const double* beta, double* kept, std::int32_t p, std::int32_t trial, std::int64_t* updates,
                                 std::int32_t* changed, double* deltas) {
    PredictorChanges out;
    for (std::int32_t j = 0; j < p; ++j) {
        // The trial position is passed over even when it differs, so its kept value stays as it
        // was.
        if (j == trial || beta[j] == kept[j]) continue;
        changed[out.count] = j;
        deltas[out.count++] = beta[j] - kept[j];
        kept[j] = beta[j];
        if (++*updates > kUpdatesPerRefresh * p) out.refresh = true;
    }
    return out;
}

double value_routine(ProcContext* ctx, const double* point) {
    double value = 0.0;
    ctx->requests.bayes->samplerLogLikFn(ctx, point, &value);
    return value;
}

bool agrees_with_value_routine(ProcContext* ctx, const double* point, double kept) {
    const double direct = value_routine(ctx, point);
    // Absolute near 0, relative for large values: a direct value of -999 allows 1e-5.
    return std::fabs(kept - direct) <= kAgreement * (1.0 + std::fabs(direct));
}

}  // namespace tavro
