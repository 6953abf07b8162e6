// A test's own record of a likelihood evaluation: the routines return into
// their caller's storage, and a test holds that storage here.
#pragma once

#include <cstdint>
#include <vector>

#include "common/derivative_block.h"
#include "common/likelihood_fn.h"
#include "common/proc_context.h"

namespace tavro::testing_support {

// The fit form's results at one point: the routine's status, the log
// likelihood (penalised under FIRTH, with the unpenalised beside it) and
// the whole DerivativeBlock.
struct FitEvaluation {
    std::int32_t status = 0;
    double logLik = 0.0;
    double unpenalizedLogLik = 0.0;
    std::vector<double> derivatives;
    double operator[](std::int64_t k) const { return derivatives[static_cast<std::size_t>(k)]; }
};

inline FitEvaluation evaluate_fit_form(ProcContext* ctx, FitLikelihoodFn fn, const double* beta) {
    FitEvaluation e;
    e.derivatives.assign(static_cast<std::size_t>(DerivativeLayout{ctx->design.parameterCount}.totalDoubles()), -1.0);
    LikelihoodResult r{.derivatives = e.derivatives.data()};
    e.status = fn(ctx, beta, r);
    e.logLik = r.logLik;
    e.unpenalizedLogLik = r.unpenalizedLogLik;
    return e;
}

// The value form's log likelihood at one point.
inline double evaluate_value_form(ProcContext* ctx, LogLikValueFn fn, const double* beta) {
    double logLik = 0.0;
    fn(ctx, beta, &logLik);
    return logLik;
}

}  // namespace tavro::testing_support
