// The compiler of the programming statements: a lexer over the handed-over
// statements, a recursive-descent parser that types every expression as it
// reads it, and a code generator that emits register instructions directly.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <stdexcept>

#include "host/missing.h"
#include "platform/options.h"
#include "platform/program_compiler/compiled_program.h"
#include "platform/program_compiler/functions.h"

namespace tavro::platform::program_compiler {

namespace {

// Compile-time message numbers of the host message set.
constexpr std::int32_t kMsgSyntax = 60;
constexpr std::int32_t kMsgRefused = 61;
constexpr std::int32_t kMsgUninitialized = 62;
constexpr std::int32_t kMsgCharToNum = 63;
constexpr std::int32_t kMsgNumToChar = 64;

constexpr int kMaxDepth = 200;     // nesting of expressions and statements
// Levels of operators in one expression tree: a flat chain such as
// a+b+c+... is read in a loop but nests one level a term, and the code
// generator recurses once a level.
constexpr int kMaxExpressionHeight = 500;
constexpr int kMaxCharLength = 32767;

bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }

// ---------------------------------------------------------------- lexer

struct Token {
    enum Kind : std::uint8_t { Name, Number, Text, Op, Semi, End } kind = End;
    std::string raw;    // as written (for texts: the value)
    std::string key;    // upper-case name or operator
    double number = 0;  // numbers and missing-value literals
    std::int32_t line = 0;
    std::int32_t column = 0;
    std::int32_t statement = -1;  // index of its source statement
    bool spaceBefore = true;
};

struct SyntaxError {
    std::int32_t line;
    std::int32_t column;
    std::string text;
};

void lex_statement(std::string_view text, std::int32_t line, std::int32_t statement, std::vector<Token>& out) {
    std::int32_t column = 1;
    bool space = true;
    std::size_t i = 0;
    auto make = [&](Token::Kind kind, std::size_t start) {
        Token t;
        t.kind = kind;
        t.line = line;
        t.column = column - static_cast<std::int32_t>(i - start);
        t.statement = statement;
        t.spaceBefore = space;
        t.raw = std::string(text.substr(start, i - start));
        space = false;
        return t;
    };
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            column = 1;
            ++i;
            space = true;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
            ++column;
            space = true;
            continue;
        }
        const std::size_t start = i;
        if (is_name_start(c)) {
            while (i < text.size() && is_name_char(text[i])) ++i;
            column += static_cast<std::int32_t>(i - start);
            Token t = make(Token::Name, start);
            t.key = upper(t.raw);
            out.push_back(std::move(t));
            continue;
        }
        if (is_digit(c) || (c == '.' && i + 1 < text.size() && is_digit(text[i + 1]))) {
            while (i < text.size() && is_digit(text[i])) ++i;
            if (i < text.size() && text[i] == '.') {
                ++i;
                while (i < text.size() && is_digit(text[i])) ++i;
            }
            if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
                std::size_t j = i + 1;
                if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
                if (j < text.size() && is_digit(text[j])) {
                    i = j;
                    while (i < text.size() && is_digit(text[i])) ++i;
                }
            }
            column += static_cast<std::int32_t>(i - start);
            Token t = make(Token::Number, start);
            t.number = std::strtod(t.raw.c_str(), nullptr);
            out.push_back(std::move(t));
            continue;
        }
        if (c == '.') {
            // A missing-value literal: ".", "._" or ".A" ... ".Z".
            ++i;
            double value = missing_value();
            if (i < text.size() && (is_name_start(text[i])) && (i + 1 >= text.size() || !is_name_char(text[i + 1]))) {
                const char m = text[i] == '_' ? '_' : static_cast<char>(upper(std::string(1, text[i]))[0]);
                value = missing_value(static_cast<std::uint8_t>(m));
                ++i;
            }
            column += static_cast<std::int32_t>(i - start);
            Token t = make(Token::Number, start);
            t.number = value;
            t.key = ".";
            out.push_back(std::move(t));
            continue;
        }
        if (c == '\'' || c == '"') {
            std::string value;
            ++i;
            bool closed = false;
            while (i < text.size()) {
                if (text[i] == c) {
                    if (i + 1 < text.size() && text[i + 1] == c) {
                        value += c;
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                if (text[i] == '\n') ++line;
                value += text[i++];
            }
            column += static_cast<std::int32_t>(i - start);
            if (!closed) throw SyntaxError{line, column, "unterminated quoted string"};
            Token t = make(Token::Text, start);
            t.raw = value;
            out.push_back(std::move(t));
            continue;
        }
        static constexpr const char* kTwo[] = {"**", "||", "!!", "<=", ">=", "^=", "~=", "<>", "><", "=:"};
        bool two = false;
        if (i + 1 < text.size()) {
            for (const char* op : kTwo) {
                if (c == op[0] && text[i + 1] == op[1]) {
                    two = true;
                    break;
                }
            }
        }
        static constexpr std::string_view kOne = "+-*/(){}[],=<>&|!^~$:";
        if (!two && kOne.find(c) == std::string_view::npos) {
            throw SyntaxError{line, column, std::string("unexpected character '") + c + "'"};
        }
        i += two ? 2 : 1;
        column += two ? 2 : 1;
        Token t = make(Token::Op, start);
        t.key = t.raw;
        if (t.key == "!!") t.key = "||";
        if (t.key == "~=") t.key = "^=";
        if (t.key == "~") t.key = "^";
        if (t.key == "!") t.key = "|";
        out.push_back(std::move(t));
    }
}

// ---------------------------------------------------------------- expressions

// A typed operand: a number slot or a character cell, with the static length
// of a text.
struct Operand {
    std::int32_t index = -1;
    bool character = false;
    std::int32_t length = 8;
};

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

// The height of an expression tree, walked with a stack of its own so that a
// tree of any height is measured without deep recursion.
int tree_height(const Node* root) {
    int highest = 0;
    std::vector<std::pair<const Node*, int>> pending{{root, 1}};
    while (!pending.empty()) {
        const auto [n, level] = pending.back();
        pending.pop_back();
        highest = std::max(highest, level);
        for (const Node* k : n->kids) pending.emplace_back(k, level + 1);
    }
    return highest;
}

bool is_comparison(std::string_view k) {
    return k == "=" || k == "^=" || k == "<" || k == "<=" || k == ">" || k == ">=";
}

std::string mnemonic(std::string_view key) {
    if (key == "EQ") return "=";
    if (key == "NE") return "^=";
    if (key == "LT") return "<";
    if (key == "LE") return "<=";
    if (key == "GT") return ">";
    if (key == "GE") return ">=";
    return {};
}

// ---------------------------------------------------------------- compiler

class Compiler {
public:
    Compiler(CompiledProgram& p, const std::vector<DataVariable>& data) : p_(p) {
        for (std::size_t i = 0; i < data.size(); ++i) data_[upper(data[i].name)] = {static_cast<std::int32_t>(i + 1), &data[i]};
    }

    void run() {
        for (std::size_t s = 0; s < p_.sources.size(); ++s) {
            const std::size_t before = tokens_.size();
            try {
                lex_statement(p_.sources[s].text, p_.sources[s].line, static_cast<std::int32_t>(s), tokens_);
            } catch (const SyntaxError& e) {
                tokens_.resize(before);
                error(kMsgSyntax, e.line, e.column, e.text);
                continue;
            }
            Token semi;
            semi.kind = Token::Semi;
            semi.key = ";";
            semi.line = tokens_.size() > before ? tokens_.back().line : p_.sources[s].line;
            semi.column = tokens_.size() > before
                              ? tokens_.back().column + static_cast<std::int32_t>(tokens_.back().raw.size())
                              : 1;
            semi.statement = static_cast<std::int32_t>(s);
            tokens_.push_back(semi);
        }
        Token end;
        end.kind = Token::End;
        end.line = p_.sources.empty() ? 0 : p_.sources.back().line;
        tokens_.push_back(end);

        block(nullptr);
        emit(Op::Halt);
        finish();
    }

private:
    // ------------------------------------------------ tokens

