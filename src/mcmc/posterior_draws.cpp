// The kept draws of a posterior sample (posterior_draws.h).
#include "mcmc/posterior_draws.h"

#include <algorithm>

#include "host/output_keys.h"
#include "tables/graph_request.h"
#include "util/output_items.h"

namespace tavro {

namespace {

// The item of the end-of-rows call that says every row has been given.
constexpr std::uint16_t kAllRowsGiven = 300;

}  // namespace

void start_draws(PosteriorDraws& d, std::int32_t K, std::int32_t width, std::int64_t rows) {
    d.parameterCount = K;
    d.width = width;
    d.values.clear();
    // Clearing alone keeps the old capacity, so this asks for the memory of an earlier, larger
    // sample to be given back before the new room is taken.
    d.values.shrink_to_fit();
    // A negative row count reserves nothing. Within the reserved room the resize in new_draw does
    // not reallocate.
    d.values.reserve(static_cast<std::size_t>(std::max<std::int64_t>(rows, 0)) * static_cast<std::size_t>(width));
    d.chainEnds.clear();
    d.chainSums.clear();
    d.gelmanLength = 0;
    d.meanLogLik = d.logLikAtMean = 0.0;
    d.leftOut.clear();
    d.statisticNames.clear();
    // With keptCount at 0 first_chain_rows returns 0, so a sampler has to set its count after this
    // call.
    d.keptCount = 0;
    d.chainColumn = false;
    d.labels = DrawLabels{};
}

// The row starts as zeros. The pointer holds only until the values next reallocate, so fill the
// row before adding rows beyond the reserved room.
double* new_draw(PosteriorDraws& d) {
    const std::size_t at = d.values.size();
    d.values.resize(at + static_cast<std::size_t>(d.width));
    return d.values.data() + at;
}

void end_chain(PosteriorDraws& d) {
    const std::int64_t rows = draw_count(d);
    // Only a count above the last end is added, so a second call without new rows does nothing and
    // the ends stay strictly increasing.
    if (rows > (d.chainEnds.empty() ? 0 : d.chainEnds.back())) d.chainEnds.push_back(rows);
}

std::int64_t first_chain_rows(const PosteriorDraws& d) {
    // Before any chain has ended, all rows held count as the first chain's. With ends 400 and 800
    // and keptCount 1000 the result is 400; with keptCount 300 it is 300.
    const std::int64_t rows = d.chainEnds.empty() ? draw_count(d) : d.chainEnds.front();
    return std::clamp<std::int64_t>(rows, 0, std::max<std::int64_t>(d.keptCount, 0));
}

// Work: the column starts of the table's room. The chain of row i is the
// number of chain ends at or below i, plus one.
OutputObject* emit_draws_table(OutputObject* manager, OutputObject* data, const char* templatePath, OutputObject** handle,
                               const PosteriorDraws& d, bool chainColumn) {
    OutputAttr dataSets[] = {counted_text_item(out::kFirstItem, "DS")};
    output_call(manager, out::kDataSetsOnly, dataSets);
    OutputObject* table = nullptr;
    OutputAttr make[] = {object_cell_item(out::kFirstItem, &table), object_item(out::kFirstItem, data),
                         counted_text_item(out::kTemplate, templatePath), address_item(out::kTable, handle)};
    // The handle item stands last in the list so that a count of 3 drops it when the caller gave
    // none.
    output_call(manager, out::kMakeTable, make, handle != nullptr ? 4 : 3);
    const std::int64_t rows = draw_count(d);
    if (rows > 0 && hidden_rows_read(data)) {
        const std::size_t lead = chainColumn ? 1 : 0;
        const std::vector<double*> starts = plot_column_room(data, lead + static_cast<std::size_t>(d.width), rows);
        if (!starts.empty()) {
            // Rows ascend, so this index only moves forward. With chain ends 3 and 5, rows 0 to 2
            // get chain 1 and rows 3 and 4 get chain 2.
            std::size_t chain = 0;
            for (std::int64_t i = 0; i < rows; ++i) {
                while (chain < d.chainEnds.size() && i >= d.chainEnds[chain]) ++chain;
                if (chainColumn) starts[0][i] = static_cast<double>(chain + 1);
                const double* row = draw_row(d, i);
                // Turns the stored row into one cell in each column, shifted by one when the Chain
                // column leads.
                for (std::int32_t k = 0; k < d.width; ++k) starts[lead + static_cast<std::size_t>(k)][i] = row[k];
            }
        }
    }
    // The rows are ended even when none were written, and before the table is emitted.
    OutputAttr end[] = {int_item(kAllRowsGiven, 1)};
    output_call(data, out::kEndRows, end);
    OutputAttr emit[] = {object_item(out::kFirstItem, table)};
    output_call(manager, out::kEmitTable, emit);
    output_call(manager, out::kDataSetsOnly);
    return table;
}

}  // namespace tavro
