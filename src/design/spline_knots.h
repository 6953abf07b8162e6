// The knots of SPLINE effects: B-spline knot arrays with their boundary
// knots, and the interior knots of truncated power and natural cubic bases.
#pragma once

#include <cstdint>

#include "common/constructed_effect.h"
#include "common/model_spec.h"
#include "design/percentile_pass.h"
#include "host/anchor.h"

namespace tavro {

// Status of the knot placement.
inline constexpr std::int32_t kKnotsPlaced = 0;
inline constexpr std::int32_t kKnotsRejected = 1;  // message written, specReturnCode raised

// Places the B-spline knots of every variable of the record and its column
// layout (knotCounts, knotArrays, totalKnots, columnsPerVariable, basisWork,
// deBoorWork) from pool; the record's columnCount follows.
std::int32_t zlevBSplineKnots(ConstructedEffect* effect, ModelSpec* model, HostPool* pool, PercentileSortWork* work);
// The same for the truncated power and natural cubic bases: the interior
// knots only.
std::int32_t power_spline_knots(ConstructedEffect* effect, ModelSpec* model, HostPool* pool,
                                PercentileSortWork* work);

// The boundary offset that starts the search for knots just outside the
// data: 1.110223024625157e-13, times 100 until its logarithm reaches
// ln(DBL_MIN) / (2 d) for high degrees.
double spline_boundary_offset(std::int32_t degree);

}  // namespace tavro
