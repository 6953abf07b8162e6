// The EFFECT statements of a step: each becomes one or more constructed
// effects of a model record.
#pragma once

#include <cstdint>

#include "common/model_spec.h"
#include "host/data_set.h"

namespace tavro {

// Turns every EFFECT statement of the step, in statement order, into the
// ModelSpec's constructed-effect records; *ranges receives one
// EffectStatementRange per statement. 0 on success, 1 after an error (the
// message written and specReturnCode raised), or the spline reader's status.
std::int32_t zlevProcessEffectStatements(ModelSpec* spec, DataSet* dataSet, EffectStatementRange** ranges);

}  // namespace tavro
