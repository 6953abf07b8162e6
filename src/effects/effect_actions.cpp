// The effect-list grammar actions: zeffect dispatches each action code of
// the grammar to the step that builds, expands or files the current effect.
#include <cmath>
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

// Bounds the scan of the operator counters in end_list_item and the arguments that CountOperator
// accepts.
constexpr int kOperatorCount = 8;
constexpr std::int32_t kSmallBlockSize = 1024;
constexpr std::int32_t kStepPoolFlags = 4098;

bool trace_on() { return effect_instance()->debugSemantic != 0; }

// The order limit goes with the counts because it applies to the same bar chain; a limit left over
// would carry into the next item.
void clear_operators(EffectParseState* st) {
    for (std::int32_t& c : st->operatorCounts) c = 0;
    st->orderLimit = 0;
}

// The token at a position: its text and length.
const char* token_at(const EffectCall* call, std::int32_t position, std::int32_t* length) {
    return yttkpk(call->parser, position, length);
}

// The length is tested first, so the text is not read for an empty token, and a longer token that
// merely begins with c does not match.
bool token_is(const EffectCall* call, std::int32_t position, char c) {
    std::int32_t length = 0;
    const char* text = token_at(call, position, &length);
    return length == 1 && text[0] == c;
}

// The name of an EFFECT statement: the word after EFFECT when an "=" follows
// it; length 0 when the statement has none.
const char* effect_statement_label(const StatementNode* node, std::int32_t* length) {
    *length = 0;
    // A null text is scanned as an empty string. The closing NUL is neither a blank nor a word
    // character, so it ends every loop below.
    const char* s = node->text != nullptr ? node->text : "";
    auto skip_blanks = [&] {
        while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r') ++s;
    };
    auto word_char = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; };
    skip_blanks();
    while (word_char(*s)) ++s;  // the statement word
    skip_blanks();
    const char* name = s;
    while (word_char(*s)) ++s;
    const auto n = static_cast<std::int32_t>(s - name);
    skip_blanks();
    // A word counts as a name when "=" follows it. "EFFECT s = spline(x)" gives "s" with length 1,
    // while "EFFECT spline(x)" stops at "(" and gives length 0.
    if (n == 0 || *s != '=') return "";
    *length = n;
    return name;
}

// The comparison includes the blank after the keyword, so a longer word that begins with EFFECT
// does not match. It relies on the stored word being padded with a blank.
bool is_effect_statement(const StatementNode* n) { return std::strncmp(n->word, "EFFECT ", 7) == 0; }
bool is_model_statement(const StatementNode* n) { return std::strncmp(n->word, "MODEL ", 6) == 0; }