    const Token& peek(std::size_t ahead = 0) const {
        const std::size_t i = std::min(pos_ + ahead, tokens_.size() - 1);
        return tokens_[i];
    }
    const Token& next() {
        const Token& t = peek();
        if (pos_ < tokens_.size() - 1) ++pos_;
        return t;
    }
    bool at_op(std::string_view op, std::size_t ahead = 0) const {
        const Token& t = peek(ahead);
        return t.kind == Token::Op && t.key == op;
    }
    bool at_name(std::string_view key, std::size_t ahead = 0) const {
        const Token& t = peek(ahead);
        return t.kind == Token::Name && t.key == key;
    }
    bool at_semi() const { return peek().kind == Token::Semi || peek().kind == Token::End; }
    [[noreturn]] void fail(const std::string& what) const {
        const Token& t = peek();
        std::string near = t.kind == Token::Semi ? "the end of the statement"
                           : t.kind == Token::End ? "the end of the program"
                                                  : "'" + t.raw + "'";
        throw SyntaxError{t.line, t.column, what + " near " + near};
    }
    void expect_op(std::string_view op) {
        if (!at_op(op)) fail("expected '" + std::string(op) + "'");
        next();
    }
    void expect_semi() {
        if (peek().kind != Token::Semi) fail("expected the end of the statement");
        next();
    }
    std::string expect_name() {
        if (peek().kind != Token::Name) fail("expected a name");
        return next().raw;
    }
    bool close_bracket(std::string_view open) {
        const std::string_view close = open == "{" ? "}" : open == "[" ? "]" : ")";
        if (!at_op(close)) fail("expected '" + std::string(close) + "'");
        next();
        return true;
    }
    bool at_open() const { return at_op("{") || at_op("[") || at_op("("); }

    // ------------------------------------------------ messages

    void error(std::int32_t number, std::int32_t line, std::int32_t column, std::string text) {
        ++p_.errors;
        if (number == kMsgRefused) ++p_.refused;
        p_.messages.push_back({number, line, column, std::move(text)});
    }
    void note(std::int32_t number, std::int32_t line, std::int32_t column, std::string text = {}) {
        p_.messages.push_back({number, line, column, std::move(text)});
    }

    // ------------------------------------------------ storage

    std::int32_t site(std::int32_t line, std::int32_t column) {
        p_.sites.push_back({line, column});
        return static_cast<std::int32_t>(p_.sites.size() - 1);
    }
    std::int32_t site_here() { return site(peek().line, peek().column); }

    std::int32_t new_number(double init = missing_value()) {
        p_.numberInit.push_back(init);
        return static_cast<std::int32_t>(p_.numberInit.size() - 1);
    }
    std::int32_t new_cell(std::string init = {}, bool fixed = false) {
        p_.charInit.push_back(std::move(init));
        p_.charFixed.push_back(fixed);
        return static_cast<std::int32_t>(p_.charInit.size() - 1);
    }
    std::int32_t constant(double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        auto it = constants_.find(bits);
        if (it != constants_.end()) return it->second;
        const std::int32_t s = new_number(v);
        constants_[bits] = s;
        return s;
    }
    std::int32_t text_constant(const std::string& t) {
        auto it = textConstants_.find(t);
        if (it != textConstants_.end()) return it->second;
        const std::int32_t c = new_cell(t);
        textConstants_[t] = c;
        return c;
    }

    Instruction& emit(Op op, std::int32_t d = 0, std::int32_t a = 0, std::int32_t b = 0, std::int32_t s = 0) {
        Instruction in;
        in.op = op;
        in.d = d;
        in.a = a;
        in.b = b;
        in.site = s;
        p_.code.push_back(in);
        return p_.code.back();
    }
    std::int32_t here() const { return static_cast<std::int32_t>(p_.code.size()); }
    void patch(std::int32_t at, std::int32_t target) { p_.code[static_cast<std::size_t>(at)].target = target; }

    // ------------------------------------------------ variables

    Variable* find_var(const std::string& key) {
        auto it = vars_.find(key);
        return it == vars_.end() ? nullptr : it->second;
    }

    // A variable met for the first time: from the data set when it is there,
    // else of the given type.
    Variable* make_var(const std::string& name, bool character, std::int32_t length) {
        const std::string key = upper(name);
        if (name.size() > static_cast<std::size_t>(p_.maxNameLength) && data_.find(key) == data_.end()) {
            fail("the name " + name + " is longer than " + std::to_string(p_.maxNameLength) + " characters (VARNAMELEN=" +
                 std::to_string(p_.maxNameLength) + ")");
        }
        Variable& v = p_.variables.emplace_back();
        v.name = name;
        v.key = key;
        auto d = data_.find(key);
        if (d != data_.end()) {
            v.number = d->second.first;
            v.character = d->second.second->character;
            v.length = d->second.second->character ? d->second.second->length : 8;
        } else {
            v.character = character;
            v.length = character ? std::clamp(length, 1, kMaxCharLength) : 8;
        }
        if (v.character) {
            v.slot = new_cell(std::string(static_cast<std::size_t>(v.length), ' '), true);
        } else {
            v.slot = new_number();
        }
        vars_[key] = &v;
        return &v;
    }

    Variable* use_var(const std::string& name) {
        if (Variable* v = find_var(upper(name))) {
            v->referenced = true;
            return v;
        }
        Variable* v = make_var(name, false, 8);
        v->referenced = true;
        return v;
    }

    std::int32_t find_array(const std::string& key) const {
        for (std::size_t i = 0; i < p_.arrays.size(); ++i) {
            if (upper(p_.arrays[i].name) == key) return static_cast<std::int32_t>(i);
        }
        return -1;
    }

    // ------------------------------------------------ expression parsing

    Node* node(Node::Kind k, const Token& at) {
        Node& n = nodes_.emplace_back();
        n.kind = k;
        n.line = at.line;
        n.column = at.column;
        return &n;
    }

    struct DepthGuard {
        int& depth;
        explicit DepthGuard(int& d, const Compiler& c) : depth(d) {
            if (++depth > kMaxDepth) {
                --depth;
                c.fail("statements or expressions nested too deeply");
            }
        }
        ~DepthGuard() { --depth; }
    };

    Node* expression() {
        DepthGuard g(depth_, *this);
        struct Outermost {
            int& nesting;
            explicit Outermost(int& n) : nesting(++n) {}
            ~Outermost() { --nesting; }
        } outer(expressionNesting_);
        Node* n = or_expr();
        if (expressionNesting_ == 1 && tree_height(n) > kMaxExpressionHeight) {
            fail("the expression has more than " + std::to_string(kMaxExpressionHeight) +
                 " levels of operators; split it into several statements");
        }
        return n;
    }

    Node* binary(const std::string& op, Node* a, Node* b, const Token& at) {
        Node* n = node(Node::Binary, at);
        n->op = op;
        n->kids = {a, b};
        if (op == "||") {
            n->character = true;
            n->length = std::min(kMaxCharLength, width(a) + width(b));
        }
        return n;
    }
    static std::int32_t width(const Node* n) { return n->character ? n->length : 12; }

