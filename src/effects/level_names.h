// Level tables of the design columns, and the labels and generated names of
// parameters built from the effects' names and their CLASS levels.
#pragma once

#include <cstdint>

#include "common/model_spec.h"
#include "common/proc_context.h"

namespace tavro {

// The prefix of the column-numbered level labels of a coding ("OPOLY"), or
// null when the coding labels its columns by level texts.
const char* numbered_label(ClassCoding coding);

// The level label of one coded column of a CLASS component: "OEFF3" and the
// like for the codings that name columns by number (column + 1), else the
// level text without trailing blanks. Writes at most capacity - 1 characters
// and a terminating NUL; returns the characters written.
std::int32_t level_label(const ClassVarRecord& classVar, std::int32_t value, char* out, std::int32_t capacity);
// The widest level label of a CLASS variable.
std::int32_t level_label_width(const ClassVarRecord& classVar);

// Per effect of the model (count 0) or of the listed effects: under full rank
// the rows of non-reference crossed levels and all nesting levels
// (fullRankLevels), and the level table of every design column
// (columnLevels, columnLevelWidth); effects with constructed components
// through zlevLevelsAllOne. Returns 0.
std::int32_t zlevLevelsAll(LevelBlock* levelBlock, std::int32_t count, const std::int32_t* list);
// One effect's level table of design columns; with constructed components a
// row is the column index of each (the first slowest) and then the CLASS
// levels. scratch holds one entry per constructed component; memory from
// pool. Returns 0.
std::int32_t zlevLevelsAllOne(LevelBlock* levelBlock, ModelEffect* effect, std::int32_t* scratch, HostPool* pool);

// Appends the level part of design column `position` of the effect to
// levels: per CLASS component that is not a multimember member, a separator
// (a blank before the first, the model's levelSeparator before the others)
// and its level label. Returns the characters written.
std::int32_t zlevEfLevelLabel(const ModelSpec* model, const ModelEffect* effect, std::int32_t position, char* levels);

// The labels and names of the effect's design columns into the model's
// columnLabels and columnNames (pool memory); nameWidth is the longest
// effect name over the effects concerned.
void zlevEfParmLabel(ModelSpec* model, HostPool* pool, std::int32_t effectIndex, std::int32_t nameWidth);

// Labels and names of every design column (count 0) or of the listed
// effects in the label styles other than Classic; with the Classic style
// the classic names of every column (ParmName).
void zlevParmName(LevelBlock* levelBlock, std::int32_t count, const std::int32_t* list);

// The classic names and labels of every design column, made by the
// parameter-name formatter from the CLASS levels, the constructed effects'
// labels and the continuous variables; column 0 of a model with an
// intercept is "Intercept".
void ParmName(LevelBlock* levelBlock);

// The labels of the constructed effects' columns (labels, labelLengths,
// labelWidth; pool memory), for every constructed effect (count 0) or the
// listed ones; an effect that has labels keeps them.
void zlevEftVarLevNames(LevelBlock* levelBlock, std::int32_t count, const std::int32_t* list);
// The labels of one constructed effect's columns, unless it has labels already.
void zlevEftVarParmLevName(LevelBlock* levelBlock, ConstructedEffect* record);

// Makes the column names unique in column order: the first of equal names
// keeps it, the next become the name followed by 2, 3, ... (the digits
// overwrite the end of a name that would grow beyond the longest name the
// host allows). Renamed texts come from pool; sets the namesRenamed flag.
void unique_column_names(ModelSpec* model, HostPool* pool);

}  // namespace tavro
