// The start values of a BY group: from INEST= or from MODEL INITIAL=.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "data/data_pass.h"
#include "data/data_pass_steps.h"
#include "util/host_helpers.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/status.h"
#include "util/strings.h"

namespace tavro::datapass {

namespace {

bool same_name(const ParameterName& a, const ParameterName& b) {
    if (a.length != b.length) return false;
    return a.length == 0 || (a.text != nullptr && b.text != nullptr &&
                             std::memcmp(a.text, b.text, static_cast<std::size_t>(a.length)) == 0);
}

// Every observation from the data set's position into values through the
// read list (bound at offsets 8i); the last one stays.
void read_observations(DataSet* data, VariableList* list, double* values) {
    while (next_group_observation(data) != 0) xyvget(list, values);
}

// A group's parameters are the step's, less those whose columns the group
// lacks, in the same order: walking both lists forward, the k-th group
// parameter takes the value of the next step parameter of its name.
void match_group_parameters(const ProcContext* ctx, std::int32_t masterCount, const double* master, double* group,
                            std::int32_t groupCount) {
    std::int32_t m = 0;
    for (std::int32_t k = 0; k < groupCount; ++k) {
        while (m < masterCount && !same_name(ctx->design.parameterNames[m], ctx->design.groupParameterNames[k])) ++m;
        group[k] = m < masterCount ? master[m++] : missing_value();
    }
}

bool refuse(ProcContext* ctx, Message message) {
    xpmlog(message);
    raise_return_code(ctx, kExitGroupUnfit);
    return false;
}

// MODEL INITIAL=: the group's parameters take the values of the step's
// parameters of the same names; those beyond the step's named parameters
// (the columns of a RANDOM effect) start at 0.
void take_model_initial_values(ProcContext* ctx, std::int32_t masterCount) {
    const std::int32_t p = ctx->design.parameterCount;
    if (ctx->options.byVariableCount != 0) {
        match_group_parameters(ctx, masterCount, ctx->model.modelInitial, ctx->data.inestValues, p);
    } else {
        for (std::int32_t k = 0; k < p; ++k) ctx->data.inestValues[k] = missing_value();
        std::copy_n(ctx->model.modelInitial, std::min(p, masterCount), ctx->data.inestValues);
    }
    for (std::int32_t k = 0; k < p; ++k)
        if (is_missing(ctx->data.inestValues[k])) ctx->data.inestValues[k] = 0.0;
}

}  // namespace

bool read_initial_values(ProcContext* ctx) {
    const ModelSpec* master = ctx->levelBlock.masterModelSpec != nullptr ? ctx->levelBlock.masterModelSpec
                                                                         : ctx->levelBlock.modelSpec;
    if (ctx->options.inest == nullptr) {
        take_model_initial_values(ctx, master->columnCount);
        return true;
    }
    DataSet* data = ctx->options.inest->dataSet;
    VariableList* list = ctx->options.inest->list;
    const std::int32_t masterCount = master->columnCount;
    const std::int32_t p = ctx->design.parameterCount;
    // Columns beyond the step's named parameters (those of a RANDOM
    // effect) have no INEST= variable.
    if (p > masterCount) return refuse(ctx, msg::kInestValueMissing);
    if (ctx->options.byVariableCount != 0) {
        if (xbysync(ctx->options.inputData, data) != 0) return refuse(ctx, msg::kInestGroupAbsent);
        std::vector<double> values(static_cast<std::size_t>(masterCount) + 1, missing_value());
        read_observations(data, list, values.data());
        match_group_parameters(ctx, masterCount, values.data(), ctx->data.inestValues, p);
    } else {
        for (std::int32_t k = 0; k < p; ++k) ctx->data.inestValues[k] = missing_value();
        xbyrwnd(data, kRewindData);
        read_observations(data, list, ctx->data.inestValues);
    }
    if (wzmisn(ctx->data.inestValues, p) != 0) return refuse(ctx, msg::kInestValueMissing);
    return true;
}

}  // namespace tavro::datapass