    Node* or_expr() {
        Node* a = and_expr();
        while (at_op("|") || at_name("OR")) {
            const Token& t = next();
            a = binary("|", a, and_expr(), t);
        }
        return a;
    }
    Node* and_expr() {
        Node* a = compare_expr();
        while (at_op("&") || at_name("AND")) {
            const Token& t = next();
            a = binary("&", a, compare_expr(), t);
        }
        return a;
    }
    std::string comparison_here() const {
        const Token& t = peek();
        if (t.kind == Token::Op && is_comparison(t.key)) return t.key;
        if (t.kind == Token::Name) return mnemonic(t.key);
        return {};
    }
    Node* compare_expr() {
        Node* a = concat_expr();
        Node* result = nullptr;
        for (;;) {
            if (at_name("IN") || (at_name("NOT") && at_name("IN", 1))) {
                const Token& t = peek();
                const bool negate = t.key == "NOT";
                if (negate) next();
                next();
                Node* n = in_list(a, t);
                n->negate = negate;
                result = result == nullptr ? n : binary("&", result, n, t);
                continue;
            }
            const std::string op = comparison_here();
            if (op.empty()) break;
            const Token& t = next();
            Node* b = concat_expr();
            Node* n = binary(op, a, b, t);
            // a < b < c means a < b and b < c.
            result = result == nullptr ? n : binary("&", result, n, t);
            a = b;
        }
        return result != nullptr ? result : a;
    }
    Node* in_list(Node* a, const Token& at) {
        Node* n = node(Node::In, at);
        n->kids = {a};
        expect_op("(");
        for (;;) {
            double sign = 1;
            if (at_op("-")) {
                next();
                sign = -1;
            } else if (at_op("+")) {
                next();
            }
            const Token& t = next();
            if (t.kind == Token::Text && sign > 0) {
                n->list.push_back({text_constant(t.raw), true, static_cast<std::int32_t>(t.raw.size())});
            } else if (t.kind == Token::Number) {
                double lo = sign * t.number;
                if (at_op(":")) {
                    next();
                    double hiSign = 1;
                    if (at_op("-")) {
                        next();
                        hiSign = -1;
                    }
                    if (peek().kind != Token::Number) fail("expected a number");
                    const double hi = hiSign * next().number;
                    if (!(hi - lo <= 10000)) fail("range too long in IN list");
                    for (double v = std::ceil(lo); v <= hi; v += 1) n->list.push_back({constant(v), false, 8});
                } else {
                    n->list.push_back({constant(lo), false, 8});
                }
            } else {
                fail("expected a constant in the IN list");
            }
            if (at_op(",")) {
                next();
                continue;
            }
            if (at_op(")")) {
                next();
                break;
            }
            if (peek().kind == Token::Number || peek().kind == Token::Text || at_op("-") || at_op("+")) continue;
            fail("expected ',' or ')'");
        }
        return n;
    }
    Node* concat_expr() {
        Node* a = additive();
        while (at_op("||")) {
            const Token& t = next();
            a = binary("||", a, additive(), t);
        }
        return a;
    }
    Node* additive() {
        Node* a = multiplicative();
        while (at_op("+") || at_op("-")) {
            const Token& t = next();
            a = binary(t.key, a, multiplicative(), t);
        }
        return a;
    }
    Node* multiplicative() {
        Node* a = minmax();
        while (at_op("*") || at_op("/")) {
            const Token& t = next();
            a = binary(t.key, a, minmax(), t);
        }
        return a;
    }
    Node* minmax() {
        Node* a = unary();
        for (;;) {
            std::string op;
            if (at_op("<>") || (at_name("MAX") && !at_op("(", 1))) op = "<>";
            else if (at_op("><") || (at_name("MIN") && !at_op("(", 1))) op = "><";
            if (op.empty()) break;
            const Token& t = next();
            a = binary(op, a, unary(), t);
        }
        return a;
    }
    Node* unary() {
        DepthGuard g(depth_, *this);
        if (at_op("-") || at_op("+") || at_op("^") || at_name("NOT")) {
            const Token& t = next();
            Node* operand = unary();
            if (t.key == "+") return operand;
            Node* n = node(Node::Unary, t);
            n->op = t.key == "-" ? "-" : "^";
            n->kids = {operand};
            return n;
        }
        Node* a = primary();
        if (at_op("**")) {
            const Token& t = next();
            a = binary("**", a, unary(), t);
        }
        return a;
    }
    Node* primary() {
        const Token& t = peek();
        if (t.kind == Token::Number) {
            next();
            Node* n = node(Node::Number, t);
            n->number = t.number;
            return n;
        }
        if (t.kind == Token::Text) {
            next();
            Node* n = node(Node::Text, t);
            n->text = t.raw;
            n->character = true;
            n->length = std::max<std::int32_t>(1, static_cast<std::int32_t>(t.raw.size()));
            return n;
        }
        if (at_op("(")) {
            next();
            Node* n = expression();
            expect_op(")");
            return n;
        }
        if (t.kind != Token::Name) fail("expected an expression");
        next();
        const std::int32_t array = find_array(t.key);
        if (array >= 0 && (at_op("{") || at_op("[") || at_op("("))) return element(array, t);
        if (at_op("(")) return call(t);
        if (at_op("{") || at_op("[")) throw SyntaxError{t.line, t.column, "'" + t.raw + "' is not an array"};
        if (array >= 0) throw SyntaxError{t.line, t.column, "the array " + t.raw + " needs a subscript"};
        Node* n = node(Node::Var, t);
        n->var = use_var(t.raw);
        n->character = n->var->character;
        n->length = n->var->length;
        return n;
    }
    Node* element(std::int32_t array, const Token& at) {
        const std::string open = next().key;
        Node* n = node(Node::Elem, at);
        n->array = array;
        n->kids = {expression()};
        close_bracket(open);
        const ArrayDef& def = p_.arrays[static_cast<std::size_t>(array)];
        n->character = def.character;
        n->length = def.character ? elementLength_[static_cast<std::size_t>(array)] : 8;
        return n;
    }
    // A format written as touching tokens: "8.2", "best12.", "$10.".
    std::int32_t format_argument() {
        std::string text;
        const Token& first = peek();
        text += next().raw;
        while (!at_semi() && !peek().spaceBefore && !at_op(",") && !at_op(")")) text += next().raw;
        FormatSpec spec;
        if (!parse_format(text, &spec) || spec.decimals > 31) {
            throw SyntaxError{first.line, first.column, "unknown format " + text};
        }
        p_.formats.push_back(spec);
        return static_cast<std::int32_t>(p_.formats.size() - 1);
    }
    Node* call(const Token& at) {
        const FunctionInfo* f = find_function(at.key);
        if (f == nullptr) throw SyntaxError{at.line, at.column, "the function " + at.raw + " is not supported"};
        expect_op("(");
        Node* n = node(Node::Call, at);
        n->function = f;
        n->op = f->name;
        if (f->code == kDim) {
            if (peek().kind != Token::Name || find_array(peek().key) < 0) fail("DIM needs an array name");
            const std::int32_t a = find_array(next().key);
            expect_op(")");
            Node* k = node(Node::Number, at);
            k->number = static_cast<double>(p_.arrays[static_cast<std::size_t>(a)].elements.size());
            return k;
        }
        if (!at_op(")")) {
            for (;;) {
                if (at_name("OF") && (f->kind == FnKind::NumN || f->code == kCat || f->code == kCats)) {
                    next();
                    of_list(n);
                } else if ((f->code == kPutN || f->code == kInputN) && n->kids.size() == 1) {
                    n->format = format_argument();
                } else {
                    n->kids.push_back(expression());
                }
                if (at_op(",")) {
                    next();
                    continue;
                }
                break;
            }
        }
        expect_op(")");
        const auto count = static_cast<std::int32_t>(n->kids.size()) + (n->format >= 0 ? 1 : 0);
        if (count < f->minArgs || (f->maxArgs >= 0 && count > f->maxArgs)) {
            throw SyntaxError{at.line, at.column, "wrong number of arguments for the function " + at.raw};
        }
        type_call(n);
        return n;
    }
    // OF x1-x3, OF a{*}, OF x y z.
    void of_list(Node* n) {
        while (peek().kind == Token::Name) {
            const Token& t = next();
            const std::int32_t array = find_array(t.key);
            if (array >= 0 && (at_op("{") || at_op("["))) {
                const std::string open = next().key;
                expect_op("*");
                close_bracket(open);
                const ArrayDef& def = p_.arrays[static_cast<std::size_t>(array)];
                for (std::size_t i = 0; i < def.elements.size(); ++i) {
                    Node* e = node(Node::Elem, t);
                    e->array = array;
                    Node* k = node(Node::Number, t);
                    k->number = static_cast<double>(i + 1);
                    e->kids = {k};
                    e->character = def.character;
                    e->length = def.character ? elementLength_[static_cast<std::size_t>(array)] : 8;
                    n->kids.push_back(e);
                }
                continue;
            }
            std::vector<std::string> names;
            range(t, names);
            for (const std::string& name : names) {
                Node* v = node(Node::Var, t);
                v->var = use_var(name);
                v->character = v->var->character;
                v->length = v->var->length;
                n->kids.push_back(v);
            }
        }
        if (n->kids.empty()) fail("expected variables after OF");
    }
    // A name, or a numbered range x1-x3 beginning at the token just read.
    void range(const Token& first, std::vector<std::string>& out) {
        if (!at_op("-") || peek(1).kind != Token::Name) {
            out.push_back(first.raw);
            return;
        }
        next();
        const Token& last = next();
        auto split = [](const std::string& s, std::string* stem, long* number) {
            std::size_t k = s.size();
            while (k > 0 && is_digit(s[k - 1])) --k;
            if (k == s.size() || k == 0 || s.size() - k > 6) return false;
            *stem = s.substr(0, k);
            *number = std::stol(s.substr(k));
            return true;
        };
        std::string s1, s2;
        long n1 = 0, n2 = 0;
        if (!split(first.raw, &s1, &n1) || !split(last.raw, &s2, &n2) || upper(s1) != upper(s2) || n2 < n1 ||
            n2 - n1 > 10000) {
            throw SyntaxError{first.line, first.column, "not a numbered range: " + first.raw + "-" + last.raw};
        }
        for (long k = n1; k <= n2; ++k) out.push_back(s1 + std::to_string(k));
    }
    void type_call(Node* n) {
        const FunctionInfo* f = n->function;
        switch (f->code) {
        case kMissingN:
            if (n->kids[0]->character) n->function = find_char_missing();
            return;
        case kPutN: {
            const FormatSpec& f = p_.formats[static_cast<std::size_t>(n->format)];
            if (n->kids[0]->character != (f.kind == FormatSpec::Kind::Character)) {
                throw SyntaxError{n->line, n->column, "the format " + f.name() + " does not fit the value of PUT"};
            }
            n->character = true;
            n->length = f.effectiveWidth();
            return;
        }
        case kInputN:
            if (p_.formats[static_cast<std::size_t>(n->format)].kind == FormatSpec::Kind::Character) {
                n->character = true;
                n->length = p_.formats[static_cast<std::size_t>(n->format)].effectiveWidth();
            }
            return;
        default:
            break;
        }
        if (f->kind != FnKind::Char || char_function_gives_number(f->code)) return;
        n->character = true;
        switch (f->code) {
        case kCat:
        case kCats:
            n->length = 200;
            break;
        default:
            n->length = width(n->kids[0]);
            break;
        }
    }
    static const FunctionInfo* find_char_missing() {
        static const FunctionInfo info{"MISSING", kMissingC, FnKind::Char, 1, 1};
        return &info;
    }

