// The statistics kit: posterior summaries and convergence diagnostics of
// the columns of a posterior sample held in memory, through the same
// summary request (zmcmssc, zmcmsum) that the sample-data-set tables use,
// so that the same draws give the same figures to the bit.
//
// Sample: drawCount rows of stride doubles, column c of row d at
// rows[d * stride + c]; a column flagged left out is not summarised.
// Covariance of the selected columns (packed, divisor n):
//   (1/n) (sum_d x_d x_d' - (1/n) s s'),  s = sum_d x_d,
// the missing value throughout for fewer than two draws.
#pragma once

#include <cstdint>
#include <vector>

#include "mcmc/posterior_summary.h"

namespace tavro {

struct KitSample {
    const double* rows = nullptr;
    std::int64_t drawCount = 0;
    std::int32_t columnCount = 0;
    std::int64_t stride = 0;       // doubles from one row to the next
    std::vector<bool> leftOut;     // columnCount flags; empty: none left out
};

struct StatisticsKit {
    const KitSample* sample = nullptr;
    PosteriorSummaryRequest* request = nullptr;
    std::vector<std::int32_t> selected;  // the summarised columns, in order
};

// Makes the kit's summary request for the sample from the choices
// (zmcmssc's codes: 0 success).
std::int32_t statistics_kit_create(StatisticsKit& kit, const KitSample& sample, SummaryChoices* choices);

// Summarises the k-th selected column (k from 0) into the kit's request,
// whose sub-records then hold its results; zmcmsum's code.
std::int32_t statistics_kit_summarise(StatisticsKit& kit, std::int32_t k);

// The packed covariance of the selected columns (formula above).
std::vector<double> statistics_kit_covariance(const StatisticsKit& kit);

// Frees the kit's request.
void statistics_kit_destroy(StatisticsKit& kit);

// Running sums of a packed covariance: sum x x' and sum x over K values a
// draw. Shared with the sample-data-set tables.
struct CovarianceSums {
    std::vector<double> crossProducts;  // packed K(K+1)/2
    std::vector<double> sums;           // K
    std::int64_t count = 0;
};
CovarianceSums covariance_sums(std::int32_t K);
void add_draw(CovarianceSums& s, const double* x);
// sum x x' - (1/n) s s' (not yet divided by n); all missing for n < 2.
std::vector<double> centred_cross_products(CovarianceSums& s);

}  // namespace tavro
