// The request records of the TEST, CONTRAST, HAZARDRATIO and ASSESS
// statements, kept in statement order.
#pragma once

#include <cstdint>

#include "common/codes.h"
#include "host/anchor.h"

namespace tavro {

// Term codes of a TEST statement (slot 1 of its node): each term is preceded
// by a sign; a parameter takes its name and its multiplier, a constant its
// value, the end of an equation one placeholder number.
enum class TestTerm : std::int32_t {
    Parameter = 0,
    Plus = -1,
    Minus = -2,
    Constant = -3,
    Equals = -4,
    EndOfEquation = -5,
};

struct TestRequest {
    TestRequest* next;
    std::int64_t labelLength;
    const char* label;  // the statement's label, or "Test n" without one
    std::int32_t testNumber;  // 1 for the first TEST statement, ...
    std::int32_t termCount;
    std::int32_t nameCount;
    std::uint8_t print;
    std::uint8_t average;  // 1 AVERAGEONLY, 2 AVERAGE, 0 neither
    std::uint8_t showCoefficients;
    std::uint8_t labelWritten;  // the statement has a label of its own
    std::int32_t* termCodes;
    char** names;
    double* coefficients;
    std::int32_t line;  // the statement's first line in the program
};

// The tests a CONTRAST statement asks for (ContrastRequest::tests).
constexpr std::int32_t kContrastLrTest = 1;
constexpr std::int32_t kContrastScoreTest = 2;
constexpr std::int32_t kContrastWaldTest = 4;
constexpr std::int32_t kContrastNoTestOption = 8;  // no TEST option: the Wald test

struct ContrastRequest {
    ContrastRequest* next;
    HostPool* pool;
    std::int32_t rowCount;
    std::int32_t effectCount;
    std::int32_t* valueEnds;
    std::int32_t valueEndCount;
    double* values;
    std::int32_t* rowEnds;
    std::int32_t lessThanFullRank;
    void* effects;
    const char* label;
    std::uint8_t showCoefficients;
    std::uint8_t estimate;  // 0 none, 1 EXP, 2 PARM, 3 BOTH
    void* effectDetails;
    std::int32_t effectDetailCount;
    std::int32_t tests;  // kContrast*Test bits below
    double epsilon;
    double alpha;
    void* effectDetailList;
};

struct StatementNode;

struct HazardRatioRequest {
    HazardRatioRequest* next;
    std::int32_t* atNumberEnds;  // slot 6
    std::int32_t* atLevelEnds;   // slot 8
    const StatementNode* node;
    std::int32_t plMaxIter;
    std::int32_t atVariableCount;
    std::int32_t atNumberCount;
    std::int32_t atNumberEndCount;
    std::int32_t atLevelCount;
    std::int32_t atLevelEndCount;
    std::int32_t unitCount;
    RiskLimits limitTypes;  // Wald and/or profile-likelihood limits
    std::int32_t* atSpecKinds;  // slot 4
    double* atNumbers;          // slot 5
    double* units;
    double plConv;
    double alpha;
    double plSingular;
    const char* label;  // slot 1
    char** atLevels;    // slot 7
    std::uint8_t diff;  // 0 REF, 1 ALL, 2 PAIRWISE
    std::uint8_t showCoefficients;
    std::uint8_t reciprocal;
    // Resolved once per step against the model (HazardRatioPreparation):
    // the names of the variable of interest and of the AT variables, the
    // form of each AT variable's values (slot 15: 0 numbers, -1 quoted
    // levels, -2 ALL, -3 REF), and the variable references, i + 1 for
    // continuous model variable i and -(j + 1) for CLASS variable j.
    const char* variableName;
    char* const* atNames;
    std::int32_t* atCodes;
    std::int32_t variableRef;
    std::int32_t* atRefs;
    std::uint8_t skip;  // left out of every BY group
};

struct AssessRecord {
    const StatementNode* node;
    std::int32_t requests;  // 1 functional form, 2 proportional hazards
    std::int32_t pathCount;
    std::int32_t printPhantom;
    std::int32_t crPanel;
    std::int64_t resampleCount;
    std::int64_t seed;
    double* pathWork;
};

}  // namespace tavro
