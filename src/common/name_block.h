// Parameter names as the row and column names of a matrix table: blank-padded
// to one width, end to end, passed as fixed-width texts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/proc_context.h"
#include "common/records.h"
#include "util/output_items.h"

namespace tavro {

struct NameBlock {
    std::string text;
    std::int64_t width = 1;
};

inline NameBlock name_block(const ParameterName* names, std::int32_t n) {
    NameBlock b;
    for (std::int32_t i = 0; i < n; ++i) b.width = std::max(b.width, names[i].length);
    b.text.assign(static_cast<std::size_t>(b.width * n), ' ');
    for (std::int32_t i = 0; i < n; ++i)
        b.text.replace(static_cast<std::size_t>(i * b.width), static_cast<std::size_t>(names[i].length), names[i].text,
                       static_cast<std::size_t>(names[i].length));
    return b;
}

// The names of the BY group's parameters (its design columns can be fewer
// than the step's when a CLASS level is absent from the group).
inline const ParameterName* group_parameter_names(const ProcContext* ctx) {
    return ctx->design.groupParameterNames != nullptr ? ctx->design.groupParameterNames : ctx->design.parameterNames;
}

// The name of parameter i for a message (empty when the step has none).
inline ParameterName parameter_name(const ProcContext* ctx, std::int32_t i) {
    const ParameterName* names = group_parameter_names(ctx);
    return names != nullptr ? names[i] : ParameterName{0, 0, ""};
}

// The rows of a report of the model: the positions of all p parameters, or,
// with selectedOnly, of those in the selected model (parameterSelection
// character other than '2').
inline std::vector<std::int32_t> report_parameters(const char* parameterSelection, std::int32_t p, bool selectedOnly) {
    std::vector<std::int32_t> rows;
    for (std::int32_t i = 0; i < p; ++i)
        if (!selectedOnly || parameterSelection[i] != '2') rows.push_back(i);
    return rows;
}

// The names of the parameters at the positions rows.
inline NameBlock name_block(const ParameterName* names, const std::vector<std::int32_t>& rows) {
    std::vector<ParameterName> kept;
    kept.reserve(rows.size());
    for (std::int32_t i : rows) kept.push_back(names[i]);
    return name_block(kept.data(), static_cast<std::int32_t>(kept.size()));
}

// The item of key that carries the names: length = the width of one name.
inline OutputAttr fixed_texts(std::uint16_t key, const NameBlock& b) {
    OutputAttr a = counted_text_item(key, "");
    a.pointer = const_cast<char*>(b.text.data());
    a.length = b.width;
    return a;
}

}  // namespace tavro