    // ------------------------------------------------ expression code

    std::int32_t node_site(const Node* n) { return site(n->line, n->column); }

    Operand to_number(Operand o, const Node* at) {
        if (!o.character) return o;
        note(kMsgCharToNum, at->line, at->column);
        const std::int32_t d = new_number();
        emit(Op::CharToNum, d, o.index, 0, node_site(at));
        return {d, false, 8};
    }
    Operand to_text(Operand o, const Node* at) {
        if (o.character) return o;
        note(kMsgNumToChar, at->line, at->column);
        const std::int32_t d = new_cell();
        emit(Op::NumToChar, d, o.index, 0, node_site(at));
        return {d, true, 12};
    }

    // Code for a numeric value; dst, when given, receives it.
    Operand number(Node* n, std::int32_t dst = -1) {
        Operand o = gen(n, n->character ? -1 : dst);
        o = to_number(o, n);
        if (dst >= 0 && o.index != dst) emit(Op::Mov, dst, o.index);
        return dst >= 0 ? Operand{dst, false, 8} : o;
    }
    Operand text(Node* n) { return to_text(gen(n), n); }

    Operand gen(Node* n, std::int32_t dst = -1) {
        auto target = [&] { return dst >= 0 ? dst : new_number(); };
        switch (n->kind) {
        case Node::Number:
            return {constant(n->number), false, 8};
        case Node::Text:
            return {text_constant(n->text), true, n->length};
        case Node::Var:
            return {n->var->slot, n->var->character, n->var->length};
        case Node::Elem: {
            ArrayDef& def = p_.arrays[static_cast<std::size_t>(n->array)];
            mark_array_referenced(def);
            if (n->kids[0]->kind == Node::Number) {
                const double k = n->kids[0]->number;
                if (k >= 1 && k <= static_cast<double>(def.elements.size()) && k == std::floor(k)) {
                    return {def.elements[static_cast<std::size_t>(k) - 1], def.character, n->length};
                }
            }
            const Operand index = number(n->kids[0]);
            if (def.character) {
                const std::int32_t d = new_cell();
                emit(Op::LoadElemC, d, index.index, 0, node_site(n)).code = static_cast<std::uint8_t>(0);
                p_.code.back().target = n->array;
                return {d, true, n->length};
            }
            const std::int32_t d = target();
            emit(Op::LoadElem, d, index.index, 0, node_site(n)).target = n->array;
            return {d, false, 8};
        }
        case Node::Unary: {
            const Operand a = number(n->kids[0]);
            const std::int32_t d = target();
            emit(n->op == "-" ? Op::Neg : Op::Not, d, a.index, 0, node_site(n));
            return {d, false, 8};
        }
        case Node::Binary:
            return gen_binary(n, dst);
        case Node::In: {
            Node* a = n->kids[0];
            const std::int32_t start = static_cast<std::int32_t>(p_.arguments.size());
            bool character = a->character;
            Operand value = gen(a);
            for (Operand c : n->list) {
                if (c.character != character) {
                    // Mixed types: compare as numbers.
                    character = false;
                }
            }
            if (!character) value = to_number(value, a);
            for (Operand c : n->list) {
                if (c.character == character) p_.arguments.push_back({c.index, c.character});
            }
            const std::int32_t d = target();
            Instruction& in = emit(character ? Op::SInChar : Op::InNum, d, value.index, 0, node_site(n));
            in.target = start;
            in.count = static_cast<std::int32_t>(p_.arguments.size()) - start;
            if (n->negate) emit(Op::Not, d, d);
            return {d, false, 8};
        }
        case Node::Call:
            return gen_call(n, dst);
        }
        return {};
    }

