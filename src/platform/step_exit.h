// The step exit: xexit throws it on the step's thread; the step runner catches
// it and finishes the step.
#pragma once

#include <cstdint>

namespace tavro::platform {

struct StepExit {
    std::int32_t code;
    // The driver ran every BY group (a group may have failed): the output
    // data sets hold what the other groups wrote.
    bool afterLastGroup = false;
};

}  // namespace tavro::platform
