// The host's programming-statement compiler as the module reaches it: the
// compiler family of the anchor, and the hand-over through which the
// statement parser passes the statements that are not procedure statements.
#pragma once

#include "host/anchor.h"
#include "platform/program.h"
#include "platform/program_compiler/compiled_program.h"

namespace tavro::platform {

// Fills the anchor's compiler family.
void fill_compiler_services(CompilerServices* services);

// The compiler workspace is the 32-word block that the module passes to
// every compiler service; the compiler keeps its program in the last word.
//
// Hands one programming statement to the step's compiler workspace (the
// workspace that cmpinit set up); statements are compiled in the order they
// are handed over.
void hand_over_statement(void* workspace, const SourceStatement& statement);

// The compiled program kept in a workspace, null before cmpinit and after
// cmppurg.
program_compiler::CompiledProgram* compiled_program(void* workspace);

}  // namespace tavro::platform
