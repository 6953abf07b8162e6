// The model specification of a step and its variable records. The design
// code owns the fields past those the statement readers set.
#pragma once

#include <cstdint>

#include "common/records.h"
#include "host/data_set.h"

namespace tavro {

struct ClassVarRecord {
    const VariableDescriptor* variable;  // the host's descriptor
    std::int32_t levelNameWidth;
    std::int32_t levelNameOffset;
    std::int32_t orderCode;  // 'M' formatted, 'D' data, 'F' freq, 'I' internal, 'U' unset
    std::int32_t coding;
    std::int32_t missingLevels;
    const char* referenceText;
    std::int32_t reference;  // -1 FIRST, -2 LAST, -3 quoted level
    std::int32_t descending;
    std::int32_t cprefix;
    std::int32_t lprefix;
};

// Flag bits of a ModelSpec.
inline constexpr std::uint8_t kSpecFullRank = 0x10;
inline constexpr std::uint8_t kSpecCreated = 0x04;

// The name-lookup block: the MODEL statement's names that are not data-set
// variables, delivered to the design code through a host-callable routine.
struct NameLookup {
    std::int32_t nameCount;
    std::int32_t extraClassCount;
    char** names;
    char** classNames;
    void* getNameRoutine;
};

struct ModelSpec {
    std::int32_t columnCount;
    std::uint8_t flags;
    std::int32_t classVarCount;
    ClassVarRecord* classVars;
    std::int32_t variableCount;
    ClassVarRecord* variables;
    void* constructedEffects;
    std::int32_t effectCount;
    void* effects;
    std::int32_t orderCode;
    std::int32_t coding;  // 2 (REF) by default
    std::int32_t missingLevels;
    std::int32_t reference;
    std::int32_t cprefix;
    std::int32_t lprefix;
    std::int32_t descending;
    std::int32_t truncateLength;  // -1 not given, 0 without a value
    std::int32_t maxLevelNameWidth;
    std::int32_t totalLevelNameWidth;
    std::int32_t effectNameLength;
    NameLookup* nameLookup;
    std::int32_t specReturnCode;
};

// The ZPH request of the PROC statement.
struct ZphOptions {
    std::int16_t noTest;
    std::int16_t noPlot;
    std::int16_t global;
    std::int32_t transform;  // 1 IDENTITY, 2 RANK, 3 KM, 4 LOG
    std::int32_t fit;        // 1 LOESS, 2 SPLINE, 3 NONE; 0 with NOPLOT
    DataSet* outData;
};

}  // namespace tavro
