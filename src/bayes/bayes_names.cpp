/*
 * Carries a row laid out for the step's parameters over to the BY group's list by matching names,
 * and joins names for messages.
 */
#include "bayes/bayes_names.h"

#include <cstring>

#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "host/missing.h"

namespace tavro {

std::int32_t step_parameter_count(const ProcContext* ctx) {
    // Without a master model the level's own spec gives the count, and without either the group's
    // design does.
    const ModelSpec* master = ctx->levelBlock.masterModelSpec != nullptr ? ctx->levelBlock.masterModelSpec : ctx->levelBlock.modelSpec;
    return master != nullptr ? master->columnCount : ctx->design.parameterCount;
}

void copySync(const ProcContext* ctx, const double* source, double* target) {
    const std::int32_t stepCount = step_parameter_count(ctx), p = ctx->design.parameterCount;
    const ParameterName* step = ctx->design.parameterNames;
    const ParameterName* group = ctx->design.groupParameterNames != nullptr ? ctx->design.groupParameterNames : step;
    auto same = [](const ParameterName& a, const ParameterName& b) {
        return a.text == b.text ||
               (a.length == b.length && a.text != nullptr && b.text != nullptr &&
                std::memcmp(a.text, b.text, static_cast<std::size_t>(a.length)) == 0);
    };
    // j is kept from one k to the next, so the group's names must follow the step's order: step A
    // B C, group A C and source 1 2 3 give target 1 3. Once a name is not found, j stays at
    // stepCount and the later targets are missing too.
    std::int32_t j = 0;
    for (std::int32_t k = 0; k < p; ++k) {
        while (j < stepCount && !same(step[j], group[k])) ++j;
        target[k] = j < stepCount ? source[j] : missing_value();
    }
}

std::string names_text(const ParameterName* names, std::int32_t count) {
    std::string text;
    for (std::int32_t k = 0; k < count; ++k)
        text.append(k == 0 ? "" : " ").append(names[k].text, static_cast<std::size_t>(names[k].length));
    return text;
}

}  // namespace tavro
