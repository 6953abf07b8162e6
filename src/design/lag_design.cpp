#include "design/lag_design.h"

namespace tavro {

// Placeholders until the lag designs land.
void zlevLevelizeLagWithin(LevelBlock*, std::int32_t, LagSpec**) {}
std::int32_t zlevLagDesignCreate(LevelBlock*, LagSpec*, ConstructedEffect*, DataSet*, DataSet*) { return 5; }
std::int32_t lag_current_level(LevelBlock*, LagSpec*) { return -1; }
void lag_columns(LevelBlock*, ConstructedEffect*) {}

}  // namespace tavro
