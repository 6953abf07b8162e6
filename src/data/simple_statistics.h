// Descriptive statistics of one stratum's kept rows: per column the
// weighted mean and standard deviation, the extremes and the largest
// magnitude; per CLASS level the frequency and weight totals. The risk-set
// builders accumulate them row by row and finish them once per stratum.
#pragma once

#include <cstdint>

#include "common/model_spec.h"

namespace tavro {

// Caller-owned arrays of n doubles each. Before finish_column_statistics
// sums holds sum w x and spread sum w x^2; after it, sums holds the means
// and spread the standard deviations.
struct ColumnStatistics {
    double* sums;
    double* spread;
    double* maxima;
    double* minima;
    double* largest;  // largest magnitude of an extreme
};

// Clears the sums and magnitudes; maxima start at minus the largest double,
// minima at the largest double.
void clear_column_statistics(const ColumnStatistics& s, std::int64_t n);

// Adds one row of n values with weight w = frequency * weight; a missing
// value leaves its column alone. A new maximum or minimum raises the
// column's largest magnitude.
void add_column_values(const ColumnStatistics& s, const double* values, std::int64_t n, double w);

// With F the frequency total and W the weight total of the rows: mean =
// sum w x / W; when F > 1 the standard deviation sqrt((sum w x^2 - W mean^2)
// / (F - 1)), 0 when the bracket is not positive, and when F <= 1 the
// missing value. The one-pass bracket loses about (mean / sd)^2 ulps of the
// variance to cancellation: a few digits at most for the columns of a
// survival model, which the printed tables do not show.
void finish_column_statistics(const ColumnStatistics& s, std::int64_t n, double frequencyTotal, double weightTotal);

// Adds a kept row's frequency and weight w to the level of each CLASS
// variable of the model whose index is valid (0 <= index < levelCount); the
// levels of all variables lie end to end in frequencies and weights, in
// CLASS order.
void add_class_levels(const ModelSpec* model, const std::int32_t* levelIndices, double frequency, double w,
                      double* frequencies, double* weights);

// The total number of CLASS levels of the model.
std::int32_t class_level_total(const ModelSpec* model);

}  // namespace tavro