// Stores the names of the EFFECT statements that stand before MODEL, once
// per parse state; false after a failure.
bool gather_effect_names(EffectParseState* st) {
    // Two passes over the statements before MODEL: the first counts the names and the second
    // checks and copies them. Both use the same loop condition and filter, so the array sized by
    // the first pass fits what the second stores.
    ProcInstance* inst = effect_instance();
    // Set before the work so that zeffect does not gather again at the next action. The branch for
    // a missing name takes it back.
    st->effectNamesReady = 1;
    std::int32_t count = 0;
    for (const StatementNode* n = inst->statements; n != nullptr && !is_model_statement(n); n = n->next) {
        if (!is_effect_statement(n)) continue;
        std::int32_t length = 0;
        effect_statement_label(n, &length);
        // One EFFECT statement without a name stops the gathering with nothing stored. The flag
        // returns to 0, so the next action tries again, and true lets the present action run on.
        if (length == 0) {
            st->effectNamesReady = 0;
            return true;
        }
        ++count;
    }
    st->effectNames = count > 0 ? pool_new<char*>(host().parsePool, count, 0x3006) : nullptr;
    st->effectNameCount = 0;
    for (const StatementNode* n = inst->statements; n != nullptr && !is_model_statement(n); n = n->next) {
        if (!is_effect_statement(n)) continue;
        std::int32_t length = 0;
        const char* name = effect_statement_label(n, &length);
        std::int32_t number = 0;
        // An effect name may not equal a variable of the data set, since an effect list could then
        // not tell which of the two is meant. Without a data set this test is skipped.
        if (inst->dataSet != nullptr && xvfind(inst->dataSet, name, length, &number) == 0 && number > 0) {
            xpmlog(msg::effect::kEffectNameIsVariable, {MsgArg(length), MsgArg(name)});
            fail_parse();
            return false;
        }
        // Compares with the names stored so far, so the second of two equal names is the one
        // reported. Lengths are compared first, which keeps a name from matching a longer one that
        // it begins.
        for (std::int32_t t = 0; t < st->effectNameCount; ++t) {
            if (wzstlen(st->effectNames[t]) == length && wzstcmn(st->effectNames[t], length, name, length) == 0) {
                xpmlog(msg::effect::kDuplicateEffectName, {MsgArg(length), MsgArg(name)});
                fail_parse();
                return false;
            }
        }
        // The extra byte ends the copy with a NUL, which the wzstlen call above needs when later
        // names are compared with this one.
        char* copy = pool_new<char>(host().parsePool, length + 1, 0x3006);
        std::memcpy(copy, name, static_cast<std::size_t>(length));
        st->effectNames[st->effectNameCount++] = copy;
    }
    return true;
}

// Clearing the pointer matters as much as freeing the record: the later factor and end actions of
// the same effect test it for null and then do nothing.
void drop_current(EffectParseState* st) {
    zeffre(st->current, nullptr);
    st->current = nullptr;
}

// A ":" item: the variables whose names begin with the prefix; the number
// of the first, or 0 with the current effect dropped.
std::int32_t prefix_factor(const EffectCall* call, EffectParseState* st) {
    // The expansion here serves to report an empty prefix early and to find the first variable.
    // end_list_item expands the prefix again from prefixToken to get the full list.
    ProcInstance* inst = effect_instance();
    st->prefixToken = call->tokenPosition;
    // crossToken is the position of the factor after a "*", as cross_factor left it. In a*b: with
    // a at position 5, it is 7, the position of b, so the prefix is refused. The loop below also
    // refuses a prefix after a bar or a range operator.
    bool misuse = call->tokenPosition == st->crossToken;
    for (int k = kOpBar; k <= kOpCharacterRange; ++k) misuse = misuse || st->operatorCounts[k] != 0;
    if (misuse) {
        xpmlog(msg::effect::kPrefixMisuse);
        fail_parse();
        drop_current(st);
        return 0;
    }
    ParseVariableList expansion{};
    std::int32_t length = 0;
    const char* prefix = name_literal_text(call->token, call->tokenLength, &length);
    if (inst->dataSet == nullptr) {
        xpmlog(msg::effect::kNeedsDataSet);
    } else {
        // An empty expansion is reported, so that the step does not end
        // without saying why.
        const std::int32_t r = zaddvar(inst->dataSet, &expansion, kAddVariablesFromData, prefix, length, prefix, length, kOpPrefix + 1);
        zadverr(inst, inst->dataSet, prefix, length, prefix, length, &expansion, kOpPrefix + 1, r);
    }
    // Also reached without a data set, because the expansion is then still empty; both cases fail
    // the parse and drop the effect.
    if (expansion.count == 0) {
        fail_parse();
        drop_current(st);
        return 0;
    }
    return expansion.items[0];
}

