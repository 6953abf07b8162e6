// The data passes of the constructed-effect set-up: every observation read
// through the design block's readers, and those usable for knots and
// moments.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/proc_context.h"
#include "design/data_access.h"
#include "host/services.h"
#include "util/host_helpers.h"

namespace tavro {

// Reads every observation (initFn, then nextFn until it returns 0) and calls
// visit(frequency, weight) for each usable one: its design status clean, its
// weight (when there are weight variables) present and positive, its
// frequency (when there is a frequency variable) present and at least 1.
// The frequency handed on is floored, 1 without a frequency variable; the
// weight is 1 without weight variables.
template <class Visit>
void for_each_usable_observation(LevelBlock* lb, Visit&& visit) {
    const DesignInitFn init = lb->byInitCallback;
    const DesignNextFn next = lb->byNextCallback;
    double* responses = pool_new<double>(host().taskPool, std::max(lb->timeVariableCount, 1), 0x3006);
    double weight = 1.0;
    double frequency = 1.0;
    double* weightCell = lb->weightRecord != nullptr ? &weight : nullptr;
    double* freqCell = lb->freqRecord != nullptr ? &frequency : nullptr;
    init(lb);
    while (next(lb) != 0) {
        if (zlevrgd(lb, responses, weightCell, freqCell) != 0) continue;
        if (weightCell != nullptr && !(weight > 0.0)) continue;
        if (freqCell != nullptr && !(std::floor(frequency) >= 1.0)) continue;
        visit(freqCell != nullptr ? std::floor(frequency) : 1.0, weight);
    }
    vmfree_handler(host().taskPool, responses, -1, 4);
}

}  // namespace tavro