    Operand gen_binary(Node* n, std::int32_t dst) {
        const std::string& op = n->op;
        Node* l = n->kids[0];
        Node* r = n->kids[1];
        if (op == "||") {
            const Operand a = text(l);
            const Operand b = text(r);
            const std::int32_t d = new_cell();
            emit(Op::Concat, d, a.index, b.index, node_site(n));
            return {d, true, n->length};
        }
        if (is_comparison(op) && l->character && r->character) {
            const Operand a = gen(l);
            const Operand b = gen(r);
            const std::int32_t d = dst >= 0 ? dst : new_number();
            emit(Op::SCmp, d, a.index, b.index, node_site(n)).code = comparison_code(op);
            return {d, false, 8};
        }
        const Operand a = number(l);
        const Operand b = number(r);
        const std::int32_t d = dst >= 0 ? dst : new_number();
        Op code = Op::Add;
        if (op == "+") code = Op::Add;
        else if (op == "-") code = Op::Sub;
        else if (op == "*") code = Op::Mul;
        else if (op == "/") code = Op::Div;
        else if (op == "**") code = Op::Pow;
        else if (op == "<>") code = Op::MaxOp;
        else if (op == "><") code = Op::MinOp;
        else if (op == "&") code = Op::And;
        else if (op == "|") code = Op::Or;
        else if (op == "=") code = Op::Eq;
        else if (op == "^=") code = Op::Ne;
        else if (op == "<") code = Op::Lt;
        else if (op == "<=") code = Op::Le;
        else if (op == ">") code = Op::Gt;
        else if (op == ">=") code = Op::Ge;
        emit(code, d, a.index, b.index, node_site(n));
        return {d, false, 8};
    }
    static std::uint8_t comparison_code(std::string_view op) {
        if (op == "=") return 0;
        if (op == "^=") return 1;
        if (op == "<") return 2;
        if (op == "<=") return 3;
        if (op == ">") return 4;
        return 5;
    }

    Operand gen_call(Node* n, std::int32_t dst) {
        const FunctionInfo* f = n->function;
        switch (f->kind) {
        case FnKind::Num1: {
            const Operand a = number(n->kids[0]);
            const std::int32_t d = dst >= 0 ? dst : new_number();
            emit(Op::Fn1, d, a.index, 0, node_site(n)).code = f->code;
            return {d, false, 8};
        }
        case FnKind::Num2: {
            const Operand a = number(n->kids[0]);
            if (n->kids.size() == 1) {
                const std::int32_t d = dst >= 0 ? dst : new_number();
                emit(Op::Fn1, d, a.index, 0, node_site(n)).code = kRound1;
                return {d, false, 8};
            }
            const Operand b = number(n->kids[1]);
            const std::int32_t d = dst >= 0 ? dst : new_number();
            emit(Op::Fn2, d, a.index, b.index, node_site(n)).code = f->code;
            return {d, false, 8};
        }
        case FnKind::NumN: {
            std::vector<Argument> args;
            for (Node* k : n->kids) args.push_back({number(k).index, false});
            const std::int32_t start = static_cast<std::int32_t>(p_.arguments.size());
            p_.arguments.insert(p_.arguments.end(), args.begin(), args.end());
            const std::int32_t d = dst >= 0 ? dst : new_number();
            Instruction& in = emit(Op::FnN, d, 0, 0, node_site(n));
            in.code = f->code;
            in.target = start;
            in.count = static_cast<std::int32_t>(args.size());
            return {d, false, 8};
        }
        case FnKind::Char:
            break;
        }
        // Character functions: arguments by position.
        std::vector<Argument> args;
        FnCode code = f->code;
        for (std::size_t i = 0; i < n->kids.size(); ++i) {
            Node* k = n->kids[i];
            bool wantText = true;
            if (code == kSubstr && i > 0) wantText = false;
            if (code == kCat || code == kCats || code == kMissingC) wantText = k->character;
            if (code == kPutN) {
                wantText = k->character;
                if (k->character) code = kPutC;
            }
            const Operand o = wantText ? text(k) : number(k);
            args.push_back({o.index, o.character});
        }
        if (code == kInputN && n->character) code = kInputC;
        const std::int32_t start = static_cast<std::int32_t>(p_.arguments.size());
        p_.arguments.insert(p_.arguments.end(), args.begin(), args.end());
        const bool numeric = char_function_gives_number(code);
        const std::int32_t d = numeric ? (dst >= 0 ? dst : new_number()) : new_cell();
        Instruction& in = emit(Op::SFn, d, 0, n->format, node_site(n));
        in.code = code;
        in.target = start;
        in.count = static_cast<std::int32_t>(args.size());
        if (numeric) return {d, false, 8};
        return {d, true, n->length};
    }

    void mark_array_referenced(ArrayDef& def) {
        for (Variable* v : arrayVars_[&def - p_.arrays.data()]) {
            if (v != nullptr) v->referenced = true;
        }
    }

    // A jump when the condition is false, fused with a numeric comparison
    // when the condition is one.
    std::int32_t jump_if_false(Node* cond) {
        if (cond->kind == Node::Binary && is_comparison(cond->op) && !(cond->kids[0]->character && cond->kids[1]->character)) {
            const Operand a = number(cond->kids[0]);
            const Operand b = number(cond->kids[1]);
            Op op = Op::JEqF;
            if (cond->op == "^=") op = Op::JNeF;
            else if (cond->op == "<") op = Op::JLtF;
            else if (cond->op == "<=") op = Op::JLeF;
            else if (cond->op == ">") op = Op::JGtF;
            else if (cond->op == ">=") op = Op::JGeF;
            emit(op, 0, a.index, b.index, node_site(cond));
            return here() - 1;
        }
        const Operand c = number(cond);
        emit(Op::Jf, 0, c.index);
        return here() - 1;
    }

    // ------------------------------------------------ statements

    // Statements up to END (inside the DO group that opener begins) or the
    // end of the program.
    void block(const Token* opener) {
        const bool nested = opener != nullptr;
        for (;;) {
            const Token& t = peek();
            if (t.kind == Token::End) {
                if (nested) throw SyntaxError{opener->line, opener->column, "the DO group has no END"};
                return;
            }
            if (nested && t.kind == Token::Name && t.key == "END" && at_semi_after(1)) return;
            if (nested && t.kind == Token::Name && (t.key == "WHEN" || t.key == "OTHERWISE") && !at_op("=", 1)) return;
            statement_guarded();
        }
    }
    bool at_semi_after(std::size_t ahead) const {
        const Token& t = peek(ahead);
        return t.kind == Token::Semi || t.kind == Token::End;
    }

    void statement_guarded() {
        const std::size_t start = pos_;
        try {
            statement();
        } catch (const SyntaxError& e) {
            error(kMsgSyntax, e.line, e.column, e.text);
            recover(start);
        }
    }
    // Skips to just after the end of the statement where the error lies.
    void recover(std::size_t start) {
        if (pos_ == start && peek().kind != Token::End) next();
        while (peek().kind != Token::Semi && peek().kind != Token::End) next();
        if (peek().kind == Token::Semi) next();
    }

