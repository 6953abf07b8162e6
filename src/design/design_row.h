// One observation's design row: the column blocks of the model effects from
// the continuous values and CLASS level indices.
#pragma once

#include <cstdint>

#include "common/model_spec.h"
#include "common/proc_context.h"
#include "effects/level_lists.h"  // zlevflr, the coded columns of one CLASS variable

namespace tavro {

// Fills row (columnCount doubles) from the given values; sets every effect's
// weight and, unless full rank, its level first.
void tvgrgx(LevelBlock* lb, const double* contValues, const std::int32_t* levelIndices, double* row);
// As tvgrgx; 0 when the row was filled, else a status with bit 2.
std::int32_t tvgrgdx(LevelBlock* lb, const double* contValues, const std::int32_t* levelIndices, double* row);
// Fills the whole row from the effects' current weights and levels; the
// values, when given, are copied into the design block first.
void zlevrgx(LevelBlock* lb, const double* contValues, const std::int32_t* levelIndices, double* row);
// The CLASS and continuous part of effect e at out; the number of columns filled.
std::int32_t zlevpar(LevelBlock* lb, std::int32_t e, double* out);
// All columns of effect e at out (its firstColumn in the row), zeroed
// beforehand, from the effect's current weight and level and its constructed
// components' evaluated buffers; the number of columns.
std::int32_t effect_columns(LevelBlock* lb, std::int32_t e, double* out);
// The level-table row of the combination; 0 without CLASS components, -1
// without a level table, levelCount when the combination is not a row.
std::int32_t zlevwel(const ModelEffect* effect, const std::int32_t* levelIndices);
// In place: v (n values) becomes n x m values, the factor varying fastest.
void zlevCrossMultiply(double* v, std::int32_t n, const double* f, std::int32_t m);
// In place: v (n values) becomes m x n values, the component varying slowest.
void zlevEffCrossMultiply(double* v, std::int32_t n, const double* c, std::int32_t m);

}  // namespace tavro
