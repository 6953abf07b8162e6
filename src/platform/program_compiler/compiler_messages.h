// The compiler's messages in the host message set, with the arguments that
// each one takes in the log.
#pragma once

#include <cstdint>

namespace tavro::platform::program_compiler {

inline constexpr std::int32_t kMsgSyntax = 60;         // syntax error: line, column, what is wrong
inline constexpr std::int32_t kMsgRefused = 61;        // statement outside the supported subset: line, its text
inline constexpr std::int32_t kMsgUninitialized = 62;  // read but never given a value: the variable's name
inline constexpr std::int32_t kMsgCharToNum = 63;      // character value used as a number: line, column
inline constexpr std::int32_t kMsgNumToChar = 64;      // number used as a character value: line, column

}  // namespace tavro::platform::program_compiler
