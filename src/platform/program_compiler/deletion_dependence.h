// Whether a program's deletions (DELETE, and the subsetting IF when its
// condition fails) can depend on a variable's value. The procedure runs
// time-dependent programs again at every event time and cannot honour a
// deletion there: it asks whether any deletion can depend on the failure
// time, or on a value that the program keeps from one run to the next.
#pragma once

#include <cstdint>

#include "platform/program_compiler/compiled_program.h"

namespace tavro::platform::program_compiler {

// True when whether some DELETE instruction of the compiled program runs
// can depend on the value that number slot `source` holds when a run
// starts, or on the value of a retained slot or cell (RETAIN, initial
// values of an array, _TEMPORARY_ elements) carried over from the run
// before. A negative source stands for no slot. False for a program without
// DELETE.
bool deletion_depends_on(const CompiledProgram& program, std::int32_t source);

}  // namespace tavro::platform::program_compiler
