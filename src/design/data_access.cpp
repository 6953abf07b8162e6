#include "design/data_access.h"

namespace tavro {

// Placeholder until the data access lands: no observation is usable.
std::uint32_t zlevrgd(LevelBlock*, double*, double*, double*) { return obs_status::kDesignMissing; }

}  // namespace tavro
