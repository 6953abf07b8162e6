// The variables of the OUTPUT statement's OUT= data set: every input
// variable, then one numeric variable per name of every retained statistic,
// bound to its cell of the statistics block (output/statistic_cells.h).
#include "output/output_definitions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/model_spec.h"
#include "common/output_statistics.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "host/messages.h"
#include "host/services.h"
#include "host/status.h"
#include "output/estimates_data_set.h"
#include "output/observation_statistics.h"
#include "output/statistic_cells.h"
#include "util/host_helpers.h"
#include "util/strings.h"

namespace tavro {

namespace {

constexpr std::int32_t kLabelCapacity = 512;
// pool_label formats into the larger buffer above and then keeps at most this many bytes, so a
// label is cut here and not by the formatting: 300 bytes of text leave 256.
constexpr std::int32_t kLabelLimit = 256;

// A label text that lives with the data set's definition (the step pool).
const char* pool_label(ProcContext* ctx, Message message, const ParameterName* parameter, std::int32_t* length) {
    // With a parameter the message takes two arguments, the length and then the text. A null name
    // text goes in as "" but keeps the length that the parameter gives.
    char buffer[kLabelCapacity];
    std::int32_t n = parameter != nullptr
                         ? xpmstr(buffer, kLabelCapacity, message,
                                  {MsgArg(static_cast<int>(parameter->length)),
                                   MsgArg(parameter->text != nullptr ? parameter->text : "",
                                          static_cast<std::int32_t>(parameter->length))})
                         : xpmstr(buffer, kLabelCapacity, message);
    // A negative return leaves the length to be measured from the text itself, so this path relies
    // on buffer holding terminated text.
    if (n < 0) n = static_cast<std::int32_t>(std::strlen(buffer));
    n = std::min(n, kLabelLimit);
    auto* text = pool_new<char>(ctx->host.procPool, n + 1);
    std::memcpy(text, buffer, static_cast<std::size_t>(n));
    *length = n;
    return text;
}

}  // namespace

// xvputd reports a clash through renamed: a positive value is the number under which xvname then
// finds the variable's new name in ds. If that lookup fails, the variable stays defined and only
// the log note is lost.
void define_statistic_variable(DataSet* ds, VariableList* list, const VariableDescriptor& d, std::intptr_t target,
                               const char* statement) {
    std::int32_t renamed = 0;
    if (xvputd(list, &d, kTargetAddress, target, &renamed) != 0) xexit(kExitMemory, 0);
    const VariableDescriptor* taken = nullptr;
    if (renamed <= 0 || xvname(ds, renamed, &taken) != 0 || taken == nullptr) return;
    xpmlog(msg::kStatisticRenamed, {MsgArg(static_cast<int>(d.nameLength)), MsgArg(d.name, d.nameLength), MsgArg(statement),
                                    MsgArg(static_cast<int>(taken->nameLength)), MsgArg(taken->name, taken->nameLength)});
}

// Turns each request into cell numbers of the statistics block. For a step of 3 parameters the
// at-risk statistic starts at cell 21 and yields one variable there, while a per-parameter
// statistic with two names yields its first and second cells and leaves the third without a
// variable. The entries point into the context's requests and parameter names, so they are valid
// only as long as those arrays stay in place.
std::vector<StatisticVariable> statistic_variables(const ProcContext* ctx) {
    const StatisticCells cells{step_output_parameters(ctx)};
    std::vector<StatisticVariable> variables;
    for (std::int32_t i = 0; i < ctx->output.outputRequestCount; ++i) {
        const StatisticRequest& r = ctx->output.outputRequests[i];
        const OutputStatisticRow* row = output_statistic_of_code(r.code);
        // A request whose code has no row in the statistics table yields no variable, although
        // tvgout2 still counts it.
        if (row == nullptr) continue;
        const std::int32_t first = cells.first(row->statistic);
        // A per-parameter statistic must not have more names than the step has parameters: cell
        // first + k would run into the next statistic's cells, and parameterNames[k] past the
        // parameters. Any other statistic takes its first name only.
        const std::int32_t names = row->perParameter() ? r.nameCount : 1;
        for (std::int32_t k = 0; k < names; ++k)
            variables.push_back(
                {first + k, &r.names[k], row->label, row->perParameter() ? &ctx->design.parameterNames[k] : nullptr});
    }
    return variables;
}

// Returns 0 both when OUT= was not asked for and when the definitions succeed. outputValues must
// already have its final address, because the variables are bound to places inside it.
std::int32_t tvgout2(ProcContext* ctx) {
    if (ctx->output.outputOut == nullptr) return 0;
    const std::int32_t inputs = dataset_variable_count(ctx->options.inputData);
    std::int32_t count = inputs;
    // An upper bound on the variables to define. With 10 input variables, one request of 3 names
    // and one of none, it is 10 + 3 + 1 = 14.
    for (std::int32_t i = 0; i < ctx->output.outputRequestCount; ++i)
        count += std::max(1, ctx->output.outputRequests[i].nameCount);
    VariableList* list = nullptr;
    if (xvputi(ctx->output.outputOut, count, 32, &list) != 0 || list == nullptr) {
        ctx->output.outputWriter = nullptr;
        return 1;
    }
    ctx->output.outputWriter = list;
    // The input variables go in before the statistics, so that in a clash of names the copied
    // variable keeps its name and the statistic is the one renamed.
    zvputcv(list, ctx->options.inputData, nullptr, inputs, nullptr);
    for (const StatisticVariable& v : statistic_variables(ctx)) {
        VariableDescriptor d;
        xvnamei(&d);
        d.name = v.name->text;
        d.nameLength = static_cast<std::int16_t>(v.name->length);
        d.type = kVariableNumeric;
        d.length = 8;
        std::int32_t labelLength = 0;
        d.label = pool_label(ctx, v.label, v.parameter, &labelLength);
        d.labelLength = labelLength;
        // v.cell counts doubles from the start of the block, so the order of the variables in OUT=
        // need not be the order of their cells.
        define_statistic_variable(ctx->output.outputOut, list, d, reinterpret_cast<std::intptr_t>(ctx->output.outputValues + v.cell),
                                  "OUTPUT");
    }
    // A failure here ends the step, whereas a refused list above is reported to the caller with a
    // null writer.
    if (xvpute(list) != 0) xexit(kExitMemory, 0);
    // One observation per input observation: the columns take their room once.
    xyvroom(ctx->output.outputOut, dataset_observation_count(ctx->options.inputData));
    return 0;
}

}  // namespace tavro

