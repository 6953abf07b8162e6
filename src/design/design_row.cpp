#include "design/design_row.h"

namespace tavro {

// Placeholders until the design-row builder lands.
void tvgrgx(LevelBlock*, const double*, const std::int32_t*, double*) {}
std::int32_t tvgrgdx(LevelBlock*, const double*, const std::int32_t*, double*) { return 2; }
void zlevrgx(LevelBlock*, const double*, const std::int32_t*, double*) {}
std::int32_t zlevpar(LevelBlock*, std::int32_t, double*) { return 0; }
std::int32_t zlevwel(const ModelEffect*, const std::int32_t*) { return 0; }
void zlevCrossMultiply(double*, std::int32_t, const double*, std::int32_t) {}
void zlevEffCrossMultiply(double*, std::int32_t, const double*, std::int32_t) {}

}  // namespace tavro
