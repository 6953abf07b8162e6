// The functions of the programming statements: their names, argument counts
// and how they are called.
#pragma once

#include <cstdint>
#include <string_view>

namespace tavro::platform::program_compiler {

enum class FnKind : std::uint8_t { Num1, Num2, NumN, Char };

enum FnCode : std::uint8_t {
    // One numeric argument.
    kAbs, kExp, kLog, kLog2, kLog10, kSqrt, kInt, kFloor, kCeil, kSin, kCos, kTan, kArsin, kArcos, kAtan, kSinh,
    kCosh, kTanh, kMissingN, kRound1,
    // Two numeric arguments.
    kMod, kRound2,
    // Any number of numeric arguments.
    kMin, kMax, kSum, kMean, kN, kNmiss, kCoalesce, kIfn,
    // Character functions; LENGTH, INDEX, INPUT with a numeric informat and
    // MISSING of a text give numbers.
    kSubstr, kUpcase, kLowcase, kTrim, kStrip, kLeft, kLength, kIndex, kCat, kCats, kCompress, kPutN, kPutC, kInputN,
    kInputC, kMissingC,
    // Compile-time: the number of elements of an array.
    kDim,
    kFunctionCount
};

struct FunctionInfo {
    const char* name;
    FnCode code;
    FnKind kind;
    std::int8_t minArgs;
    std::int8_t maxArgs;  // -1: any number
};

// The function of that upper-case name, or null.
const FunctionInfo* find_function(std::string_view upperName);

// Whether a character function's result is a number.
bool char_function_gives_number(FnCode code);

}  // namespace tavro::platform::program_compiler
