// A program file split into statements and steps: a step runs from its PROC
// statement up to RUN, QUIT, the next PROC or the end of the program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavro::platform {

struct SourceStatement {
    std::string text;  // without the closing semicolon, comments removed
    int line = 0;      // line of its first character
};

struct ProgramItem {
    enum class Kind { Step, Options, Invalid };
    Kind kind = Kind::Invalid;
    std::string procName;  // upper-case, for steps
    // Steps: the PROC statement first, then the step's statements in order.
    // Options and invalid items: the one statement.
    std::vector<SourceStatement> statements;
    bool ended = false;  // closed by RUN, QUIT or another step
};

struct Program {
    std::vector<ProgramItem> items;
    std::string error;  // a string or comment left open, with the line where it begins
};

// Splits statements at semicolons outside quotes and comments ("/* ... */",
// and statements that begin with '*').
std::vector<SourceStatement> split_statements(std::string_view text, std::string* error);

Program parse_program(std::string_view text);

// The first word of a statement, upper-case; words end at blanks, '=', '(',
// '/' or ';'.
std::string first_word(std::string_view statement);
// The statement's text after its first word.
std::string_view after_first_word(std::string_view statement);

}  // namespace tavro::platform
