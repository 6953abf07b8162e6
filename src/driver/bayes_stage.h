// The Bayesian analysis of a BY group as the group driver enters it, once
// the group's fit value exists: the model that the statements choose, run
// from that value.
#pragma once

#include "bayes/bayes_driver.h"
#include "common/bayes_model.h"

namespace tavro {

struct CoxFit;
struct FrailtyFit;
struct ProcContext;

// The spline model fits its own baseline: its group has no Cox fit, and
// none of the stages that read one.
inline bool needs_cox_fit(BayesModel model) { return model != BayesModel::Spline; }

// What the analysis tells the group driver: the model analysed and how the
// analysis ended (the posterior output is written by then; nothing of the
// run outlives it).
struct BayesOutcome {
    BayesModel model = BayesModel::None;
    BayesEnd end = BayesEnd::NotRun;
};

// Runs the group's analysis of model from its fit value. fit: the group's
// Cox fit (the Cox and piecewise models' analysis runs whatever the fit's
// result, once a fit was made; the frailty model's when the frailty fit
// ended normally, result 0), or the empty value without a Cox fit (result
// -1: the spline model, which ignores it). frailty: under RANDOM the
// frailty fit that the group driver holds, filled by the fit stage. Without
// BAYES nothing runs. Memory that runs out on the way (the posterior sample
// and its copies take most of it) ends the step (1016) with an error that
// names NMC= and THIN=.
BayesOutcome run_bayes_analysis(ProcContext* ctx, BayesModel model, const CoxFit& fit, FrailtyFit* frailty);

}  // namespace tavro
