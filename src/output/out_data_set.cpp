// The OUT= observations of a BY group: one observation per observation of
// the input's current group, with the input's variables and the
// statistics, the observation numbered k in the group in row k - 1. The
// rows are found by that number, so they cannot land on another
// observation whatever the order in which the strata were taken. The Cox
// fit's statistics are streamed: the host lends the storage of a slice of
// the observations at a time, and writes the slice out once its statistics
// are in (the group's observations and the file's text are never held
// whole). Where OUT= cannot be written so, and for the Fine-Gray fit, the
// host appends the group's observations at once, every statistic missing,
// and hands over the storage of each statistic variable's new rows, which
// the statistics are then computed into.
#include "output/out_data_set.h"

#include <algorithm>
#include <vector>

#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "host/data_set.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/services.h"
#include "output/fine_gray_statistics.h"
#include "output/observation_statistics.h"
#include "output/output_definitions.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

void report_write_failure(ProcContext* ctx, std::int32_t status) {
    ObservationRequest request{};
    request.dataSet = ctx->output.outputOut;
    xofprc(&request, status, 4);
}

}  // namespace

namespace {

// Rows of a slice of OUT= columns held whole: the statistics' finishing
// shares them among the workers that many at a time.
constexpr std::int64_t kColumnSliceRows = 2048;

// The Cox fit's statistics of the group streamed to OUT= a slice at a time
// (a slice's rows formatted and written while the others are made); false,
// nothing written, when OUT= cannot be written so.
bool stream_statistics(ProcContext* ctx, const CoxFit& fit, std::int32_t fitStatus, VariableList* list,
                       const std::vector<StatisticVariable>& variables) {
    std::int64_t rows = 0, sliceRows = 0;
    OutputStream* stream = xyvsopen(list, &rows, &sliceRows);
    if (stream == nullptr) return false;
    std::vector<std::int32_t> cells(variables.size());
    for (std::size_t i = 0; i < variables.size(); ++i) cells[i] = variables[i].cell;
    StatisticSlices out(StatisticCells{step_output_parameters(ctx)}, stream, rows, sliceRows, std::move(cells));
    log_product_limit_notes(tvgtres(ctx, fit, fitStatus, out), "OUTPUT", ctx->requests.strataVariableCount > 0);
    out.close();
    return true;
}

}  // namespace

void run_output_stage(ProcContext* ctx, const CoxFit& fit, std::int32_t fitStatus) {
    if (ctx->output.outputOut == nullptr) return;
    auto* list = static_cast<VariableList*>(ctx->output.outputWriter);
    if (list == nullptr || ctx->output.outputValues == nullptr) return;
    if (fitStatus >= 0 && ctx->model.selection == Selection::Score) return;
    const std::vector<StatisticVariable> variables = statistic_variables(ctx);
    if (fitStatus >= 0 && !ctx->model.competingRisks && (ctx->output.outputOut->flags & kDataSetError) == 0 &&
        stream_statistics(ctx, fit, fitStatus, list, variables))
        return;
    std::vector<double*> storage(variables.size(), nullptr);
    const std::int64_t rows = xyvputg(list, 0, storage.data());
    if (rows < 0 || (ctx->output.outputOut->flags & kDataSetError) != 0) {
        report_write_failure(ctx, rows < 0 ? -1 : 0);
        return;
    }
    if (fitStatus < 0) return;
    StatisticColumns out(StatisticCells{step_output_parameters(ctx)},
                         std::min(rows, static_cast<std::int64_t>(ctx->data.observationsRead)));
    // A statistic named twice writes its first variable; the others take a
    // copy when the statistics are done.
    std::vector<std::size_t> copies;
    for (std::size_t i = 0; i < variables.size(); ++i) {
        if (storage[i] == nullptr) continue;
        if (out.bound(variables[i].cell)) copies.push_back(i);
        else out.bind(variables[i].cell, storage[i]);
    }
    if (ctx->model.competingRisks) {
        tvgpshs(ctx, fit, fitStatus, out);
    } else {
        std::vector<double*> columns(static_cast<std::size_t>(out.cells().width()), nullptr);
        for (std::int32_t j = 0; j < out.cells().width(); ++j)
            if (out.bound(j)) columns[static_cast<std::size_t>(j)] = out.column(j);
        StatisticSlices slices(out.cells(), std::move(columns), out.rows(), kColumnSliceRows);
        log_product_limit_notes(tvgtres(ctx, fit, fitStatus, slices), "OUTPUT", ctx->requests.strataVariableCount > 0);
    }
    for (std::size_t i : copies) {
        const double* from = out.column(variables[i].cell);
        std::copy(from, from + out.rows(), storage[i]);
    }
}

}  // namespace tavro
