// Newton's method with step halving, written once for its four users: the
// Cox fit's maximiser under RIDGING=NONE (fit/maximiser.cpp), halving_newton
// (fit/halving_newton.h), the search of a posterior mode
// (bayes/posterior_mode.cpp) and the frailty fit's bordered steps
// (frailty/bordered_newton.cpp). The loop, halving_newton_steps, takes from
// its caller the criterion and the acceptance test of a trial point; the
// rules shared by callers are here too: the relative gradient criterion and
// the acceptance of a trial that does not fall beyond rounding (the Cox
// fits', whose defaults are the MODEL statement's GCONV= and HALFMAX=), and
// Armijo's acceptance of a trial that rises by a share of the predicted rise
// (the posterior mode's and the bordered steps'; docs/development.md says
// why they differ).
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
// The share of the predicted rise that Armijo's rule asks of a trial.
inline constexpr double kArmijoShare = 1e-4;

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

// Armijo's rule for a trial at a times the step d from a point where the
// objective to be maximised is before and its slope along d is slope (g'd):
// true when the objective after at the trial is at least before +
// kArmijoShare a slope; false when after is not a number.
inline bool armijo_accepted(double before, double after, double a, double slope) {
    return after >= before + kArmijoShare * a * slope;
}

// How a trial point fared: accepted; rejected, so that the step is halved
// and tried again; abandoned, so that no shorter step is tried and the
// steps end as when no trial is accepted.
enum class StepTrial { Accepted, Rejected, Abandoned };

// Tries the step times a = 1, 1/2, 1/4, ... (trial(a) a StepTrial) until
// one is accepted, one is abandoned, or maxHalvings trials were made.
// Returns the halvings before the accepted trial: maxHalvings when none was
// accepted.
template <class Trial>
std::int32_t halve_until_accepted(std::int32_t maxHalvings, Trial&& trial) {
    std::int32_t halvings = 0;
    for (double a = 1.0; halvings < maxHalvings; a /= 2.0) {
        const StepTrial t = trial(a);
        if (t == StepTrial::Accepted) return halvings;
        if (t == StepTrial::Abandoned) return maxHalvings;
        ++halvings;
    }
    return halvings;
}

// The limits of halving_newton_steps: at most maxSteps steps, each tried at
// most maxHalvings times; lastPointTested: the point the last step reached
// is measured and put to the criterion (else the steps end there untested).
struct NewtonLimits {
    std::int32_t maxSteps = 0;
    std::int32_t maxHalvings = kDefaultMaxHalvings;
    bool lastPointTested = true;
};

// Why the steps ended: the criterion was met; maxSteps steps were taken; no
// step could be made at the current point (measure false); no trial of a
// step was accepted (or one was abandoned).
enum class NewtonStop { Converged, StepLimit, NoStep, Stalled };

// The steps' end and the steps taken before it.
struct NewtonSteps {
    NewtonStop stop = NewtonStop::NoStep;
    std::int32_t steps = 0;
};

// Newton steps with halving from the caller's current point; the caller
// keeps the point, the step and the values, which the callables read and
// write:
//   measure()          at the current point: the Newton step and what the
//                      criterion reads; false when no step can be made;
//   converged(steps)   the criterion, after steps steps;
//   begin()            what a step needs once the criterion and the limit
//                      have let it go on (its start kept);
//   trial(a)           the point at a times the step, evaluated and put to
//                      the acceptance test: a StepTrial;
//   take(halvings)     moves to the accepted trial, made after halvings
//                      halvings (0: the whole step).
// Each step measures, tests the criterion, then the limit, then tries the
// step with halving (halve_until_accepted). After a stall the caller puts
// back what its trials wrote over.
template <class Measure, class Converged, class Begin, class Trial, class Take>
NewtonSteps halving_newton_steps(const NewtonLimits& limits, Measure&& measure, Converged&& converged, Begin&& begin,
                                 Trial&& trial, Take&& take) {
    for (std::int32_t steps = 0;; ++steps) {
        if (!limits.lastPointTested && steps >= limits.maxSteps) return {NewtonStop::StepLimit, steps};
        if (!measure()) return {NewtonStop::NoStep, steps};
        if (converged(steps)) return {NewtonStop::Converged, steps};
        if (steps >= limits.maxSteps) return {NewtonStop::StepLimit, steps};
        begin();
        const std::int32_t halvings = halve_until_accepted(limits.maxHalvings, trial);
        if (halvings >= limits.maxHalvings) return {NewtonStop::Stalled, steps};
        take(halvings);
    }
}

}  // namespace tavro
