// The OUTPUT statement's statistics per observation of a fitted BY group:
// the linear predictor and its standard error, the survival by METHOD=,
// the number at risk, the martingale, deviance, Schoenfeld, score and
// weighted Schoenfeld residuals, DFBETA, LD and LMAX.
//
// Computation only: the result is a typed record that the OUT= writer
// (output/out_data_set.h) pairs with the input observations.
#pragma once

#include <cstdint>
#include <vector>

#include "output/product_limit_notes.h"
#include "output/statistic_cells.h"
#include "output/statistic_slices.h"

namespace tavro {

struct ProcContext;
struct CoxFit;

// Which statistic families the OUTPUT statement asked for (the linear
// predictor's always).
struct OutputRequest {
    std::uint32_t families = 1u << static_cast<unsigned>(StatisticFamily::LinearPredictor);
    constexpr bool wants(StatisticFamily f) const { return (families >> static_cast<unsigned>(f) & 1u) != 0; }
    constexpr void add(StatisticFamily f) { families |= 1u << static_cast<unsigned>(f); }
};

OutputRequest output_request(const ProcContext* ctx);

// The group's parameters in the step's P columns: entry k the column of
// group parameter k, found by walking both name lists forward (the group's
// list is a subsequence of the step's).
std::vector<std::int32_t> group_step_columns(const ProcContext* ctx, std::int32_t P);

// The step's parameter count P, which sizes the statistics block: the
// model's columns before any BY group.
std::int32_t step_output_parameters(const ProcContext* ctx);

// The packed covariance of the estimates with the rows and columns of the
// parameters that were not estimated (or that selection left out) set to
// 0; a copy, the fit's own stays as it is.
std::vector<double> estimated_covariance(const ProcContext* ctx, const CoxFit& fit);

// y = V x for the packed symmetric V of order p.
void packed_times(const std::vector<double>& V, const double* x, std::int32_t p, double* y);

// The statistics of the group into out's slices (observation k + 1 of the
// group in row k; per-parameter cells in the step's columns; observations
// past those read are passed over), every slice put once its rows are
// done; every cell not formed stays missing. fitStatus is the fit's result
// (nonzero, or an unusable covariance: every statistic missing).
ProductLimitNotes tvgtres(ProcContext* ctx, const CoxFit& fit, std::int32_t fitStatus, StatisticSlices& out);

// y = L' v for a packed lower-triangular L of order n.
void mult1(const double* L, const double* v, std::int32_t n, double* y);

}  // namespace tavro
