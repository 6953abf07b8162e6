// The alternative layout of (start, stop] and entry-time data: each kept
// observation becomes an exit record at its stop time and an entry record
// (tieCode -9) at its start time, sorted latest time first, so that the
// fixed-covariate Breslow and Efron passes add an observation at its exit
// and take it out again at its entry.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct HostPool;
struct StratumRecord;

// Builds the stratum whose observation rows begin at startPosition in the
// sorted row file: the stratum's risk-set rows (twice its kept
// observations, counted in observationsUsed) from riskRowPosition, one
// EventTimeRecord per event time (the time and the 1-based position of its
// last event row) from eventTimePosition, its counts and means. Returns 0,
// or 1 after message 287 when an event frequency above 2^53 meets TIES=EFRON.
std::int32_t tvgsetd2(ProcContext* ctx, HostPool* pool, StratumRecord* stratum, std::int32_t needsMask,
                      double startPosition);

}  // namespace tavro
