// The nonzero B-spline basis functions at a point, with a forward-moving
// interval cursor, and the damping of an autocorrelation sequence until it
// is positive definite.
#pragma once

#include <cstdint>

namespace tavro {

// Evaluates the d + 1 B-splines of degree d that can be nonzero at x on the
// nk nondecreasing knots into basis, moving *cursor forward to the first
// knot above x (or the search limit). right and left: d doubles of scratch.
// Returns -1 when x lies below knot d - 1 (evaluated there), 1 when x lies
// beyond the knot at the cursor (evaluated there), else 0.
std::int32_t zmaopb(std::int32_t d, std::int32_t nk, std::int32_t* cursor, const double* knots, double* basis,
                    double* right, double x, double* left);
// The damping factor lambda that makes lambda^k r_k (lags 1..n, lag 0 being
// 1) a positive definite autocorrelation sequence; work: 3n doubles.
double zposdef(const double* r, std::int32_t n, double* work);

}  // namespace tavro
