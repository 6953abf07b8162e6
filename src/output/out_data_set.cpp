// The OUT= observations of a BY group: the input data set returns to the
// group's first observation and each observation is written with the
// statistics row of its number in the group. The rows are found by that
// number, so they cannot land on another observation whatever the order in
// which the strata were taken.
#include "output/out_data_set.h"

#include <algorithm>

#include "common/proc_context.h"
#include "output/fine_gray_statistics.h"
#include "host/data_set.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/services.h"
#include "output/observation_statistics.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

void write_group(ProcContext* ctx, const ObservationStatistics* statistics) {
    auto* list = static_cast<VariableList*>(ctx->output.outputWriter);
    if (list == nullptr || ctx->output.outputValues == nullptr) return;
    const std::int32_t width = StatisticCells{step_output_parameters(ctx)}.width();
    xbyrwnd(ctx->options.inputData, kRewindGroup);
    std::int64_t k = 0;
    while (next_group_observation(ctx->options.inputData) != 0) {
        if (statistics != nullptr && k < statistics->observations) {
            const double* row = statistics->values.data() + k * statistics->cells.width();
            std::copy(row, row + std::min(width, statistics->cells.width()), ctx->output.outputValues);
        } else {
            std::fill(ctx->output.outputValues, ctx->output.outputValues + width, missing_value());
        }
        ++k;
        xyvput(list, nullptr);
        ObservationRequest request{};
        request.dataSet = ctx->output.outputOut;
        const std::int32_t status = ctx->output.outputOut->ops->add(&request);
        if (status != 0 || (ctx->output.outputOut->flags & kDataSetError) != 0) xofprc(&request, status, 4);
    }
}

}  // namespace

void tvgopst(ProcContext* ctx, const ObservationStatistics& statistics) {
    if (ctx->model.selection == Selection::Score) return;
    write_group(ctx, &statistics);
}

void tvgoutod(ProcContext* ctx) { write_group(ctx, nullptr); }

void run_output_stage(ProcContext* ctx, std::int32_t fitStatus) {
    if (ctx->output.outputOut == nullptr) return;
    if (fitStatus < 0) {
        tvgoutod(ctx);
        return;
    }
    const ObservationStatistics statistics =
        ctx->model.competingRisks ? tvgpshs(ctx, fitStatus) : tvgtres(ctx, fitStatus);
    if (statistics.cappedSteps > 0)
        xpmlog(msg::kProductLimitCap, {MsgArg(static_cast<long long>(statistics.cappedSteps))});
    if (statistics.zeroSurvivalStrata > 0)
        xpmlog(msg::kProductLimitZero,
               {MsgArg(statistics.zeroSurvivalTime), MsgArg(static_cast<long long>(statistics.zeroSurvivalStrata))});
    tvgopst(ctx, statistics);
}

}  // namespace tavro
