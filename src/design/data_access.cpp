#include "design/data_access.h"

namespace tavro {

// Placeholder until the design's data access lands: reads the current
// observation's values through the installed values callback and reports
// no defect.
std::uint32_t zlevrgd(LevelBlock* lb, double* responses, double* weight, double* frequency) {
    if (lb->valuesFn != nullptr) lb->valuesFn(lb, "zcywf", lb->contValues, lb->classText, responses, weight, frequency);
    return 0;
}

}  // namespace tavro
