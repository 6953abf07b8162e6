// Runs a test's callback inside a whole step as the step ends (through the
// end-of-task hook the procedure registers), while the step's records are
// still alive.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/host.h"

namespace tavro::testing {

inline std::function<void()> g_atStepEnd;
inline EndOfTaskFn g_procedureHook = nullptr;
inline std::int32_t (*g_hostRegister)(EndOfTaskFn) = nullptr;

inline std::int32_t run_at_step_end() {
    if (g_atStepEnd) g_atStepEnd();
    return g_procedureHook();
}

// Puts run_at_step_end in front of the procedure's end-of-task hook; call
// once per host, before the steps run.
inline void install_step_end_hook(platform::Host& host) {
    g_hostRegister = host.anchor()->loader.xytexit;
    host.anchor()->loader.xytexit = [](EndOfTaskFn routine) {
        g_procedureHook = routine;
        return g_hostRegister(&run_at_step_end);
    };
}

}  // namespace tavro::testing