// Turns one factor token into a list element and inserts it in the current effect under the role
// that FindListElem returns. A repeated-factor effect skips the name lookup and takes its element
// from RepeatedFactor, where a negative result inserts nothing.
void cross_factor(const EffectCall* call, EffectParseState* st) {
    EffectRecord* cur = st->current;
    if (cur == nullptr) return;
    if (cur->kind == kEffectRepeatedFactor) {
        const std::int32_t element = RepeatedFactor(call);
        if (element >= 0) InsertElemInList(element, cur, kRoleCrossed, nullptr);
        return;
    }
    std::int32_t flag = 0;
    std::int32_t number = 0;
    if (token_is(call, call->tokenPosition + 1, ':')) {
        number = prefix_factor(call, st);
        // prefix_factor may have freed the record that cur points to, so the state's pointer is
        // tested again before cur is used.
        if (st->current == nullptr) return;
    } else {
        number = FindVarNum(call, nullptr, 0, &flag);
    }
    // After a failed lookup the half-built effect is dropped, unlike in nest_factor, which leaves
    // it in place.
    if (effect_instance()->parseStatus != 0) {
        drop_current(st);
        return;
    }
    std::int32_t element = 0;
    // In file-only mode the element is looked up in the CLASS list, whichever list the statement
    // is filling.
    const std::int32_t role = FindListElem(number, st->chainMode == kChainFileOnly ? kParseListClass : st->listId, &element, flag);
    // Remembers where the next crossed factor will stand, two tokens on past the "*", for the
    // misuse test in prefix_factor. 0 means that no factor follows.
    st->crossToken = token_is(call, call->tokenPosition + 1, '*') ? call->tokenPosition + 2 : 0;
    InsertElemInList(element, cur, role, nullptr);
}

// After an error at a nesting variable: the note on R's factor() when the
// name before the '(' that opens the nesting list is factor.
void note_factor_before_nesting(const EffectCall* call) {
    // Walks back to the nearest "(", passing over the other names of the list. In factor(a b) the
    // scan from b passes a, finds the "(" and takes the word before it. Position 0 is not tried as
    // a "(", since no token could precede it.
    for (std::int32_t position = call->tokenPosition - 1; position > 0; --position) {
        if (!token_is(call, position, '(')) continue;
        std::int32_t length = 0;
        const char* name = token_at(call, position - 1, &length);
        if (name != nullptr) note_r_factor_call(name, length);
        return;
    }
}

// Adds a nesting factor to the current effect and keeps its element in mark, where nest_value
// looks for it when a value follows.
void nest_factor(const EffectCall* call, EffectParseState* st) {
    EffectRecord* cur = st->current;
    if (cur == nullptr) return;
    std::int32_t element = 0;
    if (cur->kind == kEffectRepeatedFactor) {
        element = RepeatedFactor(call);
        if (element < 0) return;
        cur->mark = element;
    } else {
        std::int32_t flag = 0;
        const std::int32_t number = FindVarNum(call, nullptr, 0, &flag);
        // This comes before the parseStatus test so that a token that cannot name a variable gets
        // its own message and the note on factor.
        if (number < -1) {
            // The message shows at most 32 characters of the token; a 40-character token is cut to
            // its first 32.
            const std::int32_t length = call->tokenLength < 32 ? call->tokenLength : 32;
            xpmlog(msg::effect::kNestNotVariable, {MsgArg(length), MsgArg(call->token)});
            note_factor_before_nesting(call);
            fail_parse();
            return;
        }
        if (effect_instance()->parseStatus != 0) return;
        const std::int32_t role = FindListElem(number, st->listId, &element, flag);
        cur->mark = element;
        // A nesting variable has to be a CLASS variable. The element has been found by now, but it
        // is refused before it enters the nesting list.
        if (role == kRoleContinuous) {
            xpmlog(msg::effect::kNestNotClass);
            note_factor_before_nesting(call);
            fail_parse();
            return;
        }
    }
    InsertElemInList(element, cur, kRoleNesting, nullptr);
}

