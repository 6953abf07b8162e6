// The tables of the inference requests, printed from what the inference
// stage computed: HAZARDRATIO, CONTRAST and TEST statements.
#pragma once

#include <vector>

#include "inference/contrasts.h"
#include "inference/hazard_ratios.h"

namespace tavro {

struct ProcContext;
struct CoxFit;

// Builds and emits the HazardRatios table of a result.
void print_hazard_ratios(ProcContext* ctx, const HazardRatioRequest* request, const HazardRatioResult& result);

// Every HAZARDRATIO request that is not skipped, in statement order: its
// hazard ratios and its table (the report of a fit, printing on), at the fit;
// nothing under BAYES, whose drivers answer from the posterior sample
// (bayes_hazard_ratios, bayes/posterior/bayes_hazard_ratios.h).
void tvghazr(ProcContext* ctx, const CoxFit& fit);

// The tables of one contrast pass.
void print_contrast_pass(ProcContext* ctx, const ContrastPass& pass);

// The CONTRAST tables of a BY group whose fit succeeded.
void tvgctr(ProcContext* ctx, const CoxFit& fit);

// After a fit that ended with code 0 and printing on: the tables of the
// TEST statements' tests (test_statement_results), one pass per reported
// covariance.
void tvgtprt(ProcContext* ctx, const CoxFit& fit);

}  // namespace tavro
