// The product-limit estimate of a survival curve without covariates, from
// the work rows that the risk-set builders keep.
#pragma once

#include <cstdint>

#include "common/kaplan_meier_rows.h"
#include "common/proc_context.h"

namespace tavro {

// The work-row layout of the step: entry times with (start, stop] or
// entry-time input, the ID bytes under EVENTCODE= with the AGGREGATE robust
// covariance.
KmWorkLayout km_work_layout(const ProcContext* ctx);

// The censoring curve of EVENTCODE= as a hazard (exp of minus the
// cumulative hazard) rather than a product limit: ESTIMATOR= other than the
// product limit, or the censoring curve by the Breslow method.
bool censoring_hazard_form(const ProcContext* ctx);

// Installs the estimator that fits the response form in the context's
// KaplanMeierRecord; with entry times it also opens the record's event-time
// scratch file (a failure to open it ends the step with 1020).
void tvgkm(ProcContext* ctx);

// The estimator without entry times (right-censored rows).
//
// Inputs: rowCount work rows from input at inputPosition, latest time first,
// rows of one time adjacent; a row is an event when its status, truncated,
// equals eventCode; it weighs w = frequency * weight.
// Outputs: one KmEstimateRecord per distinct event time t, in increasing
// time from outputPosition: d = the event weight at t, n = the weight of all
// rows with time >= t, S = prod (1 - d/n) over the event times up to t, or
// exp(-sum d/n) in the hazard form (EVENTCODE= with ESTIMATOR= other than
// the product limit, or the censoring curve by the Breslow method). With
// reverse set the records stand in decreasing time and one more follows:
// (0, 0, the total weight, 1). The count D (without that record) is stored
// in resultCount.
//
// Rows are counted first, so that the records, tabulated from the latest
// time down, can be written from the last slot backwards; then the estimate
// is accumulated in increasing time, rewriting each record in place. One row
// and one record are held in memory.
void kmEstimate1(ProcContext* ctx, SeqFile* input, SeqFile* output, std::int64_t rowCount, std::int32_t eventCode,
                 std::int32_t reverse, double inputPosition, double outputPosition, std::int64_t* resultCount);

// The estimator with entry times (left truncation): as kmEstimate1, except
// that a row is at risk at t when its entry time is below t and its time is
// not, and that the closing record of the reversed form carries the n of the
// smallest event time. The event times are grouped into the record's event
// scratch file first; each then rescans the rows up to the first row below
// it (rows x event times reads).
void kmEstimate2(ProcContext* ctx, SeqFile* input, SeqFile* output, std::int64_t rowCount, std::int32_t eventCode,
                 std::int32_t reverse, double inputPosition, double outputPosition, std::int64_t* resultCount);

}  // namespace tavro