// The value option of the statement (slot 9) as a 16-character text.
void nest_value(EffectParseState* st) {
    // Changes the factor that nest_factor added last from plain nesting to nesting within one
    // value: the element in mark is inserted again with the value and its nesting entry is
    // removed. NestFactor must therefore have run first for this effect.
    EffectRecord* cur = st->current;
    const StatementNode* node = effect_instance()->statement;
    const OptionSlot* slot = node != nullptr ? statement_slot(node, 9) : nullptr;
    if (cur == nullptr || slot == nullptr) return;
    char value[kNestValueWidth + 1];
    // Blanks in the whole buffer give a defined value when the option holds a null text pointer:
    // the element is then inserted with an all-blank value.
    std::memset(value, ' ', sizeof value);
    if (slot->valueKind == kValueNumber) {
        // Numbers are right-aligned with up to 10 significant digits, so 2.5 becomes 13 blanks
        // followed by "2.5".
        std::snprintf(value, sizeof value, "%16.10g", slot->value.number);
    } else if (slot->value.pointer != nullptr) {
        const auto* text = static_cast<const char*>(slot->value.pointer);
        wzstmov(text, wzstlen(text), value, kNestValueWidth);
    }
    InsertElemInList(cur->mark, cur, kRoleByValue, value);
    ElementList& nesting = cur->nesting;
    for (std::int32_t i = 0; i < nesting.count; ++i) {
        if (nesting.elements[i] != cur->mark) continue;
        // Closes the gap and keeps the order of the others. With elements 2, 5, 7 and mark 5, the
        // 7 moves down and the count becomes 2. The break is needed because the list has changed
        // under the loop.
        for (std::int32_t j = i + 1; j < nesting.count; ++j) nesting.elements[j - 1] = nesting.elements[j];
        --nesting.count;
        break;
    }
}

// Files the finished effect in the chain and then in the statement's option slot. A negative
// result from AddEffToChain ends the work before anything is filed with the statement.
void end_effect(EffectParseState* st) {
    ProcInstance* inst = effect_instance();
    EffectRecord* cur = st->current;
    if (cur == nullptr) return;
    if (st->listId == kParseListClass && inst->optionSlot == kMarkedModelSlot && statement_begins("MODEL")) cur->mark = kMarkListTwoModel;
    EffectRecord* result = nullptr;
    // The chain's cells are passed by address, so that AddEffToChain can move the head, tail,
    // ordinal and tree of this state.
    const EffectChainCells chain{&st->chainHead, &st->chainTail, &st->ordinal, &st->effectTree};
    const std::int32_t added = AddEffToChain(&st->current, chain, &result, st->chainMode);
    if (added < 0) return;
    // With 0 the record built here is not the one kept: it is freed, and result becomes the
    // current effect. A name is filled in just for a record that was added.
    if (added == 0) {
        zeffre(st->current, nullptr);
        st->current = result;
    } else {
        FillEffName(result);
    }
    if (result != nullptr) AddEffToList(inst->statement, inst->optionSlot, result);
}

// Moves the current effect to the end of the bar chain. The chain owns it from then on, and
// current becomes null so that a later action cannot change or free it.
void end_bar_term(EffectParseState* st, bool trace) {
    EffectRecord* cur = st->current;
    if (cur == nullptr) return;
    // The first term of a chain wipes the counts and the order limit, so operators have to be
    // counted after that term has ended.
    if (st->barHead == nullptr) clear_operators(st);
    cur->next = nullptr;
    *st->barTail = cur;
    // barTail holds the address of the last next field, which makes appending a single store. It
    // points at barHead while the chain is empty.
    st->barTail = &cur->next;
    if (trace && trace_on()) PrintEffect(cur);
    st->current = nullptr;
    if (st->treeMode != 0) index_term(cur);
}

}  // namespace

// Strips the quotes and the n from a name literal: 'ab'n has length 5 and gives "ab" with length
// 2. Other text comes back unchanged. The result points into the token and has no NUL of its own,
// so the length must travel with it.
const char* name_literal_text(const char* text, std::int32_t length, std::int32_t* outLength) {
    if (length >= 3 && (text[0] == '\'' || text[0] == '"') && text[length - 2] == text[0] &&
        (text[length - 1] == 'n' || text[length - 1] == 'N')) {
        *outLength = length - 3;
        return text + 1;
    }
    *outLength = length;
    return text;
}

