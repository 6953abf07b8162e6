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

#include "output/statistic_cells.h"

namespace tavro {

struct ProcContext;

// Which statistic families the OUTPUT statement asked for.
struct OutputRequest {
    bool stdXbeta = false, atRisk = false, survival = false, residuals = false, scores = false,
         wtSchoenfeld = false, influence = false;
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
std::vector<double> estimated_covariance(const ProcContext* ctx);

// y = V x for the packed symmetric V of order p.
void packed_times(const std::vector<double>& V, const double* x, std::int32_t p, double* y);

// One row of cells.width() doubles per observation of the BY group, row
// k - 1 for the observation numbered k (its place in the group), every
// cell missing unless formed. Per-parameter cells are in the step's
// columns.
struct ObservationStatistics {
    StatisticCells cells;
    std::int64_t observations = 0;
    std::vector<double> values;
    // Tied-time product-limit steps that stopped at the iteration cap.
    std::int64_t cappedSteps = 0;
    // Strata whose product-limit survival fell to 0 before their last event
    // time, and the first such time.
    std::int64_t zeroSurvivalStrata = 0;
    double zeroSurvivalTime = 0;
};

// The statistics of the group; fitStatus is the fit's result (nonzero, or
// an unusable covariance: every statistic missing).
ObservationStatistics tvgtres(ProcContext* ctx, std::int32_t fitStatus);

// y = L' v for a packed lower-triangular L of order n.
void mult1(const double* L, const double* v, std::int32_t n, double* y);

}  // namespace tavro
