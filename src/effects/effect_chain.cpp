// The step's chain of distinct effects: equality of effects, adding an effect
// under the statement rules (model effects only, classification only, the
// "@" order limit), the bar expansion of one list item into all crossings,
// and filing effects in the option slot of the statement that named them.
#include <cstdio>
#include <cstring>

#include "effects/effect_parser.h"
#include "host/services.h"
#include "host/statement_node.h"
#include "host/status.h"
#include "util/host_helpers.h"
#include "util/strings.h"

namespace tavro {

namespace {

// Keeps one linked chain of distinct effect records and files pointers to them in statement option
// slots. A candidate record goes through AddEffToChain, which searches for an equal record,
// applies the statement's rules and links the newcomer or hands back the earlier one. Its callers
// then name a new record and pass the result to AddEffToList. AddBarEffects first crosses the
// pending bar terms in a private chain, then sends each crossing down the same path. Head, tail,
// ordinal and tree live in the shared parse state, and a record that was not linked stays with the
// caller.
constexpr double kChainLimit = 2147483647.0;
// Tested before the count is raised, so a slot holding 2147483646 effects still takes one more and
// ends at 2147483647, the limit the message prints.
constexpr std::int64_t kSlotLimit = 2147483646;

std::int32_t sign(std::int32_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// By-value factors are left out, so neither the order limit nor the refusal of new effects counts
// them.
std::int32_t factor_count(const EffectRecord* e) { return e->continuous.count + e->crossed.count + e->nesting.count; }

EffectChainCells step_chain() {
    EffectParseState* st = effect_state();
    // These are addresses of the state's own fields, so whatever AddEffToChain changes through
    // them lasts for the whole step.
    return {&st->chainHead, &st->chainTail, &st->ordinal, &st->effectTree};
}

bool tree_mode() { return effect_state()->treeMode != 0; }

// A statement parsed so far whose word begins with EFFECT.
bool step_has_effect_statement() {
    for (const StatementNode* n = effect_instance()->statements; n != nullptr; n = n->next) {
        if (wzstcmn(n->word, 6, "EFFECT", 6) == 0) return true;
    }
    return false;
}

void trace_line(const char* text) {
    if (effect_instance()->debugSemantic != 0) xpslog("%s", {MsgArg(text)});
}

void trace_pointer(const char* label, const void* p) {
    if (effect_instance()->debugSemantic == 0) return;
    char line[96];
    std::snprintf(line, sizeof line, "%s%12p", label, p);
    xpslog("%s", {MsgArg(line)});
}

void trace_filed(const EffectRecord* e) {
    if (effect_instance()->debugSemantic == 0) return;
    char line[64];
    std::snprintf(line, sizeof line, "%-50s", e->name != nullptr ? e->name : "");
    xpslog("%s", {MsgArg(line)});
}

// The linear search of a chain; the equal record or null. The ordinal counts
// the records compared, plus 1.
EffectRecord* search_chain(const EffectRecord* effect, const EffectChainCells& chain, bool contrast) {
    *chain.ordinal = 1;
    // With three records and no match the ordinal ends at 4, the place a new record would take; a
    // match on the second leaves it at 2.
    for (EffectRecord* r = *chain.head; r != nullptr; r = r->next) {
        if (effect_instance()->debugSemantic != 0) PrintEffect(r);
        // The chained record must be the second argument, because the contrast comparison treats
        // its two sides differently.
        if (EqualEffects(effect, r, contrast) == 0) return r;
        *chain.ordinal += 1;
    }
    return nullptr;
}

void append_to_chain(EffectRecord* effect, const EffectChainCells& chain) {
    // A record taken from another chain still points at its old neighbour, so the link is cleared
    // before it becomes the last one. The tail cell holds the address of the last link, or of the
    // head when the chain is empty, so both cases need the same single write.
    effect->next = nullptr;
    **chain.tail = effect;
    *chain.tail = &effect->next;
    *chain.ordinal += 1;
}

// Refuses a new effect where the statement may only name model effects.
std::int32_t refuse_new_effect(EffectRecord** effectCell) {
    EffectParseState* st = effect_state();
    std::int32_t length = 0;
    const char* word = statement_name(&length);
    xpmlog(st->listId == kParseListClass ? msg::effect::kEffectNotInModelList2 : msg::effect::kEffectNotInModel,
           {MsgArg(length), MsgArg(word)});
    // Cuts the list back to its length at the start of the item, dropping what the refused item
    // had added.
    if (ParseVariableList* list = parse_list(st->listId)) list->count = st->itemStartCount;
    // The record is released here and the caller's pointer cleared, so a caller that gets -1 must
    // not release it again.
    zeffre(*effectCell, nullptr);
    *effectCell = nullptr;
    fail_parse();
    return -1;
}

// A crossing of an expansion record with a bar term: E's lists, values and
// kind with B's elements inserted.
EffectRecord* make_crossing(const EffectRecord* e, const EffectRecord* b) {
    EffectRecord* r = new_effect_record(true);
    r->kind = e->kind;
    // Only the by-value list passes values; the value of element i starts i * kNestValueWidth
    // bytes into the block.
    auto copy_list = [&](const ElementList& from, std::int32_t role, const char* values) {
        for (std::int32_t i = 0; i < from.count; ++i) {
            InsertElemInList(from.elements[i], r, role, values != nullptr ? values + static_cast<std::ptrdiff_t>(i) * kNestValueWidth : nullptr);
        }
    };
    for (const EffectRecord* source : {e, b}) {
        copy_list(source->continuous, kRoleContinuous, nullptr);
        copy_list(source->crossed, kRoleCrossed, nullptr);
        copy_list(source->nesting, kRoleNesting, nullptr);
        copy_list(source->byValue, kRoleByValue, source->values);
    }
    return r;
}

// A crossing that holds one variable both crossed and nesting (both lists
// sorted: one merge pass).
bool crossed_in_nesting(const EffectRecord* r) {
    std::int32_t i = 0, j = 0;
    while (i < r->crossed.count && j < r->nesting.count) {
        const std::int32_t a = r->crossed.elements[i], b = r->nesting.elements[j];
        if (a == b) return true;
        // The lists hold codes of -2 and below first, in falling order, then the rest in rising
        // order, as in -2, -3, 0, 4. The merge must step in that same order or it could pass over
        // a shared variable.
        const bool aFirst = (a <= -2 && b <= -2) ? a > b : (b >= -1 && a < b);
        if (aFirst) ++i;
        else ++j;
    }
    return false;
}

// Steps 2 of the bar expansion: adds a further term B to the expansion list
// and crosses it with every record present before it.
std::int32_t expand_term(EffectRecord* b, const EffectChainCells& expansion) {
    EffectRecord* last = nullptr;
    // Remembers the end of the chain before B is added, as the loop below must not cross B with
    // itself or with crossings it has just made.
    for (EffectRecord* r = *expansion.head; r != nullptr; r = r->next) last = r;
    EffectRecord* found = nullptr;
    const std::int32_t added = AddEffToChain(&b, expansion, &found, kChainExpansion);
    if (added < 0) return -1;
    // For A|B|C the chain A, B, A*B gains C, then A*C, B*C and A*B*C. On an empty chain there is
    // nothing to cross, so the walk is skipped.
    for (EffectRecord* e = last != nullptr ? *expansion.head : nullptr; e != nullptr; e = e->next) {
        EffectRecord* r = make_crossing(e, b);
        // A negative mark after the inserts, or a variable both crossed and nesting, means the
        // crossing is dropped without failing the parse.
        if (r->mark < 0 || crossed_in_nesting(r)) {
            trace_line("CrossEffects: discarded effect");
            if (effect_instance()->debugSemantic != 0) PrintEffect(r);
            zeffre(r, nullptr);
        } else {
            // B's special kind replaces E's before the search, since kind takes part in the
            // comparison of effects.
            if (b->kind == kEffectWithResponse || b->kind == kEffectRepeatedFactor) r->kind = b->kind;
            EffectRecord* result = nullptr;
            const std::int32_t crossed = AddEffToChain(&r, expansion, &result, kChainExpansion);
            if (crossed < 0) return -1;
            // Zero means a duplicate or a crossing above the order limit; with a limit of 2, A*B*C
            // has three factors and ends here.
            if (crossed == 0) zeffre(r, nullptr);
        }
        if (e == last) break;
    }
    // Even a B that was not linked is needed as a source for every crossing, so it is released
    // only after the loop.
    if (added == 0) zeffre(b, nullptr);
    return 0;
}

// Step 4 of the bar expansion: each expansion record to the step chain, named
// and filed.
std::int32_t chain_expansion(EffectRecord* head) {
    EffectParseState* st = effect_state();
    ProcInstance* inst = effect_instance();
    for (EffectRecord* x = head; x != nullptr;) {
        // Read first, because linking x into the step chain overwrites its next pointer and a
        // duplicate x is released.
        EffectRecord* following = x->next;
        EffectRecord* result = nullptr;
        const std::int32_t added = AddEffToChain(&x, step_chain(), &result, st->chainMode);
        if (added < 0) return -1;
        if (added == 1) FillEffName(x);
        else if (result != nullptr && result->kind == kEffectRepeatedFactor) FillEffName(result);
        // The result is null when the order limit dropped the effect, and then nothing is filed.
        if (result != nullptr) AddEffToList(inst->statement, inst->optionSlot, result);
        if (inst->parseStatus != 0) return -1;
        if (result != nullptr) trace_filed(result);
        if (added == 0) zeffre(x, nullptr);
        x = following;
    }
    return 0;
}

}  // namespace

// Gives a three-way order, which the tree search needs, and not just a yes or no. Lists are
// compared by length before content, so a crossed list of one element sorts before any of two,
// whatever the codes.
std::int32_t EqualEffects(const EffectRecord* a, const EffectRecord* b, bool contrast) {
    const ElementList* la[] = {&a->continuous, &a->crossed, &a->nesting, &a->byValue};
    const ElementList* lb[] = {&b->continuous, &b->crossed, &b->nesting, &b->byValue};
    for (int k = 0; k < 4; ++k) {
        if (la[k]->count != lb[k]->count) return la[k]->count < lb[k]->count ? -1 : 1;
        for (std::int32_t i = 0; i < la[k]->count; ++i) {
            if (la[k]->elements[i] != lb[k]->elements[i]) return la[k]->elements[i] < lb[k]->elements[i] ? -1 : 1;
        }
    }
    if (a->valueCount != b->valueCount) return a->valueCount < b->valueCount ? -1 : 1;
    for (std::int32_t i = 0; i < a->valueCount; ++i) {
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(i) * kNestValueWidth;
        const std::int32_t r = wzstcom(a->values + at, kNestValueWidth, b->values + at, kNestValueWidth);
        if (r != 0) return sign(r);
    }
    // Under CONTRAST a chained repeated-factor record matches a candidate of any kind. A chained
    // record marked kMarkListTwoModel never matches, even when all lists agree.
    if (contrast && (a->kind == b->kind || b->kind == kEffectRepeatedFactor)) {
        if (b->mark != kMarkListTwoModel) return 0;
        return a->mark < kMarkListTwoModel ? -1 : 1;
    }
    if (a->kind == b->kind) return 0;
    return a->kind < b->kind ? -1 : 1;
}

// Returns 1 when the record is accepted as new, 0 when it is a duplicate or above the order limit,
// and -1 when it is refused. On 0 the result is the earlier record or null, and the caller still
// holds its own. On -1 the record has been released and the caller's cell is null.
std::int32_t AddEffToChain(EffectRecord** effectCell, const EffectChainCells& chain, EffectRecord** resultCell,
                           std::int32_t chainMode) {
    EffectParseState* st = effect_state();
    EffectRecord* effect = *effectCell;
    trace_pointer("\nADDEFF: Current effect ptr = *efa    = ", effect);
    trace_pointer("ADDEFF: Head ptr           = *efhead = ", *chain.head);
    trace_pointer("ADDEFF: Tail ptr           = *eftail = ", *chain.tail);
    trace_line("ADDEFF: Search the effect chain:");
    const bool contrast = statement_begins("CONTRAST");
    EffectRecord* found = nullptr;
    if (tree_mode()) {
        if (const EffectTreeNode* node = zeff_find_ef(*chain.tree, effect, contrast)) found = node->effect;
    } else {
        found = search_chain(effect, chain, contrast);
    }
    if (found == nullptr) {
        if (*chain.ordinal >= kChainLimit) {
            xpmlog(msg::effect::kTooManyEffects, {MsgArg(2147483647)});
            xexit(kExitSetup, 0);
        }
        trace_line("    New effect -- add it to the effect chain");
        if (effect_instance()->debugSemantic != 0) PrintEffect(effect);
        // Refusal comes before linking, so the chain never sees the record. An effect without
        // factors, such as the intercept, passes.
        if (chainMode == kChainRefuse && factor_count(effect) > 0) return refuse_new_effect(effectCell);
    }
    // This stands ahead of the duplicate return, so a continuous effect is rejected here even if
    // an equal one is already chained.
    if (st->classOnly != 0 && effect->continuous.count > 0 && effect->kind == kEffectPlain && !step_has_effect_statement()) {
        xpmlog(msg::effect::kContinuousInClassOnly);
        zeffre(effect, nullptr);
        *effectCell = nullptr;
        fail_parse();
        st->barTail = &st->barHead;
        return -1;
    }
    if (found != nullptr) {
        trace_line("Duplicate");
        if (effect_instance()->debugSemantic != 0) PrintEffect(found);
        *resultCell = found;
        return 0;
    }
    // Zero means no limit. Duplicates have returned by now, so an effect chained earlier is still
    // found whatever its order.
    if (st->orderLimit != 0 && factor_count(effect) > st->orderLimit) {
        *resultCell = nullptr;
        return 0;
    }
    // In file-only mode the caller gets 1 and the record as its result, but later searches will
    // not find it.
    if (chainMode != kChainFileOnly) {
        if (tree_mode()) {
            // The tree serves the search only; the record also joins the linked list, which the
            // bar expansion walks.
            zeff_add_ef(chain.tree, new_tree_node(effect), contrast);
            *chain.ordinal += 1;
        }
        append_to_chain(effect, chain);
    }
    *resultCell = effect;
    return 1;
}

std::int32_t AddEffect(EffectRecord* record, std::int32_t code) {
    EffectParseState* st = effect_state();
    ProcInstance* inst = effect_instance();
    // The result goes to the shared current cell, which is null after this call if the order limit
    // dropped the effect.
    const std::int32_t added = AddEffToChain(&record, step_chain(), &st->current, st->chainMode);
    if (added < 0) return -1;
    if (added == 1) {
        const char* name = nullptr;
        // The value -1 asks for a name built from the record's lists; other codes name a single
        // variable directly, looked up by the range the code falls in.
        if (code == -1) {
            FillEffName(record);
        } else if (code <= kProgramVariableCode && code > kEffectNameCode) {
            name = program_variable_name(code);
        } else if (st->factorList != 0) {
            const ParseVariableList* list = parse_list(st->factorList);
            // The code is an index into the factor list here, and one out of range gives an empty
            // name.
            name = list != nullptr && list->names != nullptr && code >= 0 && code < list->count ? list->names[code] : "";
        } else {
            const VariableDescriptor* d = describe_variable(code);
            name = d != nullptr ? d->name : "";
        }
        if (name != nullptr) {
            const std::int32_t length = wzstlen(name);
            record->name = pool_new<char>(host().parsePool, length + 1, 0x3006);
            std::memcpy(record->name, name, static_cast<std::size_t>(length));
            record->nameLength = length;
        }
    } else if (st->current != nullptr && st->current->kind == kEffectRepeatedFactor) {
        FillEffName(st->current);
    }
    if (st->current != nullptr) AddEffToList(inst->statement, inst->optionSlot, st->current);
    if (inst->parseStatus != 0) return -1;
    if (st->current != nullptr) trace_filed(st->current);
    return added;
}

// Turns the pending terms into all their crossings, then chains, names and files them. Working in
// a private chain first means no crossing reaches the step chain until the whole expansion has
// succeeded.
std::int32_t AddBarEffects() {
    EffectParseState* st = effect_state();
    EffectRecord* head = nullptr;
    EffectRecord** tail = &head;
    double ordinal = 0;
    AvlNode* tree = nullptr;
    const EffectChainCells expansion{&head, &tail, &ordinal, &tree};
    EffectRecord* first = st->barHead;
    if (first == nullptr) {
        xebug("AddBarEffects: barhead is null");
        return -1;
    }
    // Taken before the first term is linked, since linking clears its next pointer and would lose
    // the remaining terms.
    EffectRecord* rest = first->next;
    EffectRecord* found = nullptr;
    const std::int32_t added = AddEffToChain(&first, expansion, &found, kChainExpansion);
    if (added < 0) return -1;
    if (added == 0) zeffre(first, nullptr);
    while (rest != nullptr) {
        EffectRecord* b = rest;
        rest = b->next;
        if (expand_term(b, expansion) < 0) return -1;
    }
    // The pending list is emptied before the results are chained, so the next item starts clean
    // even if chaining fails.
    st->barHead = nullptr;
    st->barTail = &st->barHead;
    return chain_expansion(head);
}

void AddEffToList(StatementNode* statement, std::int32_t slot, EffectRecord* effect) {
    const EffectParseState* st = effect_state();
    if (statement == nullptr || effect == nullptr || slot < 0 || slot >= statement->optionCount) return;
    if (st->listId == kParseListClass && slot == kMarkedModelSlot && statement_begins("MODEL")) {
        const ParseVariableList* classes = parse_list(kParseListClass);
        // With three CLASS variables, a MODEL effect that crosses only two of them gets the mark.
        if (classes != nullptr && effect->crossed.count != classes->count) effect->mark = kMarkListTwoCrossed;
    }
    OptionSlot* o = &statement->options[slot];
    auto** filed = static_cast<EffectRecord**>(o->list);
    // These statements may file the same effect several times, so the linear duplicate check is
    // skipped for them; in tree mode filed_in_tree decides for every statement.
    const bool repeats = statement_begins("CONTRAST") || statement_begins("ESTIMATE") || statement_begins("SLICE") ||
                         statement_begins("RESTRICT") || statement_begins("TEST");
    if (tree_mode()) {
        if (filed_in_tree(effect)) return;
    } else if (!repeats) {
        for (std::int64_t i = 0; o->listKind == kListEffects && i < o->value.count; ++i) {
            // Comparing pointers is enough, because equal effects share one chained record.
            if (filed[i] == effect) return;
        }
    }
    // A slot last used for another kind of list starts over; zero capacity forces a new array
    // below, so the old one is never written as effect pointers.
    if (o->listKind != kListEffects) {
        o->value.count = 0;
        o->capacity = 0;
        filed = nullptr;
    }
    if (o->value.count > kSlotLimit) {
        xpmlog(msg::effect::kTooManyEffects, {MsgArg(2147483647)});
        xexit(kExitSetup, 0);
    }
    if (o->value.count >= o->capacity) {
        // Capacity runs 10, 20, 40, so the eleventh effect triggers the first copy.
        const std::int64_t capacity = o->capacity == 0 ? 10 : o->capacity * 2;
        auto** grown = pool_new<EffectRecord*>(host().parsePool, capacity, 0x3006);
        if (o->value.count > 0) std::memcpy(grown, filed, static_cast<std::size_t>(o->value.count) * sizeof(EffectRecord*));
        filed = grown;
        o->list = grown;
        o->capacity = capacity;
    }
    filed[o->value.count++] = effect;
    if (tree_mode()) record_filed(effect);
    o->listKind = kListEffects;
    o->present = 1;
    o->listPresent = 1;
}

}  // namespace tavro
