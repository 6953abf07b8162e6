// The Fine-Gray (EVENTCODE=) model in the step: its fit routine and the
// sandwich covariance that replaces the model-based one after the fit.
#pragma once

#include <cstdint>
#include <vector>

#include "common/likelihood_fn.h"
#include "compete/fine_gray_pass.h"

namespace tavro {

struct ProcContext;
struct CoxFit;
struct StratumRecord;

namespace compete {

// A stratum's Fine-Gray rows: where the risk-set file holds them in
// memory (they stay valid while the file is not written), else read from
// it into rows.
StratumRows read_stratum_rows(ProcContext* ctx, const StratumRecord* s, std::vector<double>& rows);

// The same for a likelihood evaluation: the rows may also be those of the
// fit's stratum buffer (likelihood/risk_set_pass.h stratum_in_memory),
// valid until the next stratum is read.
StratumRows fit_stratum_rows(ProcContext* ctx, const StratumRecord* s, std::vector<double>& rows);

// A stratum at the estimates beta as the statistics after the fit read it:
// its rows (read into rowData), the event-time quantities into events, the
// censoring curve and, when residuals is given, the corrected score
// residuals into it (n x p).
struct StratumAtEstimates {
    StratumRows rows;
    CensoringCurve censoring;
};
StratumAtEstimates stratum_at_estimates(ProcContext* ctx, const StratumRecord* s, const double* beta,
                                        std::vector<double>& rowData, EventTimes& events, std::vector<double>* residuals);

}  // namespace compete

// The fit routine: the weighted log partial likelihood with Breslow ties,
// its score and information at beta over the BY group's strata, into the
// caller's record (the DerivativeBlock with the
// reference scales 1000 (|A_kk| + B_kk) from the information's two parts).
// A risk set whose weights sum to zero ends the step with an error that
// names its time. Returns 0.
std::int32_t tvgpsh(ProcContext* ctx, const double* beta, LikelihoodResult& out);

// The stage after the fit's final sweep: fit.covariance becomes the
// sandwich V M V, V the inverse information and M the sum of the corrected
// score residuals' outer products at fit.beta (per ID under
// COVS(AGGREGATE)); the model-based V stays at fit.modelCovariance. A sandwich that is not positive
// definite is logged (a warning) and kept. One that cannot be formed (the
// rows could not be sorted by ID, or too few clusters: too_few_clusters of
// inference/robust_covariance.h) is all missing values.
void tvgpshv(ProcContext* ctx, CoxFit& fit);

// The fit's sandwich was formed (it holds numbers): the cumulative
// incidence's standard errors, which rest on the same clusters, exist only
// then.
bool sandwich_formed(const ProcContext* ctx, const CoxFit& fit);

}  // namespace tavro
