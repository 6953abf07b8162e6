// BASELINE under EVENTCODE=: the cumulative incidence curves of the cause
// of interest, per stratum and covariate set, in the cells of the BASELINE
// row (time, XBETA, STDXBETA and the CIF with its standard error and
// limits), through compete/cumulative_incidence.
#pragma once

#include <cstdint>
#include <vector>

#include "compete/fine_gray_pass.h"
#include "data/fine_gray_rows.h"

namespace tavro {

struct ProcContext;
struct CoxFit;
struct StratumRecord;

// One stratum's rows of the fit with what every covariate set's curve
// reads: the event-time quantities at the estimates, the censoring curve
// and, when standard errors are wanted, the corrected score residuals and
// the rows' clusters (COVS(AGGREGATE) with ID: one per ID value) and
// their count.
struct CifStratum {
    std::vector<double> rowData;
    compete::StratumRows rows;
    compete::EventTimes events;
    CensoringCurve censoring;
    bool variance = false;
    std::vector<double> residuals;
    std::vector<std::int64_t> clusters;
    std::int64_t clusterCount = 0;
};

// Whether the curves carry standard errors and limits: STDCIF=, LOWERCIF=
// or UPPERCIF= asked for, or the limits of PLOTS=CIF(CL); not with FREQ
// NOTRUNCATE (a note in the first BY group) nor NORMALSAMPLE=0.
bool cif_variance_wanted(ProcContext* ctx);

// The stratum's data (record: its StratumRecord).
CifStratum cif_stratum(ProcContext* ctx, const CoxFit& fit, const StratumRecord* record, bool variance);

// The rows of one covariate set (x: its design row, p values) in the
// stratum, baseline_cell::kCount cells each: time 0 first, then one per
// event time of the cause of interest; every cell but time, XBETA,
// STDXBETA and the CIF cells missing (the standard error and limits too
// when the stratum has no variance data).
std::vector<double> cif_set_rows(const ProcContext* ctx, const CoxFit& fit, const CifStratum& s, const double* x, double offset,
                                 double xbeta, double stdXbeta);

}  // namespace tavro