    void statement() {
        DepthGuard g(depth_, *this);
        const Token& t = peek();
        if (t.kind == Token::Semi) {
            next();
            return;
        }
        if (t.kind != Token::Name) fail("a statement cannot begin here");
        if (at_op("=", 1)) return assignment();
        const std::int32_t array = find_array(t.key);
        if (array >= 0 && (at_op("{", 1) || at_op("[", 1) || at_op("(", 1))) return assignment();
        const std::string& k = t.key;
        if (k == "IF") return if_statement();
        if (k == "DO") return do_statement();
        if (k == "SELECT") return select_statement();
        if (k == "ARRAY") return array_statement();
        if (k == "RETAIN") return retain_statement();
        if (k == "LENGTH") return length_statement();
        if (k == "LABEL") return label_statement();
        if (k == "FORMAT") return format_statement();
        if (k == "LEAVE" || k == "CONTINUE") return leave_or_continue(k == "LEAVE");
        if (k == "DELETE" || k == "RETURN") {
            next();
            expect_semi();
            emit(k == "DELETE" ? Op::Delete : Op::Halt);
            return;
        }
        if (k == "END" || k == "ELSE" || k == "WHEN" || k == "OTHERWISE") {
            throw SyntaxError{t.line, t.column, k + " without a matching " +
                                                    (k == "ELSE" ? "IF-THEN" : k == "END" ? "DO or SELECT" : "SELECT")};
        }
        refuse();
    }

    void refuse() {
        const Token& t = peek();
        const std::string text = t.statement >= 0 ? p_.sources[static_cast<std::size_t>(t.statement)].text : t.raw;
        error(kMsgRefused, t.line, t.column, text);
        recover(pos_);
    }

    void assignment() {
        const Token& name = next();
        Node* index = nullptr;
        std::int32_t array = -1;
        if (!at_op("=")) {
            array = find_array(name.key);
            const std::string open = next().key;
            index = expression();
            close_bracket(open);
        }
        expect_op("=");
        Node* value = expression();
        if (!at_semi()) fail("expected the end of the statement");
        expect_semi();
        if (array >= 0) {
            ArrayDef& def = p_.arrays[static_cast<std::size_t>(array)];
            for (Variable* v : arrayVars_[static_cast<std::size_t>(array)]) {
                if (v != nullptr) v->assigned = true;
            }
            const std::int32_t s = site(name.line, name.column);
            const Operand i = number(index);
            if (def.character) {
                const Operand v = text(value);
                emit(Op::StoreElemC, 0, v.index, i.index, s).target = array;
            } else {
                const Operand v = number(value);
                emit(Op::StoreElem, 0, v.index, i.index, s).target = array;
            }
            return;
        }
        Variable* v = find_var(name.key);
        if (v == nullptr) v = make_var(name.raw, value->character, value->length);
        v->assigned = true;
        store(v, value);
    }
    void store(Variable* v, Node* value) {
        if (v->character) {
            const Operand o = text(value);
            emit(Op::SAssign, v->slot, o.index, 0, node_site(value));
        } else {
            number(value, v->slot);
        }
    }

    void if_statement() {
        next();
        Node* cond = expression();
        if (at_semi()) {
            // Subsetting IF: the run ends here for an observation that fails.
            expect_semi();
            const Operand c = number(cond);
            emit(Op::Jt, 0, c.index);
            const std::int32_t j = here() - 1;
            emit(Op::Delete);
            patch(j, here());
            return;
        }
        if (!at_name("THEN")) fail("expected THEN");
        next();
        const std::int32_t jf = jump_if_false(cond);
        statement_guarded();
        if (at_name("ELSE")) {
            next();
            emit(Op::Jmp);
            const std::int32_t jend = here() - 1;
            patch(jf, here());
            statement_guarded();
            patch(jend, here());
        } else {
            patch(jf, here());
        }
    }

    void end_of_group(const Token& opener) {
        if (!at_name("END")) throw SyntaxError{opener.line, opener.column, "the " + opener.key + " group has no END"};
        next();
        expect_semi();
    }

    // The jumps of LEAVE and CONTINUE inside the innermost loop, patched when
    // the loop's exit and its next-pass code are known.
    struct LoopJumps {
        std::vector<std::int32_t> leaves;
        std::vector<std::int32_t> continues;
    };
    struct LoopScope {
        Compiler& c;
        explicit LoopScope(Compiler& compiler) : c(compiler) { c.loops_.emplace_back(); }
        ~LoopScope() { c.loops_.pop_back(); }
        void next_pass(std::int32_t at) {
            for (std::int32_t j : c.loops_.back().continues) c.patch(j, at);
        }
        void exit(std::int32_t at) {
            for (std::int32_t j : c.loops_.back().leaves) c.patch(j, at);
        }
    };

    void leave_or_continue(bool leave) {
        const Token& t = next();
        expect_semi();
        if (loops_.empty()) throw SyntaxError{t.line, t.column, t.key + " outside a DO loop"};
        emit(Op::Jmp);
        (leave ? loops_.back().leaves : loops_.back().continues).push_back(here() - 1);
    }

    void do_statement() {
        const Token opener = next();
        if (at_semi()) {
            expect_semi();
            block(&opener);
            end_of_group(opener);
            return;
        }
        if (at_name("WHILE") || at_name("UNTIL")) {
            const bool until = peek().key == "UNTIL";
            next();
            expect_op("(");
            Node* cond = expression();
            expect_op(")");
            expect_semi();
            const std::int32_t top = here();
            std::int32_t jexit = -1;
            if (!until) jexit = jump_if_false(cond);
            LoopScope scope(*this);
            block(&opener);
            end_of_group(opener);
            scope.next_pass(here());
            if (until) {
                // Until the condition holds, jump back (counted against the
                // loop budget); then leave.
                const std::int32_t jf = jump_if_false(cond);
                emit(Op::Jmp);
                const std::int32_t jx = here() - 1;
                patch(jf, here());
                emit(Op::BackJmp, 0, 0, 0, site(opener.line, opener.column)).target = top;
                patch(jx, here());
            } else {
                emit(Op::BackJmp, 0, 0, 0, site(opener.line, opener.column)).target = top;
                patch(jexit, here());
            }
            scope.exit(here());
            return;
        }
        // Iterative DO: index = start [TO stop] [BY step] [WHILE(...) | UNTIL(...)].
        const Token& name = peek();
        if (name.kind != Token::Name || !at_op("=", 1)) fail("expected a DO loop index");
        next();
        next();
        Node* start = expression();
        Node* stop = nullptr;
        Node* step = nullptr;
        Node* whileCond = nullptr;
        Node* untilCond = nullptr;
        if (at_name("TO")) {
            next();
            stop = expression();
        }
        if (at_name("BY")) {
            next();
            step = expression();
        }
        if (at_name("WHILE") || at_name("UNTIL")) {
            const bool until = peek().key == "UNTIL";
            next();
            expect_op("(");
            (until ? untilCond : whileCond) = expression();
            expect_op(")");
        }
        expect_semi();
        Variable* v = find_var(name.key);
        if (v == nullptr) v = make_var(name.raw, false, 8);
        if (v->character) throw SyntaxError{name.line, name.column, "the DO loop index " + name.raw + " is character"};
        v->assigned = true;
        v->referenced = true;
        const std::int32_t s = site(name.line, name.column);
        // The stop and step are evaluated once, before the first pass.
        const std::int32_t stopSlot = new_number();
        const std::int32_t stepSlot = new_number();
        if (stop != nullptr) number(stop, stopSlot);
        if (step != nullptr) number(step, stepSlot);
        else emit(Op::Mov, stepSlot, constant(1));
        number(start, v->slot);
        if (stop == nullptr) {
            // A single pass with the index set.
            if (whileCond != nullptr) {
                const std::int32_t j = jump_if_false(whileCond);
                block(&opener);
                end_of_group(opener);
                patch(j, here());
            } else {
                block(&opener);
                end_of_group(opener);
            }
            return;
        }
        emit(Op::LoopInit, 0, stepSlot, stopSlot, s);
        const std::int32_t top = here();
        emit(Op::LoopTest, v->slot, stopSlot, stepSlot, s);
        const std::int32_t jtest = here() - 1;
        std::int32_t jwhile = -1;
        if (whileCond != nullptr) jwhile = jump_if_false(whileCond);
        LoopScope scope(*this);
        block(&opener);
        end_of_group(opener);
        scope.next_pass(here());
        std::int32_t juntil = -1;
        if (untilCond != nullptr) {
            const Operand c = number(untilCond);
            emit(Op::Jt, 0, c.index);
            juntil = here() - 1;
        }
        emit(Op::Add, v->slot, v->slot, stepSlot, s);
        emit(Op::BackJmp, 0, 0, 0, s).target = top;
        patch(jtest, here());
        if (jwhile >= 0) patch(jwhile, here());
        if (juntil >= 0) patch(juntil, here());
        scope.exit(here());
    }