namespace tavro {

namespace {

// For OUTEST= variables. Unlike define_statistic_variable it ignores renamed, so a changed name
// brings no log note.
void define(VariableList* list, VariableDescriptor& d, std::intptr_t target) {
    std::int32_t renamed = 0;
    if (xvputd(list, &d, kTargetAddress, target, &renamed) != 0) xexit(kExitMemory, 0);
}

// Binds a character variable to cell, which must have room for width bytes and stay in place while
// rows are written. name must be a terminated string, as its length is measured here.
void define_text(ProcContext* ctx, VariableList* list, const char* name, std::int32_t width, Message label,
                 char* cell) {
    VariableDescriptor d;
    xvnamei(&d);
    d.name = name;
    d.nameLength = static_cast<std::int16_t>(std::strlen(name));
    d.type = kVariableCharacter;
    d.length = width;
    std::int32_t labelLength = 0;
    d.label = pool_label(ctx, label, nullptr, &labelLength);
    d.labelLength = labelLength;
    define(list, d, reinterpret_cast<std::intptr_t>(cell));
}

// _NAME_: as wide as the failure-time variable's name; with COVOUT also the
// longest parameter name and the offset variable's name; never wider than
// the host's name limit.
std::int32_t name_width(const ProcContext* ctx, std::int32_t P) {
    const ClassVarRecord* response = ctx->levelBlock.responseVariables;
    // Without a named response variable the width starts at 1. For example, a 4-byte response name
    // and a longest parameter name of 40 bytes give 4 without COVOUT, and 32 with it under a limit
    // of 32.
    std::int64_t width = response != nullptr && response[0].variable != nullptr ? response[0].variable->nameLength : 1;
    if (ctx->options.covout) {
        for (std::int32_t k = 0; k < P; ++k) width = std::max(width, ctx->design.parameterNames[k].length);
        const ClassVarRecord* offset = ctx->levelBlock.offsetVariable;
        if (ctx->model.offsetPresent && offset != nullptr && offset->variable != nullptr)
            width = std::max<std::int64_t>(width, offset->variable->nameLength);
    }
    // A limit that is not positive counts as unset and becomes 32. It also keeps the clamp's upper
    // bound from falling below its lower one.
    const std::int32_t limit = ctx->options.maxNameLength > 0 ? ctx->options.maxNameLength : 32;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(width, 1, limit));
}

// The name of a baseline parameter's OUTEST= column, by its number from 1,
// into out (kLeadNameBytes): the spline coefficient's Gamma%d, the
// piecewise baseline's hazard or log hazard name. Returns its length.
constexpr std::int32_t kLeadNameBytes = 20;

// Needs a bayes record. Number 3 of a spline baseline gives "Gamma3" and returns 6. The clamp
// matters because snprintf returns the length the whole text would need, or a negative value on
// error: the result stays within 0 to 19 and never counts bytes beyond out.
std::int32_t lead_name(const BayesRecord* bayes, std::int32_t number, char* out) {
    if (bayes->splineBaseline == 0) {
        const Message m = bayes->logHazardScale != 0 ? msg::kLogHazardParameterName : msg::kHazardParameterName;
        return std::clamp(xpmstr(out, kLeadNameBytes, m, {MsgArg(number)}), 0, kLeadNameBytes - 1);
    }
    return std::clamp(std::snprintf(out, kLeadNameBytes, "Gamma%d", number), 0, kLeadNameBytes - 1);
}

}  // namespace

