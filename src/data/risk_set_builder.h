// The ordinary risk-set builder: one stratum's sorted observation rows into
// the risk-set rows and event-time records that the likelihood passes read.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct HostPool;
struct StratumRecord;

// Bits of the needs mask: event-time records are wanted (time-dependent or
// counting-process data), tie depths are wanted (OUTPUT, BASELINE, plots),
// TIES=DISCRETE or EXACT.
inline constexpr std::int32_t kNeedsEventTimes = 1;
inline constexpr std::int32_t kNeedsTieDepth = 2;
inline constexpr std::int32_t kNeedsDiscreteExact = 4;

// The ten row layouts of the builder, from programStatements (0 none, 1 once
// per observation, 2 time-dependent with MULTIPASS, 3 time-dependent in one
// pass), responseForm and multipass.
std::int32_t risk_layout_code(std::int32_t programStatements, bool countingProcess, bool multipass);

// The layouts whose risk sets are written out as one block per event time
// (single-pass time-dependent, (start, stop] and entry-time data).
constexpr bool expanded_layout(std::int32_t layout) {
    return layout == 3 || layout == 4 || layout == 5 || layout == 7;
}

// A result of tvgsetd besides 0 and the frequency check's 1: the stratum's
// rows need programming statements, which this builder does not run yet.
inline constexpr std::int32_t kBuilderStatementsNotBuilt = 3;

// Builds the stratum whose sorted rows begin at startPosition in the sorted
// row file: drops unusable rows, builds the design rows, codes the tie
// groups, writes the centred risk-set rows from the stratum's
// riskRowPosition and one EventTimeRecord per event time from its
// eventTimePosition, and fills the stratum's counts and means. Returns 0,
// or 1 when an event frequency above 2^53 meets TIES= other than BRESLOW
// (message 287; returnCode at least 108).
std::int32_t tvgsetd(ProcContext* ctx, HostPool* pool, StratumRecord* stratum, std::int32_t needsMask,
                     double startPosition);

}  // namespace tavro
