// The inner fit of a shared frailty model with many clusters by Newton
// steps on the bordered Hessian
//   H~ = [ D   B ]   D = diag(J_uu) + d2P (q x q, diagonal),
//        [ B'  C ]   B = J_u,beta (q x m),  C = J_beta,beta (m x m),
// that is H without the frailty block's off-diagonal elements
// (bordered_likelihood.h). The gradient is exact, so the steps converge to
// the optimum of the penalised objective f = P(u) - l(x); each step costs
// one pass over the rows and O(q m^2) for the solve
//   S = C - B' D^-1 B,  S dbeta = -g_beta + B' D^-1 g_u,
//   du = D^-1 (-g_u - B dbeta),
// taken whole when f falls enough (Armijo), halved until it does.
#pragma once

#include "frailty/inner_fit.h"

namespace tavro {

struct ProcContext;
struct FrailtyFit;

// Minimises f from fit.x at the fit's variance and leaves the optimum in
// fit.x and its objective in fit.innerObjective. Declines (declined true,
// fit.x unchanged) when the rows' etas spread too widely for the bordered
// pass or when a bordered Hessian is not positive definite; the caller then
// fits through the optimizer module.
InnerFit bordered_inner_fit(ProcContext* ctx, FrailtyFit& fit, bool& declined);

}  // namespace tavro