// Builds the row buffer first, since its fields are the addresses that the variables are bound to,
// and then defines the columns in their output order. It returns nothing: a refused list shows
// only as a null outestWriter, with outestRow already set.
void tvgoute(ProcContext* ctx) {
    if (ctx->options.outest == nullptr) return;
    const std::int32_t P = step_output_parameters(ctx);
    auto* row = pool_new<OutestRow>(ctx->host.procPool);
    row->P = P;
    const BayesRecord* bayes = ctx->requests.bayes;
    const bool spline = bayes != nullptr && bayes->splineBaseline != 0;
    // The number of baseline columns: a splineBaseline of 3 gives 4, a piecewise baseline gives
    // the pieces asked for, and a step without a bayes record gives 0.
    row->lead = spline ? bayes->splineBaseline + 1 : bayes != nullptr ? bayes->piecesAsked : 0;
    // The baseline parameters take the first lead cells and the P model parameters the cells after
    // them. With lead 4, model parameter k is at index 4 + k.
    row->values = pool_new<double>(ctx->host.procPool, row->lead + P + 1);
    // The baseline parameters' COV rows are named by their columns' names.
    char widest[kLeadNameBytes] = {};
    // The highest number has the most digits, so its name is the widest: "Gamma10" takes 7 bytes
    // where "Gamma9" takes 6. A lead above 0 also implies that bayes is not null.
    const std::int32_t leadWidth = row->lead > 0 ? lead_name(bayes, row->lead, widest) : 0;
    row->nameWidth = std::max(name_width(ctx, P), ctx->options.covout ? leadWidth : 0);
    row->name = pool_new<char>(ctx->host.procPool, row->nameWidth + 1);
    ctx->output.outestRow = row;
    // The 5 stands for _TIES_, _TYPE_, _STATUS_, _NAME_ and _LNLIKE_. Two BY variables, an offset
    // and 3 parameters without baseline columns give 2 + 1 + 5 + 0 + 3 = 11. A spline baseline
    // defines no _TIES_, so the count is then an upper bound.
    const std::int32_t count = ctx->options.byVariableCount + (ctx->model.offsetPresent ? 1 : 0) + 5 + row->lead + P;
    VariableList* list = nullptr;
    if (xvputi(ctx->options.outest, count, 32, &list) != 0 || list == nullptr) {
        ctx->output.outestWriter = nullptr;
        return;
    }
    ctx->output.outestWriter = list;
    if (ctx->options.byVariableCount != 0) zvputcv(list, ctx->options.inputData, ctx->options.byVariables, ctx->options.byVariableCount, nullptr);
    if (!spline) define_text(ctx, list, "_TIES_", OutestRow::kTiesWidth, msg::kOutestTiesLabel, row->ties);
    define_text(ctx, list, "_TYPE_", OutestRow::kTypeWidth, msg::kOutestTypeLabel, row->type);
    define_text(ctx, list, "_STATUS_", OutestRow::kStatusWidth, msg::kOutestStatusLabel, row->status);
    define_text(ctx, list, "_NAME_", row->nameWidth, msg::kOutestNameLabel, row->name);
    // The baseline's own parameters: Gamma1 .. GammaK, Lambda1 .. LambdaJ
    // or Alpha1 .. AlphaJ.
    for (std::int32_t k = 0; k < row->lead; ++k) {
        VariableDescriptor d;
        xvnamei(&d);
        // Each name gets pool storage of its own because the descriptor holds only a pointer, and
        // a buffer local to the loop would end with this pass.
        char* name = pool_new<char>(ctx->host.procPool, kLeadNameBytes);
        d.name = name;
        d.nameLength = static_cast<std::int16_t>(lead_name(bayes, k + 1, name));
        d.type = kVariableNumeric;
        d.length = 8;
        define(list, d, reinterpret_cast<std::intptr_t>(row->values + k));
    }
    for (std::int32_t k = 0; k < P; ++k) {
        const ParameterName& name = ctx->design.parameterNames[k];
        const ParameterName* label = ctx->design.parameterLabels != nullptr ? &ctx->design.parameterLabels[k] : nullptr;
        VariableDescriptor d;
        xvnamei(&d);
        d.name = name.text;
        d.nameLength = static_cast<std::int16_t>(name.length);
        d.type = kVariableNumeric;
        d.length = 8;
        // Labels are optional, both as an array and one by one. Without a text the descriptor
        // keeps the label fields as xvnamei left them.
        if (label != nullptr && label->text != nullptr) {
            d.label = label->text;
            d.labelLength = static_cast<std::int32_t>(label->length);
        }
        define(list, d, reinterpret_cast<std::intptr_t>(row->values + row->lead + k));
    }
    const ClassVarRecord* offset = ctx->levelBlock.offsetVariable;
    if (ctx->model.offsetPresent && offset != nullptr && offset->variable != nullptr) {
        VariableDescriptor d = *offset->variable;
        define(list, d, reinterpret_cast<std::intptr_t>(row->values + P));
    }
    VariableDescriptor d;
    xvnamei(&d);
    d.name = "_LNLIKE_";
    d.nameLength = 8;
    d.type = kVariableNumeric;
    d.length = 8;
    std::int32_t labelLength = 0;
    d.label = pool_label(ctx, msg::kOutestLnLikeLabel, nullptr, &labelLength);
    d.labelLength = labelLength;
    // The log likelihood has a field of its own in the row and is not part of values.
    define(list, d, reinterpret_cast<std::intptr_t>(&row->lnLike));
    if (xvpute(list) != 0) xexit(kExitMemory, 0);
}

}  // namespace tavro
