// The rows that the risk-set builders write and the likelihood passes read.
//
// A risk-set row is a flat run of doubles, one per kept observation (or per
// observation and event time when risk sets are expanded):
//   [stop, start]     the row's own times, only in the layouts that keep them
//   tieCode           its place in its tie group (below)
//   frequency         with FREQ
//   weight            with WEIGHT
//   offset            with OFFSET=
//   cluster           the frailty cluster's level index, with RANDOM
//   x[0 .. p)         the design columns, centred at the stratum's means
// RiskRowLayout names the offsets; loops read row[layout.weight] and so on,
// after asking whether the field exists.
//
// An event-time record (32 bytes) stands for one distinct event time of a
// stratum: the time, the number of rows of the stratum up to and including
// the row that closes it (the risk set is that prefix), and two counts that
// only some layouts set.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavro {

struct ProcContext;
struct StratumRecord;

// The tieCode of a row. Its absolute value 1 marks an event; a positive code
// closes an event time (the term is taken after adding that row).
inline constexpr double kTieEventOpen = -1.0;     // an event; the next row has the same time
inline constexpr double kTieEventClose = 1.0;     // an event that closes its time
inline constexpr double kTieCensoredClose = 2.0;  // censored, closes a time that has events
inline constexpr double kTieCensored = 0.0;       // any other censored row

enum class RowStatus : std::int32_t { AtRisk = 0, Event = 1 };

// The status of a row from its tieCode: the absolute value, truncated.
inline RowStatus row_status(double tieCode) {
    const auto s = static_cast<std::int32_t>(tieCode < 0.0 ? -tieCode : tieCode);
    return s == 1 ? RowStatus::Event : RowStatus::AtRisk;
}

inline bool tie_closes(double tieCode) { return tieCode > 0.0; }

// The code of a kept row once the next kept row is known: event tells
// whether the row is an event, sameTimeNext whether a next kept row has the
// same time, and timeHasEvent whether this row or an earlier one of its time
// is an event.
constexpr double tie_code(bool event, bool sameTimeNext, bool timeHasEvent) {
    if (event) return sameTimeNext ? kTieEventOpen : kTieEventClose;
    return (!sameTimeNext && timeHasEvent) ? kTieCensoredClose : kTieCensored;
}

static_assert(tie_code(true, true, true) == kTieEventOpen && tie_code(false, false, true) == kTieCensoredClose);
static_assert(tie_code(false, true, false) == kTieCensored && tie_code(true, false, true) == kTieEventClose);

// Offsets of a risk-set row; an absent field has offset -1.
struct RiskRowLayout {
    std::int32_t stop = -1;   // only in the layouts that keep the times
    std::int32_t start = -1;
    std::int32_t tieCode = 0;
    std::int32_t freq = -1;
    std::int32_t weight = -1;
    std::int32_t offset = -1;
    std::int32_t cluster = -1;
    std::int32_t x = 1;        // first design column
    std::int32_t columns = 0;  // p
    std::int32_t width = 1;    // doubles of a row

    constexpr std::int64_t bytes() const { return 8 * static_cast<std::int64_t>(width); }
    constexpr bool operator==(const RiskRowLayout&) const = default;
};

// The layout from the fields a row carries: times (0 or 2 leading time
// values), FREQ, WEIGHT, offset, frailty cluster, then p columns.
constexpr RiskRowLayout risk_row_layout(bool times, bool freq, bool weight, bool offset, bool cluster,
                                        std::int32_t p) {
    RiskRowLayout l;
    std::int32_t next = 0;
    if (times) {
        l.stop = next++;
        l.start = next++;
    }
    l.tieCode = next++;
    if (freq) l.freq = next++;
    if (weight) l.weight = next++;
    if (offset) l.offset = next++;
    if (cluster) l.cluster = next++;
    l.x = next;
    l.columns = p;
    l.width = next + p;
    return l;
}

static_assert(risk_row_layout(false, false, false, false, false, 3).width == 4);
static_assert(risk_row_layout(false, true, true, true, false, 2).x == 4);
static_assert(risk_row_layout(false, false, true, true, false, 2).offset == 2);
static_assert(risk_row_layout(true, true, false, false, false, 1).tieCode == 2);

// The layout of the risk-set rows from the step's options: with MULTIPASS
// and (start, stop] or entry-time input the rows keep their two times.
RiskRowLayout context_risk_row_layout(const ProcContext* ctx);

// The rows as the risk-set file stores them: as context_risk_row_layout,
// except where the statements run again at every event time from rows
// stored once (MULTIPASS), which keep the program's raw inputs and CLASS
// level indices in place of the design columns.
RiskRowLayout stored_risk_row_layout(const ProcContext* ctx);

// The rows a stratum holds in the risk-set file from its riskRowPosition:
// its blocks' rows (riskSetRowCount) where the ordinary builder writes one
// block per event time, else its kept rows (observationsUsed). Fewer blocks' rows
// than kept rows is common: a row after the last event time, or one that
// starts at or after every event time it could reach, is in no block.
std::int64_t stratum_risk_rows(const ProcContext* ctx, const StratumRecord* s);

struct EventTimeRecord {
    double time;
    std::int64_t rowCount;     // rows of the risk set (or of the time's block)
    std::int64_t stopCount;    // rows of the block whose stop time is this time
    std::int64_t maxTiedCount; // TIES=DISCRETE: the deepest tie group from here on
};

static_assert(sizeof(EventTimeRecord) == 32);
static_assert(offsetof(EventTimeRecord, rowCount) == 8 && offsetof(EventTimeRecord, maxTiedCount) == 24);

// Which of the context's utility files holds what.
inline constexpr int kScratchRowFileSlot = 0;   // one stratum's rows waiting to be sorted or expanded
inline constexpr int kInputRowFileSlot = 1;     // the sorted observation rows
inline constexpr int kSummaryFileSlot = 2;      // the simple statistics per stratum
inline constexpr int kUnsortedRowFileSlot = 3;  // every row in input order, with strata
inline constexpr int kEventFileSlot = 4;        // EventTimeRecords
inline constexpr int kAtRiskFileSlot = 5;       // the number-at-risk rows of the risk-set table
inline constexpr int kObsFileSlot = 6;          // RiskSetRows

}  // namespace tavro
