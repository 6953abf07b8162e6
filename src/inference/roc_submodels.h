// The submodels of the ROC analyses: the auxiliary module lists them, the
// procedure fits each on the optimizer module and hands the fit back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/bridges.h"
#include "common/proc_context.h"

namespace tavro {

// The fit of one ROC submodel, in the full model's layout for its report.
struct RocSubmodelFit {
    bool fitted = false;              // the solve succeeded
    std::int32_t freeCount = 0;       // r: the free parameters
    double logLik = 0.0;              // at the optimum
    double score = 0.0;               // U' I^- U at beta = 0 over the free columns
    double wald = 0.0;                // x' V^- x at the optimum
    std::int32_t waldRank = 0;        // w: the rank of V
    bool classOrConstructed = false;  // some effect has a CLASS variable or a constructed component
    std::string criterionName;        // the optimizer's criterion that was met, and its value
    double criterionValue = 0.0;
    std::vector<char> effectStatus;   // per model effect: '0' in the submodel, '2' not
    std::vector<char> paramStatus;    // 2p + 2: the first p '1' for a free parameter, the rest work
    std::vector<double> beta;         // 3p: the estimates at their columns, 0 elsewhere
    std::vector<double> covariance;   // packed order p: the covariance at the free columns, 0 elsewhere
};

// Fits ROC submodel `entry` of the BY group: the model effects it names,
// their columns that are not aliased with earlier ones at beta = 0 free,
// every other parameter held at 0. A sweep of the null model's bordered
// information over the submodel's columns decides them and leaves the
// score statistic in its corner. The fit maximises the log partial
// likelihood over them through the optimizer module and asks it for the
// covariance of the estimates at the optimum; the Wald statistic is
// x' V^- x over the pivots of V that sweep (tolerance diagonal x SINGULAR=).
// After a fit the entry holds the estimates, their packed covariance, the
// pivot characters ('1' free) and p; a submodel without free parameters is
// marked empty; a failed solve is marked failed (message 875 with the
// label) and its out fields are left as they were. Leaves logLik and the
// derivatives as the optimizer's last evaluation wrote them.
RocSubmodelFit fit_roc_submodel(ProcContext* ctx, const CoxFit& model, RocSubmodel* entry);

}  // namespace tavro