    void select_statement() {
        const Token opener = next();
        Node* subject = nullptr;
        if (at_op("(")) {
            next();
            subject = expression();
            expect_op(")");
        }
        expect_semi();
        Operand held{};
        if (subject != nullptr) {
            held = gen(subject);
            // Keep the value: the WHEN expressions may change the variable.
            if (held.character) {
                const std::int32_t c = new_cell();
                emit(Op::SCopy, c, held.index);
                held.index = c;
            } else {
                const std::int32_t c = new_number();
                emit(Op::Mov, c, held.index);
                held.index = c;
            }
        }
        std::vector<std::int32_t> toEnd;
        bool otherwise = false;
        const std::int32_t s = site(opener.line, opener.column);
        while (at_name("WHEN")) {
            next();
            expect_op("(");
            std::vector<std::int32_t> toBody;
            for (;;) {
                Node* e = expression();
                std::int32_t c;
                if (subject != nullptr) {
                    Node* cmp = node(Node::Binary, peek());
                    cmp->op = "=";
                    Node* h = node(Node::Number, peek());
                    // The held subject as a pseudo-variable.
                    Variable& hv = heldVars_.emplace_back();
                    hv.slot = held.index;
                    hv.character = held.character;
                    hv.length = held.length;
                    h->kind = Node::Var;
                    h->var = &hv;
                    h->character = held.character;
                    h->length = held.length;
                    cmp->kids = {h, e};
                    c = number(cmp).index;
                } else {
                    c = number(e).index;
                }
                emit(Op::Jt, 0, c);
                toBody.push_back(here() - 1);
                if (at_op(",")) {
                    next();
                    continue;
                }
                break;
            }
            expect_op(")");
            emit(Op::Jmp);
            const std::int32_t skip = here() - 1;
            for (std::int32_t j : toBody) patch(j, here());
            statement_guarded();
            emit(Op::Jmp);
            toEnd.push_back(here() - 1);
            patch(skip, here());
        }
        if (at_name("OTHERWISE")) {
            next();
            otherwise = true;
            statement_guarded();
        }
        if (!otherwise) emit(Op::Unmatched, 0, 0, 0, s);
        end_of_group(opener);
        for (std::int32_t j : toEnd) patch(j, here());
    }

    void array_statement() {
        next();
        const Token& name = peek();
        const std::string arrayName = expect_name();
        if (find_array(upper(arrayName)) >= 0) throw SyntaxError{name.line, name.column, "array " + arrayName + " is already defined"};
        if (find_function(upper(arrayName)) != nullptr) {
            throw SyntaxError{name.line, name.column, "the array name " + arrayName + " is the name of a function"};
        }
        if (!at_open()) fail("expected the array's dimension");
        const std::string open = next().key;
        long dimension = -1;
        if (at_op("*")) {
            next();
        } else if (peek().kind == Token::Number && peek().number >= 1 && peek().number <= 10000 &&
                   peek().number == std::floor(peek().number)) {
            dimension = static_cast<long>(next().number);
        } else {
            fail("expected the number of elements or '*'");
        }
        close_bracket(open);
        bool character = false;
        std::int32_t length = 8;
        if (at_op("$")) {
            next();
            character = true;
            if (peek().kind == Token::Number && peek().key != ".") {
                length = static_cast<std::int32_t>(std::clamp(next().number, 1.0, 32767.0));
            }
        } else if (peek().kind == Token::Number && peek().key != ".") {
            next();  // a numeric length: all numbers are stored as doubles
        }
        std::vector<std::string> names;
        bool temporary = false;
        while (peek().kind == Token::Name) {
            const Token& t = next();
            if (t.key == "_TEMPORARY_") {
                temporary = true;
                break;
            }
            range(t, names);
        }
        if (dimension < 0) {
            if (names.empty()) fail("an array with '*' needs its elements");
            dimension = static_cast<long>(names.size());
        }
        if (temporary) names.clear();
        if (!temporary && names.empty()) {
            for (long k = 1; k <= dimension; ++k) names.push_back(arrayName + std::to_string(k));
        }
        if (!temporary && static_cast<long>(names.size()) != dimension) {
            throw SyntaxError{name.line, name.column, "array " + arrayName + " has " + std::to_string(dimension) +
                                                          " elements but lists " + std::to_string(names.size())};
        }
        std::vector<std::pair<double, std::string>> initial;
        if (at_op("(")) {
            next();
            while (!at_op(")")) {
                const Token& t = next();
                if (t.kind == Token::Number) initial.push_back({t.number, {}});
                else if (t.kind == Token::Text) initial.push_back({0, t.raw});
                else if (t.kind == Token::Op && t.key == "-" && peek().kind == Token::Number) initial.push_back({-next().number, {}});
                else if (!(t.kind == Token::Op && t.key == ",")) fail("expected an initial value");
                if (at_semi()) fail("expected ')'");
            }
            next();
            if (static_cast<long>(initial.size()) > dimension) fail("too many initial values");
        }
        expect_semi();
        ArrayDef def;
        def.name = arrayName;
        def.character = character;
        std::vector<Variable*> members;
        for (long k = 0; k < dimension; ++k) {
            Variable* v = nullptr;
            if (temporary) {
                Variable& hv = heldVars_.emplace_back();
                hv.character = character;
                hv.length = character ? length : 8;
                hv.slot = character ? new_cell(std::string(static_cast<std::size_t>(hv.length), ' '), true) : new_number();
                hv.retained = true;
                (character ? p_.retainCells : p_.retainSlots).push_back(hv.slot);
                v = &hv;
            } else {
                v = find_var(upper(names[static_cast<std::size_t>(k)]));
                if (v == nullptr) v = make_var(names[static_cast<std::size_t>(k)], character, length);
                if (v->character != character) {
                    throw SyntaxError{name.line, name.column, "array " + arrayName + " mixes numeric and character elements"};
                }
            }
            if (static_cast<std::size_t>(k) < initial.size()) {
                v->retained = true;
                v->initialGiven = true;
                v->initialNumber = initial[static_cast<std::size_t>(k)].first;
                v->initialText = initial[static_cast<std::size_t>(k)].second;
                set_initial(v);
            }
            def.elements.push_back(v->slot);
            members.push_back(temporary ? nullptr : v);
        }
        elementLength_.push_back(character ? (members.empty() || members[0] == nullptr ? length : members[0]->length) : 8);
        p_.arrays.push_back(std::move(def));
        arrayVars_.push_back(std::move(members));
    }

    void set_initial(Variable* v) {
        if (v->character) {
            std::string t = v->initialText;
            t.resize(static_cast<std::size_t>(v->length), ' ');
            p_.charInit[static_cast<std::size_t>(v->slot)] = t;
        } else {
            p_.numberInit[static_cast<std::size_t>(v->slot)] = v->initialNumber;
        }
    }

