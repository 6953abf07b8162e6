// What the fit-service files share: the pool of their results, the size
// of a packed matrix and the cap on the sweep tolerance.
#pragma once

#include <cstdint>

#include "common/proc_context.h"
#include "design/design_pool.h"

namespace tavro {

// One item of the fit services' result cache: its code and value (the
// item's own record: doubles, an EstimableBasis, a FitTest).
struct FitCacheNode {
    std::int32_t code;
    void* value;
    FitCacheNode* next;
};

// The largest sweep tolerance of a pivot.
inline constexpr double kLargestTolerance = 1e-4;

// The data set's pool, which holds every result.
inline HostPool* fit_pool(const LevelBlock* lb) {
    return design_pool(lb->dataSet != nullptr ? lb->dataSet->pool : nullptr);
}

// Entries of a packed symmetric matrix of order n.
inline std::int64_t packed_size(std::int64_t n) { return n * (n + 1) / 2; }

}  // namespace tavro
