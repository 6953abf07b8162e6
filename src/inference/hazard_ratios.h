// HAZARDRATIO statements: the requests resolved against the model once per
// step, the hazard ratios of one request computed after a fit (a typed
// result), and the HazardRatios table built from that result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavro {

struct ProcContext;
struct CoxFit;
struct HazardRatioRequest;

// Resolves every request's variable of interest and AT variables against the
// step's model (variable references, default UNITS=1 for a continuous
// variable); skips, with a warning, a request that names a constructed
// effect; ends the step (code 2000, after purging the programming
// statements) on a variable or AT variable that the model does not use or an
// AT value of the wrong form.
void HazardRatioPreparation(ProcContext* ctx);

// One row of a HazardRatios table: its description, the contrast L as
// formed (all p design columns), exp(L'b) and the limits asked for (missing
// where none).
struct HazardRatioRow {
    std::string description;
    std::vector<double> coefficients;
    double hazardRatio;
    double waldLower, waldUpper;
    double robustLower, robustUpper;
    double plLower, plUpper;
};

// The result of one request in one BY group. table false: no table (the
// message that says why is in the log).
struct HazardRatioResult {
    bool table = false;
    bool modelLimits = false;   // Wald limits from the model-based covariance
    bool robustLimits = false;  // Wald limits from the robust covariance
    bool profileLimits = false;
    double confidence = 95.0;   // (1 - alpha) 100
    std::vector<HazardRatioRow> rows;
};

// Computes the hazard ratios of one request at the group's fit.
HazardRatioResult hazard_ratios_of(ProcContext* ctx, const CoxFit& fit, const HazardRatioRequest* request);

}  // namespace tavro
