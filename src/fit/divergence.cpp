#include "fit/divergence.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "host/packed.h"
#include "linalg/dense/bordered_sweeps.h"
#include "linalg/dense/packed_matrix.h"

namespace tavro {

namespace {

// The smallest next step, relative to its estimate, that can show a
// divergent estimate: R's coxph.fit (toler.inf = sqrt(1e-9)).
constexpr double kDivergentRelativeStep = 3.1622776601683795e-5;
// The probe's criteria: the Cox fit's defaults (GCONV=1e-8, MAXITER=25,
// 50 halvings) and its acceptance of a trial within rounding.
constexpr double kProbeGconv = 1e-8;
constexpr std::int32_t kProbeSteps = 25;
constexpr std::int32_t kProbeHalvings = 50;
constexpr double kLogLikShift = 1e-6;
constexpr double kRelativeFall = 1.110223024625157e-13;

}  // namespace

std::vector<std::int32_t> diverging_coordinates(const NewtonIterate& at) {
    std::vector<std::int32_t> found;
    for (std::int32_t i = 0; i < at.n; ++i) {
        if (at.swept[i] != '1') continue;
        const double s = at.next[i], variance = at.variance[i];
        if (!(s * at.moved[i] > 0.0) || !(variance > 0.0)) continue;
        if (std::fabs(s) / std::sqrt(variance) >= 0.5 * at.lastStep && std::fabs(s) > kDivergentRelativeStep * std::fabs(at.estimates[i]))
            found.push_back(i);
    }
    return found;
}

// Work: the bordered matrix of order n + 1 with its n reference diagonals
// (the pivoting sweep's), the sweep's status and work, the trial's
// gradient and information.
std::vector<std::int32_t> probe_divergence(std::int32_t n, const double* start, const ProbeLikelihood& likelihood,
                                           double singular, std::int32_t minSteps) {
    if (n <= 0) return {};
    const auto N = static_cast<std::size_t>(n);
    const auto P = static_cast<std::size_t>(packed_size(n));
    const auto corner = static_cast<std::size_t>(packed_index(n, n));
    std::vector<double> theta(start, start + n), previous(N), next(N), variance(N), moved(N);
    std::vector<double> gradient(N), information(P), trialGradient(N), trialInformation(P);
    std::vector<double> bordered(static_cast<std::size_t>(packed_size(n + 1)) + N), work(N + 1);
    const std::string wanted(N, '1');
    std::string status(N + 1, '0');
    double logLik = 0.0;
    if (!likelihood(theta.data(), logLik, gradient.data(), information.data())) return {};
    bool plain = false;
    for (std::int32_t steps = 0;; ++steps) {
        std::copy(information.begin(), information.end(), bordered.begin());
        std::copy(gradient.begin(), gradient.end(), bordered.begin() + static_cast<std::ptrdiff_t>(P));
        bordered[corner] = 0.0;
        tvgswp(bordered.data(), n, wanted.data(), status.data(), work.data(), singular);
        for (std::size_t i = 0; i < N; ++i) {
            next[i] = status[i] == '1' ? bordered[P + i] : 0.0;
            variance[i] = bordered[static_cast<std::size_t>(packed_index(static_cast<std::int32_t>(i), static_cast<std::int32_t>(i)))];
        }
        const bool converged = steps >= minSteps && kProbeGconv > std::fabs(bordered[corner] / (logLik - kLogLikShift));
        if (converged || steps >= kProbeSteps) {
            if (steps == 0 || !plain) return {};
            const double lastStep =
                std::sqrt(std::fmax(quadratic_form_of_status(information.data(), n, moved.data(), status.data()), 0.0));
            return diverging_coordinates({n, next.data(), variance.data(), moved.data(), lastStep, theta.data(), status.data()});
        }
        previous = theta;
        const double before = logLik;
        std::int32_t halvings = 0;
        for (double a = 1.0;; a /= 2.0, ++halvings) {
            if (halvings >= kProbeHalvings) return {};
            for (std::size_t i = 0; i < N; ++i) theta[i] = previous[i] + a * next[i];
            double after = 0.0;
            if (!likelihood(theta.data(), after, trialGradient.data(), trialInformation.data())) continue;
            // A fall beyond rounding, or a value that is not a number, is rejected.
            if (!(before - after <= std::fmax(std::fabs(before), std::fabs(after)) * kRelativeFall)) continue;
            logLik = after;
            break;
        }
        plain = halvings == 0;
        gradient.swap(trialGradient);
        information.swap(trialInformation);
        for (std::size_t i = 0; i < N; ++i) moved[i] = theta[i] - previous[i];
    }
}

}  // namespace tavro
