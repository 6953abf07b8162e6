// The OUTEST= data set: per BY group the row of parameter estimates
// (_TYPE_ PARMS) and, with COVOUT, the rows of the model-based and robust
// covariance matrices, and an offset row when there is an offset.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct CoxFit;
struct ParameterName;

// The cells that the OUTEST= variables are bound to (procedure pool): the
// text fields blank-padded, then the log likelihood; values holds the
// step's P parameters and the offset's slot.
struct OutestRow {
    static constexpr std::int32_t kTiesWidth = 8;
    static constexpr std::int32_t kTypeWidth = 8;
    static constexpr std::int32_t kStatusWidth = 11;
    char ties[kTiesWidth];
    char type[kTypeWidth];
    char status[kStatusWidth];
    char* name;              // nameWidth characters, from the host's name limit
    std::int32_t nameWidth;  // the width of _NAME_ as defined
    double lnLike;
    double* values;          // lead + P + 1
    std::int32_t P;
    // The baseline's own parameters come first in values: the spline
    // baseline's K coefficients Gamma1 .. GammaK (no _TIES_ then), the
    // piecewise baseline's interval hazards Lambda1 .. LambdaJ or log
    // hazards Alpha1 .. AlphaJ: lead = K or J, else 0.
    std::int32_t lead;
};

// The rows of the group's fit (its result 0).
void tvgesto(ProcContext* ctx, const CoxFit& fit);

// Under BAYES, the rows of the maximum-likelihood fit that starts the
// Cox model's analysis, whatever the fit's status: PARMS, and with COVOUT
// the model-based covariance (COV, never the robust one: the posterior
// does not use it) and the offset's row. The rows hold maximum-likelihood
// values, not posterior summaries.
void tvgesto2(ProcContext* ctx, const CoxFit& fit);

// The piecewise model's maximum-likelihood fit of its whole vector: J
// interval parameters, then the p coefficients.
struct WholeVectorFit {
    std::int32_t intervalCount;   // J
    const double* estimates;      // J + p
    const double* covariance;     // packed (J + p) x (J + p)
    const char* status;           // '0' not estimated
    const ParameterName* names;   // J + p
    double logLik;
};

// Under BAYES with a piecewise baseline, the rows of the maximum-likelihood
// fit of the whole vector (the interval hazards, or log hazards, in the
// lead columns, then the coefficients):
// PARMS, a value not estimated missing; with COVOUT one COV row per value
// (all missing for one not estimated) and the offset's row. An interval
// without events carries its fixed estimate, its fixed standard error's
// square as its variance and no covariance.
void piecewise_outest(ProcContext* ctx, const CoxFit& fit, const WholeVectorFit& whole);

// Writes the OUTEST= observation that the bound cells hold; a failure is
// reported through the host's observation-status service.
void write_outest_row(ProcContext* ctx);

// The _STATUS_ text of a convergence status code (0 to 3; blank for another).
void put_outest_status(OutestRow* row, std::int32_t code);

}  // namespace tavro
