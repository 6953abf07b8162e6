// The fit routine's evaluations at points of the reduced space (the
// parameters that the fit estimated), for the searches and refits that
// follow a fit: the profile-likelihood limits and the contrasts'
// constrained tests.
#pragma once

#include <cstdint>
#include <vector>

#include "inference/profile_limits.h"

namespace tavro {

struct ProcContext;

// Inputs: the context's fit routine (profileFitFn), paramStatus ('1'
// estimated) and beta. An evaluation at a reduced point x sets the
// estimated parameters to x in column order and the others to 0 and
// returns -log L, the gradient of -log L and the information over the
// estimated parameters. The destructor evaluates once more at the estimates
// (so that what the routine keeps besides, such as risk-set sums, is the
// fit's again) and puts the fit's derivative block and log likelihood back.
class ReducedLikelihood {
public:
    explicit ReducedLikelihood(ProcContext* ctx);
    ~ReducedLikelihood();
    ReducedLikelihood(const ReducedLikelihood&) = delete;
    ReducedLikelihood& operator=(const ReducedLikelihood&) = delete;

    std::size_t size() const { return estimable_.size(); }
    const std::vector<std::int32_t>& estimable() const { return estimable_; }
    // The fit's log likelihood (logLik changes with every evaluation).
    double fit_log_likelihood() const { return savedLogLik_; }
    // The estimated parameters' entries of a full-length vector.
    std::vector<double> reduce(const double* full) const;
    void operator()(const std::vector<double>& x, ProfilePoint* at);

private:
    ProcContext* ctx_;
    std::int32_t p_;
    std::vector<double> full_;
    std::vector<std::int32_t> estimable_;
    std::vector<double> savedDerivatives_;
    double savedLogLik_ = 0.0;
};

}  // namespace tavro
