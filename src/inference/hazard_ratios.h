// HAZARDRATIO statements: the requests resolved against the model once per
// step, the hazard ratios of one request computed after a fit (a typed
// result), and the HazardRatios table built from that result.
#pragma once

#include <cstdint>
#include <functional>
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

// One contrast of a request: L over the p design columns, as formed; the
// row's description; whether the variable of interest is a CLASS variable;
// whether the row is the reversed one of a DIFF=PAIRWISE pair.
struct HazardContrast {
    std::vector<double> L;
    std::string description;
    bool classVariable;
    bool reversed;
};

// The rules by which the contrasts are formed: after a fit, or from the
// draws of a Bayesian analysis, whose interaction scan looks only at the
// model effects' own components, holds the variables it flags at the first
// stratum's means, and writes no message when no effect holds the variable.
enum class ContrastRules { Classical, Bayesian };

// Forms the contrasts of one request in table order (the combinations of
// the settings, then the rows of each) and hands each to emit. False when
// the request has no table this BY group (the message that says why is in
// the log).
bool hazard_ratio_contrasts(ProcContext* ctx, const HazardRatioRequest* request, ContrastRules rules,
                            const std::function<void(HazardContrast&&)>& emit);

// Computes the hazard ratios of one request at the group's fit.
HazardRatioResult hazard_ratios_of(ProcContext* ctx, const CoxFit& fit, const HazardRatioRequest* request);

}  // namespace tavro
