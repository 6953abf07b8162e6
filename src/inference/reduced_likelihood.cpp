/*
 * Evaluates -log L with its gradient and information over the estimated parameters alone, by
 * widening each point to all design columns, calling the context's fit routine and picking out the
 * matching entries. The constructor fixes the index list that reduce and the evaluation share.
 */
#include "inference/reduced_likelihood.h"

#include <algorithm>
#include <cmath>

#include "common/derivative_block.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "host/packed.h"

namespace tavro {

ReducedLikelihood::ReducedLikelihood(ProcContext* ctx, const CoxFit& fit)
    : ctx_(ctx), p_(ctx->design.parameterCount), full_(static_cast<std::size_t>(p_), 0.0) {
    for (std::int32_t j = 0; j < p_; ++j)
        if (fit.paramStatus[j] == '1') estimable_.push_back(j);
    block_.assign(static_cast<std::size_t>(DerivativeLayout{p_}.totalDoubles()), 0.0);
    fitLogLik_ = fit.logLik;
    // Only the pointer is kept, so the fit's estimates must outlive this object.
    fitBeta_ = fit.beta;
}

std::vector<double> ReducedLikelihood::reduce(const double* full) const {
    std::vector<double> r(estimable_.size());
    for (std::size_t k = 0; k < estimable_.size(); ++k) r[k] = full[estimable_[k]];
    return r;
}

void ReducedLikelihood::operator()(const std::vector<double>& x, ProfilePoint* at) {
    std::fill(full_.begin(), full_.end(), 0.0);
    for (std::size_t k = 0; k < estimable_.size(); ++k) full_[static_cast<std::size_t>(estimable_[k])] = x[k];
    LikelihoodResult r{.derivatives = block_.data()};
    const std::int32_t status = ctx_->likelihood.profileFitFn(ctx_, full_.data(), r);
    at->ok = status == 0 && std::isfinite(r.logLik);
    at->value = -r.logLik;
    const std::size_t n = estimable_.size();
    at->gradient.resize(n);
    at->information.resize(n * (n + 1) / 2);
    const double* score = block_.data() + DerivativeLayout{p_}.scoreOffset();
    for (std::size_t k = 0; k < n; ++k) {
        // The score is the gradient of log L, so its sign flips for -log L; the information is
        // copied as it is.
        at->gradient[k] = -score[estimable_[k]];
        // estimable_ ascends, so m <= k stays in the same triangle of the full matrix. With
        // estimable_ = {0, 2}, reduced entry (1, 0) comes from full entry (2, 0).
        for (std::size_t m = 0; m <= k; ++m)
            at->information[static_cast<std::size_t>(packed_index(static_cast<std::int64_t>(k), static_cast<std::int64_t>(m)))] =
                block_[static_cast<std::size_t>(packed_index(estimable_[k], estimable_[m]))];
    }
}

}  // namespace tavro