namespace {

// The ends of a range item: the first two terms of the bar chain, each one
// factor; both terms are freed. False after a failure.
struct RangeEnds {
    // The names are still read after take_range_ends has freed the terms, so they must point to
    // text that the terms do not own.
    const char* name[2];
    std::int32_t length[2];
    std::int32_t element[2];
};

// Takes the first two terms off the bar chain and returns what identifies them. Both are examined
// before either is freed, so a failure leaves the chain as it was.
bool take_range_ends(EffectParseState* st, RangeEnds* ends) {
    // The second term is read through the first only when there is one. A missing term fails in
    // the loop below.
    EffectRecord* terms[2] = {st->barHead, st->barHead != nullptr ? st->barHead->next : nullptr};
    for (int i = 0; i < 2; ++i) {
        if (terms[i] == nullptr) {
            xpmlog(msg::effect::kRangeEndNotSimple);
            fail_parse();
            return false;
        }
        std::int32_t number = 0;
        const std::int32_t role = GetSimpleEff(terms[i], &ends->name[i], &ends->length[i], &number, &ends->element[i]);
        if (role == 0) return false;
        if (role == st->listId) TruncDfltList(terms[i], ends->element[i], number);
    }
    // The rest of the chain is saved before the terms are freed. If nothing is left, barTail must
    // return to barHead, because it would otherwise point into the freed second term.
    st->barHead = terms[1]->next;
    if (st->barHead == nullptr) st->barTail = &st->barHead;
    zeffre(terms[0], nullptr);
    zeffre(terms[1], nullptr);
    return true;
}

// Looks up each name of a generated list; the codes replace the items.
void look_up_names(ParseVariableList* list) {
    // Stops at the first name that fails, so the items after it keep their old contents. The
    // caller tests parseStatus before it uses the list.
    for (std::int32_t i = 0; i < list->count && effect_instance()->parseStatus == 0; ++i) {
        std::int32_t flag = 0;
        list->items[i] = FindVarNum(nullptr, list->names[i], wzstlen(list->names[i]), &flag);
    }
}

// Step 4 of EndListItem: the operator's variable codes into the list.
void expand_operator(EffectParseState* st, int k, const RangeEnds& ends, const char* prefix, std::int32_t prefixLength,
                     ParseVariableList* codes) {
    ProcInstance* inst = effect_instance();
    // zaddvar and zadverr number the operators from 1, while the counters are indexed from 0.
    const int op = k + 1;
    // Factor lists, and numbered ranges where new names are allowed, do not consult the data set:
    // a numbered range is generated from its two end names and then looked up name by name.
    if (st->factorList != 0 || (st->allowNewNames != 0 && k == kOpNumberedRange)) {
        if (k == kOpNumberedRange) {
            const std::int32_t r = zaddvar(nullptr, codes, kAddVariablesGenerated, ends.name[0], ends.length[0], ends.name[1], ends.length[1], op);
            zadverr(inst, nullptr, ends.name[0], ends.length[0], ends.name[1], ends.length[1], codes, op, r);
            if (r == 0) look_up_names(codes);
        } else if (st->factorList != 0 && k == kOpPositionalRange) {
            // A positional range of factors runs over list positions and includes both ends:
            // elements 2 and 4 give 2, 3, 4, and equal ends give one code. A second end that
            // stands before the first is an error.
            if (ends.element[1] < ends.element[0]) {
                xpmlog(msg::effect::kFactorRangeBackwards);
                fail_parse();
                return;
            }
            for (std::int32_t p = ends.element[0]; p <= ends.element[1]; ++p) codes->items[zaddlst(codes, 4)] = p;
        }
        return;
    }
    if (inst->dataSet == nullptr) {
        xpmlog(msg::effect::kNeedsDataSet);
        fail_parse(kExitSetup);
        return;
    }
    // A prefix has just one text, which is passed as both the first and the last name.
    const char* first = k == kOpPrefix ? prefix : ends.name[0];
    const std::int32_t firstLength = k == kOpPrefix ? prefixLength : ends.length[0];
    const char* last = k == kOpPrefix ? prefix : ends.name[1];
    const std::int32_t lastLength = k == kOpPrefix ? prefixLength : ends.length[1];
    const std::int32_t r = zaddvar(inst->dataSet, codes, kAddVariablesFromData, first, firstLength, last, lastLength, op);
    zadverr(inst, inst->dataSet, first, firstLength, last, lastLength, codes, op, r);
}

// Step 5 of EndListItem: one effect per variable of the expansion.
void add_expanded_effects(EffectParseState* st, int k, const ParseVariableList& codes) {
    // Gives every variable of the expansion an effect of its own with that one element. A negative
    // result stops the loop, and the effects added before it stay.
    for (std::int32_t i = 0; i < codes.count; ++i) {
        const std::int32_t code = codes.items[i];
        EffectRecord* record = new_effect_record(k == kOpPrefix);
        std::int32_t element = 0;
        const std::int32_t role = FindListElem(code, st->listId, &element, 0);
        InsertElemInList(element, record, role, nullptr);
        // A prefix variable goes through the bar code as a chain of one term. The chain is emptied
        // first, so the term that prefix_factor began is left out; its variable comes round again
        // as the first code, so it is not lost.
        if (k == kOpPrefix) {
            st->barHead = nullptr;
            st->barTail = &st->barHead;
            st->current = record;
            end_bar_term(st, false);
            if (AddBarEffects() < 0) return;
        } else {
            const std::int32_t added = AddEffect(record, code);
            if (added < 0) return;
            // 0 means that the record was not taken over, so it is freed here.
            if (added == 0) zeffre(record, nullptr);
        }
    }
}

// Step 6 of EndListItem: no character variable may join the default list
// (one that the data file made text is named with the value that did).
void check_character_variables(EffectParseState* st) {
    if (st->listId != kParseListAnalysis) return;
    ParseVariableList* list = parse_list(kParseListAnalysis);
    // Starts at the count saved by SetChainMode, so that just the variables added by this item are
    // examined.
    for (std::int32_t i = st->itemStartCount; list != nullptr && i < list->count; ++i) {
        const VariableDescriptor* d = describe_variable(list->items[i]);
        if (d == nullptr || d->type != kVariableCharacter) continue;
        xpmlog(msg::effect::kCharacterVariable, {MsgArg(static_cast<int>(d->nameLength)), MsgArg(d->name)});
        note_text_line(d);
        // Takes back everything the item added, numeric variables too. With a saved count of 3 and
        // a character variable at index 4, the entry at index 3 goes as well.
        list->count = st->itemStartCount;
        fail_parse();
        return;
    }
}

// Completes one item of the list. Without operators, or with bars alone, the bar chain is
// expanded; with exactly one other operator, its ends or prefix are expanded to variables and each
// gets an effect. The counters are cleared last, once everything has succeeded.
void end_list_item(const EffectCall* call, EffectParseState* st) {
    std::int32_t total = 0;
    int k = 0;
    for (int i = 0; i < kOperatorCount; ++i) {
        total += st->operatorCounts[i];
        if (i > kOpBar && st->operatorCounts[i] != 0) k = i;
    }
    // True when no operator other than the bar was used, which includes an item with no operator
    // at all.
    if (total == st->operatorCounts[kOpBar]) {
        // An empty chain is left alone, as there is then nothing to expand.
        if (st->barHead != nullptr && AddBarEffects() < 0) return;
    } else if (total != 1) {
        // Another operator must stand alone: one range and one bar give a total of 2 and are
        // refused, as are two ranges.
        xpmlog(msg::effect::kOperatorMisuse);
        fail_parse();
        return;
    } else {
        RangeEnds ends{};
        const char* prefix = nullptr;
        std::int32_t prefixLength = 0;
        if (k == kOpPrefix) {
            // Position 0 means that the ":" was counted without prefix_factor having recorded
            // where the prefix stands.
            if (st->prefixToken == 0) {
                xpmlog(msg::effect::kPrefixMisuse);
                fail_parse();
                return;
            }
            std::int32_t length = 0;
            const char* text = token_at(call, st->prefixToken, &length);
            prefix = name_literal_text(text, length, &prefixLength);
            // Reset once used, so that a later item cannot pick up this prefix.
            st->prefixToken = 0;
        } else if (k <= kOpCharacterRange && !take_range_ends(st, &ends)) {
            return;
        }
        ParseVariableList codes{};
        expand_operator(st, k, ends, prefix, prefixLength, &codes);
        // Tested before any effect is made, because a failed expansion may have left the codes
        // incomplete.
        if (effect_instance()->parseStatus != 0) return;
        add_expanded_effects(st, k, codes);
        st->barHead = nullptr;
        st->barTail = &st->barHead;
        if (effect_instance()->parseStatus != 0) return;
    }
    check_character_variables(st);
    if (effect_instance()->parseStatus != 0) return;
    clear_operators(st);
}

// A non-empty chain means that effects have already been filed, and the statement named by kind
// has to come before them.
void check_statement_order(EffectParseState* st, const char* kind) {
    if (st->chainHead == nullptr) return;
    xpmlog(msg::effect::kEffectsBeforeStatement, {MsgArg(kind)});
    fail_parse();
}

void set_order_limit(const EffectCall* call, EffectParseState* st) {
    // The fraction is cut off, so @2.7 limits the order to 2.
    st->orderLimit = static_cast<std::int32_t>(std::trunc(call->number));
    for (const std::int32_t c : st->operatorCounts) {
        if (c != 0) return;
    }
    // Without an operator there is nothing to limit. The message does not fail the parse; the
    // limit returns to 0 and the item goes on.
    xpmlog(msg::effect::kOrderLimitIgnored);
    st->orderLimit = 0;
}

// Switching in either direction discards the pools of the earlier mode, so switching on twice
// starts again with empty ones. The index roots are cleared along with them, since they would
// otherwise point into deleted pools.
void tree_mode(EffectParseState* st, bool on) {
    for (HostPool** pool : {&st->treePool, &st->termPool}) {
        if (*pool != nullptr) xmpoold(*pool);
        *pool = on ? xmpoolc(0, kSmallBlockSize, kStepPoolFlags) : nullptr;
    }
    st->filedIndex = st->effectTree = st->defaultIndex = st->classIndex = st->termIndex = nullptr;
    st->treeMode = on ? 1 : 0;
}

void run_action(const EffectCall* call, EffectParseState* st) {
    switch (static_cast<EffectAction>(call->code)) {
    case EffectAction::BeginEffect:
        // The term index covers one effect at a time. Replacing its pool drops all its entries at
        // once, and the root must be cleared with it.
        if (st->treeMode != 0 && st->termPool != nullptr) {
            xmpoold(st->termPool);
            st->termPool = xmpoolc(0, kSmallBlockSize, kStepPoolFlags);
            st->termIndex = nullptr;
        }
        st->current = new_effect_record(true);
        break;
    case EffectAction::CrossFactor: cross_factor(call, st); break;
    case EffectAction::NestFactor: nest_factor(call, st); break;
    case EffectAction::NestValue: nest_value(st); break;
    case EffectAction::EndEffect: end_effect(st); break;
    case EffectAction::EndBarTerm: end_bar_term(st, true); break;
    case EffectAction::EndListItem: end_list_item(call, st); break;
    case EffectAction::SetChainMode: {
        st->chainMode = call->argument;
        const ParseVariableList* list = parse_list(st->listId);
        // Marks where the item's variables begin in the list; check_character_variables scans from
        // here and cuts back to it.
        st->itemStartCount = list != nullptr ? list->count : 0;
        break;
    }
    case EffectAction::SetClassOnly: st->classOnly = call->argument; break;
    case EffectAction::AssignKind:
        // Must come before the factors, because cross_factor and nest_factor choose their lookup
        // by the kind.
        if (st->current != nullptr) st->current->kind = call->argument;
        break;
    case EffectAction::CountOperator:
        // With no term in the chain yet, counts from an earlier item are dropped before this
        // operator is counted.
        if (st->barHead == nullptr) clear_operators(st);
        if (call->argument < kOperatorCount) ++st->operatorCounts[call->argument];
        break;
    case EffectAction::CheckListStatement:
        check_statement_order(st, st->factorList != 0 ? "FACTORS" : (st->listId == kParseListAnalysis ? "CLASS" : "DIRECT"));
        break;
    case EffectAction::SetOrderLimit: set_order_limit(call, st); break;
    case EffectAction::SetFactorList: st->factorList = call->argument; break;
    case EffectAction::CheckEffectStatement: check_statement_order(st, "EFFECT"); break;
    case EffectAction::NoAction: break;
    case EffectAction::TreeModeOn: tree_mode(st, true); break;
    case EffectAction::TreeModeOff: tree_mode(st, false); break;
    }
}

}  // namespace

