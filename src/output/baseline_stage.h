// The BASELINE stage of a fitted BY group: for every covariate set (the
// observations of COVARIATES=, or each stratum's reference setting without
// it) and every stratum, the survival and cumulative hazard curves with
// their standard errors and limits, written to BASELINE OUT=.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "output/baseline_curves.h"
#include "output/cif_rows.h"
#include "output/direct_adjusted.h"

namespace tavro {

struct ProcContext;
struct CoxFit;
struct StratumRecord;

// The cells of an OUTDIFF= row (DirectAdjustRequest's diffRow).
inline constexpr std::int32_t kDiffTime = 0;
inline constexpr std::int32_t kDiffSurvival = 1;
inline constexpr std::int32_t kDiffStdErr = 2;
inline constexpr std::int32_t kDiffStratum1 = 3;
inline constexpr std::int32_t kDiffStratum2 = 4;
inline constexpr std::int32_t kDiffCells = 5;

// One stratum of the group with event times: its record (the reference
// z-bar in means, the STRATA key, the largest time) and its hazard.
struct BaselineStratum {
    const StratumRecord* stratum = nullptr;
    std::int32_t number = 0;  // its place in the group's strata, from 1
    BaselineHazard hazard;
    RobustTerms robust;  // under COVS
    std::shared_ptr<const CifStratum> cif;  // under EVENTCODE= (hazard holds only the event times)
};

// The baseline hazards of the group's strata that have event times, from
// the rows the fit used; method chooses the hazard (BaselineHazard). Those
// rows join the population when one is given (weight FREQ x WEIGHT). With
// scores (COVS) each stratum gets its robust terms and the subjects' phi
// are finished (its rows are then kept); otherwise a stratum's rows are
// read twice, for its event times and for its sums at them (CurveSums),
// and none is kept.
std::vector<BaselineStratum> baseline_strata(ProcContext* ctx, CurveMethod method, ReferencePopulation* population = nullptr,
                                             SubjectScores* scores = nullptr);

// A covariate set's design row (p values) and the offset's value: from
// the model variables' values (then the offset's) and the CLASS level
// indices; false when a value is missing or the row cannot be built.
bool covariate_design(ProcContext* ctx, const double* values, const std::int32_t* levels, double* x, double* offset);

// The BASELINE stage of the group; fitStatus is the fit's result.
void run_baseline_stage(ProcContext* ctx, const CoxFit& fit, std::int32_t fitStatus);

}  // namespace tavro
