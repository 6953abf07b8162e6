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
struct ModelSpec;
struct VariableList;
struct DataSet;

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
std::vector<BaselineStratum> baseline_strata(ProcContext* ctx, const CoxFit& fit, CurveMethod method,
                                             ReferencePopulation* population = nullptr, SubjectScores* scores = nullptr);

// A stratum whose curves are written: its number in the group (from 1)
// and its last observed time.
struct StratumEnd {
    std::int32_t number = 0;
    double lastTime = 0.0;
};

// The note on the TIMELIST= times that the group's BASELINE OUT= and
// OUTSAMPLE= data sets leave out of its strata (listed_time_within): one
// for the BY group, naming the times of each stratum (by its number when
// there are strata) and the data sets; none when no time is left out or
// neither data set is written.
void note_times_past_strata(ProcContext* ctx, const std::vector<StratumEnd>& strata);

// BASELINE OUT= marked as produced (mark_produced) when the group writes
// its rows: the statement ran, so the data set is written even when no row
// comes of it (every listed time past the strata's ends, no usable
// covariate set).
void mark_baseline_out(ProcContext* ctx);

// A covariate set's design row (p values) and the offset's value: from
// the model variables' values (then the offset's) and the CLASS level
// indices; false when a value is missing or the row cannot be built.
bool covariate_design(ProcContext* ctx, const double* values, const std::int32_t* levels, double* x, double* offset);

// Whether a model effect has a LAG constructed effect (no curves then).
bool has_lag_effect(const ModelSpec* spec);

// COVARIATES= at the BY group's first setting; false (with a note) when it
// has none for the group.
bool position_covariates(ProcContext* ctx);
// The next observation of COVARIATES= into the covariate cells (the model
// variables' cells set missing first, so that an absent value reads as
// missing); false at the group's end.
bool next_covariate_set(ProcContext* ctx);
// The CLASS level indices of the set just read (-1: a value not seen in
// the data).
void covariate_set_levels(ProcContext* ctx, std::int32_t* levels);
// The design row (p values) and offset of the set just read; false when a
// CLASS value is unknown, a value is missing or the row cannot be built.
bool covariate_set_design(ProcContext* ctx, double* x, double* offset);
// The reference setting's CLASS levels (each variable's reference level,
// or its last under the less-than-full-rank coding), their values put in
// the record's reference cells.
std::vector<std::int32_t> reference_levels(ProcContext* ctx);
// The reference values of stratum s: the means of its rows' model
// variables, then the offset's (variableCount + 1 values).
void reference_values(const ProcContext* ctx, const StratumRecord* s, double* values);
// One observation of the data set from the cells its list binds.
void add_observation(VariableList* list, DataSet* data);

// The BASELINE stage of the group; fitStatus is the fit's result.
void run_baseline_stage(ProcContext* ctx, const CoxFit& fit, std::int32_t fitStatus);

}  // namespace tavro
