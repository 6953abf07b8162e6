// Coefficients of a shared frailty model that the data separate. The
// frailties only shift each row's linear predictor: a direction along which
// the Cox partial likelihood rises to an asymptote (each event's covariates
// the largest of its risk set) does so whatever the shifts, so the joint
// fit's estimate there is a point on the way to infinity, and under a flat
// prior the posterior is improper whatever the frailties and Theta.
#pragma once

#include <cstdint>
#include <vector>

namespace tavro {

struct ProcContext;

// The design columns (of the p = ctx->design.parameterCount) whose estimate
// may be infinite: Newton's method on the partial likelihood with every
// frailty 0 (the frailty likelihood member without its fit), from beta = 0,
// and the test of fit/divergence.h at its last iterate. The frailty
// record's fit is detached during the probe and put back.
std::vector<std::int32_t> frailty_separated_columns(ProcContext* ctx);

// The classical fit's warning for each estimable column of the group's
// frailty fit that the data separate (return code at least 4).
void warn_separated_frailty_coefficients(ProcContext* ctx, const std::vector<std::int32_t>& estimable);

}  // namespace tavro
