// The compiler of the programming statements: the lexer reads the
// handed-over statements into tokens, the parser reads them statement by
// statement and has the code generator emit their register instructions;
// then the program's variables are settled (which are reset at every run,
// which retained) and chained for the procedure.
#include <cstddef>

#include "platform/program_compiler/code_generator.h"
#include "platform/program_compiler/compiled_program.h"
#include "platform/program_compiler/compiler_parts.h"
#include "platform/program_compiler/parser.h"
#include "platform/program_compiler/symbols.h"

namespace tavro::platform::program_compiler {

void compile_error(CompiledProgram& program, Message message, std::int32_t line, std::int32_t column, std::string text) {
    ++program.errors;
    if (message == msg::host::kRefused) ++program.refused;
    program.messages.push_back({message, line, column, std::move(text)});
}

void compile_note(CompiledProgram& program, Message message, std::int32_t line, std::int32_t column,
                  std::string text) {
    program.messages.push_back({message, line, column, std::move(text)});
}

namespace {

bool is_forward_jump(Op op) {
    switch (op) {
    case Op::Jmp: case Op::Jf: case Op::Jt: case Op::JLtF: case Op::JLeF: case Op::JGtF: case Op::JGeF:
    case Op::JEqF: case Op::JNeF: case Op::LoopTest:
        return true;
    default:
        return false;
    }
}

// Every jump but the counted BackJmp goes forward, so that a run always
// ends: loops spend the run's loop budget.
bool jumps_go_forward(const CompiledProgram& p) {
    const auto size = static_cast<std::int32_t>(p.code.size());
    for (std::int32_t i = 0; i < size; ++i) {
        const Instruction& in = p.code[static_cast<std::size_t>(i)];
        if (is_forward_jump(in.op) && (in.target <= i || in.target >= size)) return false;
        if (in.op == Op::BackJmp && (in.target < 0 || in.target > i)) return false;
    }
    return true;
}

// Notes for variables read but never given a value; the variables that go
// back to missing at every run (assigned, not retained, not from the data
// set) and those that go back to their initial values.
void settle_variables(CompiledProgram& p) {
    for (Variable& v : p.variables) {
        if (v.referenced && !v.assigned && v.number == 0 && !v.initialGiven) {
            compile_note(p, msg::host::kUninitialized, 0, 0, v.name);
        }
        if (v.assigned && !v.retained && v.number == 0) {
            (v.character ? p.resetCells : p.resetSlots).push_back(v.slot);
        }
        if (v.retained) (v.character ? p.retainCells : p.retainSlots).push_back(v.slot);
    }
}

// The symbol chain that the procedure reads, in order of first appearance,
// over the run-time storage.
void chain_symbols(CompiledProgram& p) {
    ProgramSymbol** tail = &p.chain;
    for (Variable& v : p.variables) {
        v.symbol = {};
        v.symbol.name = v.name.c_str();
        v.symbol.nameLength = static_cast<std::int16_t>(v.name.size());
        v.symbol.flags = static_cast<std::uint8_t>((v.assigned ? kSymbolAssigned : 0) | (v.retained ? kSymbolRetained : 0));
        v.symbol.type = v.character ? 'c' : 'n';
        v.symbol.variableNumber = v.number;
        v.symbol.assignedLine = v.assignedLine;
        if (v.character) {
            v.charStorage = {v.length, p.chars[static_cast<std::size_t>(v.slot)].data()};
            v.symbol.storage = &v.charStorage;
        } else {
            v.symbol.storage = &p.numbers[static_cast<std::size_t>(v.slot)];
        }
        if (v.attributes) {
            v.attributeRecord = {static_cast<std::int16_t>(v.label.size()), v.label.empty() ? nullptr : v.label.c_str(),
                                 v.format.empty() ? nullptr : v.format.c_str()};
            v.symbol.attributes = &v.attributeRecord;
        }
        *tail = &v.symbol;
        tail = &v.symbol.next;
    }
    *tail = nullptr;
}

void finish(CompiledProgram& p) {
    if (p.errors == 0 && !jumps_go_forward(p)) compile_error(p, msg::host::kSyntax, 0, 0, "the program could not be compiled");
    settle_variables(p);
    p.numbers = p.numberInit;
    p.chars = p.charInit;
    for (std::size_t c = 0; c < p.chars.size(); ++c) {
        if (!p.charFixed[c]) p.chars[c].reserve(64);  // temporaries grow without allocating at run time
    }
    chain_symbols(p);
    p.compiled = true;
}

void clear(CompiledProgram& program) {
    program.errors = 0;
    program.refused = 0;
    program.messages.clear();
    program.variables.clear();
    program.arrays.clear();
    program.code.clear();
    program.arguments.clear();
    program.sites.clear();
    program.numberInit.clear();
    program.charInit.clear();
    program.charFixed.clear();
    program.formats.clear();
    program.resetSlots.clear();
    program.resetCells.clear();
    program.retainSlots.clear();
    program.retainCells.clear();
    program.notes.clear();
    program.chain = nullptr;
}

}  // namespace

void compile(CompiledProgram& program, const std::vector<DataVariable>& dataVariables) {
    clear(program);
    program.sites.push_back({0, 0});  // site 0: no place
    std::vector<Token> tokens = lex_program(program);
    Symbols symbols(program, dataVariables);
    CodeGenerator gen(program, symbols);
    Parser(program, std::move(tokens), symbols, gen).program();
    finish(program);
}

}  // namespace tavro::platform::program_compiler
