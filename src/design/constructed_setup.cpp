#include "design/constructed_setup.h"

namespace tavro {

// Placeholder until the constructed-effect set-up lands: nothing to set up.
std::int32_t zlevefti(LevelBlock*) { return 0; }

}  // namespace tavro
