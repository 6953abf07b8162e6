// The prior of the piecewise model's baseline parameters: completed once
// per BY group from the BAYES statement and its data set, and its term in
// the log posterior.
//
// On hazards lambda_j: improper (density 1 / lambda_j), gamma (one shape and
// inverse scale, shapes relative to the estimates, or SHAPE and ISCALE rows
// of a data set), uniform, and autoregressive gamma (lambda_1 ~ Gamma(a_1,
// b_1), lambda_j ~ Gamma(a_j, b_j / lambda_{j-1})). On log hazards alpha_j:
// uniform or normal (one variance, variances relative to the estimates'
// squared standard errors, or a data set's precisions, variances or
// covariance, with means).
#pragma once

#include <cstdint>

#include "common/codes.h"

namespace tavro {

struct BayesRun;
struct ProcContext;
struct HazardPrior;

// The prior's term T of the log posterior at the J baseline values b
// (hazards for kinds 0 to 6, log hazards for 10 to 15): log posterior =
// log likelihood - T, up to a constant.
//   0: sum log b_j;   1: s2 sum b_j - (s1 - 1) sum log b_j;
//   2: s1 sum b_j - sum (a_j - 1) log b_j;   3: sum r_j b_j - sum (a_j - 1) log b_j;
//   5, 6: the first interval's gamma term, then for j >= 2, with
//         q_j = b_j r_j / b_{j-1}: q_j + log b_j - a_j log q_j;
//   11: s2 sum b_j^2 / 2;   12: sum r_j b_j^2 / 2;   15: sum r_j (b_j - a_j)^2 / 2;
//   13, 14: |y|^2 / 2 with L y = b (- a), L the packed lower Cholesky factor
//         that the samplers leave in matrix (scratch: J doubles);
//   4, 10: 0.
// With s1, s2 the scalars, a = vector1, r = vector2. No prior (null) is 0.
double hazard_prior_term(const HazardPrior* prior, const double* b, std::int32_t J, double* scratch);

// The part of that term that holds b_j: its own summand for the
// independent kinds, the factors of intervals j and j + 1 (those in b_j)
// for the autoregressive ones, the whole term for the multivariate normal
// (13, 14). What the full conditional of b_j needs: the summands of the
// other intervals, which a strong prior makes large, would swamp its
// likelihood's changes by rounding.
double hazard_prior_term_of(const HazardPrior* prior, const double* b, std::int32_t J, std::int32_t j, double* scratch);

// The prior's factor in hazard j, b_j^(shape - 1) exp(-rate b_j), at the
// hazards b before it: the independent gammas' Gamma(a_j, r_j), the
// improper prior's shape 0 and the uniform's (or none's) shape 1, both of
// rate 0, and the autoregressive gammas' Gamma(a_j, r_j / b_{j-1})
// (Gamma(a_1, r_1) first). `alone` says that b_j enters no other factor
// (false for an autoregressive prior's intervals before the last): then
// the full conditional of hazard j, whose likelihood is b_j^d_j
// exp(-A_j b_j) (d_j its events, A_j its exposure), is Gamma(shape + d_j,
// rate + A_j). False for the log-hazard kinds.
struct HazardGammaFactor {
    double shape = 1.0;
    double rate = 0.0;
    bool alone = true;
};
bool hazard_gamma_factor(const HazardPrior* prior, const double* b, std::int32_t J, std::int32_t j, HazardGammaFactor& out);

// The term's gradient at b, added into gradient (J values): kinds 0 to 3
// d/db_j = (rate) - (shape - 1) / b_j; 5, 6 the first interval's gamma
// part, then each q_j term gives (q_j + 1 - a_j) / b_j to b_j and
// (a_j - q_j) / b_{j-1} to b_{j-1}; 11, 12, 15 the precisions times
// b_j (- a_j); 13, 14 L'^-1 y with L y = b (- a) (scratch: J doubles).
void add_hazard_prior_gradient(const HazardPrior* prior, const double* b, std::int32_t J, double* scratch, double* gradient);

// The term's second derivatives at b, added into the packed J x J A:
// kinds 0 to 3 (shape - 1) / b_j^2 (0: -1 / b_j^2) on the diagonal; 5, 6
// the first interval's gamma part, then each q_j term gives (a_j - 1) /
// b_j^2 to (j, j), (2 q_j - a_j) / b_{j-1}^2 to (j-1, j-1) and -q_j /
// (b_j b_{j-1}) to (j, j-1); 11, 12, 15 the precisions on the diagonal; 13,
// 14 the inverse of the covariance from its factor (scratch: J doubles).
void add_hazard_prior_curvature(const HazardPrior* prior, const double* b, std::int32_t J, double* scratch, double* A);

// The hazard-scale prior of the BY group (the run's hazardPrior), from the statement's kind and
// the maximum-likelihood hazards mle (J): kind and vectors set (group
// pool), the data set's SHAPE and ISCALE rows read through prior->reader;
// returns 0, or 1 when the prior cannot serve (its messages logged,
// returnCode at least 108). A relative gamma prior takes the fixed estimate
// of an interval without events as its shape's base, with a warning, so
// that no shape is 0.
std::int32_t GetHazardPrior(ProcContext* ctx, BayesRun& run, const double* mle, const char* mleStatus);

// The log-hazard prior of the BY group (the run's hazardPrior): uniform, or normal with one
// variance (precision 1 / v, capped), variances c se_j^2 relative to the
// estimates' standard errors, or the rows of its data set (read through
// the hazard prior's reader: kinds 12, 15, 13, 14). Returns 0, or 1 when
// it cannot serve.
std::int32_t tvgbglhp(ProcContext* ctx, BayesRun& run, const double* mleStdErr);

// Whether the log-hazard prior is a multivariate normal (kinds 13, 14).
bool log_hazard_covariance(const HazardPrior* h);

// Before sampling: the run's multivariate normal log-hazard prior's covariance
// replaced by its lower Cholesky factor. 0, or 1 when it is not positive
// definite (reported, returnCode at least 108).
std::int32_t factor_log_hazard_prior(ProcContext* ctx, BayesRun& run);

}  // namespace tavro
