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

// Hands one programming statement to the step's compiler workspace (the
// workspace that cmpinit set up); statements are compiled in the order they
// are handed over.
void hand_over_statement(CompilerWorkspace* workspace, const SourceStatement& statement);

// The compiled program kept in a workspace, null before cmpinit and after
// cmppurg.
program_compiler::CompiledProgram* compiled_program(const CompilerWorkspace* workspace);

}  // namespace tavro::platform
