// The parser's reading of tokens, and the program as a whole.
#include "platform/program_compiler/parser.h"

#include <algorithm>

namespace tavro::platform::program_compiler {

void Parser::program() {
    block(nullptr);
    gen_.emit(Op::Halt);
}

Parser::DepthGuard::DepthGuard(int& d, const Parser& parser) : depth(d) {
    if (++depth > kMaxDepth) {
        --depth;
        parser.fail("statements or expressions nested too deeply");
    }
}

// Past the end, the End token repeats.
const Token& Parser::peek(std::size_t ahead) const {
    const std::size_t i = std::min(pos_ + ahead, tokens_.size() - 1);
    return tokens_[i];
}

const Token& Parser::next() {
    const Token& t = peek();
    if (pos_ < tokens_.size() - 1) ++pos_;
    return t;
}

bool Parser::at_op(std::string_view op, std::size_t ahead) const {
    const Token& t = peek(ahead);
    return t.kind == Token::Op && t.key == op;
}

bool Parser::at_name(std::string_view key, std::size_t ahead) const {
    const Token& t = peek(ahead);
    return t.kind == Token::Name && t.key == key;
}

bool Parser::at_semi(std::size_t ahead) const {
    const Token& t = peek(ahead);
    return t.kind == Token::Semi || t.kind == Token::End;
}

void Parser::fail(const std::string& what) const {
    const Token& t = peek();
    const std::string near = t.kind == Token::Semi  ? "the end of the statement"
                             : t.kind == Token::End ? "the end of the program"
                                                    : "'" + t.raw + "'";
    throw SyntaxError{t.line, t.column, what + " near " + near};
}

void Parser::expect_op(std::string_view op) {
    if (!at_op(op)) fail("expected '" + std::string(op) + "'");
    next();
}

void Parser::expect_semi() {
    if (peek().kind != Token::Semi) fail("expected the end of the statement");
    next();
}

std::string Parser::expect_name() {
    if (peek().kind != Token::Name) fail("expected a name");
    return next().raw;
}

// The bracket that closes the one opened: "}", "]" or ")".
void Parser::close_bracket(std::string_view open) {
    const std::string_view close = open == "{" ? "}" : open == "[" ? "]" : ")";
    if (!at_op(close)) fail("expected '" + std::string(close) + "'");
    next();
}

}  // namespace tavro::platform::program_compiler
