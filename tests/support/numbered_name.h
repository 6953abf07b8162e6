// A name made of a prefix and a number ("x3", "c12").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavro::testing_support {

// The prefix, then the number's decimal digits. Formed by appending: GCC 12
// at -O3 warns (-Wrestrict, wrongly) of "x" + std::to_string(k), which
// inserts the prefix in front of the number's string.
inline std::string numbered(std::string_view prefix, std::int64_t k) {
    std::string name(prefix);
    name += std::to_string(k);
    return name;
}

}  // namespace tavro::testing_support
