// The per-pass set-up of the constructed effects: knots, bases, scalings,
// lag designs and column buffers.
#pragma once

#include <cstdint>

#include "common/model_spec.h"
#include "common/proc_context.h"

namespace tavro {

// Status of zlevefti.
inline constexpr std::int32_t kConstructedReady = 0;
inline constexpr std::int32_t kConstructedNoData = 3;     // no usable observation for percentiles, or knots refused
inline constexpr std::int32_t kConstructedNoScaling = 4;  // a polynomial standardization cannot be computed
inline constexpr std::int32_t kConstructedLagFailed = 5;

// Sets up every constructed effect of lb->modelSpec; nonzero on failure
// (reported here).
std::int32_t zlevefti(LevelBlock* lb);

// Adds one observation's continuous values (unscaled, ModelSpec order) to
// the MOMENTS block with the factor frequency and to the WMOMENTS block
// with frequency x weight: sums and sums of squares about each variable's
// centre, and the totals.
void add_moments(ModelSpec* model, const double* values, double frequency, double weight);

// The centres and scales of a POLYNOMIAL statement's variables by its
// METHOD=: RANGE from the variables' centres and half-ranges (scale 1 for a
// constant), MOMENTS or WMOMENTS from the moment blocks (centre c + sum /
// weight total, scale the square root of the sum of squares about the mean
// over the frequency total less 1, or 1 when that is 0). 0, or 4 after
// message 174/70 or 174/71.
std::int32_t polynomial_scalings(ModelSpec* model, ConstructedEffect* effect);

}  // namespace tavro
