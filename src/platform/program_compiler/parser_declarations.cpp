// The parser's declarations: ARRAY, RETAIN, LENGTH, LABEL and FORMAT. They
// give variables their types, lengths, initial values and attributes, and
// emit no code.
#include <algorithm>
#include <cmath>

#include "platform/options.h"
#include "platform/program_compiler/parser.h"

namespace tavro::platform::program_compiler {

namespace {

constexpr long kMaxArrayElements = 10000;

}  // namespace

// ARRAY name{n | *} [$ [length]] [elements | _TEMPORARY_] [(initial values)].
struct Parser::ArrayHeader {
    const Token* name = nullptr;
    std::string arrayName;
    long dimension = -1;  // -1: '*', the number of elements listed
    bool character = false;
    std::int32_t length = 8;
};

void Parser::array_statement() {
    next();
    ArrayHeader header = array_header();
    std::vector<std::string> names;
    const bool temporary = array_names(header, names);
    const InitialValues initial = array_initial_values(header.dimension);
    expect_semi();
    define_array(header, names, temporary, initial);
}

// The name, the dimension and the type with its length.
Parser::ArrayHeader Parser::array_header() {
    ArrayHeader h;
    h.name = &peek();
    h.arrayName = expect_name();
    const Token& name = *h.name;
    if (symbols_.find_array(upper(h.arrayName)) >= 0) {
        throw SyntaxError{name.line, name.column, "array " + h.arrayName + " is already defined"};
    }
    if (find_function(upper(h.arrayName)) != nullptr) {
        throw SyntaxError{name.line, name.column, "the array name " + h.arrayName + " is the name of a function"};
    }
    if (!at_open()) fail("expected the array's dimension");
    const std::string open = next().key;
    if (at_op("*")) {
        next();
    } else if (peek().kind == Token::Number && peek().number >= 1 && peek().number <= kMaxArrayElements &&
               peek().number == std::floor(peek().number)) {
        h.dimension = static_cast<long>(next().number);
    } else {
        fail("expected the number of elements or '*'");
    }
    close_bracket(open);
    if (at_op("$")) {
        next();
        h.character = true;
        if (peek().kind == Token::Number && peek().key != ".") {
            h.length = static_cast<std::int32_t>(std::clamp(next().number, 1.0, static_cast<double>(kMaxCharLength)));
        }
    } else if (peek().kind == Token::Number && peek().key != ".") {
        next();  // a numeric length: all numbers are stored as doubles
    }
    return h;
}

// The element names (name1 ... namen when none are listed); true for
// _TEMPORARY_, whose elements have no names. Settles a '*' dimension.
bool Parser::array_names(ArrayHeader& h, std::vector<std::string>& names) {
    bool temporary = false;
    while (peek().kind == Token::Name) {
        const Token& t = next();
        if (t.key == "_TEMPORARY_") {
            temporary = true;
            break;
        }
        range(t, names);
    }
    if (h.dimension < 0) {
        if (names.empty()) fail("an array with '*' needs its elements");
        h.dimension = static_cast<long>(names.size());
    }
    if (temporary) {
        names.clear();
        return true;
    }
    if (names.empty()) {
        for (long k = 1; k <= h.dimension; ++k) names.push_back(h.arrayName + std::to_string(k));
    }
    if (static_cast<long>(names.size()) != h.dimension) {
        throw SyntaxError{h.name->line, h.name->column, "array " + h.arrayName + " has " + std::to_string(h.dimension) +
                                                            " elements but lists " + std::to_string(names.size())};
    }
    return false;
}

// (v1, v2, ...): numbers, negative numbers and texts, at most one for each
// element.
Parser::InitialValues Parser::array_initial_values(long dimension) {
    InitialValues initial;
    if (!at_op("(")) return initial;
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
    return initial;
}

// The array's elements: its variables (made with the array's type where they
// are new) or hidden retained cells; elements with initial values are
// retained.
void Parser::define_array(const ArrayHeader& h, const std::vector<std::string>& names, bool temporary,
                          const InitialValues& initial) {
    ArrayDef def;
    def.name = h.arrayName;
    def.character = h.character;
    std::vector<Variable*> members;
    for (long k = 0; k < h.dimension; ++k) {
        const auto i = static_cast<std::size_t>(k);
        Variable* v = nullptr;
        if (temporary) {
            v = &symbols_.temporary_element(h.character, h.length);
        } else {
            v = symbols_.find_var(upper(names[i]));
            if (v == nullptr) v = symbols_.make_var(names[i], h.character, h.length);
            if (v->character != h.character) {
                throw SyntaxError{h.name->line, h.name->column,
                                  "array " + h.arrayName + " mixes numeric and character elements"};
            }
        }
        if (i < initial.size()) {
            v->retained = true;
            v->initialGiven = true;
            v->initialNumber = initial[i].first;
            v->initialText = initial[i].second;
            symbols_.set_initial(v);
        }
        def.elements.push_back(v->slot);
        members.push_back(temporary ? nullptr : v);
    }
    const bool named = !members.empty() && members[0] != nullptr;
    const std::int32_t elementLength = h.character ? (named ? members[0]->length : h.length) : 8;
    symbols_.add_array(std::move(def), std::move(members), elementLength);
}

// RETAIN names [initial value] ...: the value, when given, is the initial
// value of the names before it.
void Parser::retain_statement() {
    next();
    std::vector<Variable*> pending;
    while (!at_semi()) {
        const Token& t = peek();
        if (t.kind == Token::Name) {
            next();
            std::vector<std::string> names;
            range(t, names);
            for (const std::string& n : names) {
                Variable* v = symbols_.declared_var(n);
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
            symbols_.set_initial(v);
        }
        pending.clear();
    }
    expect_semi();
}

// LENGTH names [$] length ...: only before the variables' first use.
void Parser::length_statement() {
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
        set_lengths(pending, len, character);
        pending.clear();
    }
    if (!pending.empty()) fail("expected a length");
    expect_semi();
}

// Numbers take lengths 3 to 8 (all are stored as doubles); a variable that
// exists keeps its type and length, and may only be given them again.
void Parser::set_lengths(const std::vector<std::string>& names, const Token& len, bool character) {
    const double n = len.number;
    if (!(n >= 1 && n <= kMaxCharLength) || (!character && (n < 3 || n > 8))) {
        throw SyntaxError{len.line, len.column, "the length " + len.raw + " is not valid"};
    }
    for (const std::string& name : names) {
        Variable* v = symbols_.find_var(upper(name));
        if (v != nullptr) {
            if (v->character != character || (character && v->length != static_cast<std::int32_t>(n))) {
                throw SyntaxError{len.line, len.column, "the LENGTH of " + name + " comes after its type and length were set"};
            }
            continue;
        }
        v = symbols_.make_var(name, character, static_cast<std::int32_t>(n));
        v->lengthGiven = true;
    }
}

// LABEL name = 'label' ...: labels are cut at 256 characters.
void Parser::label_statement() {
    next();
    while (!at_semi()) {
        const std::string n = expect_name();
        expect_op("=");
        if (peek().kind != Token::Text) fail("expected the label in quotes");
        const std::string label = next().raw;
        Variable* v = symbols_.declared_var(n);
        v->label = label.substr(0, 256);
        v->attributes = true;
    }
    expect_semi();
}

// FORMAT names format ...: the format must fit the variables' type.
void Parser::format_statement() {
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
            for (const std::string& n : names) pending.push_back(symbols_.declared_var(n));
            continue;
        }
        const std::int32_t f = format_argument();
        const FormatSpec& spec = program_.formats[static_cast<std::size_t>(f)];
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

}  // namespace tavro::platform::program_compiler
