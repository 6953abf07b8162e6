// What the kept forms of the samplers' likelihoods share (the Cox model's
// linear predictors, bayes/passes/cox_model_access.cpp, and the piecewise
// model's row terms, bayes/piecewise/piecewise_kept.cpp): which coefficients
// a new point changes and when the predictors are formed afresh instead of
// updated, and the check against the value routine before a kept form is
// trusted.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;

// The predictors are formed afresh after this many coefficient changes per
// coefficient, so that the rounding of the updates never builds up.
inline constexpr std::int64_t kUpdatesPerRefresh = 4;

// What a new point changes of the kept one.
struct PredictorChanges {
    std::int32_t count = 0;  // coefficients listed in changed and deltas
    bool refresh = false;    // form the predictors afresh instead of updating them
};

// Inputs: beta (p values), trial (a coefficient left out, -1 none). In and
// out: kept (p values: each coefficient but trial that differs is taken in),
// *updates (raised by each; the caller zeroes it when it forms the
// predictors afresh). Work: changed and deltas (p each) receive the changed
// coefficients in rising order and beta_j - kept_j. refresh is set once the
// updates pass kUpdatesPerRefresh p.
PredictorChanges collect_changes(const double* beta, double* kept, std::int32_t p, std::int32_t trial, std::int64_t* updates,
                                 std::int32_t* changed, double* deltas);

// Inputs: columns (design columns one after another, row r of column j at
// columns[j * stride + r]), column (terms indices; null: columns 0 ..
// terms - 1), delta (terms factors), rows first .. end - 1. In and out: eta
// (indexed as the rows), to which delta_i x_{column_i} is added for
// i < terms, each row's terms in that order: the sums of a row-by-row pass.
// Work goes a block of rows and a column at a time (a loop the compiler
// vectorises, the block staying in the first-level cache).
void add_column_terms(double* eta, const double* columns, std::int64_t stride, const std::int32_t* column,
                      const double* delta, std::int32_t terms, std::int64_t first, std::int64_t end);

// The value routine's log likelihood at point (the likelihood state's
// samplerLogLikFn: a whole pass over the rows).
double value_routine(ProcContext* ctx, const double* point);

// Whether a kept form's value at point stands within 1e-8 (relative to
// 1 + |value|) of the value routine's there.
bool agrees_with_value_routine(ProcContext* ctx, const double* point, double kept);

}  // namespace tavro
