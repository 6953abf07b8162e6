// The EFFECT statements of a step.
#include "effects/effect_statements.h"

namespace tavro {

// Without EFFECT statements there is nothing to build.
std::int32_t zlevProcessEffectStatements(ModelSpec* spec, DataSet*, EffectStatementRange** ranges) {
    if (ranges != nullptr) *ranges = nullptr;
    spec->constructedCount = 0;
    spec->effectStatementsDone = 1;
    return 0;
}

}  // namespace tavro
