// The parser's expressions: precedence climbing over a table of the binary
// operators, with comparisons read as chains (a < b < c is a < b and b < c)
// and IN lists among them; prefix operators, ** and the primaries below.
#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/options.h"
#include "platform/program_compiler/parser.h"

namespace tavro::platform::program_compiler {

enum class Precedence : std::uint8_t { Or, And, Comparison, Concat, Additive, Multiplicative, MinMax };

namespace {

// What must follow an operator's token for it to be the operator: MIN and
// MAX followed by "(" are functions, NOT is an operator only before IN.
enum class Follow : std::uint8_t { Any, NoParen, In };

struct InfixOperator {
    Token::Kind kind;  // written as an operator or as a word
    std::string_view spelling;
    Precedence precedence;
    std::string_view key;  // the node's operator
    Follow follow = Follow::Any;
};

constexpr InfixOperator kInfixOperators[] = {
    {Token::Op, "|", Precedence::Or, "|"},
    {Token::Name, "OR", Precedence::Or, "|"},
    {Token::Op, "&", Precedence::And, "&"},
    {Token::Name, "AND", Precedence::And, "&"},
    {Token::Op, "=", Precedence::Comparison, "="},
    {Token::Op, "^=", Precedence::Comparison, "^="},
    {Token::Op, "<", Precedence::Comparison, "<"},
    {Token::Op, "<=", Precedence::Comparison, "<="},
    {Token::Op, ">", Precedence::Comparison, ">"},
    {Token::Op, ">=", Precedence::Comparison, ">="},
    {Token::Name, "EQ", Precedence::Comparison, "="},
    {Token::Name, "NE", Precedence::Comparison, "^="},
    {Token::Name, "LT", Precedence::Comparison, "<"},
    {Token::Name, "LE", Precedence::Comparison, "<="},
    {Token::Name, "GT", Precedence::Comparison, ">"},
    {Token::Name, "GE", Precedence::Comparison, ">="},
    {Token::Name, "IN", Precedence::Comparison, "IN"},
    {Token::Name, "NOT", Precedence::Comparison, "NOT IN", Follow::In},
    {Token::Op, "||", Precedence::Concat, "||"},
    {Token::Op, "+", Precedence::Additive, "+"},
    {Token::Op, "-", Precedence::Additive, "-"},
    {Token::Op, "*", Precedence::Multiplicative, "*"},
    {Token::Op, "/", Precedence::Multiplicative, "/"},
    {Token::Op, "<>", Precedence::MinMax, "<>"},
    {Token::Name, "MAX", Precedence::MinMax, "<>", Follow::NoParen},
    {Token::Op, "><", Precedence::MinMax, "><"},
    {Token::Name, "MIN", Precedence::MinMax, "><", Follow::NoParen},
};

// The binary operator at t (after is the token that follows it), or null.
const InfixOperator* infix_operator(const Token& t, const Token& after) {
    for (const InfixOperator& op : kInfixOperators) {
        if (t.kind != op.kind || t.key != op.spelling) continue;
        if (op.follow == Follow::NoParen && after.kind == Token::Op && after.key == "(") return nullptr;
        if (op.follow == Follow::In && !(after.kind == Token::Name && after.key == "IN")) return nullptr;
        return &op;
    }
    return nullptr;
}

Precedence tighter(Precedence p) { return static_cast<Precedence>(static_cast<std::uint8_t>(p) + 1); }

const FunctionInfo* char_missing_function() {
    static const FunctionInfo info{"MISSING", kMissingC, FnKind::Char, 1, 1};
    return &info;
}

}  // namespace

Node* Parser::node(Node::Kind kind, const Token& at) {
    Node& n = nodes_.emplace_back();
    n.kind = kind;
    n.line = at.line;
    n.column = at.column;
    return &n;
}

namespace {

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

}  // namespace

Node* Parser::expression() {
    DepthGuard g(depth_, *this);
    struct Outermost {
        int& nesting;
        explicit Outermost(int& n) : nesting(++n) {}
        ~Outermost() { --nesting; }
    } outer(expressionNesting_);
    Node* n = infix_expression(Precedence::Or);
    if (expressionNesting_ == 1 && tree_height(n) > kMaxExpressionHeight) {
        fail("the expression has more than " + std::to_string(kMaxExpressionHeight) +
             " levels of operators; split it into several statements");
    }
    return n;
}

// Operands joined by the operators of precedence lowest or tighter; each
// level is left-associative.
Node* Parser::infix_expression(Precedence lowest) {
    Node* a = unary();
    while (const InfixOperator* op = infix_operator(peek(), peek(1))) {
        if (op->precedence < lowest) break;
        if (op->precedence == Precedence::Comparison) {
            a = comparison_chain(a);
            continue;
        }
        const Token& t = next();
        a = binary(std::string(op->key), a, infix_expression(tighter(op->precedence)), t);
    }
    return a;
}

// Comparisons and IN lists after the operand a, joined by AND.
Node* Parser::comparison_chain(Node* a) {
    Node* result = nullptr;
    while (const InfixOperator* op = infix_operator(peek(), peek(1))) {
        if (op->precedence != Precedence::Comparison) break;
        const Token& t = peek();
        Node* n = nullptr;
        if (op->key == "IN" || op->key == "NOT IN") {
            if (op->key == "NOT IN") next();
            next();
            n = in_list(a, t);
            n->negate = op->key == "NOT IN";
        } else {
            next();
            Node* b = infix_expression(Precedence::Concat);
            n = binary(std::string(op->key), a, b, t);
            a = b;
        }
        result = result == nullptr ? n : binary("&", result, n, t);
    }
    return result != nullptr ? result : a;
}

Node* Parser::binary(const std::string& op, Node* a, Node* b, const Token& at) {
    Node* n = node(Node::Binary, at);
    n->op = op;
    n->kids = {a, b};
    if (op == "||") {
        n->character = true;
        n->length = std::min(kMaxCharLength, text_width(a) + text_width(b));
    }
    return n;
}

namespace {

// The whole number after v that a double holds: v + 1, or beyond 2^53,
// where v + 1 may round back to v, the next double up (every double there
// is whole).
double next_whole(double v) {
    const double up = v + 1;
    return up > v ? up : std::nextafter(v, std::numeric_limits<double>::infinity());
}

}  // namespace

// IN (constants): numbers, signed numbers, ranges lo:hi of whole numbers and
// texts, separated by commas or blanks.
Node* Parser::in_list(Node* a, const Token& at) {
    Node* n = node(Node::In, at);
    n->kids = {a};
    expect_op("(");
    for (;;) {
        in_list_constant(n);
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

void Parser::in_list_constant(Node* n) {
    double sign = 1;
    if (at_op("-")) {
        next();
        sign = -1;
    } else if (at_op("+")) {
        next();
    }
    const Token& t = next();
    if (t.kind == Token::Text && sign > 0) {
        n->list.push_back({symbols_.text_constant(t.raw), true, static_cast<std::int32_t>(t.raw.size())});
        return;
    }
    if (t.kind != Token::Number) fail("expected a constant in the IN list");
    const double lo = sign * t.number;
    if (!at_op(":")) {
        n->list.push_back({symbols_.constant(lo), false, 8});
        return;
    }
    next();
    double hiSign = 1;
    if (at_op("-")) {
        next();
        hiSign = -1;
    }
    if (peek().kind != Token::Number) fail("expected a number");
    const double hi = hiSign * next().number;
    if (!(hi - lo <= 10000)) fail("range too long in IN list");
    for (double v = std::ceil(lo); v <= hi; v = next_whole(v)) n->list.push_back({symbols_.constant(v), false, 8});
}

// Prefix -, +, ^ and NOT bind looser than **, which is right-associative:
// -x ** 2 is -(x ** 2), x ** y ** 2 is x ** (y ** 2).
Node* Parser::unary() {
    DepthGuard g(depth_, *this);
    if (at_op("-") || at_op("+") || at_op("^") || at_name("NOT")) {
        const Token& t = next();
        Node* operand = unary();
        if (t.key == "+") return operand;
        Node* n = node(Node::Unary, t);
        n->op = t.key == "-" ? '-' : '^';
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

Node* Parser::primary() {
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
    const std::int32_t array = symbols_.find_array(t.key);
    if (array >= 0 && at_open()) return element(array, t);
    if (at_op("(")) return call(t);
    if (at_op("{") || at_op("[")) throw SyntaxError{t.line, t.column, "'" + t.raw + "' is not an array"};
    if (array >= 0) throw SyntaxError{t.line, t.column, "the array " + t.raw + " needs a subscript"};
    return variable(t, t.raw);
}

Node* Parser::variable(const Token& at, const std::string& name) {
    Node* n = node(Node::Var, at);
    n->var = symbols_.use_var(name);
    n->character = n->var->character;
    n->length = n->var->length;
    return n;
}

Node* Parser::element(std::int32_t array, const Token& at) {
    const std::string open = next().key;
    Node* n = node(Node::Elem, at);
    n->array = array;
    n->kids = {expression()};
    close_bracket(open);
    const ArrayDef& def = symbols_.array(array);
    n->character = def.character;
    n->length = def.character ? symbols_.element_length(array) : 8;
    return n;
}

// The element at a 0-based position, with its constant subscript.
Node* Parser::element_at(std::int32_t array, const Token& at, std::size_t position) {
    const ArrayDef& def = symbols_.array(array);
    Node* e = node(Node::Elem, at);
    e->array = array;
    Node* k = node(Node::Number, at);
    k->number = static_cast<double>(position + 1);
    e->kids = {k};
    e->character = def.character;
    e->length = def.character ? symbols_.element_length(array) : 8;
    return e;
}

// A format written as touching tokens: "8.2", "best12.", "$10.".
std::int32_t Parser::format_argument() {
    std::string text;
    const Token& first = peek();
    text += next().raw;
    while (!at_semi() && !peek().spaceBefore && !at_op(",") && !at_op(")")) text += next().raw;
    FormatSpec spec;
    if (!parse_format(text, &spec) || spec.decimals > 31) {
        throw SyntaxError{first.line, first.column, "unknown format " + text};
    }
    return symbols_.add_format(spec);
}

// A function call; DIM of an array is its number of elements, a constant.
Node* Parser::call(const Token& at) {
    const FunctionInfo* f = find_function(at.key);
    if (f == nullptr) throw SyntaxError{at.line, at.column, "the function " + at.raw + " is not supported"};
    expect_op("(");
    Node* n = node(Node::Call, at);
    n->function = f;
    n->op = f->name;
    if (f->code == kDim) {
        if (peek().kind != Token::Name || symbols_.find_array(peek().key) < 0) fail("DIM needs an array name");
        const std::int32_t a = symbols_.find_array(next().key);
        expect_op(")");
        Node* k = node(Node::Number, at);
        k->number = static_cast<double>(symbols_.array(a).elements.size());
        return k;
    }
    if (!at_op(")")) call_arguments(n);
    expect_op(")");
    const auto count = static_cast<std::int32_t>(n->kids.size()) + (n->format >= 0 ? 1 : 0);
    if (count < f->minArgs || (f->maxArgs >= 0 && count > f->maxArgs)) {
        throw SyntaxError{at.line, at.column, "wrong number of arguments for the function " + at.raw};
    }
    type_call(n);
    return n;
}

// The arguments: expressions, OF lists where the function takes any number
// of them, and the format of PUT and INPUT in second place.
void Parser::call_arguments(Node* n) {
    const FunctionInfo* f = n->function;
    for (;;) {
        if (at_name("OF") && (f->kind == FnKind::NumN || f->code == kCat || f->code == kCats)) {
            next();
            of_list(n);
        } else if ((f->code == kPutN || f->code == kInputN) && n->kids.size() == 1) {
            n->format = format_argument();
        } else {
            n->kids.push_back(expression());
        }
        if (!at_op(",")) return;
        next();
    }
}

// OF x1-x3, OF a{*}, OF x y z.
void Parser::of_list(Node* n) {
    while (peek().kind == Token::Name) {
        const Token& t = next();
        const std::int32_t array = symbols_.find_array(t.key);
        if (array >= 0 && (at_op("{") || at_op("["))) {
            const std::string open = next().key;
            expect_op("*");
            close_bracket(open);
            const std::size_t count = symbols_.array(array).elements.size();
            for (std::size_t i = 0; i < count; ++i) n->kids.push_back(element_at(array, t, i));
            continue;
        }
        std::vector<std::string> names;
        range(t, names);
        for (const std::string& name : names) n->kids.push_back(variable(t, name));
    }
    if (n->kids.empty()) fail("expected variables after OF");
}

// A name, or a numbered range x1-x3 beginning at the token just read.
void Parser::range(const Token& first, std::vector<std::string>& out) {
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

// The type and length of a call's value: MISSING of a text is the
// character MISSING; PUT gives a text of its format's width, INPUT a text
// with a character informat; other character functions give texts as long
// as their first argument (CAT and CATS 200).
void Parser::type_call(Node* n) {
    const FunctionInfo* f = n->function;
    if (f->code == kMissingN) {
        if (n->kids[0]->character) n->function = char_missing_function();
        return;
    }
    if (f->code == kPutN || f->code == kInputN) {
        const FormatSpec& format = program_.formats[static_cast<std::size_t>(n->format)];
        const bool characterFormat = format.kind == FormatSpec::Kind::Character;
        if (f->code == kPutN && n->kids[0]->character != characterFormat) {
            throw SyntaxError{n->line, n->column, "the format " + format.name() + " does not fit the value of PUT"};
        }
        if (f->code == kPutN || characterFormat) {
            n->character = true;
            n->length = format.effectiveWidth();
        }
        return;
    }
    if (f->kind != FnKind::Char || char_function_gives_number(f->code)) return;
    n->character = true;
    n->length = f->code == kCat || f->code == kCats ? 200 : text_width(n->kids[0]);
}

}  // namespace tavro::platform::program_compiler
