// The partial likelihood of a shared frailty model: the Cox partial
// likelihood of the joint vector x = (u_1..u_q, beta), each row's linear
// predictor raised by the frailty u_k of its cluster k. A row enters the
// Breslow or Efron sums widened to n = q + m values, the q cluster
// indicators (1 in its cluster's column) ahead of its m selected design
// columns, touching only the elements its one indicator reaches; the
// event times close through the Breslow and Efron closes.
#pragma once

#include <cstdint>

#include "common/likelihood_fn.h"
#include "likelihood/risk_set_pass.h"

namespace tavro {

struct ProcContext;

// The information's rank-one terms -w v v' of the event times: with lower
// (n x n, column-major) they are gathered kOuterBatch at a time in columns
// (n x kOuterBatch, v scaled by sqrt(w)) and added by one rank-k update of
// lower, which the member then folds into the packed information; without
// it they go straight into the packed information.
inline constexpr std::int32_t kOuterBatch = 64;
struct OuterTerms {
    std::int32_t n = 0;
    std::int32_t count = 0;
    double* columns = nullptr;
    double* lower = nullptr;
    double* information = nullptr;
};

// What the widening reads: which pass (breslow_rows or efron_rows) and the
// spec of the widened sums, the clusters' columns by level, the selected
// columns, and a work row of m values.
struct ClusterRows {
    StratumRowsFn inner = nullptr;
    PassSpec widened;
    std::int32_t q = 0;
    const std::int32_t* levelColumn = nullptr;
    std::int32_t m = 0;
    const std::int32_t* positions = nullptr;  // null: the first m columns
    double* row = nullptr;                    // one widened row
    OuterTerms* outer = nullptr;
};

// The member that the frailty fit calls (LikelihoodFn): adds the log
// partial likelihood, the score and the information of x into the
// caller's cleared outputs, each when given. With the FrailtyRecord's fit
// null (or no RANDOM statement) it is the plain Cox likelihood of the p
// design columns. TIES=BRESLOW or EFRON, fixed covariates.
void frailty_likelihood(ProcContext* ctx, const double* x, double* logLik, double* gradient, double* information);

}  // namespace tavro
