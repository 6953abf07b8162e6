#include "fit/halving_newton.h"

#include <algorithm>
#include <cmath>

#include "host/packed.h"
#include "linalg/dense/bordered_sweeps.h"

namespace tavro {

namespace {

// The Cox fit's defaults (GCONV=1e-8, 50 halvings) and its acceptance of a
// trial within rounding.
constexpr double kGconv = 1e-8;
constexpr std::int32_t kHalvings = 50;
constexpr double kLogLikShift = 1e-6;
constexpr double kRelativeFall = 1.110223024625157e-13;

}  // namespace

// Work: the bordered matrix of order n + 1 with its n reference diagonals
// (the pivoting sweep's), the sweep's work, the point before the step, the
// gradient at theta and the trial's gradient and information.
HalvingNewtonEnd halving_newton(std::int32_t n, const double* start, const NewtonLikelihood& likelihood, double singular,
                                std::int32_t minSteps, std::int32_t maxSteps) {
    HalvingNewtonEnd e;
    if (n <= 0) return e;
    const auto N = static_cast<std::size_t>(n);
    const auto P = static_cast<std::size_t>(packed_size(n));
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
    for (;; ++e.steps) {
        std::copy(e.information.begin(), e.information.end(), bordered.begin());
        std::copy(gradient.begin(), gradient.end(), bordered.begin() + static_cast<std::ptrdiff_t>(P));
        bordered[corner] = 0.0;
        tvgswp(bordered.data(), n, wanted.data(), e.status.data(), work.data(), singular);
        for (std::size_t i = 0; i < N; ++i) {
            e.next[i] = e.status[i] == '1' ? bordered[P + i] : 0.0;
            e.variance[i] = bordered[static_cast<std::size_t>(packed_index(static_cast<std::int32_t>(i), static_cast<std::int32_t>(i)))];
        }
        e.converged = e.steps >= minSteps && kGconv > std::fabs(bordered[corner] / (e.logLik - kLogLikShift));
        if (e.converged || e.steps >= maxSteps) return e;
        previous = e.theta;
        const double before = e.logLik;
        std::int32_t halvings = 0;
        for (double a = 1.0;; a /= 2.0, ++halvings) {
            if (halvings >= kHalvings) {
                e.theta = previous;
                e.stalled = true;
                return e;
            }
            for (std::size_t i = 0; i < N; ++i) e.theta[i] = previous[i] + a * e.next[i];
            double after = 0.0;
            if (!likelihood(e.theta.data(), after, trialGradient.data(), trialInformation.data())) continue;
            // A fall beyond rounding, or a value that is not a number, is rejected.
            if (!(before - after <= std::fmax(std::fabs(before), std::fabs(after)) * kRelativeFall)) continue;
            e.logLik = after;
            break;
        }
        e.plain = halvings == 0;
        gradient.swap(trialGradient);
        e.information.swap(trialInformation);
        for (std::size_t i = 0; i < N; ++i) e.moved[i] = e.theta[i] - previous[i];
    }
}

}  // namespace tavro
