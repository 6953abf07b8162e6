// A look inside every step that a test runs: the fixture's host calls the
// test's routine at the end of each step, while the procedure context is
// still alive, and then the step's own end-of-task routine.
#pragma once

#include <cstdint>

#include "host/anchor.h"

namespace tavro::testing_support {

inline void (*g_endOfTaskInspect)() = nullptr;
inline EndOfTaskFn g_stepEndOfTask = nullptr;
inline std::int32_t (*g_registerEndOfTask)(EndOfTaskFn) = nullptr;

inline std::int32_t inspect_then_end() {
    if (g_endOfTaskInspect != nullptr) g_endOfTaskInspect();
    return g_stepEndOfTask();
}

// From now on the host's steps call inspect before their end-of-task routine.
inline void inspect_at_end_of_task(HostAnchor* anchor, void (*inspect)()) {
    g_endOfTaskInspect = inspect;
    g_registerEndOfTask = anchor->loader.xytexit;
    anchor->loader.xytexit = [](EndOfTaskFn routine) {
        g_stepEndOfTask = routine;
        return g_registerEndOfTask(&inspect_then_end);
    };
}

}  // namespace tavro::testing_support
