// The model specification of a step and its variable records. The design
// code owns the fields past those the statement readers set.
#pragma once

#include <cstdint>

#include "common/codes.h"
#include "common/records.h"
#include "host/data_set.h"

namespace tavro {

// The stored value that represents one CLASS level: the number of a numeric
// variable, or a copy of the text of a character variable with its length.
struct LevelValue {
    double number;
    const char* text;
    std::int32_t length;
};

struct ClassVarRecord {
    const VariableDescriptor* variable;  // the host's descriptor
    std::int32_t levelNameWidth;
    std::int32_t levelNameOffset;
    LevelOrder orderCode;
    ClassCoding coding;
    std::int32_t missingLevels;
    const char* referenceText;
    ReferenceLevel reference;
    std::int32_t descending;
    std::int32_t cprefix;
    std::int32_t lprefix;

    // Level collection and level lists (effects/): the levels in level order
    // (levelNameWidth bytes each, blank-padded), the same texts in byte order
    // with their positions, the stored value of each level, the coding
    // matrix of the orthogonal codings (levelCount rows of levelCount - 1).
    std::int32_t levelCount;
    char** levels;
    char** sortedLevels;
    std::int32_t* sortedIndex;
    LevelValue* representatives;
    double* codingMatrix;
    std::int32_t labelWidth;
    std::int32_t rawWidth;
    std::int32_t keepBlanks;  // leading blanks of formatted values count
    std::int32_t orderChanged;
    std::int32_t truncationWarned;
    std::int32_t truncationMessageSet;  // with the number, replaces the truncation warning
    std::int32_t truncationMessageNumber;
    std::int32_t skipMissing;  // only present values become levels
    ReferenceLevel referenceRequest;
    std::int32_t keepOrder;  // the reference level is not moved to the end
    std::int32_t constructedMember;
};

// Flag bits of a ModelSpec.
inline constexpr std::uint8_t kSpecGroupCopy = 0x01;
inline constexpr std::uint8_t kSpecByGroups = 0x02;
inline constexpr std::uint8_t kSpecCreated = 0x04;
inline constexpr std::uint8_t kSpecFullRank = 0x10;
inline constexpr std::uint8_t kSpecReadyForGroups = 0x20;
inline constexpr std::uint8_t kSpecNaming = 0x40;

// The name-lookup block: the MODEL statement's names that are not data-set
// variables, delivered to the design code through a host-callable routine.
struct NameLookup {
    std::int32_t nameCount;
    std::int32_t extraClassCount;
    char** names;
    char** classNames;
    void* getNameRoutine;
};

// One model effect. The design code fills the columns and levels; the
// readers use the name and the CLASS components (positions in the
// ModelSpec's classVars).
struct ModelEffect {
    const char* name;
    const char* parsedName;
    std::int32_t firstColumn;
    std::int32_t columnCount;
    std::int32_t comboCount;
    std::int32_t contCompCount;
    std::int32_t* contComps;
    std::int32_t crossedCount;
    std::int32_t* crossedComps;
    std::int32_t nestedCount;
    std::int32_t* nestedComps;
    std::int32_t constructedCompCount;
    std::int32_t* constructedComps;
    std::int32_t classCompCount;  // crossed, then nesting
    std::int32_t* classComps;
    std::int32_t levelCount;
    std::int32_t columnLevelWidth;
    std::int32_t* levelTable;
    std::int32_t* fullRankLevels;
    std::int32_t* columnLevels;
    std::int32_t* radix;
    std::int32_t allClassCount;  // with those of the constructed components
    std::int32_t* allClassVars;
    void* constructedHeader;
    struct ModelSpec* spec;
    void* effectInfo;
    void* effectMeans;
    std::uint8_t expandedCopy;
    const void* source;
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
    ModelEffect* effects;
    LevelOrder orderCode;
    ClassCoding coding;  // REF by default
    std::int32_t missingLevels;
    ReferenceLevel reference;
    std::int32_t cprefix;
    std::int32_t lprefix;
    std::int32_t descending;
    std::int32_t truncateLength;  // -1 not given, 0 without a value
    std::int32_t maxLevelNameWidth;
    std::int32_t totalLevelNameWidth;
    std::int32_t effectNameLength;
    NameLookup* nameLookup;
    std::int32_t specReturnCode;

    // Level collection (effects/): keep observations with missing values,
    // no note on a changed order, the formatted-width rule of the worker
    // formats, the frequency variable and its current value.
    std::uint8_t keepIncomplete;
    std::uint8_t noOrderNote;
    std::int32_t formatWidthOption;
    ClassVarRecord* freqVarCopy;
    double freqValue;

    // Parameter names and labels (effects/): one NUL-terminated text per
    // design column, their longest lengths, the label style (0 classic
    // names, 1 level part aligned after the longest effect name, else right
    // after the name), generated names "_X1", ... or prefix and number, the
    // separator between the levels of two CLASS components, the text between
    // the components of a classic label, and whether column 0 is an intercept.
    char** columnNames;
    char** columnLabels;
    std::int32_t longestName;
    std::int32_t longestLabel;
    std::uint8_t labelStyle;
    std::uint8_t generatedNames;
    const char* namePrefix;
    std::int32_t namePrefixLength;  // the prefix's length plus 1; 0 means "_X"
    char levelSeparator;
    const char* interactionSeparator;
    std::int32_t interactionSeparatorLength;  // the length plus 1; 0 means none
    std::uint8_t noIntercept;
    std::uint8_t namesRenamed;  // a column name was made unique
};

// The ZPH request of the PROC statement.
struct ZphOptions {
    std::int16_t noTest;
    std::int16_t noPlot;
    std::int16_t global;
    ZphTransform transform;
    ZphFit fit;
    DataSet* outData;
};

}  // namespace tavro
