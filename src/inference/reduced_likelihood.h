// The fit routine's evaluations at points of the reduced space (the
// parameters that the fit estimated), for the searches of the
// profile-likelihood limits.
#pragma once

#include <cstdint>
#include <vector>

#include "inference/profile_limits.h"

namespace tavro {

struct ProcContext;
struct CoxFit;

// Inputs: the context's fit routine (profileFitFn), the fit's paramStatus
// ('1' estimated), estimates and log likelihood. An evaluation at a reduced point x sets the
// estimated parameters to x in column order and the others to 0 and
// returns -log L, the gradient of -log L and the information over the
// estimated parameters. The evaluations go into a derivative block of its
// own (block_): the fit's results stay as they are.
class ReducedLikelihood {
public:
    ReducedLikelihood(ProcContext* ctx, const CoxFit& fit);

    std::size_t size() const { return estimable_.size(); }
    const std::vector<std::int32_t>& estimable() const { return estimable_; }
    // The fit's log likelihood.
    double fit_log_likelihood() const { return fitLogLik_; }
    // The fit's estimates (all p).
    const double* fit_estimates() const { return fitBeta_; }
    // The estimated parameters' entries of a full-length vector.
    std::vector<double> reduce(const double* full) const;
    void operator()(const std::vector<double>& x, ProfilePoint* at);

private:
    ProcContext* ctx_;
    std::int32_t p_;
    std::vector<double> full_;
    std::vector<std::int32_t> estimable_;
    std::vector<double> block_;
    double fitLogLik_ = 0.0;
    const double* fitBeta_ = nullptr;
};

}  // namespace tavro
