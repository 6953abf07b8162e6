// The parser's executable statements: assignment, IF, DO groups and loops,
// SELECT, LEAVE, CONTINUE, DELETE and RETURN. Declarations are in
// parser_declarations.cpp.
#include "platform/program_compiler/parser.h"

namespace tavro::platform::program_compiler {

// Statements up to END (inside the DO or SELECT group that opener begins;
// also up to WHEN and OTHERWISE) or the end of the program.
void Parser::block(const Token* opener) {
    const bool nested = opener != nullptr;
    for (;;) {
        const Token& t = peek();
        if (t.kind == Token::End) {
            if (nested) throw SyntaxError{opener->line, opener->column, "the DO group has no END"};
            return;
        }
        if (nested && t.kind == Token::Name && t.key == "END" && at_semi(1)) return;
        if (nested && t.kind == Token::Name && (t.key == "WHEN" || t.key == "OTHERWISE") && !at_op("=", 1)) return;
        statement_guarded();
    }
}

// One statement; a syntax error gives its message and the statement is
// skipped.
void Parser::statement_guarded() {
    const std::size_t start = pos_;
    try {
        try {
            statement();
        } catch (const NameTooLong& e) {
            const std::string limit = std::to_string(program_.maxNameLength);
            fail("the name " + e.name + " is longer than " + limit + " characters (VARNAMELEN=" + limit + ")");
        }
    } catch (const SyntaxError& e) {
        compile_error(program_, msg::host::kSyntax, e.line, e.column, e.text);
        recover(start);
    }
}

// Skips to just after the end of the statement where the error lies.
void Parser::recover(std::size_t start) {
    if (pos_ == start && peek().kind != Token::End) next();
    while (peek().kind != Token::Semi && peek().kind != Token::End) next();
    if (peek().kind == Token::Semi) next();
}

void Parser::statement() {
    DepthGuard g(depth_, *this);
    const Token& t = peek();
    if (t.kind == Token::Semi) {
        next();
        return;
    }
    if (t.kind != Token::Name) fail("a statement cannot begin here");
    if (at_op("=", 1)) return assignment();
    if (symbols_.find_array(t.key) >= 0 && (at_op("{", 1) || at_op("[", 1) || at_op("(", 1))) return assignment();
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
        gen_.emit(k == "DELETE" ? Op::Delete : Op::Halt);
        return;
    }
    if (k == "END" || k == "ELSE" || k == "WHEN" || k == "OTHERWISE") {
        throw SyntaxError{t.line, t.column,
                          k + " without a matching " + (k == "ELSE" ? "IF-THEN" : k == "END" ? "DO or SELECT" : "SELECT")};
    }
    refuse();
}

// A statement outside the supported subset: refused with its text.
void Parser::refuse() {
    const Token& t = peek();
    const std::string text = t.statement >= 0 ? program_.sources[static_cast<std::size_t>(t.statement)].text : t.raw;
    compile_error(program_, msg::host::kRefused, t.line, t.column, text);
    recover(pos_);
}

// name = value, or array{index} = value. A new variable takes the value's
// type and length.
void Parser::assignment() {
    const Token& name = next();
    Node* index = nullptr;
    std::int32_t array = -1;
    if (!at_op("=")) {
        array = symbols_.find_array(name.key);
        const std::string open = next().key;
        index = expression();
        close_bracket(open);
    }
    expect_op("=");
    Node* value = expression();
    if (!at_semi()) fail("expected the end of the statement");
    expect_semi();
    if (array >= 0) {
        symbols_.mark_array_assigned(array, name.line);
        gen_.assign_element(array, gen_.site(name.line, name.column), index, value);
        return;
    }
    Variable* v = symbols_.find_var(name.key);
    if (v == nullptr) v = symbols_.make_var(name.raw, value->character, value->length);
    mark_assigned(v, name.line);
    gen_.assign(v, value);
}

// IF cond THEN statement [ELSE statement], or the subsetting IF cond.
void Parser::if_statement() {
    next();
    Node* cond = expression();
    if (at_semi()) {
        expect_semi();
        gen_.subsetting_if(cond);
        return;
    }
    if (!at_name("THEN")) fail("expected THEN");
    next();
    const std::int32_t jf = gen_.jump_if_false(cond);
    statement_guarded();
    if (!at_name("ELSE")) {
        gen_.patch(jf, gen_.here());
        return;
    }
    next();
    const std::int32_t jend = gen_.jump();
    gen_.patch(jf, gen_.here());
    statement_guarded();
    gen_.patch(jend, gen_.here());
}

void Parser::end_of_group(const Token& opener) {
    if (!at_name("END")) throw SyntaxError{opener.line, opener.column, "the " + opener.key + " group has no END"};
    next();
    expect_semi();
}