// Entry point that the parser calls for each action. It returns 0 on every path; failures are
// passed on through parseStatus, which turns all later actions into no-ops once it is set.
std::int32_t zeffect(void* callbackArgs) {
    const auto* call = static_cast<const EffectCall*>(callbackArgs);
    ProcInstance* inst = effect_instance();
    if (inst == nullptr || inst->parseStatus != 0) return 0;
    EffectParseState* st = effect_state();
    if (st == nullptr) return 0;
    // The effect names are gathered ahead of the action that first needs the state, so that factor
    // lookups can find them.
    if (st->effectNamesReady == 0 && !gather_effect_names(st)) return 0;
    // Relies on TreeModeOff having the highest action code. An action added after it would be
    // ignored here.
    if (call->code > static_cast<std::uint16_t>(EffectAction::TreeModeOff)) return 0;
    st->actionCode = call->code;
    run_action(call, st);
    return 0;
}

// A routine that is already installed stays in place.
std::int32_t zefprsf(ProcInstance* instance) {
    if (instance->effectListRoutine == nullptr) instance->effectListRoutine = &zeffect;
    return 0;
}

// Prepares a state for another statement. The gathered effect names and the tree mode are left as
// they are, so a reused state does not gather again. The operator counts are not reset either:
// with barHead null, the next count or term clears them.
EffectParseState* zefprss(std::int32_t nameLimit, std::int32_t listId, EffectParseState* state) {
    if (state != nullptr) {
        state->nameLimit = nameLimit;
        state->listId = listId;
        state->barHead = nullptr;
        // The tails point into the state itself, so a state must not be copied or moved to another
        // address after this.
        state->barTail = &state->barHead;
        state->chainHead = nullptr;
        state->chainTail = &state->chainHead;
        state->current = nullptr;
        state->chainMode = 0;
        state->classOnly = 0;
        state->orderLimit = 0;
        state->factorList = 0;
        state->itemStartCount = 0;
        state->actionCode = 0;
    }
    zefprsf(effect_instance());
    return state;
}

// Makes a state in the parse pool, prepares it and installs it in the instance, replacing the
// pointer to an earlier one. The state lasts as long as that pool.
EffectParseState* zefprsi(std::int32_t nameLimit, std::int32_t listId) {
    auto* state = pool_new<EffectParseState>(host().parsePool, 1, 0x3002);
    zefprss(nameLimit, listId, state);
    effect_instance()->effectParseState = state;
    return state;
}

}  // namespace tavro
