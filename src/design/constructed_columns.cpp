#include "design/constructed_columns.h"

namespace tavro {

// Placeholders until the constructed-effect columns land.
void zlevGetEftVarCols(LevelBlock*, ConstructedEffect*) {}
std::int32_t zlevGetEfCols(LevelBlock*, std::int32_t, double*) { return 0; }
std::int32_t zlevGetEfNosepCols(LevelBlock*, std::int32_t, std::int32_t, double*, void*) { return 0; }

}  // namespace tavro
