#include "platform/program_compiler/functions.h"

#include <array>

namespace tavro::platform::program_compiler {

namespace {

constexpr std::array<FunctionInfo, 40> kFunctions{{
    {"ABS", kAbs, FnKind::Num1, 1, 1},        {"EXP", kExp, FnKind::Num1, 1, 1},
    {"LOG", kLog, FnKind::Num1, 1, 1},        {"LOG2", kLog2, FnKind::Num1, 1, 1},
    {"LOG10", kLog10, FnKind::Num1, 1, 1},    {"SQRT", kSqrt, FnKind::Num1, 1, 1},
    {"INT", kInt, FnKind::Num1, 1, 1},        {"FLOOR", kFloor, FnKind::Num1, 1, 1},
    {"CEIL", kCeil, FnKind::Num1, 1, 1},      {"SIN", kSin, FnKind::Num1, 1, 1},
    {"COS", kCos, FnKind::Num1, 1, 1},        {"TAN", kTan, FnKind::Num1, 1, 1},
    {"ARSIN", kArsin, FnKind::Num1, 1, 1},    {"ARCOS", kArcos, FnKind::Num1, 1, 1},
    {"ATAN", kAtan, FnKind::Num1, 1, 1},      {"SINH", kSinh, FnKind::Num1, 1, 1},
    {"COSH", kCosh, FnKind::Num1, 1, 1},      {"TANH", kTanh, FnKind::Num1, 1, 1},
    {"MISSING", kMissingN, FnKind::Num1, 1, 1}, {"ROUND", kRound2, FnKind::Num2, 1, 2},
    {"MOD", kMod, FnKind::Num2, 2, 2},        {"MIN", kMin, FnKind::NumN, 1, -1},
    {"MAX", kMax, FnKind::NumN, 1, -1},       {"SUM", kSum, FnKind::NumN, 1, -1},
    {"MEAN", kMean, FnKind::NumN, 1, -1},     {"N", kN, FnKind::NumN, 1, -1},
    {"NMISS", kNmiss, FnKind::NumN, 1, -1},   {"COALESCE", kCoalesce, FnKind::NumN, 1, -1},
    {"IFN", kIfn, FnKind::NumN, 3, 4},        {"SUBSTR", kSubstr, FnKind::Char, 2, 3},
    {"UPCASE", kUpcase, FnKind::Char, 1, 1},  {"LOWCASE", kLowcase, FnKind::Char, 1, 1},
    {"TRIM", kTrim, FnKind::Char, 1, 1},      {"STRIP", kStrip, FnKind::Char, 1, 1},
    {"LEFT", kLeft, FnKind::Char, 1, 1},      {"LENGTH", kLength, FnKind::Char, 1, 1},
    {"INDEX", kIndex, FnKind::Char, 2, 2},    {"CAT", kCat, FnKind::Char, 1, -1},
    {"CATS", kCats, FnKind::Char, 1, -1},     {"COMPRESS", kCompress, FnKind::Char, 1, 2},
}};

// PUT, INPUT and DIM take a format or an array and are read by the compiler
// itself.
constexpr std::array<FunctionInfo, 3> kSpecial{{
    {"PUT", kPutN, FnKind::Char, 2, 2},
    {"INPUT", kInputN, FnKind::Char, 2, 2},
    {"DIM", kDim, FnKind::Num1, 1, 1},
}};

}  // namespace

const FunctionInfo* find_function(std::string_view upperName) {
    for (const FunctionInfo& f : kFunctions) {
        if (upperName == f.name) return &f;
    }
    for (const FunctionInfo& f : kSpecial) {
        if (upperName == f.name) return &f;
    }
    return nullptr;
}

bool char_function_gives_number(FnCode code) {
    return code == kLength || code == kIndex || code == kInputN || code == kMissingC;
}

}  // namespace tavro::platform::program_compiler
