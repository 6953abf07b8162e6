// How two model effects relate, in the codes of the list comparisons: the
// same column space (kListsEqual), the first contained in the second
// (kFirstInSecond), the second in the first (kSecondInFirst), or neither
// (kListsUnrelated).
#pragma once

#include <cstdint>

#include "common/model_spec.h"
#include "effects/list_ops.h"

namespace tavro {

// The relation of effect a to effect b, two effects of one model.
std::int32_t zlevefc(const ModelEffect* a, const ModelEffect* b);

}  // namespace tavro
