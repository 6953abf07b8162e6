#include "fit/divergence.h"

#include <algorithm>
#include <cmath>

#include "fit/halving_newton.h"
#include "linalg/dense/packed_matrix.h"

namespace tavro {

namespace {

// The smallest next step, relative to its estimate, that can show a
// divergent estimate: R's coxph.fit (toler.inf = sqrt(1e-9)).
constexpr double kDivergentRelativeStep = 3.1622776601683795e-5;
// The probe's step limit: the Cox fit's default MAXITER=25.
constexpr std::int32_t kProbeSteps = 25;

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

std::vector<std::int32_t> probe_divergence(std::int32_t n, const double* start, const ProbeLikelihood& likelihood,
                                           double singular, std::int32_t minSteps) {
    const HalvingNewtonEnd e = halving_newton(n, start, likelihood, singular, minSteps, kProbeSteps);
    if (!e.evaluated || e.stalled || e.steps == 0 || !e.plain) return {};
    const double lastStep = std::sqrt(std::fmax(quadratic_form_of_status(e.information.data(), n, e.moved.data(), e.status.data()), 0.0));
    return diverging_coordinates({n, e.next.data(), e.variance.data(), e.moved.data(), lastStep, e.theta.data(), e.status.data()});
}

}  // namespace tavro
