/*
 * Keeps stored linear predictors in step with a changing coefficient vector. collect_changes lists
 * the differences from the kept point and overwrites that point, and add_column_terms can take the
 * list as its column and delta to correct the predictors. The remaining functions compare a kept
 * log likelihood with a full evaluation.
 */
#include "bayes/passes/kept_predictors.h"

#include <algorithm>
#include <cmath>

#include "common/proc_context.h"
#include "common/statement_records.h"

namespace tavro {

namespace {

constexpr double kAgreement = 1e-8;
// Rows of the predictors updated a column at a time.
constexpr std::int64_t kColumnBlockRows = 256;

}  // namespace

PredictorChanges collect_changes(const double* beta, double* kept, std::int32_t p, std::int32_t trial, std::int64_t* updates,
                                 std::int32_t* changed, double* deltas) {
    PredictorChanges out;
    for (std::int32_t j = 0; j < p; ++j) {
        if (j == trial || beta[j] == kept[j]) continue;
        changed[out.count] = j;
        deltas[out.count++] = beta[j] - kept[j];
        kept[j] = beta[j];
        // The listing goes on after refresh is set, so that kept still ends equal to beta outside
        // trial. With p = 3 the 13th change since the caller zeroed the count sets it.
        if (++*updates > kUpdatesPerRefresh * p) out.refresh = true;
    }
    return out;
}

// Built for wider vectors too; no contraction (the file's compile options),
// so each build rounds alike.
__attribute__((target_clones("avx512f", "avx2", "default")))
void add_column_terms(double* eta, const double* columns, std::int64_t stride, const std::int32_t* column,
                      const double* delta, std::int32_t terms, std::int64_t first, std::int64_t end) {
    for (std::int64_t b = first; b < end; b += kColumnBlockRows) {
        // Rows 0 to 599 go as blocks of 256, 256 and 88.
        const std::int64_t m = std::min(kColumnBlockRows, end - b);
        double* e = eta + b;
        for (std::int32_t i = 0; i < terms; ++i) {
            const double* x = columns + (column != nullptr ? column[i] : i) * stride + b;
            const double d = delta[i];
            for (std::int64_t r = 0; r < m; ++r) e[r] += x[r] * d;
        }
    }
}

double value_routine(ProcContext* ctx, const double* point) {
    double value = 0.0;
    ctx->likelihood.samplerLogLikFn(ctx, point, &value);
    return value;
}

bool agrees_with_value_routine(ProcContext* ctx, const double* point, double kept) {
    const double direct = value_routine(ctx, point);
    // A NaN on either side makes the comparison false, which counts as disagreement. At direct =
    // -999 the tolerance is 1e-5.
    return std::fabs(kept - direct) <= kAgreement * (1.0 + std::fabs(direct));
}

}  // namespace tavro
