/*
 * Walks typed expression nodes and appends register instructions to the program, operands first
 * and then the instruction that uses them. Each expression method returns an operand that names
 * where its value lies, and its caller feeds that slot or cell to the next instruction. Forward
 * jumps are emitted without a target, remembered by their index in the code and patched once the
 * destination is reached. Loops keep their pending jumps on a stack, so the innermost loop must be
 * patched before its scope ends.
 */
#include "platform/program_compiler/code_generator.h"

#include <algorithm>
#include <cmath>

namespace tavro::platform::program_compiler {

namespace {

// The instructions of a binary operator: its own, the fused jump when it is
// a numeric comparison in a condition, and the comparison code of text.
struct BinaryCode {
    std::string_view key;
    Op op;
    Op jumpIfFalse;
    Comparison comparison;
};

// The arithmetic and logical rows carry Jf and Eq only as fillers; those two columns are read
// after an is_comparison check. The operator || has no row because binary handles it before the
// lookup.
constexpr BinaryCode kBinaryCodes[] = {
    {"=", Op::Eq, Op::JEqF, Comparison::Eq},        {"^=", Op::Ne, Op::JNeF, Comparison::Ne},
    {"<", Op::Lt, Op::JLtF, Comparison::Lt},        {"<=", Op::Le, Op::JLeF, Comparison::Le},
    {">", Op::Gt, Op::JGtF, Comparison::Gt},        {">=", Op::Ge, Op::JGeF, Comparison::Ge},
    {"+", Op::Add, Op::Jf, Comparison::Eq},         {"-", Op::Sub, Op::Jf, Comparison::Eq},
    {"*", Op::Mul, Op::Jf, Comparison::Eq},         {"/", Op::Div, Op::Jf, Comparison::Eq},
    {"**", Op::Pow, Op::Jf, Comparison::Eq},        {"<>", Op::MaxOp, Op::Jf, Comparison::Eq},
    {"><", Op::MinOp, Op::Jf, Comparison::Eq},      {"&", Op::And, Op::Jf, Comparison::Eq},
    {"|", Op::Or, Op::Jf, Comparison::Eq},
};

const BinaryCode& binary_code(std::string_view key) {
    for (const BinaryCode& c : kBinaryCodes) {
        if (c.key == key) return c;
    }
    return kBinaryCodes[0];
}

}  // namespace

// ---------------------------------------------------------------- places and jumps

std::int32_t CodeGenerator::site(std::int32_t line, std::int32_t column) {
    program_.sites.push_back({line, column});
    return static_cast<std::int32_t>(program_.sites.size() - 1);
}

// The reference points into the code vector and holds only until the next emit, which may move the
// storage. Callers therefore fill in code, target and count at once, after all operands have been
// generated.
Instruction& CodeGenerator::emit(Op op, std::int32_t d, std::int32_t a, std::int32_t b, std::int32_t s) {
    Instruction in;
    in.op = op;
    in.d = d;
    in.a = a;
    in.b = b;
    in.site = s;
    program_.code.push_back(in);
    return program_.code.back();
}

std::int32_t CodeGenerator::jump(Op op, std::int32_t a) {
    emit(op, 0, a);
    return here() - 1;
}

// Appends the arguments as one contiguous run, which an instruction addresses by its start and
// count.
std::int32_t CodeGenerator::add_arguments(const std::vector<Argument>& args) {
    const auto start = static_cast<std::int32_t>(program_.arguments.size());
    program_.arguments.insert(program_.arguments.end(), args.begin(), args.end());
    return start;
}

// ---------------------------------------------------------------- expressions

Operand CodeGenerator::to_number(Operand o, const Node* at) {
    if (!o.character) return o;
    compile_note(program_, msg::host::kCharToNum, at->line, at->column);
    const std::int32_t d = symbols_.new_number();
    emit(Op::CharToNum, d, o.index, 0, node_site(at));
    return {d, false, 8};
}

Operand CodeGenerator::to_text(Operand o, const Node* at) {
    if (o.character) return o;
    compile_note(program_, msg::host::kNumToChar, at->line, at->column);
    const std::int32_t d = symbols_.new_cell();
    emit(Op::NumToChar, d, o.index, 0, node_site(at));
    return {d, true, kNumberTextWidth};
}

// The result is certain to be in dst when one is given. For x = y + 1 the Add writes x directly;
// for x = y the operand is y's own slot, so a Mov follows; for x = x nothing is emitted. A
// character node is not given dst, since its value goes to a text cell first.
Operand CodeGenerator::number(Node* n, std::int32_t dst) {
    Operand o = value(n, n->character ? -1 : dst);
    o = to_number(o, n);
    if (dst >= 0 && o.index != dst) emit(Op::Mov, dst, o.index);
    return dst >= 0 ? Operand{dst, false, 8} : o;
}

Operand CodeGenerator::text(Node* n) { return to_text(value(n), n); }

// Constants and variables emit no code, and a variable's operand is its live slot, not a copy: a
// later write to the variable changes what the operand reads. The number 8 in numeric operands is
// their length.
Operand CodeGenerator::value(Node* n, std::int32_t dst) {
    switch (n->kind) {
    case Node::Number: return {symbols_.constant(n->number), false, 8};
    case Node::Text: return {symbols_.text_constant(n->text), true, n->length};
    case Node::Var: return {n->var->slot, n->var->character, n->var->length};
    case Node::Elem: return element(n, dst);
    case Node::Unary: return unary(n, dst);
    case Node::Binary: return binary(n, dst);
    case Node::In: return in_list(n, dst);
    case Node::Call: return call(n, dst);
    }
    return {};
}

// An element with a constant subscript in range is read where it is stored.
Operand CodeGenerator::element(Node* n, std::int32_t dst) {
    const ArrayDef& def = symbols_.array(n->array);
    symbols_.mark_array_referenced(n->array);
    // In an array of 3 elements, subscript 2 resolves here to elements[1] with no instruction.
    // Subscripts such as 4 or 2.5 fail the test and go to the load instruction, as do computed
    // ones.
    if (n->kids[0]->kind == Node::Number) {
        const double k = n->kids[0]->number;
        if (k >= 1 && k <= static_cast<double>(def.elements.size()) && k == std::floor(k)) {
            return {def.elements[static_cast<std::size_t>(k) - 1], def.character, n->length};
        }
    }
    const Operand index = number(n->kids[0]);
    if (def.character) {
        const std::int32_t d = symbols_.new_cell();
        Instruction& in = emit(Op::LoadElemC, d, index.index, 0, node_site(n));
        in.code = 0;
        in.target = n->array;
        return {d, true, n->length};
    }
    const std::int32_t d = result_slot(dst);
    emit(Op::LoadElem, d, index.index, 0, node_site(n)).target = n->array;
    return {d, false, 8};
}

Operand CodeGenerator::unary(Node* n, std::int32_t dst) {
    const Operand a = number(n->kids[0]);
    // The result slot is chosen after the operand's code, so dst is written only by the final
    // instruction. An expression may therefore read the variable it is assigned to.
    const std::int32_t d = result_slot(dst);
    emit(n->op == "-" ? Op::Neg : Op::Not, d, a.index, 0, node_site(n));
    return {d, false, 8};
}

// The constants are compared as texts when the value and all of them are
// texts, else as numbers (texts among them dropped). Their list starts after
// the arguments that the value's own code appends.
Operand CodeGenerator::in_list(Node* n, std::int32_t dst) {
    Node* a = n->kids[0];
    const bool character =
        a->character && std::all_of(n->list.begin(), n->list.end(), [](const Operand& c) { return c.character; });
    // The member name is needed because the local variable hides the method.
    Operand value = this->value(a);
    if (!character) value = to_number(value, a);
    const auto start = static_cast<std::int32_t>(program_.arguments.size());
    // Only constants of the chosen type enter the list. A numeric x tested against (1, 'a', 2)
    // gets a run of two arguments, 1 and 2.
    for (const Operand& c : n->list) {
        if (c.character == character) program_.arguments.push_back({c.index, c.character});
    }
    const std::int32_t d = result_slot(dst);
    Instruction& in = emit(character ? Op::SInChar : Op::InNum, d, value.index, 0, node_site(n));
    in.target = start;
    in.count = static_cast<std::int32_t>(program_.arguments.size()) - start;
    // NOT IN inverts the result in its own slot.
    if (n->negate) emit(Op::Not, d, d);
    return {d, false, 8};
}

Operand CodeGenerator::binary(Node* n, std::int32_t dst) {
    Node* l = n->kids[0];
    Node* r = n->kids[1];
    // Concatenation always works on texts, so numeric sides are converted, and its result needs a
    // cell, which is why dst is not used.
    if (n->op == "||") {
        const Operand a = text(l);
        const Operand b = text(r);
        const std::int32_t d = symbols_.new_cell();
        emit(Op::Concat, d, a.index, b.index, node_site(n));
        return {d, true, n->length};
    }
    const BinaryCode& code = binary_code(n->op);
    // Texts are compared as texts only when both sides are character. With one numeric side the
    // code below converts the other to a number.
    if (is_comparison(n->op) && l->character && r->character) {
        const Operand a = value(l);
        const Operand b = value(r);
        const std::int32_t d = result_slot(dst);
        emit(Op::SCmp, d, a.index, b.index, node_site(n)).code = static_cast<std::uint8_t>(code.comparison);
        return {d, false, 8};
    }
    // Both sides are evaluated in full, for & and | too: no jump skips the right side when the
    // left already decides the result.
    const Operand a = number(l);
    const Operand b = number(r);
    const std::int32_t d = result_slot(dst);
    emit(code.op, d, a.index, b.index, node_site(n));
    return {d, false, 8};
}

// Numeric functions; ROUND with one argument is the one-argument form.
Operand CodeGenerator::call(Node* n, std::int32_t dst) {
    const FunctionInfo* f = n->function;
    if (f->kind == FnKind::Char) return character_call(n, dst);
    if (f->kind == FnKind::NumN) {
        // Arguments are collected locally and appended together, because a nested call appends its
        // own run while it is generated. Starting from an empty list, f(a, g(b, c)) with two such
        // functions puts b and c at 0 and 1, then a and g's result at 2 and 3.
        std::vector<Argument> args;
        for (Node* k : n->kids) args.push_back({number(k).index, false});
        const std::int32_t start = add_arguments(args);
        const std::int32_t d = result_slot(dst);
        Instruction& in = emit(Op::FnN, d, 0, 0, node_site(n));
        in.code = f->code;
        in.target = start;
        in.count = static_cast<std::int32_t>(args.size());
        return {d, false, 8};
    }
    const Operand a = number(n->kids[0]);
    if (f->kind == FnKind::Num1 || n->kids.size() == 1) {
        const std::int32_t d = result_slot(dst);
        emit(Op::Fn1, d, a.index, 0, node_site(n)).code = f->kind == FnKind::Num1 ? f->code : kRound1;
        return {d, false, 8};
    }
    const Operand b = number(n->kids[1]);
    const std::int32_t d = result_slot(dst);
    emit(Op::Fn2, d, a.index, b.index, node_site(n)).code = f->code;
    return {d, false, 8};
}

// Character functions take their arguments by position: SUBSTR's position
// and length are numbers; CAT, CATS, MISSING and PUT take either type (PUT
// of a text is the character PUT); INPUT with a character informat gives a
// text.
Operand CodeGenerator::character_call(Node* n, std::int32_t dst) {
    std::vector<Argument> args;
    // A local copy, because the argument types may switch it to the character form of PUT or
    // INPUT.
    FnCode code = n->function->code;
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
    const std::int32_t start = add_arguments(args);
    // Asked only after the code is final, since the form chosen decides whether the result is a
    // number, which may go straight to dst, or a text in a new cell.
    const bool numeric = char_function_gives_number(code);
    const std::int32_t d = numeric ? result_slot(dst) : symbols_.new_cell();
    Instruction& in = emit(Op::SFn, d, 0, n->format, node_site(n));
    in.code = code;
    in.target = start;
    in.count = static_cast<std::int32_t>(args.size());
    if (numeric) return {d, false, 8};
    return {d, true, n->length};
}

// A fused comparison needs no slot for its truth value. Two texts are left out because the fused
// jumps are numeric; their comparison yields a number that Jf then tests. The caller must patch
// the returned place.
std::int32_t CodeGenerator::jump_if_false(Node* cond) {
    if (cond->kind == Node::Binary && is_comparison(cond->op) &&
        !(cond->kids[0]->character && cond->kids[1]->character)) {
        const Operand a = number(cond->kids[0]);
        const Operand b = number(cond->kids[1]);
        emit(binary_code(cond->op).jumpIfFalse, 0, a.index, b.index, node_site(cond));
        return here() - 1;
    }
    const Operand c = number(cond);
    return jump(Op::Jf, c.index);
}

// ---------------------------------------------------------------- statements

void CodeGenerator::assign(const Variable* v, Node* value) {
    if (v->character) {
        const Operand o = text(value);
        emit(Op::SAssign, v->slot, o.index, 0, node_site(value));
    } else {
        // The returned operand can be ignored, since number leaves the value in the slot it was
        // given.
        number(value, v->slot);
    }
}

// The subscript's code runs before the value's. A constant subscript gets no shortcut here, unlike
// in element: the store always takes it from a slot.
void CodeGenerator::assign_element(std::int32_t array, std::int32_t s, Node* index, Node* value) {
    const bool character = symbols_.array(array).character;
    const Operand i = number(index);
    const Operand v = character ? text(value) : number(value);
    emit(character ? Op::StoreElemC : Op::StoreElem, 0, v.index, i.index, s).target = array;
}

void CodeGenerator::subsetting_if(Node* cond) {
    const Operand c = number(cond);
    // A true condition jumps over the Delete: with Jt at 10 and Delete at 11, the jump is patched
    // to 12.
    const std::int32_t j = jump(Op::Jt, c.index);
    emit(Op::Delete);
    patch(j, here());
}

// The copy is made even for a temporary, as the operand may be a variable's own slot, which later
// writes would change.
Operand CodeGenerator::hold(Node* subject) {
    Operand held = value(subject);
    const std::int32_t copy = held.character ? symbols_.new_cell() : symbols_.new_number();
    emit(held.character ? Op::SCopy : Op::Mov, copy, held.index);
    held.index = copy;
    return held;
}

// ---------------------------------------------------------------- loops

void CodeGenerator::LoopScope::next_pass(std::int32_t at) {
    for (std::int32_t j : g_.loops_.back().continues) g_.patch(j, at);
}

void CodeGenerator::LoopScope::exit(std::int32_t at) {
    for (std::int32_t j : g_.loops_.back().leaves) g_.patch(j, at);
}

// Needs an open loop, which in_loop tells. The jump has no target until the scope's next_pass or
// exit patches it.
void CodeGenerator::loop_jump(bool leave) {
    const std::int32_t j = jump();
    (leave ? loops_.back().leaves : loops_.back().continues).push_back(j);
}

void CodeGenerator::close_condition_loop(std::int32_t top, std::int32_t whileJump, Node* cond, bool until,
                                         std::int32_t site) {
    // The back jumps carry the DO's place, for the note of a spent loop budget.
    if (until) {
        // Until the condition holds, jump back; then leave.
        const std::int32_t jf = jump_if_false(cond);
        const std::int32_t jx = jump();
        patch(jf, here());
        emit(Op::BackJmp, 0, 0, 0, site).target = top;
        patch(jx, here());
    } else {
        // Returning to top runs the WHILE test again, and its jump out lands behind this back
        // jump. The cond argument is not used on this path.
        emit(Op::BackJmp, 0, 0, 0, site).target = top;
        patch(whileJump, here());
    }
}

IndexLoop CodeGenerator::start_index_loop(Variable* index, std::int32_t s, Node* start, Node* stop, Node* step) {
    IndexLoop loop;
    loop.index = index->slot;
    loop.site = s;
    loop.stopSlot = symbols_.new_number();
    loop.stepSlot = symbols_.new_number();
    // Stop and step get slots of their own, so assignments in the body to the variables they came
    // from do not alter the loop. In DO i = 1 TO i with i at 4, the stop is 4 because it is stored
    // before the start value overwrites i.
    if (stop != nullptr) number(stop, loop.stopSlot);
    if (step != nullptr) {
        number(step, loop.stepSlot);
    } else {
        emit(Op::Mov, loop.stepSlot, symbols_.constant(1));
    }
    number(start, loop.index);
    return loop;
}

// LoopInit lies before top and so runs once, while the back jump returns to LoopTest. The WHILE
// condition comes after that test and is not evaluated once the range is used up. The places
// stored in loop are what close_index_loop patches, so it must receive the same loop.
void CodeGenerator::open_index_loop(IndexLoop& loop, Node* whileCond) {
    emit(Op::LoopInit, 0, loop.stepSlot, loop.stopSlot, loop.site);
    loop.top = here();
    emit(Op::LoopTest, loop.index, loop.stopSlot, loop.stepSlot, loop.site);
    loop.test = here() - 1;
    if (whileCond != nullptr) loop.whileJump = jump_if_false(whileCond);
}

void CodeGenerator::close_index_loop(const IndexLoop& loop, Node* untilCond) {
    std::int32_t untilJump = -1;
    // UNTIL is tested before the step is added. If it holds in the second pass of DO i = 1 TO 3, i
    // stays 2, whereas running through the whole range leaves i at 4.
    if (untilCond != nullptr) untilJump = jump(Op::Jt, number(untilCond).index);
    emit(Op::Add, loop.index, loop.index, loop.stepSlot, loop.site);
    emit(Op::BackJmp, 0, 0, 0, loop.site).target = loop.top;
    // All exits meet just behind the back jump. A place of -1 means that the loop has no such
    // condition and nothing to patch.
    patch(loop.test, here());
    if (loop.whileJump >= 0) patch(loop.whileJump, here());
    if (untilJump >= 0) patch(untilJump, here());
}

}  // namespace tavro::platform::program_compiler
