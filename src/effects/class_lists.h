// The CLASS and analysis-variable lists of a model record as the
// EFFECT statements extend them. Variables are named by their numbers in
// the input data set (1-based).
#pragma once

#include <cstdint>

#include "common/model_spec.h"
#include "host/data_set.h"

namespace tavro {

// Removes repeated variable numbers in place, keeping the first of each in
// order; returns the new count.
std::int32_t zlevEliminateListDups(std::int32_t* variables, std::int32_t count);

// The variable's position in the model's CLASS list, or -1.
std::int32_t zlevPosOnClassList(const ModelSpec* spec, std::int32_t variable);

// 1 when any of the count variables is a CLASS variable, else 0.
std::int32_t zlevIsOnClassList(const ModelSpec* spec, std::int32_t count, const std::int32_t* variables);

// Appends the first of the variables to the CLASS list when it is not there
// (count is not used).
void zlevAddToClassList(DataSet* dataSet, ModelSpec* spec, std::int32_t count, const std::int32_t* variables);

// Gives each variable numbered 1 or more, in order, its position in the
// analysis variables: found ones have their number cleared to 0; absent
// ones are appended in order (a repeated one once, its entries sharing the
// position), and the numeric ones among them cleared.
// Returns 1 when an appended variable is not numeric (its number stays),
// else 0.
std::int32_t zlevAddContVars(DataSet* dataSet, ModelSpec* spec, std::int32_t count, std::int32_t* variables,
                             std::int32_t* positions);

// The width of a CLASS variable's formatted levels: with TRUNCATE not given
// (-1) the variable's format width, a character variable's length or 12; 16
// for TRUNCATE without a value (0); else the TRUNCATE= width.
std::int32_t class_level_width(const ModelSpec* spec, const VariableDescriptor* variable);

}  // namespace tavro