    void retain_statement() {
        next();
        std::vector<Variable*> pending;
        while (!at_semi()) {
            const Token& t = peek();
            if (t.kind == Token::Name) {
                next();
                std::vector<std::string> names;
                range(t, names);
                for (const std::string& n : names) {
                    Variable* v = find_var(upper(n));
                    if (v == nullptr) v = make_var(n, false, 8);
                    v->retained = true;
                    pending.push_back(v);
                }
                continue;
            }
            double sign = 1;
            if (at_op("-")) {
                next();
                sign = -1;
            }
            const Token& value = next();
            if (value.kind != Token::Number && value.kind != Token::Text) {
                throw SyntaxError{value.line, value.column, "expected a variable or an initial value"};
            }
            for (Variable* v : pending) {
                if (v->character != (value.kind == Token::Text)) {
                    throw SyntaxError{value.line, value.column, "the initial value does not match the type of " + v->name};
                }
                v->initialGiven = true;
                v->initialNumber = sign * value.number;
                v->initialText = value.raw;
                set_initial(v);
            }
            pending.clear();
        }
        expect_semi();
    }

    void length_statement() {
        next();
        std::vector<std::string> pending;
        while (!at_semi()) {
            const Token& t = peek();
            if (t.kind == Token::Name) {
                next();
                range(t, pending);
                continue;
            }
            bool character = false;
            if (at_op("$")) {
                next();
                character = true;
            }
            if (peek().kind != Token::Number || peek().key == ".") fail("expected a length");
            const Token& len = next();
            if (pending.empty()) throw SyntaxError{len.line, len.column, "a length needs variables before it"};
            const double n = len.number;
            if (!(n >= 1 && n <= kMaxCharLength) || (!character && (n < 3 || n > 8))) {
                throw SyntaxError{len.line, len.column, "the length " + len.raw + " is not valid"};
            }
            for (const std::string& name : pending) {
                Variable* v = find_var(upper(name));
                if (v != nullptr) {
                    if (v->character != character || (character && v->length != static_cast<std::int32_t>(n))) {
                        throw SyntaxError{len.line, len.column,
                                          "the LENGTH of " + name + " comes after its type and length were set"};
                    }
                    continue;
                }
                v = make_var(name, character, static_cast<std::int32_t>(n));
                v->lengthGiven = true;
            }
            pending.clear();
        }
        if (!pending.empty()) fail("expected a length");
        expect_semi();
    }

    void label_statement() {
        next();
        while (!at_semi()) {
            const Token& t = peek();
            const std::string n = expect_name();
            expect_op("=");
            if (peek().kind != Token::Text) fail("expected the label in quotes");
            const std::string label = next().raw;
            Variable* v = find_var(upper(n));
            if (v == nullptr) v = make_var(n, false, 8);
            (void)t;
            v->label = label.substr(0, 256);
            v->attributes = true;
        }
        expect_semi();
    }

    void format_statement() {
        next();
        std::vector<Variable*> pending;
        while (!at_semi()) {
            const Token& t = peek();
            // A name followed directly by '.' is a format ("best12.").
            const bool format = t.kind != Token::Name || (peek(1).kind == Token::Number && !peek(1).spaceBefore &&
                                                          peek(1).key == ".");
            if (!format) {
                next();
                std::vector<std::string> names;
                range(t, names);
                for (const std::string& n : names) {
                    Variable* v = find_var(upper(n));
                    if (v == nullptr) v = make_var(n, false, 8);
                    pending.push_back(v);
                }
                continue;
            }
            const std::int32_t f = format_argument();
            const FormatSpec& spec = p_.formats[static_cast<std::size_t>(f)];
            if (pending.empty()) throw SyntaxError{t.line, t.column, "a format needs variables before it"};
            for (Variable* v : pending) {
                if (v->character != (spec.kind == FormatSpec::Kind::Character)) {
                    throw SyntaxError{t.line, t.column, "the format " + spec.name() + " does not fit " + v->name};
                }
                v->format = spec.name();
                v->attributes = true;
            }
            pending.clear();
        }
        expect_semi();
    }

    // ------------------------------------------------ the end

    // Every jump but the counted BackJmp goes forward, so that a run always
    // ends: loops spend the run's loop budget.
    bool jumps_go_forward() const {
        for (std::size_t i = 0; i < p_.code.size(); ++i) {
            const Instruction& in = p_.code[i];
            switch (in.op) {
            case Op::Jmp: case Op::Jf: case Op::Jt: case Op::JLtF: case Op::JLeF: case Op::JGtF: case Op::JGeF:
            case Op::JEqF: case Op::JNeF: case Op::LoopTest:
                if (in.target <= static_cast<std::int32_t>(i) || in.target >= static_cast<std::int32_t>(p_.code.size())) {
                    return false;
                }
                break;
            case Op::BackJmp:
                if (in.target < 0 || in.target > static_cast<std::int32_t>(i)) return false;
                break;
            default:
                break;
            }
        }
        return true;
    }

    void finish() {
        if (p_.errors == 0 && !jumps_go_forward()) error(kMsgSyntax, 0, 0, "the program could not be compiled");
        for (Variable& v : p_.variables) {
            if (v.referenced && !v.assigned && v.number == 0 && !v.initialGiven) {
                note(kMsgUninitialized, 0, 0, v.name);
            }
            if (v.assigned && !v.retained && v.number == 0) {
                (v.character ? p_.resetCells : p_.resetSlots).push_back(v.slot);
            }
            if (v.retained) (v.character ? p_.retainCells : p_.retainSlots).push_back(v.slot);
        }
        p_.numbers = p_.numberInit;
        p_.chars = p_.charInit;
        for (std::size_t c = 0; c < p_.chars.size(); ++c) {
            if (!p_.charFixed[c]) p_.chars[c].reserve(64);
        }
        ProgramSymbol** tail = &p_.chain;
        for (Variable& v : p_.variables) {
            v.symbol = {};
            v.symbol.name = v.name.c_str();
            v.symbol.nameLength = static_cast<std::int16_t>(v.name.size());
            v.symbol.flags = static_cast<std::uint8_t>((v.assigned ? kSymbolAssigned : 0) | (v.retained ? kSymbolRetained : 0));
            v.symbol.type = v.character ? 'c' : 'n';
            v.symbol.variableNumber = v.number;
            if (v.character) {
                v.charStorage = {v.length, p_.chars[static_cast<std::size_t>(v.slot)].data()};
                v.symbol.storage = &v.charStorage;
            } else {
                v.symbol.storage = &p_.numbers[static_cast<std::size_t>(v.slot)];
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
        p_.compiled = true;
    }

    CompiledProgram& p_;
    std::map<std::string, std::pair<std::int32_t, const DataVariable*>> data_;
    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    int expressionNesting_ = 0;  // expressions being read, one inside another
    std::deque<Node> nodes_;
    std::map<std::string, Variable*> vars_;
    std::deque<Variable> heldVars_;  // hidden cells: SELECT subjects, temporary arrays
    std::vector<std::vector<Variable*>> arrayVars_;
    std::vector<LoopJumps> loops_;
    std::vector<std::int32_t> elementLength_;
    std::map<std::uint64_t, std::int32_t> constants_;
    std::map<std::string, std::int32_t> textConstants_;
};

}  // namespace

void compile(CompiledProgram& program, const std::vector<DataVariable>& dataVariables) {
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
    program.sites.push_back({0, 0});
    Compiler(program, dataVariables).run();
}

}  // namespace tavro::platform::program_compiler
