// Queries over the model effects by effect and level, for components that
// work with a fitted model: the stored values behind a design column, the
// length of its level label, its CLASS levels, the columns of a constructed
// effect at the current observation, the level or column that texts name,
// and a continuous model variable by name. They keep no state and allocate
// nothing.
//
// A level row has the layout of an effect's columnLevels: one column index
// per constructed component, then one level index per CLASS component.
// Components are numbered 0 .. constructedCompCount; the last number stands
// for the CLASS part of the effect as a whole.
#pragma once

#include <cstdint>

#include "common/model_spec.h"
#include "common/proc_context.h"

namespace tavro {

// The size of a text buffer of zlevEfClassLevelTrue.
inline constexpr std::int32_t kLevelTextBuffer = 32;

// Per CLASS component of the level row, at its variable's position v: for
// the codings that number their columns, "OPOLY3" and the like in texts[v];
// otherwise the level's stored value, the number in values[v] or the text's
// bytes (no terminator, at most kLevelTextBuffer) in texts[v].
void zlevEfClassLevelTrue(const ModelSpec* spec, const ModelEffect* effect, const std::int32_t* levels,
                          char* const* texts, double* values);

// The length of the level part of the label of the column the row
// describes: a separator and the text per component.
std::int32_t zlevLenLevelLabel(const ModelSpec* spec, const ModelEffect* effect, const std::int32_t* levels);

// The CLASS levels behind a design column of the effect (counted from its
// first column): those of the constructed components' CLASS variables
// through the inverse level maps (-1 where a variable has no level there),
// then the effect's own. Returns classCompCount.
std::int32_t zlevGetEfClassLevels(const ModelEffect* effect, std::int32_t column, std::int32_t* out);

// The columns of a MULTIMEMBER, COLLECTION or LAG record at which the
// current observation has its levels; seen is scratch of columnCount bytes.
// The number written, or -1 for the other types and a LAG without level.
// Here and in zlevEftClValParm a COLLECTION's columns are its continuous
// variables, then levelCount columns per CLASS variable, one per level: the
// layout without full rank, whose coded columns name no single level.
std::int32_t zlevLSMBylevel(const LevelBlock* levelBlock, const ConstructedEffect* record, std::int32_t* columns,
                            std::uint8_t* seen);

// How many texts name a level of component k, and of all components.
std::int32_t zlevEftClValN(const ModelEffect* effect, std::int32_t component);
std::int32_t zlevEfClValN(const ModelEffect* effect);

// The level combination (CLASS part) or column (constructed component) that
// the texts name, compared without leading and trailing blanks; -1 when
// none.
std::int32_t zlevEftClValParm(const ModelEffect* effect, std::int32_t component, const char* const* texts,
                              std::int32_t textCount);

// The continuous model variable of the name, letter case ignored: its
// position in the variables (into position, when given) and the absolute
// value of its variable number. Without a match -1 when the model has
// continuous variables in its effects, else 0; an empty name gives 0.
std::int32_t zlevFindContVarInModel(const ModelSpec* spec, const char* name, std::int32_t nameLength,
                                    std::int32_t* position);

}  // namespace tavro
