// Messages of the constructed-effect set-up (set 174), by number.
#pragma once

namespace tavro::msg::setup {
inline constexpr int kSet = 174;
inline constexpr int kKnotListRange = 63;       // (variable): a LIST knot outside the data
inline constexpr int kMomentsNoWeight = 70;     // (effect): centring with a weight total of 0
inline constexpr int kMomentsTooFew = 71;       // (effect): scaling with fewer than 2 observations
inline constexpr int kNaturalCubicEqual = 89;   // two equal knots of a natural cubic spline
inline constexpr int kBoundaryListRange = 91;   // (variable): LISTWITHBOUNDARY interior knots outside the data
inline constexpr int kSplineTooLarge = 98;      // (effect, knots): more knots or columns than can be held
}  // namespace tavro::msg::setup
