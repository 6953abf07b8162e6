// Newton-Raphson with step halving on a concave log likelihood given with
// its derivatives: the Cox fit's steps (halving_newton_steps with the
// relative gradient criterion and no fall beyond rounding, fit/newton_step.h,
// at their defaults: GCONV=1e-8, 50 halvings) on any likelihood, for the
// callers that run it outside the fit (the divergence probe, the spline
// baseline's start). The fit itself runs the steps on its own block
// (fit/maximiser.cpp), which also writes the iteration history, ridges and
// publishes the fit.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavro {

// A log likelihood at theta: its value, gradient (n values) and information
// (minus the Hessian, packed lower triangle by rows, n(n+1)/2 values), all
// written; false when it cannot be evaluated there.
using NewtonLikelihood = std::function<bool(const double* theta, double& logLik, double* gradient, double* information)>;

// Where the steps ended:
//   evaluated    the likelihood could be evaluated at the start (else
//                nothing below is set);
//   stalled      50 halvings of a step found no point where the likelihood
//                could be evaluated without falling beyond rounding;
//   converged    the relative gradient criterion g'I^-1g / |L - 1e-6| fell
//                below 1e-8 after at least minSteps steps;
//   steps        the steps taken; plain: the last was a whole Newton step;
//   theta, logLik, information   the last point reached, with its values;
//   next, variance  the next Newton step I^-1 g over the swept pivots (0
//                elsewhere) and the diagonal of I^-1, at theta (not set when
//                stalled);
//   moved        theta minus the point before it;
//   status       n + 1 characters, '1' for each pivot swept at theta.
struct HalvingNewtonEnd {
    bool evaluated = false;
    bool stalled = false;
    bool converged = false;
    std::int32_t steps = 0;
    bool plain = false;
    double logLik = 0.0;
    std::vector<double> theta, information, next, variance, moved;
    std::string status;
};

// Newton-Raphson from start (n values): each step sweeps the information
// (pivots largest diagonal first, each against singular times its diagonal
// at that point) and is halved until the likelihood can be evaluated at its
// end and does not fall there beyond rounding (a log likelihood that is not
// defined everywhere, the spline baseline's with its positive hazard, is so
// kept in its domain); the steps go on until the criterion is met or
// maxSteps were taken.
HalvingNewtonEnd halving_newton(std::int32_t n, const double* start, const NewtonLikelihood& likelihood, double singular,
                                std::int32_t minSteps, std::int32_t maxSteps);

}  // namespace tavro
