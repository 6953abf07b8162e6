// A procedure context whose risk-set file holds rows written by the test
// (risk_rows_fixture.h), one stratum record per stratum, with the
// estimation arrays of the BY group: what the data pass leaves for the
// likelihood routines and the fit.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/proc_context.h"
#include "common/records.h"
#include "data/estimation_arrays.h"
#include "data/risk_rows.h"
#include "host/services.h"
#include "likelihood/risk_rows_fixture.h"
#include "support/group_context.h"

namespace tavro::testing {

// Writes the rows into the context's risk-set file with one stratum record
// per stratum (kept in strata) and allocates the estimation arrays of the
// BY group from its groupPool, with the tie work of the context's TIES=
// method (maxTiedEvents is the caller's, as the builders set it).
inline void LoadRiskFile(ProcContext* ctx, const StratumRows& r, const RowFields& f, bool inMemory,
                         std::vector<StratumRecord>& strata) {
    ctx->design.parameterCount = r.layout.columns;
    ctx->requests.freqPresent = f.freq;
    ctx->requests.weightPresent = f.weight;
    ctx->model.offsetPresent = f.offset;
    allocate_estimation_arrays(ctx);
    allocate_tie_work(ctx);
    ctx->data.rowBuffer = pool_new<double>(ctx->host.groupPool, r.layout.width);
    ASSERT_EQ(xcopen(&ctx->data.utilityFiles[kObsFileSlot], nullptr), 0);
    strata.assign(r.starts.size() - 1, StratumRecord{});
    std::int64_t largest = 0;
    for (std::size_t s = 0; s < strata.size(); ++s) {
        strata[s].next = s + 1 < strata.size() ? &strata[s + 1] : nullptr;
        strata[s].riskRowPosition = static_cast<double>(r.starts[s] * r.layout.bytes());
        strata[s].observationsUsed = r.starts[s + 1] - r.starts[s];
        largest = std::max(largest, strata[s].observationsUsed);
    }
    ctx->data.strata = strata.data();
    xcwrite(ctx->data.utilityFiles[kObsFileSlot], r.rows.data(), static_cast<std::int64_t>(r.rows.size() * 8));
    allocate_stratum_buffer(ctx, inMemory ? largest : 0, r.layout.bytes());
}

// A context holding the given rows in its risk-set file.
class RiskFileTest : public testing_support::GroupContextTest {
protected:
    void Load(const StratumRows& r, const RowFields& f, bool inMemory) { LoadRiskFile(ctx.get(), r, f, inMemory, strata); }

    std::vector<StratumRecord> strata;
};

}  // namespace tavro::testing
