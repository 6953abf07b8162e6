// The fit of one BY group.
#pragma once

#include <cstdint>

#include "common/likelihood_fn.h"

namespace tavro {

struct ProcContext;
struct CoxFit;

// The stages around the fit that live outside it, each reading the fit
// record: at the null model (the robust score test's record under COVS),
// after a reported fit's final sweep (the Fine-Gray sandwich under
// EVENTCODE=, the robust sandwich under COVS), and robust alone after a
// selection puts back an earlier model. Null members are skipped.
struct FitStageHooks {
    void (*atNull)(ProcContext* ctx, CoxFit& fit) = nullptr;
    void (*covariances)(ProcContext* ctx, CoxFit& fit) = nullptr;
    void (*robust)(ProcContext* ctx, CoxFit& fit) = nullptr;
};

// The work arrays of the group's fit record in the group pool: beta (3p),
// the derivative blocks, the sweeps' work and the estimable list.
CoxFit allocate_cox_fit(ProcContext* ctx);

// After a reported fit: the stages that follow it, then the log note of
// how it ended.
void finish_reported_fit(ProcContext* ctx, CoxFit& fit, const FitStageHooks& after);

// Fits the model of the BY group with fitFn into fit (whose arrays
// allocate_cox_fit made; after each reported fit the stages of after run):
// the null model at beta = 0 (then after.atNull),
// then NOFIT (the global score test alone; returns 1), or the TYPE1 nested
// fits followed by the full fit (returns 0); the report prints them after
// the stage. SELECTION=SCORE hands the null block to
// the score selection and fits nothing (returns 1); SELECTION=FORWARD,
// BACKWARD and STEPWISE run their steps around the fits, each step's tables
// handed to the report's selection calls (returns 0 when a
// model was fitted, 1 when a STOPRES elimination stopped at once, -1 when
// no fit was made). The risk-set rows are held in memory across the
// evaluations (hold_stratum_rows). What it prints on the way (notes, the
// NOFIT score test, the selection's tables) NOPRINT holds back; the fit
// stage sets NOPRINT while a Bayesian analysis's fit runs (cox_fit).
std::int32_t tvgbld(ProcContext* ctx, CoxFit& fit, FitLikelihoodFn fitFn, const FitStageHooks& after);

}  // namespace tavro
