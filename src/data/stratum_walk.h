// The walk over a BY group's strata and their rows in the sorted
// observation rows (the input row file), where each stratum's rowsRead rows
// of rowFileBytes follow those of the strata before it.
#pragma once

#include <cstdint>

#include "common/proc_context.h"
#include "common/records.h"

namespace tavro {

// Calls f(s, number, position) for each stratum of the group that the fit
// did not pass over, in list order: number is its place among all the
// group's strata, from 1, and position the byte offset of its rows.
template <class F>
void for_each_stratum_rows(const ProcContext* ctx, F&& f) {
    double position = 0.0;
    std::int32_t number = 0;
    for (const StratumRecord* s = ctx->data.strata; s != nullptr; s = s->next) {
        ++number;
        if (s->skipped == 0) f(s, number, position);
        position += static_cast<double>(s->rowsRead) * static_cast<double>(ctx->data.rowFileBytes);
    }
}

}  // namespace tavro
