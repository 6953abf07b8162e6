// The lognormal frailty's variance update. After the inner fit at theta,
// with u the frailties, H the penalised Hessian at the optimum and
// nu = 1/theta:
//   I = H less nu on the frailties' diagonal (the unpenalised information),
//   sandwich = H^-1 I H^-1,
//   marginal log likelihood (Laplace) = -(q ln theta + ln det H_uu + 2 f*)/2,
//   t = trace of (H^-1)_uu (REML) or of (H_uu)^-1 (ML),
//   residual r = sum u^2 / (q - t/theta) - theta,
// and the next theta from a safeguarded root search on r over all the
// (theta, r) pairs of the fit: growth or shrinkage until the root is
// bracketed, then the secant or a quadratic through three pairs.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace tavro {

struct ProcContext;
struct FrailtyFit;
class JointLinearAlgebra;

// The next theta after the k-th pair of history (k = history.size() - 1).
double next_theta(const std::vector<std::pair<double, double>>& history);

// The update after the k-th inner fit (fit.hessian and fit.covariance at its
// optimum, fit.innerObjective its objective): the sandwich, the inverse of
// the frailty block (into huuInverse), the statistics of theta, the pair in
// the history and the next theta. reml: the trace of (H^-1)_uu. Returns 1
// when the new theta is below 1.491668147e-154 (stored, nu kept), else 0.
// With la, the sandwich and the block's inverse come from the parallel
// library (joint_inverse.h); otherwise from the packed sweeps.
std::int32_t update_theta(FrailtyFit& fit, bool reml, std::vector<double>& huuInverse,
                          JointLinearAlgebra* la = nullptr);

// The standard error of theta from the frailty block T ((H^-1)_uu under
// REML, (H_uu)^-1 under ML), packed of order q; missing when the
// information of theta is not positive.
double theta_std_err(const double* T, std::int32_t q, double theta);

}  // namespace tavro
