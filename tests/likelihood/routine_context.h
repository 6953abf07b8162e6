// A context whose risk-set and event-time files hold rows and records
// written by a test, with the estimation arrays of the step and the subset
// sums of TIES=DISCRETE.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/records.h"
#include "data/estimation_arrays.h"
#include "host/services.h"
#include "likelihood/risk_file_fixture.h"
#include "likelihood/risk_rows_fixture.h"
#include "support/group_context.h"
#include "util/host_helpers.h"

namespace tavro::testing {

// A context holding the rows in its risk-set file and their event-time
// records in its event file, with the estimation arrays and subset sums.
class RoutineContextTest : public testing_support::GroupContextTest {
protected:
    void Load(const StratumRows& r, const std::vector<std::vector<EventTimeRecord>>& records, bool freq,
              bool inMemory, bool weight = false) {
        ctx->model.ties = Ties::Discrete;
        ctx->model.responseForm = ResponseForm::Time;  // ordinary rows; LoadBlocks makes them blocks
        ctx->data.maxTiedEvents = DeepestTies(records);
        LoadRiskFile(ctx.get(), r, RowFields{.freq = freq, .weight = weight}, inMemory, strata);
        ASSERT_EQ(xcopen(&ctx->data.utilityFiles[kEventFileSlot], nullptr), 0);
        std::int64_t eventsBefore = 0;
        for (std::size_t s = 0; s < strata.size(); ++s) {
            StratumRecord& st = strata[s];
            st.eventTimePosition = 32.0 * static_cast<double>(eventsBefore);
            st.eventTimeCount = static_cast<std::int64_t>(records[s].size());
            eventsBefore += st.eventTimeCount;
            for (std::int64_t k = r.starts[s]; k < r.starts[s + 1]; ++k) {
                const double* row = &r.rows[static_cast<std::size_t>(k * r.layout.width)];
                const double f = freq ? row[r.layout.freq] : 1.0;
                st.frequencyTotal += f;
                if (row_status(row[r.layout.tieCode]) == RowStatus::Event) st.eventTotal += f;
            }
            xcwrite(ctx->data.utilityFiles[kEventFileSlot], records[s].data(),
                    static_cast<std::int64_t>(records[s].size() * sizeof(EventTimeRecord)));
        }
    }

    // (start, stop] blocks, one per event time (as from BuildTimeBlocks),
    // as one stratum whose records give each block's rows and candidates;
    // as the data pass counts them, the blocks' rows are the stratum's rows
    // written per event time.
    void LoadBlocks(StratumRows blocks, const std::vector<std::int64_t>& candidatesFrom) {
        std::vector<EventTimeRecord> records;
        for (std::size_t b = 0; b + 1 < blocks.starts.size(); ++b) {
            const std::int64_t n = blocks.starts[b + 1] - blocks.starts[b];
            records.push_back({0.0, n, n - candidatesFrom[b], n - candidatesFrom[b]});
        }
        blocks.starts = {0, blocks.starts.back()};
        Load(blocks, {records}, false, true);
        strata[0].riskSetRowCount = blocks.starts.back();
        ctx->model.responseForm = ResponseForm::CountingProcess;
    }

    std::vector<StratumRecord> strata;
};

}  // namespace tavro::testing
