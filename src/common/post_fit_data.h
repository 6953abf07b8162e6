// The data summaries that the BY group's data pass gathers for the post-fit
// module (only when the module is loaded): the means of the model variables,
// the effect means under GLM coding and the cross-products of the design row
// with a leading 1. The hand-over passes them on and may rearrange and
// destroy the cross-products.
#pragma once

#include <cstdint>

namespace tavro {

struct PostFitData {
    std::int32_t variableCount;  // m: the model variables
    std::int32_t effectCount;    // e: the model effects
    std::int32_t columnCount;    // c: the design columns
    double* weightedInputs;  // m: sums of w x of the model variables, then their means (w = frequency x weight)
    double* inputs;          // m, right after weightedInputs: sums of frequency x x, then their means
    double* effectMeans;     // e + 1, under GLM coding: 1, then the effect means
    double* effectCounts;    // e + 1, under GLM coding: per effect a counted frequency, then the divisors
    double* designSums;      // c, under GLM coding: sums of frequency x the design columns
    double* crossProducts;   // packed lower triangle of order c + 1: sums of w (1, x)(1, x)'
    double weightTotal;      // sum of w
    double frequencyTotal;   // sum of the frequencies
};

}  // namespace tavro
