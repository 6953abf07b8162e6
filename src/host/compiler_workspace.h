// The host compiler's workspace for one step, kept in the procedure context
// and passed to every compiler service and to the statement parser (which
// hands it the programming statements). The statement phase stores the
// step's grammar descriptor in it; the compiler keeps its compiled program
// there from cmpinit to cmppurg. The program is the host's own record: the
// module only passes it on.
#pragma once

namespace tavro {

struct GrammarDescriptor;

namespace platform::program_compiler {
struct CompiledProgram;
}

struct CompilerWorkspace {
    const GrammarDescriptor* grammar;
    platform::program_compiler::CompiledProgram* program;  // null before cmpinit and after cmppurg
};

}  // namespace tavro