void Parser::leave_or_continue(bool leave) {
    const Token& t = next();
    expect_semi();
    if (!gen_.in_loop()) throw SyntaxError{t.line, t.column, t.key + " outside a DO loop"};
    gen_.loop_jump(leave);
}

// DO; ... END; DO WHILE (cond); DO UNTIL (cond); or an iterative DO.
void Parser::do_statement() {
    const Token opener = next();
    if (at_semi()) {
        expect_semi();
        block(&opener);
        end_of_group(opener);
        return;
    }
    if (at_name("WHILE") || at_name("UNTIL")) return condition_loop(opener);
    iterative_do(opener);
}

void Parser::condition_loop(const Token& opener) {
    const bool until = peek().key == "UNTIL";
    next();
    expect_op("(");
    Node* cond = expression();
    expect_op(")");
    expect_semi();
    const std::int32_t top = gen_.here();
    const std::int32_t whileJump = until ? -1 : gen_.jump_if_false(cond);
    CodeGenerator::LoopScope scope(gen_);
    block(&opener);
    end_of_group(opener);
    scope.next_pass(gen_.here());
    gen_.close_condition_loop(top, whileJump, cond, until, gen_.site(opener.line, opener.column));
    scope.exit(gen_.here());
}

// index = start [TO stop] [BY step] [WHILE (cond) | UNTIL (cond)]. Without
// TO the group runs once with the index set (while the WHILE condition
// holds).
void Parser::iterative_do(const Token& opener) {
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
    Variable* v = symbols_.declared_var(name.raw);
    if (v->character) throw SyntaxError{name.line, name.column, "the DO loop index " + name.raw + " is character"};
    mark_assigned(v, name.line);
    v->referenced = true;
    IndexLoop loop = gen_.start_index_loop(v, gen_.site(name.line, name.column), start, stop, step);
    if (stop == nullptr) {
        const std::int32_t j = whileCond != nullptr ? gen_.jump_if_false(whileCond) : -1;
        block(&opener);
        end_of_group(opener);
        if (j >= 0) gen_.patch(j, gen_.here());
        return;
    }
    gen_.open_index_loop(loop, whileCond);
    CodeGenerator::LoopScope scope(gen_);
    block(&opener);
    end_of_group(opener);
    scope.next_pass(gen_.here());
    gen_.close_index_loop(loop, untilCond);
    scope.exit(gen_.here());
}

// SELECT [(subject)]; WHEN (values) statement ... [OTHERWISE statement] END.
// Without OTHERWISE, a run that matches no WHEN ends in a run error.
void Parser::select_statement() {
    const Token opener = next();
    Node* subject = nullptr;
    if (at_op("(")) {
        next();
        subject = expression();
        expect_op(")");
    }
    expect_semi();
    const Operand held = subject != nullptr ? gen_.hold(subject) : Operand{};
    std::vector<std::int32_t> toEnd;
    const std::int32_t s = gen_.site(opener.line, opener.column);
    while (at_name("WHEN")) when_clause(subject, held, toEnd);
    bool otherwise = false;
    if (at_name("OTHERWISE")) {
        next();
        otherwise = true;
        statement_guarded();
    }
    if (!otherwise) gen_.emit(Op::Unmatched, 0, 0, 0, s);
    end_of_group(opener);
    for (std::int32_t j : toEnd) gen_.patch(j, gen_.here());
}

// WHEN (e1, e2, ...) statement: the statement runs when any value is true,
// or equals the held subject; then the group ends.
void Parser::when_clause(Node* subject, const Operand& held, std::vector<std::int32_t>& toEnd) {
    next();
    expect_op("(");
    std::vector<std::int32_t> toBody;
    for (;;) {
        Node* e = expression();
        const std::int32_t c = gen_.number(subject != nullptr ? held_equals(held, e) : e).index;
        toBody.push_back(gen_.jump(Op::Jt, c));
        if (!at_op(",")) break;
        next();
    }
    expect_op(")");
    const std::int32_t skip = gen_.jump();
    for (std::int32_t j : toBody) gen_.patch(j, gen_.here());
    statement_guarded();
    toEnd.push_back(gen_.jump());
    gen_.patch(skip, gen_.here());
}

// held = e, the held subject read as a hidden variable.
Node* Parser::held_equals(const Operand& held, Node* e) {
    Node* h = node(Node::Var, peek());
    Variable& hv = symbols_.held_var();
    hv.slot = held.index;
    hv.character = held.character;
    hv.length = held.length;
    h->var = &hv;
    h->character = held.character;
    h->length = held.length;
    return binary("=", h, e, peek());
}

}  // namespace tavro::platform::program_compiler
