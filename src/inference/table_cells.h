// Small text helpers of the post-fit statements: blank-padded text cells,
// the parameters' names, and names compared as the statements match them.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/model_spec.h"
#include "common/proc_context.h"

namespace tavro {

// The text left-aligned in the field, blank-padded, cut to its width.
inline void fill_text(std::vector<char>& field, const std::string& text) {
    std::fill(field.begin(), field.end(), ' ');
    std::memcpy(field.data(), text.data(), std::min(text.size(), field.size()));
}

// The name of design column j (from 0): the model's column name, else _Xj.
inline std::string parameter_name_of(const ProcContext* ctx, std::int32_t j) {
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    if (spec != nullptr && spec->columnNames != nullptr && spec->columnNames[j] != nullptr) return spec->columnNames[j];
    return "_X" + std::to_string(j + 1);
}

// Names match ignoring case and trailing blanks.
inline bool names_match(const char* a, std::size_t aLength, const char* b, std::size_t bLength) {
    while (aLength > 0 && a[aLength - 1] == ' ') --aLength;
    while (bLength > 0 && b[bLength - 1] == ' ') --bLength;
    if (aLength != bLength) return false;
    for (std::size_t i = 0; i < aLength; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

}  // namespace tavro
