// The code generator of the programming statements: register instructions
// for typed expressions and for the control flow of the statements, emitted
// in the order the parser reads them. Expressions write into a fresh
// temporary slot or cell unless the caller names the slot that receives the
// value; constants and variables are read where they are stored.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/program_compiler/compiler_parts.h"
#include "platform/program_compiler/symbols.h"

namespace tavro::platform::program_compiler {

// The slots of an iterative DO loop, and the places of its jumps that wait
// for the loop's exit.
struct IndexLoop {
    std::int32_t index = -1;  // the index variable's slot
    std::int32_t site = 0;
    std::int32_t stopSlot = -1;
    std::int32_t stepSlot = -1;
    std::int32_t top = -1;     // the test at the start of every pass
    std::int32_t test = -1;    // its jump out
    std::int32_t whileJump = -1;
};

class CodeGenerator {
public:
    CodeGenerator(CompiledProgram& program, Symbols& symbols) : program_(program), symbols_(symbols) {}

    // ---- places and jumps
    std::int32_t site(std::int32_t line, std::int32_t column);
    Instruction& emit(Op op, std::int32_t d = 0, std::int32_t a = 0, std::int32_t b = 0, std::int32_t s = 0);
    std::int32_t here() const { return static_cast<std::int32_t>(program_.code.size()); }
    void patch(std::int32_t at, std::int32_t target) { program_.code[static_cast<std::size_t>(at)].target = target; }
    // A jump whose target is patched later; its place.
    std::int32_t jump(Op op = Op::Jmp, std::int32_t a = 0);

    // ---- expressions
    // A numeric value (converted from text with a note); dst, when given,
    // receives it.
    Operand number(Node* n, std::int32_t dst = -1);
    // A character value (converted from a number with a note).
    Operand text(Node* n);
    // The value in its own type.
    Operand value(Node* n, std::int32_t dst = -1);
    // A jump taken when the condition is false, fused with a numeric
    // comparison when the condition is one; its place.
    std::int32_t jump_if_false(Node* cond);

    // ---- statements
    void assign(const Variable* v, Node* value);
    void assign_element(std::int32_t array, std::int32_t site, Node* index, Node* value);
    // IF without THEN: the run ends, the observation deleted, when the
    // condition fails.
    void subsetting_if(Node* cond);
    // A copy of a SELECT subject, so that the WHEN expressions may change
    // the variable.
    Operand hold(Node* subject);

    // ---- loops
    // The jumps of LEAVE and CONTINUE inside the innermost loop, patched when
    // the loop's exit and its next-pass code are known.
    class LoopScope {
    public:
        explicit LoopScope(CodeGenerator& g) : g_(g) { g_.loops_.emplace_back(); }
        ~LoopScope() { g_.loops_.pop_back(); }
        LoopScope(const LoopScope&) = delete;
        LoopScope& operator=(const LoopScope&) = delete;
        void next_pass(std::int32_t at);
        void exit(std::int32_t at);

    private:
        CodeGenerator& g_;
    };
    bool in_loop() const { return !loops_.empty(); }
    void loop_jump(bool leave);
    // DO WHILE and DO UNTIL: the test before every pass (WHILE) or after it
    // (UNTIL, the back jump counted against the loop budget). top is the
    // place of the first pass, whileJump the jump out of a WHILE test.
    void close_condition_loop(std::int32_t top, std::int32_t whileJump, Node* cond, bool until, std::int32_t site);
    // Iterative DO: the stop and step are evaluated once, before the index
    // gets its start value.
    IndexLoop start_index_loop(Variable* index, std::int32_t site, Node* start, Node* stop, Node* step);
    void open_index_loop(IndexLoop& loop, Node* whileCond);
    void close_index_loop(const IndexLoop& loop, Node* untilCond);

private:
    struct LoopJumps {
        std::vector<std::int32_t> leaves;
        std::vector<std::int32_t> continues;
    };

    std::int32_t node_site(const Node* n) { return site(n->line, n->column); }
    std::int32_t result_slot(std::int32_t dst) { return dst >= 0 ? dst : symbols_.new_number(); }
    std::int32_t add_arguments(const std::vector<Argument>& args);
    Operand to_number(Operand o, const Node* at);
    Operand to_text(Operand o, const Node* at);
    Operand element(Node* n, std::int32_t dst);
    Operand unary(Node* n, std::int32_t dst);
    Operand in_list(Node* n, std::int32_t dst);
    Operand binary(Node* n, std::int32_t dst);
    Operand call(Node* n, std::int32_t dst);
    Operand character_call(Node* n, std::int32_t dst);

    CompiledProgram& program_;
    Symbols& symbols_;
    std::vector<LoopJumps> loops_;
};

}  // namespace tavro::platform::program_compiler
