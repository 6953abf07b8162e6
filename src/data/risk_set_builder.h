// The ordinary risk-set builder: one stratum's sorted observation rows into
// the risk-set rows and event-time records that the likelihood passes read.
#pragma once

#include <cstdint>

#include "common/codes.h"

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

// How the builder writes a stratum's risk-set rows: centred rows from the
// sorted rows; one block of rows per event time; or the first pass's rows
// themselves, stored once for every pass to read (MULTIPASS).
enum class RiskRowWrite { Centred, PerEventTime, StoredOnce };

// What decides a stratum's rows: how the programming statements run,
// whether the rows keep their (start, stop] or entry times, and whether
// such rows are stored once;
// the builder's steps follow from it.
struct RiskRowPlan {
    StatementRuns statements = StatementRuns::None;
    bool countingProcess = false;  // (start, stop] or entry-time input
    bool storedOnce = false;       // such rows stored once with their times (ByGroupData rowsStoredOnce)

    // The first-pass rows keep the program's raw inputs, to run the
    // statements again at the event times.
    constexpr bool rerun() const {
        return statements == StatementRuns::RerunStored || statements == StatementRuns::RerunExpanded;
    }
    // The first-pass rows keep their times.
    constexpr bool keepsTimes() const { return countingProcess; }
    constexpr RiskRowWrite write() const {
        if (statements == StatementRuns::RerunStored) return RiskRowWrite::StoredOnce;
        if (statements == StatementRuns::RerunExpanded) return RiskRowWrite::PerEventTime;
        if (!countingProcess) return RiskRowWrite::Centred;
        return storedOnce ? RiskRowWrite::StoredOnce : RiskRowWrite::PerEventTime;
    }
};

// Whether the step's (start, stop] or entry-time rows of the ordinary layout
// may be swept: fixed covariates fitted by BRESLOW or EFRON without FIRTH,
// outside a RANDOM, BAYES or competing-risks analysis (the likelihood
// passes sweep them: likelihood/risk_set_pass.h). The set-up keeps the
// answer in ByGroupData sweptRows.
bool swept_counting_rows(const ProcContext* ctx);

// (start, stop] or entry-time rows stored once with their times, in place
// of one block of rows per event time: under MULTIPASS, for the sweep, and
// for a RANDOM statement whose covariates are fixed (its likelihood reads
// them per event time from the one copy).
bool rows_stored_once(const ProcContext* ctx);

// The plan of the step's options.
RiskRowPlan risk_row_plan(const ProcContext* ctx);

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
