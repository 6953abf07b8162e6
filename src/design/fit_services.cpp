#include "design/fit_services.h"

namespace tavro {

// Placeholder until the fit services land: none are registered.
std::int32_t zlevfx(FitServices*) { return 0; }

}  // namespace tavro
