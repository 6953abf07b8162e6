// Parameter names as the row and column names of a matrix table: blank-padded
// to one width, end to end, passed as fixed-width texts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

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

// The item of key that carries the names: length = the width of one name.
inline OutputAttr fixed_texts(std::uint16_t key, const NameBlock& b) {
    OutputAttr a = counted_text_item(key, "");
    a.pointer = const_cast<char*>(b.text.data());
    a.length = b.width;
    return a;
}

}  // namespace tavro
