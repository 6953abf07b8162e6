// The number-at-risk table of the ATRISK option: per event time of a
// stratum, the frequency-weighted number of rows at risk and of events.
#pragma once

#include <cstddef>
#include <cstdint>

#include "data/risk_rows.h"

namespace tavro {

struct ProcContext;
struct StratumRecord;
struct SeqFile;

// One row of the table in the number-at-risk file; per stratum one record
// per EventTimeRecord, in the same order (largest event time first).
// Frequencies count (1 per row without FREQ); weights do not.
struct AtRiskRecord {
    double time;
    double atRisk;
    double events;
};

static_assert(sizeof(AtRiskRecord) == 24);
static_assert(offsetof(AtRiskRecord, atRisk) == 8 && offsetof(AtRiskRecord, events) == 16);

// Appends the stratum's AtRiskRecords to the number-at-risk file from the
// ordinary builder's first-pass rows.
//   rows, rowBytes  the first-pass file and the width of its rows
//   position        the byte position of the stratum's first row there
// The stratum's EventTimeRecords (eventTimePosition, eventTimeCount) give
// each event time t and the count n of rows up to the row that closes it.
// With plain times the rows at risk at t are those n rows, so one
// sequential pass adds the rows since the previous record to a running
// sum. With (start, stop] or entry-time rows every record rescans its n
// rows: a row is at risk when its start is below t and an event at t when
// its stop time is t. A row is an event when |tieCode| is 1. With
// time-dependent covariates every record rescans its n rows too, running
// the statements of each at t: a row whose model variables are missing at t
// is neither at risk nor an event there. Returns 0, or the status of a
// statements' run that could not start.
std::int32_t EvaluateNumberAtrisk(ProcContext* ctx, const StratumRecord* stratum, SeqFile* rows,
                                  std::int64_t rowBytes, double position);

}  // namespace tavro
