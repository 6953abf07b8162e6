// The listing of a BY group's shared frailty fit (frailty/frailty_driver.h),
// printed from the fit's record after the fit, as the Cox fit's report
// prints its fit.
#pragma once

namespace tavro {

struct ProcContext;
struct CoxFit;
struct FrailtyFit;

// Under NOPRINT nothing. Otherwise the variance search's history (ITPRINT),
// its convergence status or, when it stopped short, the notes that the
// tables after are those of its last iteration; then, without BAYES (whose
// posterior output reports the model), the marginal log likelihood, the
// global tests, the frailty variance, the Type 3 tests, the fixed effects'
// estimates, hazard ratios and covariance (COVB, CORRB), and the
// frailties' solution (SOLUTION). model: the group's fit with the fixed
// effects and their covariance; fit: the frailty fit with its tests'
// numbers (FrailtyFit::tests).
void report_frailty_fit(ProcContext* ctx, const CoxFit& model, const FrailtyFit& fit);

}  // namespace tavro
