// What the parts of the programming-statement compiler share: the tokens
// that the lexer makes, the typed expression trees that the parser builds
// and the code generator reads, and the operands that the code generator
// hands back. The lexer reads the handed-over statements into one token
// list; the parser reads the tokens statement by statement, keeps the
// symbols and drives the code generator, which emits the register
// instructions of each statement as soon as it is read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/program_compiler/compiled_program.h"
#include "platform/program_compiler/functions.h"

namespace tavro::platform::program_compiler {

inline constexpr int kMaxDepth = 200;  // nesting of expressions and statements
// Levels of operators in one expression tree: a flat chain such as
// a+b+c+... is read in a loop but nests one level a term, and the code
// generator recurses once a level.
inline constexpr int kMaxExpressionHeight = 500;
inline constexpr int kMaxCharLength = 32767;
inline constexpr std::int32_t kNumberTextWidth = 12;  // BEST12., a number written as text

inline bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }

struct Token {
    enum Kind : std::uint8_t { Name, Number, Text, Op, Semi, End } kind = End;
    std::string raw;    // as written (for texts: the value)
    std::string key;    // upper-case name or operator; "." for a missing-value literal
    double number = 0;  // numbers and missing-value literals
    std::int32_t line = 0;
    std::int32_t column = 0;
    std::int32_t statement = -1;  // index of its source statement
    bool spaceBefore = true;
};

// Thrown where a program would make a variable whose name is longer than
// VARNAMELEN allows; the parser reports it where it stands.
struct NameTooLong {
    std::string name;
};

// Thrown where a statement cannot be read; the statement is skipped.
struct SyntaxError {
    std::int32_t line;
    std::int32_t column;
    std::string text;
};

// A typed operand: a number slot or a character cell, with the static length
// of a text.
struct Operand {
    std::int32_t index = -1;
    bool character = false;
    std::int32_t length = 8;
};

// An expression, typed as it is read: character values carry their static
// length.
struct Node {
    enum Kind : std::uint8_t { Number, Text, Var, Elem, Unary, Binary, Call, In } kind = Number;
    std::string op;  // operator key or function name
    double number = 0;
    std::string text;
    Variable* var = nullptr;
    std::int32_t array = -1;
    const FunctionInfo* function = nullptr;
    std::int32_t format = -1;
    bool negate = false;  // NOT IN
    std::vector<Node*> kids;
    std::vector<Operand> list;  // IN constants
    bool character = false;
    std::int32_t length = 8;
    std::int32_t line = 0;
    std::int32_t column = 0;
};

// The width of a value written as text.
inline std::int32_t text_width(const Node* n) { return n->character ? n->length : kNumberTextWidth; }

// Whether an operator key is one of the six comparisons.
inline bool is_comparison(std::string_view k) {
    return k == "=" || k == "^=" || k == "<" || k == "<=" || k == ">" || k == ">=";
}

// The tokens of every handed-over statement, each statement closed by a Semi
// token and the program by an End token. A statement that cannot be read
// gives a syntax error in the program's messages and no tokens at all.
std::vector<Token> lex_program(CompiledProgram& program);

// Compile-time messages: an error counts against the program (a refused
// statement also counts as refused), a note does not.
void compile_error(CompiledProgram& program, Message message, std::int32_t line, std::int32_t column, std::string text);
void compile_note(CompiledProgram& program, Message message, std::int32_t line, std::int32_t column,
                  std::string text = {});

}  // namespace tavro::platform::program_compiler
