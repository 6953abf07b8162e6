// LAG effects: the subjects, the subject-by-period design table, and the
// lagged level of the current observation.
#pragma once

#include <cstdint>

#include "common/constructed_effect.h"
#include "common/model_spec.h"
#include "common/proc_context.h"

namespace tavro {

struct DataSet;

// Collects and numbers, in one pass, the subjects of the LAG effects that
// need a subject tree.
void zlevLevelizeLagWithin(LevelBlock* lb, std::int32_t specCount, LagSpec** specs);
// Builds the design table of one LAG effect; 0 built, 5 failed (reported).
std::int32_t zlevLagDesignCreate(LevelBlock* lb, LagSpec* lag, ConstructedEffect* effect, DataSet* data,
                                 DataSet* second);
// The lagged variable's level at the current observation (the LagSpec's
// currentLevel): -1 missing, -2 a period before the first NLAG ones.
std::int32_t lag_current_level(LevelBlock* lb, LagSpec* lag);
// The LAG effect's columns at the current observation, into its columnBuffer.
void lag_columns(LevelBlock* lb, ConstructedEffect* effect);

}  // namespace tavro
