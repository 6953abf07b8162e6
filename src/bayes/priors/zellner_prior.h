// Zellner's g-prior on the regression coefficients of the Cox and
// piecewise-exponential models (COEFFPRIOR=ZELLNER):
//   beta | Tau ~ N(0, (Tau A)^-1),  A = sum over the design rows of w x x'
// (w the frequency times the weight, x uncentred), with Tau fixed at G= or,
// with GAMMA, Tau ~ Gamma(shape a, rate b) sampled with the coefficients.
// The log posterior then carries -Tau beta'A beta / 2; given beta, Tau's
// full conditional is the conjugate Gamma(a + k/2, b + beta'A beta / 2), k
// the number of coefficients sampled.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct BayesRecord;
struct BayesRun;
struct RandomStream;

// Whether the BY group's vector ends with Tau (a GAMMA prior on it).
bool tau_sampled(const BayesRecord& b);

// Sets the run's zellnerMatrix (A, packed p x p, group pool) and its
// zellnerTau (G=, or the gamma prior's mean a / b until the start step sets it):
// the piecewise model's A from its data pass; the Cox model's from the
// group's risk-set rows, one per observation. 0, or 1 when the rows are
// formed afresh at every event time (error naming it; returnCode at least
// 108): then no row stands for an observation and A cannot be formed.
std::int32_t form_zellner_prior(ProcContext* ctx, BayesRun& run);

// The prior's term of the log posterior at the coefficients beta (p of
// them): Tau beta'A beta / 2 with the run's current Tau (zellnerTau); 0
// without the prior.
double zellner_term(const BayesRecord& b, const BayesRun& run, const double* beta, std::int32_t p);

// One draw of Tau from its full conditional: Gamma(shape + k/2) divided by
// rate + q/2, q = beta'A beta.
double draw_tau(RandomStream* stream, std::int32_t k, double shape, double rate, double q);

// What the Tau part of the prior adds to a kept row's LogPost at the run's
// current Tau g (zellnerTau), k coefficients sampled:
// (k/2 - 1 + a) log g - b g when Tau is sampled (its gamma density and the
// normal's determinant), (k/2) log g when it is fixed; 0 without the prior.
double zellner_log_post_extra(const BayesRecord& b, const BayesRun& run, std::int32_t k);

// The ZellnerPrior factoid: the prior precision, and Tau's gamma prior
// when it is sampled.
void PrintZellnerPrior(ProcContext* ctx);

}  // namespace tavro
