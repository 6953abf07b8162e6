// The step exit: xexit throws it on the step's thread; the step runner catches
// it and finishes the step.
#pragma once

#include <cstdint>

namespace tavro::platform {

struct StepExit {
    std::int32_t code;
};

}  // namespace tavro::platform
