// The robust standard errors of the baseline curves under COVS: per-subject
// influence terms of a stratum's baseline hazard (Lin, Wei, Yang and Ying).
//
// At the stratum's event times t_j with d_j weighted failures, risk sum
// S0_j and centred covariate means Zbar_j (dL_j = d_j / S0_j), a subject i
// (the rows of one ID value with COVS(AGGREGATE) and ID, else each row)
// with rows of entry E, exit T, event indicator delta, weight wf = FREQ x
// WEIGHT, risk r = wf exp(eta) and centred design row x has
//   psi_i(t_k) = sum_{j<=k} sum_rows (dN_ij - Y_ij r dL_j) / S0_j,
//   U_i = sum_j sum_rows (x - Zbar_j)(dN_ij - Y_ij r dL_j),
// Y_ij = 1 when E < t_j <= T, dN_ij = wf when the row fails at t_j; and
// phi_i = Cov U_i, Cov the covariance of the estimates, U_i summed over
// every stratum in which the subject has rows. A covariate set of risk r_x
// with h(t) = a(t) - L0(t) x_c has the standard error of its cumulative
// hazard
//   se(t_k) = r_x sqrt(sum_i (psi_i(t_k) - h' phi_i)^2)
// over the stratum's subjects.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "output/survival_curves.h"

namespace tavro {

// The subjects of a BY group and their score sums: subject k's U (then
// phi, once finished) at k p.
struct SubjectScores {
    std::int32_t p = 0;
    // The fit's sandwich came from too few clusters (inference/
    // robust_covariance.h): these subjects' variances are degenerate too,
    // and every robust variance is missing.
    bool degenerate = false;
    std::map<std::string, std::int64_t> byId;  // ID values -> subject
    std::vector<double> phi;
    std::int64_t add_subject() {
        phi.resize(phi.size() + static_cast<std::size_t>(p), 0.0);
        return static_cast<std::int64_t>(phi.size() / static_cast<std::size_t>(p > 0 ? p : 1)) - 1;
    }
};

// A stratum's terms: per subject with rows in it, its cumulative psi over
// the stratum's J event times and its index among the group's subjects.
struct RobustTerms {
    std::size_t J = 0;
    std::vector<double> psi;
    std::vector<std::int64_t> subject;
    const SubjectScores* scores = nullptr;
};

// The terms of one stratum from its used rows (obs with their centred design
// rows x, n x p, and subject keys: the ID values' bytes, or empty for a row
// that is a subject of its own) and its event-time sums (stratum_curves
// with covariates); U is added into scores.
RobustTerms robust_terms(const std::vector<CurveObservation>& obs, const std::vector<double>& x,
                         const std::vector<std::string>& keys, const StratumCurves& curves, SubjectScores& scores);

// phi = Cov U for every subject, Cov packed.
void finish_subject_scores(SubjectScores& scores, const double* Cov);

// sum over the stratum's subjects of (psi_i(t_k) - h' phi_i)^2; missing when
// the scores are degenerate.
double robust_variance(const RobustTerms& terms, std::size_t k, const double* h, std::int32_t p);

}  // namespace tavro
