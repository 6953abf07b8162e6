// The OUT= observations of a BY group: the host appends one observation per
// observation of the input's current group, with the input's variables and
// every statistic missing, and hands over the storage of each statistic
// variable's new rows; the statistics are then computed straight into that
// storage, the observation numbered k in the group into row k - 1. The rows
// are found by that number, so they cannot land on another observation
// whatever the order in which the strata were taken.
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

void run_output_stage(ProcContext* ctx, const CoxFit& fit, std::int32_t fitStatus) {
    if (ctx->output.outputOut == nullptr) return;
    auto* list = static_cast<VariableList*>(ctx->output.outputWriter);
    if (list == nullptr || ctx->output.outputValues == nullptr) return;
    if (fitStatus >= 0 && ctx->model.selection == Selection::Score) return;
    const std::vector<StatisticVariable> variables = statistic_variables(ctx);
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
        log_product_limit_notes(tvgtres(ctx, fit, fitStatus, out), "OUTPUT", ctx->requests.strataVariableCount > 0);
    }
    for (std::size_t i : copies) {
        const double* from = out.column(variables[i].cell);
        std::copy(from, from + out.rows(), storage[i]);
    }
}

}  // namespace tavro
