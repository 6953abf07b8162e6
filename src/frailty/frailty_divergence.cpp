/*
 * Runs a Newton probe on the partial likelihood of the fixed effects alone, then logs one warning
 * for each flagged column that the joint fit could estimate.
 */
#include "frailty/frailty_divergence.h"

#include <algorithm>
#include <cmath>

#include "common/name_block.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "fit/divergence.h"
#include "frailty/frailty_likelihood.h"
#include "host/messages.h"
#include "host/packed.h"
#include "host/services.h"
#include "host/status.h"

namespace tavro {

namespace {


}  // namespace

std::vector<std::int32_t> frailty_separated_columns(ProcContext* ctx) {
    FrailtyRecord* f = ctx->requests.frailty;
    FrailtyFit* const fit = f->fit;
    const std::int32_t p = ctx->design.parameterCount;
    if (p == 0) return {};
    const auto partial = [ctx, p](const double* beta, double& logLik, double* gradient, double* information) {
        // Each evaluation starts from zeroed outputs; the information is a packed triangle, so p =
        // 3 clears 6 elements.
        logLik = 0.0;
        std::fill_n(gradient, p, 0.0);
        std::fill_n(information, packed_size(p), 0.0);
        frailty_likelihood(ctx, beta, &logLik, gradient, information);
        return std::isfinite(logLik);
    };
    const std::vector<double> zero(static_cast<std::size_t>(p), 0.0);
    // With a fit attached the member reads its argument as the joint vector of q + m values; beta
    // here holds only p, so the pointer stays null until the probe returns.
    f->fit = nullptr;
    std::vector<std::int32_t> divergent = probe_divergence(p, zero.data(), partial, ctx->model.singular, 0);
    f->fit = fit;
    return divergent;
}

void warn_separated_frailty_coefficients(ProcContext* ctx, const std::vector<std::int32_t>& estimable) {
    for (const std::int32_t i : frailty_separated_columns(ctx)) {
        // A column outside estimable has its coefficient set to 0, not estimated, so it gets no
        // warning.
        if (std::find(estimable.begin(), estimable.end(), i) == estimable.end()) continue;
        const ParameterName n = parameter_name(ctx, i);
        xpmlog(msg::kFrailtySeparatedEstimate, {MsgArg(static_cast<int>(n.length)), MsgArg(n.text, n.length)});
        raise_return_code(ctx, kExitWarning);
    }
}

}  // namespace tavro
