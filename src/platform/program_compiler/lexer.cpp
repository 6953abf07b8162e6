// The lexer of the programming statements: names, numbers, missing-value
// literals, quoted texts and operators, with the line and column of each
// token and whether blanks come before it (formats are written as touching
// tokens, "best12.").
#include <cstdlib>

#include "host/missing.h"
#include "platform/options.h"
#include "platform/program_compiler/compiler_parts.h"

namespace tavro::platform::program_compiler {

namespace {

// The reading position in one statement's text.
struct Cursor {
    std::string_view text;
    std::size_t i = 0;
    std::int32_t line = 0;
    std::int32_t column = 1;
    std::int32_t statement = -1;
    bool space = true;  // blanks since the last token

    bool more() const { return i < text.size(); }
    bool more(std::size_t ahead) const { return i + ahead < text.size(); }
    char at(std::size_t ahead = 0) const { return text[i + ahead]; }
};

// The token from start to the cursor, which has moved past it.
Token make_token(Cursor& cur, Token::Kind kind, std::size_t start) {
    Token t;
    t.kind = kind;
    t.line = cur.line;
    t.column = cur.column - static_cast<std::int32_t>(cur.i - start);
    t.statement = cur.statement;
    t.spaceBefore = cur.space;
    t.raw = std::string(cur.text.substr(start, cur.i - start));
    cur.space = false;
    return t;
}

// Skips a blank or a line end; false when the cursor is on neither.
bool skip_blank(Cursor& cur) {
    const char c = cur.at();
    if (c == '\n') {
        ++cur.line;
        cur.column = 1;
        ++cur.i;
        cur.space = true;
        return true;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++cur.i;
        ++cur.column;
        cur.space = true;
        return true;
    }
    return false;
}

void advance_digits(Cursor& cur) {
    while (cur.more() && is_digit(cur.at())) ++cur.i;
}

Token lex_name(Cursor& cur) {
    const std::size_t start = cur.i;
    while (cur.more() && is_name_char(cur.at())) ++cur.i;
    cur.column += static_cast<std::int32_t>(cur.i - start);
    Token t = make_token(cur, Token::Name, start);
    t.key = upper(t.raw);
    return t;
}

// Digits, an optional fraction and an optional exponent; an 'e' without
// digits after it is not part of the number.
Token lex_number(Cursor& cur) {
    const std::size_t start = cur.i;
    advance_digits(cur);
    if (cur.more() && cur.at() == '.') {
        ++cur.i;
        advance_digits(cur);
    }
    if (cur.more() && (cur.at() == 'e' || cur.at() == 'E')) {
        std::size_t j = cur.i + 1;
        if (j < cur.text.size() && (cur.text[j] == '+' || cur.text[j] == '-')) ++j;
        if (j < cur.text.size() && is_digit(cur.text[j])) {
            cur.i = j;
            advance_digits(cur);
        }
    }
    cur.column += static_cast<std::int32_t>(cur.i - start);
    Token t = make_token(cur, Token::Number, start);
    t.number = std::strtod(t.raw.c_str(), nullptr);
    return t;
}

// A missing-value literal: ".", "._" or ".A" ... ".Z".
Token lex_missing(Cursor& cur) {
    const std::size_t start = cur.i;
    ++cur.i;
    double value = missing_value();
    if (cur.more() && is_name_start(cur.at()) && (!cur.more(1) || !is_name_char(cur.at(1)))) {
        const char m = cur.at() == '_' ? '_' : static_cast<char>(upper(std::string(1, cur.at()))[0]);
        value = missing_value(static_cast<std::uint8_t>(m));
        ++cur.i;
    }
    cur.column += static_cast<std::int32_t>(cur.i - start);
    Token t = make_token(cur, Token::Number, start);
    t.number = value;
    t.key = '.';
    return t;
}

// A quoted text; the quote written twice stands for itself.
Token lex_text(Cursor& cur) {
    const std::size_t start = cur.i;
    const char quote = cur.at();
    std::string value;
    ++cur.i;
    bool closed = false;
    while (cur.more()) {
        if (cur.at() == quote) {
            if (cur.more(1) && cur.at(1) == quote) {
                value += quote;
                cur.i += 2;
                continue;
            }
            ++cur.i;
            closed = true;
            break;
        }
        if (cur.at() == '\n') ++cur.line;
        value += cur.text[cur.i++];
    }
    cur.column += static_cast<std::int32_t>(cur.i - start);
    if (!closed) throw SyntaxError{cur.line, cur.column, "unterminated quoted string"};
    Token t = make_token(cur, Token::Text, start);
    t.raw = value;
    return t;
}

// An operator of one or two characters; the other spellings of ||, ^=, ^
// and | are keyed by these.
Token lex_operator(Cursor& cur) {
    static constexpr const char* kTwo[] = {"**", "||", "!!", "<=", ">=", "^=", "~=", "<>", "><", "=:"};
    static constexpr std::string_view kOne = "+-*/(){}[],=<>&|!^~$:";
    const std::size_t start = cur.i;
    const char c = cur.at();
    bool two = false;
    if (cur.more(1)) {
        for (const char* op : kTwo) {
            if (c == op[0] && cur.at(1) == op[1]) {
                two = true;
                break;
            }
        }
    }
    if (!two && kOne.find(c) == std::string_view::npos) {
        throw SyntaxError{cur.line, cur.column, std::string("unexpected character '") + c + "'"};
    }
    cur.i += two ? 2 : 1;
    cur.column += two ? 2 : 1;
    Token t = make_token(cur, Token::Op, start);
    t.key = t.raw;
    if (t.key == "!!") t.key = "||";
    if (t.key == "~=") t.key = "^=";
    if (t.key == "~") t.key = "^";
    if (t.key == "!") t.key = "|";
    return t;
}

// The tokens of one statement, appended to out; throws at the first
// character that begins no token.
void lex_statement(std::string_view text, std::int32_t line, std::int32_t statement, std::vector<Token>& out) {
    Cursor cur{text, 0, line, 1, statement, true};
    while (cur.more()) {
        if (skip_blank(cur)) continue;
        const char c = cur.at();
        if (is_name_start(c)) {
            out.push_back(lex_name(cur));
        } else if (is_digit(c) || (c == '.' && cur.more(1) && is_digit(cur.at(1)))) {
            out.push_back(lex_number(cur));
        } else if (c == '.') {
            out.push_back(lex_missing(cur));
        } else if (c == '\'' || c == '"') {
            out.push_back(lex_text(cur));
        } else {
            out.push_back(lex_operator(cur));
        }
    }
}

// The Semi token that closes a statement, just after its last token.
Token statement_end(const std::vector<Token>& tokens, std::size_t before, std::int32_t line, std::int32_t statement) {
    Token semi;
    semi.kind = Token::Semi;
    semi.key = ";";
    const bool any = tokens.size() > before;
    semi.line = any ? tokens.back().line : line;
    semi.column = any ? tokens.back().column + static_cast<std::int32_t>(tokens.back().raw.size()) : 1;
    semi.statement = statement;
    return semi;
}

}  // namespace

std::vector<Token> lex_program(CompiledProgram& program) {
    std::vector<Token> tokens;
    for (std::size_t s = 0; s < program.sources.size(); ++s) {
        const CompiledProgram::Source& source = program.sources[s];
        const std::size_t before = tokens.size();
        try {
            lex_statement(source.text, source.line, static_cast<std::int32_t>(s), tokens);
        } catch (const SyntaxError& e) {
            tokens.resize(before);
            compile_error(program, msg::host::kSyntax, e.line, e.column, e.text);
            continue;
        }
        tokens.push_back(statement_end(tokens, before, source.line, static_cast<std::int32_t>(s)));
    }
    Token end;
    end.kind = Token::End;
    end.line = program.sources.empty() ? 0 : program.sources.back().line;
    tokens.push_back(end);
    return tokens;
}

}  // namespace tavro::platform::program_compiler
