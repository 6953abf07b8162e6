// The carry-over of a CONTRAST row's coefficients from each named effect to
// the unnamed effects that contain it.
#pragma once

#include <cstdint>
#include <vector>

#include "design/contrast_rows.h"

namespace tavro {

// Spreads the coefficients of the named effects of one row (their indices,
// in term order, and a named flag per model effect) over the containing
// effects that are not named; the number of pairs that could not be filled.
std::int32_t contrast_fill_containing(const ContrastRowSpec* rowSpec, const std::vector<std::int32_t>& termEffects,
                                      std::vector<std::uint8_t>* named, double* row);

}  // namespace tavro
