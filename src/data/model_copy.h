// Copies of a model record: the saved template of a step with BY
// groups, and each BY group's own copy.
#pragma once

#include "common/model_spec.h"
#include "host/anchor.h"

namespace tavro {

// Copies source into target with fresh arrays from pool: the record, its
// constructed effects, CLASS records and model effects whole (each model
// effect's references to its model and to the constructed effects
// pointing at the target), and of each model-variable record only the
// variable descriptor, the rest left for the levelization to fill. A count
// of 0 leaves the array pointer as copied. The source is not changed.
void tvgcpm(HostPool* pool, const ModelSpec* source, ModelSpec* target);

}  // namespace tavro
