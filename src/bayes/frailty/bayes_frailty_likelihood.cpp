#include "bayes/frailty/bayes_frailty_likelihood.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "bayes/frailty/chunked_frailty_pass.h"
#include "common/proc_context.h"
#include "common/statement_records.h"
#include "frailty/frailty_fit.h"
#include "frailty/frailty_likelihood.h"

namespace tavro {

namespace {

// The fit of the step's RANDOM statement, or null.
const FrailtyFit* step_fit(const ProcContext* ctx) {
    const FrailtyRecord* f = ctx->requests.frailty;
    return f != nullptr ? f->fit : nullptr;
}

// joint = (u_0 .. u_{q-1}, beta_0 .. beta_{m-1}) from x = (beta, u).
void to_joint_order(const double* x, std::int32_t m, std::int32_t q, double* joint) {
    std::copy(x + m, x + m + q, joint);
    std::copy(x, x + m, joint + q);
}

}  // namespace

LikelihoodMember bayes_frailty_member(const ProcContext* ctx) {
    SelectorInputs in = selector_inputs(ctx);
    // The frailty sampler's rows are the Cox model's: no FIRTH penalty and
    // no piecewise baseline take part.
    in.firth = false;
    in.piecewise = false;
    return gradient_member(in);
}

bool bayes_frailty_table_valid(const FrailtyFit& fit) {
    if (fit.q <= 0 || fit.m < 0 || fit.m > fit.p || fit.n != fit.q + fit.m) return false;
    if (static_cast<std::int32_t>(fit.estimable.size()) < fit.m) return false;
    for (std::int32_t i = 0; i < fit.m; ++i)
        if (fit.estimable[static_cast<std::size_t>(i)] < 0 || fit.estimable[static_cast<std::size_t>(i)] >= fit.p)
            return false;
    return std::all_of(fit.levelColumn.begin(), fit.levelColumn.end(),
                       [&](std::int32_t k) { return k >= -1 && k < fit.q; });
}

LikelihoodFn select_bayes_frailty_likelihood(const ProcContext* ctx) {
    if (bayes_frailty_member(ctx) == LikelihoodMember::None) return nullptr;
    const FrailtyFit* fit = step_fit(ctx);
    if (fit == nullptr || !bayes_frailty_table_valid(*fit)) return nullptr;
    return bayes_frailty_loglik;
}

bool bayes_frailty_has_gradient(const ProcContext* ctx) {
    return ctx->model.ties == Ties::Breslow || ctx->model.ties == Ties::Efron;
}

void bayes_frailty_loglik(ProcContext* ctx, const double* x, double* logLik, double* gradient,
                          double* /*information*/) {
    *logLik = 0.0;
    const FrailtyFit* fit = step_fit(ctx);
    if (fit == nullptr) {
        // Without the fit's cluster table the frailties cannot be placed:
        // a value the sampler rejects, never the plain model's.
        *logLik = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    // Many rows: the chunked pass, in the sampler's order.
    if (fit->chunked != nullptr && chunked_frailty_loglik(*fit->chunked, x, logLik, gradient)) return;
    thread_local std::vector<double> joint;
    joint.resize(static_cast<std::size_t>(fit->n));
    to_joint_order(x, fit->m, fit->q, joint.data());
    if (gradient == nullptr) {
        frailty_likelihood(ctx, joint.data(), logLik, nullptr, nullptr);
        return;
    }
    // The score in the fit's order (u, beta), then back to (beta, u).
    thread_local std::vector<double> score;
    score.assign(static_cast<std::size_t>(fit->n), 0.0);
    frailty_likelihood(ctx, joint.data(), logLik, score.data(), nullptr);
    std::copy(score.begin() + fit->q, score.end(), gradient);
    std::copy(score.begin(), score.begin() + fit->q, gradient + fit->m);
}

}  // namespace tavro
