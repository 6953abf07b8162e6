// The model record of a step and its variable records. The design
// code owns the fields past those the statement readers set.
#pragma once

#include <cstdint>

#include "common/codes.h"
#include "common/records.h"
#include "common/constructed_effect.h"
#include "common/effect_record.h"
#include "host/data_set.h"
#include "host/messages.h"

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
    // Distinct stored values that the last level collection found beyond one
    // per level: values that format alike (or differ only in leading
    // blanks) and so share a level. Counted for character variables and for
    // numeric ones without a format of their own. (It fills the record's
    // hole before referenceText.)
    std::int32_t pooledValues;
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
    Message truncationMessage;  // replaces the truncation warning when not empty
    std::int32_t skipMissing;  // only present values become levels
    ReferenceLevel referenceRequest;
    std::int32_t referenceGiven;  // 1: REF= names the reference (globally or for this variable)
    std::int32_t referenceNoted;  // 1: the log has named the default reference level
    std::int32_t keepOrder;  // the reference level is not moved to the end
    std::int32_t constructedMember;  // 1: the variable belongs to a MULTIMEMBER effect

    // A continuous variable's record (the ModelSpec's variables): its range
    // as the level collection found it; the value cell of a single-variable
    // entry of the design block.
    std::int32_t status;  // 0 no value seen, 1 zero range, 2 a range
    double centre;     // (max + min) / 2
    double halfRange;  // (max - min) / 2
    double value;
};

// Flag bits of a ModelSpec (first flag byte): the design set-up builds no
// names; observations are read across BY groups; no note on the order; the
// effect-level pass reads no response, weight or frequency; each CLASS
// variable contributes one column fewer than its levels; continuous values
// stay unscaled; the model has no intercept effect.
inline constexpr std::uint8_t kSpecNoNames = 0x01;
inline constexpr std::uint8_t kSpecAcrossBy = 0x02;
inline constexpr std::uint8_t kSpecNoOrderNote = 0x04;
inline constexpr std::uint8_t kSpecLevelsOnly = 0x08;
inline constexpr std::uint8_t kSpecFullRank = 0x10;
inline constexpr std::uint8_t kSpecNoStandardize = 0x20;
inline constexpr std::uint8_t kSpecNoIntercept = 0x40;
// Second flag byte: a zero weight is valid; observations with missing or
// unseen values still count for the level tables; the design set-up renamed
// names to make them unique.
inline constexpr std::uint8_t kSpecZeroWeightValid = 0x10;
inline constexpr std::uint8_t kSpecKeepIncomplete = 0x40;
inline constexpr std::uint8_t kSpecNamesRenamed = 0x80;

struct ConstructedEffect;
struct EffectStatementRange;
struct MomentBlock;
struct LagSpec;
struct UsageMask;
struct EffectInfo;

// The design row's state of one model effect: the product of its
// continuous components (missing when one is missing) and its level in the
// effect's level table.
struct EffectState {
    double weight;
    std::int64_t level;
};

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
    std::int32_t* constructedHeader;  // the model's constructedCount, when there are constructed components
    struct ModelSpec* spec;
    EffectInfo* effectInfo;  // shared by the effects with constructed components
    double* effectMeans;  // per column of the effect
    std::uint8_t expandedCopy;  // the second or a later effect expanded from one term
    const EffectRecord* source;  // the parsed effect; null for the intercept
};

struct ModelSpec {
    std::int32_t columnCount;
    std::uint8_t flags;
    std::int32_t classVarCount;
    ClassVarRecord* classVars;
    std::int32_t variableCount;
    ClassVarRecord* variables;
    ConstructedEffect* constructedEffects;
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
    std::int32_t specReturnCode;  // only raised: 4, 112, 1012, 3000
    // The effect library: the second flag byte, the constructed effects of
    // the EFFECT statements, the parsed effects and their spread over split
    // constructed effects, the design row's per-effect state, and the
    // moments and lag groups of constructed effects.
    std::uint8_t flags2;
    std::uint8_t effectStatementsDone;
    std::int32_t constructedCount;
    EffectStatementRange* statementRanges;  // one per EFFECT statement
    std::int32_t parsedEffectCount;
    std::int32_t* parsedEffectSpread;
    EffectState* effectState;  // one per model effect
    char levelFill;
    MomentBlock* momentsBlock;
    MomentBlock* weightedMomentsBlock;
    std::int32_t lagGroupCount;
    LagSpec** lagGroups;
    std::uint8_t lagPresent;

    // Level collection (effects/): the frequency variable and its current
    // value. (Keeping incomplete observations and the order note are flag
    // bits; the formatted-width rule is truncateLength.)
    ClassVarRecord* freqVarCopy;
    double freqValue;

    // Parameter names and labels (effects/): one NUL-terminated text per
    // design column, their longest lengths, the label style, generated names "_X1", ... or prefix and number, the
    // separator between the levels of two CLASS components, the text between
    // the components of a classic label, and whether column 0 is an intercept.
    char** columnNames;
    char** columnLabels;
    std::int32_t longestName;
    std::int32_t longestLabel;
    LabelStyle labelStyle;
    std::uint8_t generatedNames;
    const char* namePrefix;
    std::int32_t namePrefixLength;  // the prefix's length plus 1; 0 means "_X"
    char levelSeparator;
    const char* interactionSeparator;
    std::int32_t interactionSeparatorLength;  // the length plus 1; 0 means none

    // Design set-up.
    std::uint8_t noUniqueNames;  // column names are not made unique
    UsageMask* usageMask;  // what the model uses, made on the first unseen level under full rank
    void* levelIndexArg;  // handed to the design block's levelIndexFn
};

// Whether the CLASS variables have the GLM coding: a column for every level,
// so that the design is less than full rank. PARAM=GLM is stored as the
// full-rank flag cleared, never as a variable's coding.
inline bool glm_coded(const ModelSpec* spec) { return (spec->flags & kSpecFullRank) == 0; }

// The ZPH request of the PROC statement.
struct ZphOptions {
    std::int16_t noTest;
    std::int16_t noPlot;
    std::int16_t global;
    ZphTransform transform;
    ZphFit fit;
    DataSet* outData;
    VariableList* outList;  // OUT='s variables, defined at the first group written
    std::int32_t outColumns;  // the doubles of one OUT= row after the BY variables
};

}  // namespace tavro
