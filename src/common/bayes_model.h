// The Bayesian model of the step and the sampler of the Cox and piecewise
// models: plain functions of the BAYES statement's record (BayesRecord,
// common/statement_records.h) and of the RANDOM statement, asked by the
// set-up, the group driver, the Bayesian drivers and the model table.
#pragma once

namespace tavro {

struct ProcContext;
struct BayesRecord;

// The Bayesian model of the step: None without BAYES; Frailty under RANDOM;
// Spline with a spline baseline; Piecewise with a piecewise baseline; Cox
// otherwise. The readers refuse a spline or piecewise baseline with RANDOM
// and the two baselines together, so that one model answers.
enum class BayesModel { None, Cox, Piecewise, Spline, Frailty };

// The one place the model is decided.
BayesModel bayes_model(const ProcContext* ctx);

// Whether the Cox or piecewise model is sampled by random-walk Metropolis
// (SAMPLING=RWM) rather than by Gibbs sampling. Only the BAYES reader and
// this function read SAMPLING=.
bool random_walk_sampler(const BayesRecord& b);

}  // namespace tavro
