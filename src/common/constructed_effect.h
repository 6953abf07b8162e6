// The constructed effects of the EFFECT statements (MULTIMEMBER, COLLECTION,
// SPLINE, POLYNOMIAL, LAG): one record per effect, or per part of a split
// spline or separate polynomial term, in the ModelSpec's array. The EFFECT
// processing fills the statement's part; the per-group set-up fills knots,
// levels, scalings and column buffers; the design rows evaluate them.
#pragma once

#include <cstdint>

namespace tavro {

struct SplineSpec;
struct PolynomialSpec;
struct LagSpec;

// The type of a constructed effect, as the EFFECT statement stores it.
enum class ConstructedType : std::int32_t {
    Unset = 0,
    Multimember = 1,
    Collection = 2,
    Spline = 3,
    Polynomial = 4,
    Lag = 5,
};

struct ConstructedEffect {
    const char* name;  // the statement's name, or the part's; not NUL-terminated
    std::int32_t nameLength;
    const char* groupName;  // the statement's name
    std::int32_t groupNameLength;
    ConstructedType effectType;
    std::int32_t contCount;  // continuous variables (MULTIMEMBER: the WEIGHT= variables)
    std::int32_t* contPositions;  // in the ModelSpec's variables
    std::int32_t classCount;
    std::int32_t* classPositions;  // in the ModelSpec's classVars
    std::int32_t columnCount;
    std::int32_t bufferLength;  // of columnBuffer
    std::int32_t statementVarCount;  // SPLINE and POLYNOMIAL: the statement's variables
    void** levelMaps;  // MULTIMEMBER: one per CLASS variable
    void* memberInverse;
    void* collectionInverse;
    std::int32_t labelWidth;
    std::int32_t* labelLengths;
    std::int32_t recordTotal;  // parts of a split spline or separate terms: records of the statement
    std::int32_t groupIndex;   // those parts: the first record of their group
    std::int32_t statementRecordCount;  // on the statement's first record: its records
    std::uint8_t splitPart;
    std::uint8_t laterPart;
    std::uint8_t firstOfStatement;
    std::uint8_t details;
    std::uint8_t noEffect;  // MULTIMEMBER NOEFFECT
    std::uint8_t stdize;    // MULTIMEMBER STDIZE or ROWSTD
    char** labels;
    double* columnBuffer;  // the effect's columns at the current observation
    char delimiter;        // of the DETAILS tables, blank by default
    SplineSpec* splineSpec;
    PolynomialSpec* polySpec;
    LagSpec* lagSpec;
};

// One EFFECT statement's records: the first and how many.
struct EffectStatementRange {
    std::int32_t first;
    std::int32_t count;
};

// Sums for the MOMENTS and WMOMENTS standardization of polynomial effects:
// per analysis variable, and the positions of the variables that any
// constructed effect uses, in increasing order.
struct MomentBlock {
    double* sums;
    double* sumSquares;
    double freqTotal;
    double obsTotal;
    double weightTotal;
    std::int32_t momentVarCount;
    std::int32_t* momentVars;
};

}  // namespace tavro
