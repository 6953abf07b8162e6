/*
 * Runs Newton-Raphson on a caller's likelihood by handing five lambdas to halving_newton_steps,
 * which decides when each is called. They share the locals captured by reference: measure sweeps
 * the current point and yields the next step, begin saves that point, trial evaluates a shortened
 * step into separate buffers, and take makes an accepted trial the current point. A rejected trial
 * therefore spoils only theta.
 */
#include "fit/halving_newton.h"

#include <algorithm>

#include "fit/newton_step.h"
#include "host/packed.h"
#include "linalg/dense/bordered_sweeps.h"

namespace tavro {

// Work: the bordered matrix of order n + 1 with its n reference diagonals
// (the pivoting sweep's), the sweep's work, the point before the step, the
// gradient at theta and the trial's gradient and information.
HalvingNewtonEnd halving_newton(std::int32_t n, const double* start, const NewtonLikelihood& likelihood, double singular,
                                std::int32_t minSteps, std::int32_t maxSteps) {
    HalvingNewtonEnd e;
    if (n <= 0) return e;
    const auto N = static_cast<std::size_t>(n);
    const auto P = static_cast<std::size_t>(packed_size(n));
    // The information fills the first P places, the border row the next n, and the corner follows.
    // For n = 2 that is 0 to 2, 3 and 4, and 5, with the reference diagonals at 6 and 7.
    const auto corner = static_cast<std::size_t>(packed_index(n, n));
    e.theta.assign(start, start + n);
    e.information.assign(P, 0.0);
    e.next.assign(N, 0.0);
    e.variance.assign(N, 0.0);
    e.moved.assign(N, 0.0);
    e.status.assign(N + 1, '0');
    std::vector<double> previous(N), gradient(N), trialGradient(N), trialInformation(P);
    std::vector<double> bordered(static_cast<std::size_t>(packed_size(n + 1)) + N), work(N + 1);
    const std::string wanted(N, '1');
    if (!likelihood(e.theta.data(), e.logLik, gradient.data(), e.information.data())) return e;
    e.evaluated = true;
    double before = 0.0, after = 0.0;
    const auto measure = [&] {
        // The sweep overwrites its matrix, so it works on a copy and e.information stays unswept
        // for the caller.
        std::copy(e.information.begin(), e.information.end(), bordered.begin());
        std::copy(gradient.begin(), gradient.end(), bordered.begin() + static_cast<std::ptrdiff_t>(P));
        bordered[corner] = 0.0;
        tvgswp(bordered.data(), n, wanted.data(), e.status.data(), work.data(), singular);
        for (std::size_t i = 0; i < N; ++i) {
            e.next[i] = e.status[i] == '1' ? bordered[P + i] : 0.0;
            e.variance[i] = bordered[static_cast<std::size_t>(packed_index(static_cast<std::int32_t>(i), static_cast<std::int32_t>(i)))];
        }
        return true;
    };
    const auto converged = [&](std::int32_t steps) {
        e.converged = steps >= minSteps && gconv_met(kDefaultGconv, bordered[corner], e.logLik);
        return e.converged;
    };
    const auto begin = [&] {
        previous = e.theta;
        before = e.logLik;
    };
    // A point where the likelihood cannot be evaluated is rejected as a fall
    // is.
    const auto trial = [&](double a) {
        // Each trial starts from previous, not from the last trial: from 1.0 with a step of 0.4, a
        // = 0.5 gives 1.2. If the evaluation fails, step_accepted is not reached and after is not
        // read.
        for (std::size_t i = 0; i < N; ++i) e.theta[i] = previous[i] + a * e.next[i];
        const bool accepted = likelihood(e.theta.data(), after, trialGradient.data(), trialInformation.data()) && step_accepted(before, after);
        return accepted ? StepTrial::Accepted : StepTrial::Rejected;
    };
    const auto take = [&](std::int32_t halvings) {
        e.logLik = after;
        e.plain = halvings == 0;
        // Swapping avoids a copy; the old values left in the trial buffers are overwritten by the
        // next trial.
        gradient.swap(trialGradient);
        e.information.swap(trialInformation);
        for (std::size_t i = 0; i < N; ++i) e.moved[i] = e.theta[i] - previous[i];
    };
    const NewtonSteps end = halving_newton_steps(NewtonLimits{.maxSteps = maxSteps}, measure, converged, begin, trial, take);
    e.steps = end.steps;
    if (end.stop == NewtonStop::Stalled) {
        // theta still holds the last rejected trial, while logLik and information were never
        // replaced, so restoring theta makes the three agree again.
        e.theta = previous;
        e.stalled = true;
    }
    return e;
}

}  // namespace tavro
