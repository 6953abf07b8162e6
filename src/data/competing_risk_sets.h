// The Fine-Gray (EVENTCODE=) risk-set builder.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct StratumRecord;

// Reads the stratum's s->rowsRead observation rows from startPosition,
// keeps the usable ones (counted into s as the ordinary builder counts
// them, competing events into competingEventTotal) and writes one Fine-Gray
// row per kept observation to the risk-set file from s->riskRowPosition,
// latest time first. Returns 0, or kBuilderStatementsNotBuilt for
// covariates that the programming statements make time-dependent.
std::int32_t setdata2(ProcContext* ctx, StratumRecord* s, double startPosition);

}  // namespace tavro
