// Each BY group's own copy of the model: levelized over the group's
// observations, so that a CLASS level the group lacks gives no column, and
// lined up with the step's parameter list.
#pragma once

#include <cstdint>

#include "common/model_spec.h"
#include "common/proc_context.h"

namespace tavro {

// The text of component c (its constructed components first, then its CLASS
// variables) of column j of an effect: the constructed effect's column
// label, or the CLASS variable's formatted level.
struct LevelText {
    const char* text;
    std::int32_t length;
};
LevelText component_text(const ModelSpec* model, const ModelEffect& e, std::int32_t j, std::int32_t c);

// With BY variables: copies the model template into groupPool, levelizes it
// over the current BY group, names its levels and builds its level tables,
// does the same for the frailty model of a RANDOM statement, lines the
// group's parameter names and labels up with the step's, and names the
// coded columns of the group's CLASS variables. 0 when the group can be
// fitted; otherwise the levelization's status or 1, with returnCode raised
// (108, or 4 when the columns cannot be matched under ORDER=DATA).
std::int32_t tvgbyi(ProcContext* ctx);

// The step's column of each column of the group model, effect by effect (the
// two models have the same effects): one to one where an effect has as many
// columns in both, else by the level texts of the columns' constructed and
// CLASS components, in a forward merge that never revisits a master column.
// Writes the matched master columns in group column order to map (room for
// the group's column count) and returns their number; a group column
// without a match has no entry.
std::int32_t match_group_columns(const ModelSpec* master, const ModelSpec* group, std::int32_t* map);

// The group's parameter names and labels: the step's lists themselves when
// the group has all the step's columns, else the entries of the matched
// columns in one block of two halves from groupPool. When columns stay
// unmatched while a CLASS variable of a model effect uses ORDER=DATA: message
// 800, returnCode at least 4, no lists, result 1. Otherwise 0.
std::int32_t group_parameter_lists(ProcContext* ctx, const ModelSpec* master, const ModelSpec* group);

}  // namespace tavro
