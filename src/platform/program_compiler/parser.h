// The parser of the programming statements: recursive descent over the
// statements, precedence climbing over the binary operators. It types every
// expression as it reads it, keeps the symbols, and hands each statement to
// the code generator as soon as it is read, so that the code follows the
// source order. A statement with a syntax error gets its message and is
// skipped; the statements after it are still read.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/program_compiler/code_generator.h"
#include "platform/program_compiler/compiler_parts.h"
#include "platform/program_compiler/symbols.h"

namespace tavro::platform::program_compiler {

// The precedence levels of the binary operators, loosest first.
enum class Precedence : std::uint8_t;

class Parser {
public:
    Parser(CompiledProgram& program, std::vector<Token> tokens, Symbols& symbols, CodeGenerator& gen)
        : program_(program), tokens_(std::move(tokens)), symbols_(symbols), gen_(gen) {}

    // Reads every statement of the program.
    void program();

private:
    // ---- tokens (parser.cpp)
    const Token& peek(std::size_t ahead = 0) const;
    const Token& next();
    bool at_op(std::string_view op, std::size_t ahead = 0) const;
    bool at_name(std::string_view key, std::size_t ahead = 0) const;
    bool at_semi(std::size_t ahead = 0) const;
    bool at_open() const { return at_op("{") || at_op("[") || at_op("("); }
    [[noreturn]] void fail(const std::string& what) const;
    void expect_op(std::string_view op);
    void expect_semi();
    std::string expect_name();
    void close_bracket(std::string_view open);

    // Counts the nesting of expressions and statements, within kMaxDepth.
    struct DepthGuard {
        int& depth;
        DepthGuard(int& d, const Parser& parser);
        ~DepthGuard() { --depth; }
        DepthGuard(const DepthGuard&) = delete;
        DepthGuard& operator=(const DepthGuard&) = delete;
    };

    // ---- expressions (parser_expressions.cpp)
    Node* node(Node::Kind kind, const Token& at);
    Node* expression();
    Node* infix_expression(Precedence lowest);
    Node* comparison_chain(Node* a);
    Node* binary(const std::string& op, Node* a, Node* b, const Token& at);
    Node* in_list(Node* a, const Token& at);
    void in_list_constant(Node* n);
    Node* unary();
    Node* primary();
    Node* variable(const Token& at, const std::string& name);
    Node* element(std::int32_t array, const Token& at);
    Node* element_at(std::int32_t array, const Token& at, std::size_t position);
    std::int32_t format_argument();
    Node* call(const Token& at);
    void call_arguments(Node* n);
    void of_list(Node* n);
    void range(const Token& first, std::vector<std::string>& out);
    void type_call(Node* n);

    // ---- executable statements (parser_statements.cpp)
    void block(const Token* opener);
    void statement_guarded();
    void recover(std::size_t start);
    void statement();
    void refuse();
    void assignment();
    void if_statement();
    void end_of_group(const Token& opener);
    void leave_or_continue(bool leave);
    void do_statement();
    void condition_loop(const Token& opener);
    void iterative_do(const Token& opener);
    void select_statement();
    void when_clause(Node* subject, const Operand& held, std::vector<std::int32_t>& toEnd);
    Node* held_equals(const Operand& held, Node* e);

    // ---- declarations (parser_declarations.cpp)
    struct ArrayHeader;
    using InitialValues = std::vector<std::pair<double, std::string>>;
    void array_statement();
    ArrayHeader array_header();
    bool array_names(ArrayHeader& header, std::vector<std::string>& names);
    InitialValues array_initial_values(long dimension);
    void define_array(const ArrayHeader& header, const std::vector<std::string>& names, bool temporary,
                      const InitialValues& initial);
    void retain_statement();
    void length_statement();
    void set_lengths(const std::vector<std::string>& names, const Token& len, bool character);
    void label_statement();
    void format_statement();

    CompiledProgram& program_;
    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    int expressionNesting_ = 0;  // expressions being read, one inside another
    std::deque<Node> nodes_;  // stable addresses
    Symbols& symbols_;
    CodeGenerator& gen_;
};

}  // namespace tavro::platform::program_compiler
