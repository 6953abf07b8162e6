// The graphs of PLOTS= for the BASELINE curves: survival, cumulative
// hazard, mean cumulative function and (EVENTCODE=) cumulative incidence,
// a step line per covariate set or stratum, with confidence bands under
// PLOTS=(... CL). The curves go into hidden tables of the plot data
// object (BaseplotPhantom) and each graph is drawn from one of them:
//   OVERLAY=ROW (and without COVARIATES=): a graph per covariate set, its
//     strata overlaid;
//   OVERLAY=STRATUM: a graph per stratum, the covariate sets overlaid;
//   OVERLAY=BYGROUP (the default with GROUP= or a _GROUP_ variable in
//     COVARIATES=): a graph per stratum and group value, the sets whose
//     value lies within 0.1 of it overlaid;
//   OVERLAY=INDIVIDUAL (the default with COVARIATES= otherwise): a graph
//     per set and stratum.
// A covariate set is named by its ROWID= value, by "Covariate Set n" under
// ROWID=_OBS_, else by its values ("age=60 sex=1").
// Under DIRADJ the curves are the strata's (and GROUP= levels'):
//   OVERLAY=INDIVIDUAL: a graph per stratum and level;
//   OVERLAY=STRATUM, or none with GROUP=: a graph per stratum, the levels
//     overlaid;
//   OVERLAY=BYGROUP, or none without GROUP=: the strata overlaid, a graph
//     per level.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavro {

struct OutputObject;
struct ProcContext;
struct StratumRecord;

// The rows of one covariate set in one stratum (baseline_cell cells each,
// the row at time 0 first).
struct PlotCurve {
    std::int32_t set = 0;  // the covariate set's number, from 1 (0: reference setting); DIRADJ: the level's, or 0
    double observation = 0;  // its observation number in COVARIATES=
    std::int32_t stratum = 0;  // the stratum's place in the group, from 1
    const StratumRecord* record = nullptr;
    std::vector<double> rows;
    std::int32_t level = -1;  // DIRADJ: the GROUP= level's index, -1 without GROUP=
    double group = 0;  // OVERLAY=BYGROUP: the set's group value (-DBL_MAX: missing)
    std::string label;  // the set's name in titles and legends (empty: the reference setting)
    // The set's values as the plot data's identifying columns read them
    // (ROWID='s formatted value, the covariates, the CLASS values), kept so
    // that the rows, added after the last set, name their own set.
    std::string idText, classText;
    std::vector<double> covariates;
};

// The set's identifying values, group value and label into the curve.
void keep_set_values(const ProcContext* ctx, PlotCurve& curve);

// The group value of the covariate set just read under OVERLAY=BYGROUP (0
// without one); a missing value becomes -DBL_MAX, in its cell too, so that
// the missing values form one group.
double current_group_value(const ProcContext* ctx);

// Whether the step draws the BASELINE graphs.
bool baseline_graphs_wanted(const ProcContext* ctx);

// Draws the group's graphs from its curves, in set order then stratum order;
// under OVERLAY=BYGROUP a graph per stratum and distinct value of
// groupValues (every set's group value, skipped sets' too).
void draw_baseline_graphs(ProcContext* ctx, const std::vector<PlotCurve>& curves, const std::vector<double>& groupValues = {});

// The ReferenceSet table: a row per stratum's reference setting (its
// STRATA codes and the setting's values, in the cells the data object's
// columns are bound to), when the set-up made its data object (graphs
// asked for without COVARIATES= and DIRADJ).
class ReferenceSetRows {
public:
    explicit ReferenceSetRows(ProcContext* ctx);
    void add(const StratumRecord* stratum);
    void emit();

private:
    ProcContext* ctx_;
    OutputObject* table_ = nullptr;
};

}  // namespace tavro
