// The one rule of a Newton-Raphson step with halving on a log likelihood L,
// which the Cox fit's maximiser (fit/maximiser.cpp) and halving_newton
// (fit/halving_newton.h) both follow: the relative gradient criterion, the
// acceptance of a trial point, and the halving of a step until a trial is
// accepted. The defaults of the criterion and of the halvings are the MODEL
// statement's (GCONV=, HALFMAX=).
#pragma once

#include <cmath>
#include <cstdint>

namespace tavro {

inline constexpr double kDefaultGconv = 1e-8;
inline constexpr std::int32_t kDefaultMaxHalvings = 50;

// Keeps the relative tests away from L = 0: they divide by |L - 1e-6|.
inline constexpr double kLogLikShift = 1e-6;
// A trial may lie this fraction of the larger |L| below the step's start:
// the rounding of L, not a fall.
inline constexpr double kRelativeFall = 1.110223024625157e-13;

// The relative gradient criterion: with corner = -g'I^-1 g, the corner of
// the bordered information swept over its pivots, and L the log likelihood
// it is measured against, true when |corner / (L - 1e-6)| < gconv.
inline bool gconv_met(double gconv, double corner, double logLik) {
    return gconv > std::fabs(corner / (logLik - kLogLikShift));
}

// Whether a trial point with log likelihood after is accepted against the
// step's start before: rejected when it falls by more than rounding, or is
// not a number.
inline bool step_accepted(double before, double after) {
    return before - after <= std::fmax(std::fabs(before), std::fabs(after)) * kRelativeFall;
}

// Tries the step times a = 1, 1/2, 1/4, ... (trial(a) true when the point
// is accepted) until one is accepted or maxHalvings halvings were made.
// Returns the halvings made: maxHalvings when no trial was accepted.
template <class Trial>
std::int32_t halve_until_accepted(std::int32_t maxHalvings, Trial&& trial) {
    std::int32_t halvings = 0;
    for (double a = 1.0; halvings < maxHalvings && !trial(a); a /= 2.0) ++halvings;
    return halvings;
}

}  // namespace tavro
