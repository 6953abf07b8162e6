// The rows of the product-limit estimate: the work rows that the risk-set
// builders write (one per kept row, latest time first) and the records that
// the estimator makes of them (one per distinct event time).
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct SeqFile;

// A work row: doubles at these slots, then, with entry times, the entry
// time; under EVENTCODE= with the AGGREGATE robust covariance the row's ID
// values follow (extraBytes), which the estimator skips.
struct KmWorkLayout {
    static constexpr std::int64_t time = 0;  // the stop time
    static constexpr std::int64_t status = 1;
    static constexpr std::int64_t frequency = 2;
    static constexpr std::int64_t weight = 3;
    static constexpr std::int64_t entry = 4;  // only when hasEntry
    bool hasEntry = false;
    std::int64_t extraBytes = 0;

    constexpr std::int64_t doubles() const { return hasEntry ? 5 : 4; }
    constexpr std::int64_t bytes() const { return 8 * doubles() + extraBytes; }
};

static_assert(KmWorkLayout{}.bytes() == 32 && KmWorkLayout{true, 0}.bytes() == 40);
static_assert(KmWorkLayout{true, 16}.bytes() == 56);

// One record of the estimate: a distinct event time, the weight of its
// events, the weight at risk, and the estimated survival at the time.
struct KmEstimateRecord {
    double time;
    double events;
    double atRisk;
    double survival;
};

static_assert(sizeof(KmEstimateRecord) == 32);

// The estimator: reads rowCount work rows from input at inputPosition and
// writes the records to output from outputPosition; stores their number.
using KmEstimatorFn = void (*)(ProcContext* ctx, SeqFile* input, SeqFile* output, std::int64_t rowCount,
                               std::int32_t eventCode, std::int32_t reverse, double inputPosition,
                               double outputPosition, std::int64_t* resultCount);

}  // namespace tavro
