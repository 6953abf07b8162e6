// The CovB and CorrB tables of the estimates.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/proc_context.h"
#include "common/records.h"
#include "tables/table_definition.h"
#include "common/name_block.h"
#include "linalg/dense/bordered_sweeps.h"
#include "host/missing.h"
#include "host/output_keys.h"
#include "host/packed.h"
#include "host/services.h"
#include "inference/global_tests.h"
#include "linalg/dense/packed_matrix.h"
#include "util/output_items.h"

namespace tavro {

namespace {

void matrix_table(ProcContext* ctx, const char* name, Message label, Message heading, double* matrix,
                  std::int32_t n, const NameBlock& names) {
    const std::string path = std::string("Stat.Tavro.") + name;
    OutputAttr m = counted_text_item(out::kMatrix, "");
    m.pointer = matrix;
    m.length = 0;
    OutputAttr items[] = {counted_text_item(out::kTemplate, path.c_str()),
                          counted_text_item(out::kName, name),
                          text_handle_item(out::kLabel, label_text(label)),
                          m,
                          int_item(out::kMatrixRows, n),
                          int_item(out::kMatrixColumns, n),
                          fixed_texts(out::kRowLabels, names),
                          fixed_texts(out::kColumnLabels, names),
                          text_handle_item(out::kCaption, label_text(heading))};
    output_call(ctx->report.outputManager, out::kMatrixTable, items);
}

}  // namespace

// Inputs: V (packed, order p), paramStatus ('0' not estimated), the
// parameter names of the BY group, parameterSelection. The rows and columns
// are every parameter, or after a selection those of the selected model;
// the matrix of those rows (packed, order n) is copied, turned into
// correlations for CorrB, and the rows and columns of the parameters not
// estimated are set to the missing value.
void tvgpcc(ProcContext* ctx, const double* V, std::int32_t robust, std::int32_t both) {
    const std::int32_t p = ctx->design.parameterCount;
    const std::vector<std::int32_t> rows = report_parameters(ctx->likelihood.paramSelect, p, ctx->model.selection != Selection::None);
    const auto n = static_cast<std::int32_t>(rows.size());
    if (n == 0) return;
    std::vector<double> kept(static_cast<std::size_t>(packed_size(n)));
    std::vector<char> status(static_cast<std::size_t>(n) + 1, '0');
    for (std::int32_t i = 0; i < n; ++i) {
        status[static_cast<std::size_t>(i)] = ctx->likelihood.paramStatus[rows[static_cast<std::size_t>(i)]];
        for (std::int32_t j = 0; j <= i; ++j)
            kept[static_cast<std::size_t>(packed_index(i, j))] =
                V[packed_index(rows[static_cast<std::size_t>(i)], rows[static_cast<std::size_t>(j)])];
    }
    std::vector<double> matrix(kept);
    std::vector<double> deviations(static_cast<std::size_t>(n));
    const NameBlock block = name_block(group_parameter_names(ctx), rows);
    if (ctx->model.printCovb) {
        tvgfill(matrix.data(), n, status.data(), missing_value());
        const Message heading = both == 0    ? msg::label::kCovHeading
                                : robust != 0 ? msg::label::kCovSandwichHeading
                                              : msg::label::kCovModelHeading;
        matrix_table(ctx, "CovB", msg::label::kCovLabel, heading, matrix.data(), n, block);
    }
    if (ctx->model.printCorrb) {
        matrix = kept;
        zcovcor(n, matrix.data(), deviations.data());
        tvgfill(matrix.data(), n, status.data(), missing_value());
        const Message heading = both == 0    ? msg::label::kCorrHeading
                                : robust != 0 ? msg::label::kCorrSandwichHeading
                                              : msg::label::kCorrModelHeading;
        matrix_table(ctx, "CorrB", msg::label::kCorrLabel, heading, matrix.data(), n, block);
    }
}

}  // namespace tavro
