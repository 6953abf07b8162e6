// Factor lookup and element lists of the effect parser: a name to a
// variable number or code, the role and element of a factor, the canonical
// element lists of an EffectRecord, the ends of a variable-list range, and
// freeing a record.
#include <algorithm>
#include <cstring>

#include "effects/effect_parser.h"
#include "effects/list_ops.h"
#include "host/services.h"
#include "host/statement_node.h"
#include "host/status.h"
#include "util/host_helpers.h"
#include "util/strings.h"

namespace tavro {

namespace {

constexpr std::int32_t kNameBytes = 32;           // the longest name looked up
constexpr std::int32_t kProgramNameLimit = 9999999;  // program-variable codes stay above the EFFECT-name range
// Counted in characters; new_effect_record multiplies it by the widest character's byte count.
constexpr std::int32_t kRecordNameMinimum = 25;

HostPool* parser_pool() { return host().parsePool; }

// Two names are equal when they agree ignoring case and trailing blanks.
bool names_equal(const char* a, std::int32_t aLength, const char* b, std::int32_t bLength) {
    // Comparing the stripped lengths first keeps a name from matching one it is only the beginning
    // of; "AB  " and "ab" are equal.
    return wzstrip(a, aLength) == wzstrip(b, bLength) && wzstcmn(a, aLength, b, bLength) == 0;
}

// A block of newCount elements holding the first count of old; the old block
// goes back to the pool.
template <class T>
T* grow_block(T* old, std::int32_t count, std::int32_t newCount) {
    auto* block = pool_new<T>(parser_pool(), newCount, 0x3006);
    if (old != nullptr) {
        if (count > 0) std::memcpy(static_cast<void*>(block), old, static_cast<std::size_t>(count) * sizeof(T));
        vmfree_handler(parser_pool(), old, -1, 4);
    }
    return block;
}

// The name of a token: at most 32 bytes of its text.
std::int32_t token_name(const EffectCall* token, char* buffer) {
    // Longer names are cut, so two tokens that differ only after byte 32 look up the same name.
    // The buffer needs 33 bytes for the terminator.
    const std::int32_t n = std::min(token->tokenLength, kNameBytes);
    std::memcpy(buffer, token->token, static_cast<std::size_t>(n));
    buffer[n] = '\0';
    return n;
}

// The factor names of the current statement (its option slot 1), as texts.
std::int64_t factor_names(const char* const** names) {
    // Returns the number of names. On 0, *names is left untouched, so callers must go by the
    // count.
    const ProcInstance* inst = effect_instance();
    const OptionSlot* slot = inst->statement != nullptr ? statement_slot(inst->statement, 1) : nullptr;
    if (slot == nullptr || !slot->listPresent || slot->list == nullptr) return 0;
    if (slot->listKind == kListVariables) *names = slot->names;
    else if (slot->listKind == kListTexts) *names = static_cast<const char* const*>(slot->list);
    else return 0;
    return slot->value.count;
}

// Appends a number to a parser list; a failed append ends the step.
std::int32_t append_to_parse_list(ParseVariableList* list, std::int32_t number) {
    list->type = 3;
    list->flags = 11;
    const std::int32_t index = zaddlst(list, 4);
    // Either exit has to end the step here, as a negative index cannot be used on items below.
    if (index == -1) xexit(kExitFatalUser, 0);
    if (index < 0) xexit(kExitMemory, 0);
    list->items[index] = number;
    return index;
}

// Position of number among the items of a parser list; -1 when absent.
std::int32_t list_position(const ParseVariableList* list, std::int32_t number) {
    if (list == nullptr) return -1;
    // zlstmem answers with a position below count when it finds the number; anything else becomes
    // -1.
    const std::int32_t p = zlstmem(list->items, list->count, &number, 4);
    return p < list->count ? p : -1;
}

// A factor of a repeated-factor effect also joins the statement's option
// list in slot 4 (numbers), once.
void note_repeated_factor(std::int32_t element) {
    // Statements with four or fewer option slots have no slot 4 and are skipped. The number stored
    // is the element, not the variable number.
    StatementNode* node = effect_instance()->statement;
    if (node == nullptr || node->optionCount <= 4) return;
    OptionSlot* o = &node->options[4];
    auto* values = static_cast<double*>(o->list);
    if (o->listKind == kListNumbers) {
        for (std::int64_t i = 0; i < o->value.count; ++i) {
            if (values[i] == element) return;
        }
    } else {
        // A slot that held another kind of list starts empty; capacity 0 then forces a new block
        // of doubles instead of writing into the old one.
        o->value.count = 0;
        o->capacity = 0;
    }
    if (o->value.count >= o->capacity) {
        // The 11th factor finds count 10 at capacity 10, so a block of 20 is taken and the ten
        // values are copied over.
        const std::int64_t capacity = o->capacity == 0 ? 10 : o->capacity * 2;
        auto* grown = pool_new<double>(parser_pool(), capacity, 0x3006);
        if (grown == nullptr) xexit(kExitMemory, 0);
        if (o->value.count > 0) std::memcpy(grown, values, static_cast<std::size_t>(o->value.count) * sizeof(double));
        o->list = values = grown;
        o->capacity = capacity;
    }
    values[o->value.count++] = element;
    o->listKind = kListNumbers;
    o->present = 1;
    o->listPresent = 1;
}

// Program variables share the continuous list and EFFECT names the crossed list. Their negative
// codes tell them apart from positions there.
ElementList* list_for_role(EffectRecord* effect, std::int32_t role) {
    switch (role) {
    case kRoleContinuous:
    case kRoleProgramVariable: return &effect->continuous;
    case kRoleCrossed:
    case kRoleEffectName: return &effect->crossed;
    case kRoleNesting: return &effect->nesting;
    default: return &effect->byValue;
    }
}

// Room for one more element (10 at first, then doubled), and for role 4 one
// more value (5 at first, then doubled).
void make_room(EffectRecord* effect, ElementList* list, std::int32_t role) {
    // The caller has already raised count, so only count - 1 elements exist to be copied. The
    // first insert sees 1 > 0 and takes 10; the 11th sees 11 > 10 and takes 20.
    if (list->count > list->capacity) {
        const std::int32_t capacity = list->capacity == 0 ? 10 : list->capacity * 2;
        list->elements = grow_block(list->elements, list->count - 1, capacity);
        list->capacity = capacity;
    }
    if (role == kRoleByValue && effect->valueCount > effect->valueCapacity) {
        const std::int32_t capacity = effect->valueCapacity == 0 ? 5 : effect->valueCapacity * 2;
        // The values are one run of bytes, kNestValueWidth per value, so both counts are scaled to
        // bytes.
        effect->values = grow_block(effect->values, (effect->valueCount - 1) * kNestValueWidth, capacity * kNestValueWidth);
        effect->valueCapacity = capacity;
    }
}

// True when m is placed before e: program variables and EFFECT names (codes
// at most -2) first, in descending order, then positions ascending.
bool goes_before(std::int32_t m, std::int32_t e) {
    // Sorted this way, -2, -5, 0, 3 is in order: -2 goes before -5, and any code of -2 or lower
    // goes before position 0.
    return (m <= -2 && e <= -2 && m > e) || (e >= -1 && m < e);
}

}  // namespace

// The parser keeps no pointer of its own; instance and state are fetched from the current task on
// each call.
ProcInstance* effect_instance() { return static_cast<ProcInstance*>(current_task()->procedure.instance); }

EffectParseState* effect_state() {
    ProcInstance* inst = effect_instance();
    return inst != nullptr ? static_cast<EffectParseState*>(inst->effectParseState) : nullptr;
}

// Only records the status and returns to the caller, which must test parseStatus before it uses a
// result.
void fail_parse(std::int16_t status) { effect_instance()->parseStatus = status; }

ParseVariableList* parse_list(std::int32_t n) {
    ProcInstance* inst = effect_instance();
    if (inst->variableLists == nullptr || n < 0 || n >= kParseListCount) return nullptr;
    return &inst->variableLists[n];
}

// The text is not cut at its end: only the returned length excludes trailing blanks, so use both
// together.
const char* statement_name(std::int32_t* length) {
    const StatementNode* node = effect_instance()->statement;
    if (node == nullptr) {
        *length = 0;
        return "";
    }
    *length = wzstrip(node->word, static_cast<std::int32_t>(sizeof node->word));
    return node->word;
}

bool statement_begins(const char* prefix) {
    std::int32_t length = 0;
    const char* word = statement_name(&length);
    const auto n = static_cast<std::int32_t>(std::strlen(prefix));
    // The length test comes first, so a word shorter than the prefix is refused before its bytes
    // are compared. The comparison is case-sensitive.
    return length >= n && std::memcmp(word, prefix, static_cast<std::size_t>(n)) == 0;
}

EffectRecord* new_effect_record(bool withName) {
    auto* effect = pool_new<EffectRecord>(parser_pool(), 1, 0x3006);
    if (withName) {
        const EffectParseState* st = effect_state();
        const std::int32_t limit = st != nullptr ? st->nameLimit : 20;
        // A limit of 20 needs 21 characters with the terminator and is raised to 25; a limit of 40
        // gives 41. Both are then multiplied by the character width.
        const std::int64_t bytes = static_cast<std::int64_t>(std::max(limit + 1, kRecordNameMinimum)) * MaxCharWidth();
        effect->name = pool_new<char>(parser_pool(), bytes, 0x3006);
    }
    return effect;
}

// A describeVariable callback replaces the data set altogether. Null comes back when neither
// source fills d, so callers must test for it.
const VariableDescriptor* describe_variable(std::int32_t number) {
    const EffectParseState* st = effect_state();
    const VariableDescriptor* d = nullptr;
    if (st != nullptr && st->describeVariable != nullptr) {
        st->describeVariable(number, &d);
    } else if (effect_instance()->dataSet != nullptr && number > 0) {
        xvname(effect_instance()->dataSet, number, &d);
    }
    return d;
}

const char* program_variable_name(std::int32_t code) {
    const EffectParseState* st = effect_state();
    // Reverses the coding in FindVarNum: kProgramVariableCode is entry 0 and each lower code the
    // next entry. Codes outside the table give an empty name.
    const std::int32_t i = kProgramVariableCode - code;
    return i >= 0 && i < st->newNames.count ? st->newNames.names[i] : "";
}

const char* effect_statement_name(std::int32_t code) {
    const EffectParseState* st = effect_state();
    const std::int32_t t = kEffectNameCode - code;
    return t >= 0 && t < st->effectNameCount ? st->effectNames[t] : "";
}

void note_r_factor_call(const char* name, std::int32_t length) {
    constexpr char kFactor[] = "factor";
    constexpr auto kFactorLength = static_cast<std::int32_t>(sizeof kFactor - 1);
    if (names_equal(name, length, kFactor, kFactorLength)) xpmlog(msg::effect::kFactorCall, {MsgArg(length), MsgArg(name)});
}

// Sources are tried in a fixed order: factor list, variables, EFFECT names, program names. The
// result is a factor-list index, a variable number or a negative code; failures set parseStatus
// and return -1 under a factor list, otherwise 0. Given a token, name and length are replaced by
// its text.
std::int32_t FindVarNum(const EffectCall* token, const char* name, std::int32_t length, std::int32_t* effectNameFlag) {
    ProcInstance* inst = effect_instance();
    EffectParseState* st = effect_state();
    char buffer[kNameBytes + 1];
    if (token != nullptr) {
        length = token_name(token, buffer);
        name = buffer;
    }
    // A factor list replaces every other source of names.
    if (st->factorList != 0) {
        // This branch returns without writing *effectNameFlag, so the caller must set it to 0
        // beforehand.
        const ParseVariableList* list = parse_list(st->factorList);
        for (std::int32_t i = 0; list != nullptr && list->names != nullptr && i < list->count; ++i) {
            if (names_equal(list->names[i], wzstlen(list->names[i]), name, length)) return i;
        }
        xpmlog(msg::effect::kNotInFactorList, {MsgArg(length), MsgArg(name)});
        fail_parse();
        return -1;
    }
    std::int32_t number = 0;
    if (st->findVariable != nullptr) {
        st->findVariable(name, length, &number);
    } else if (inst->dataSet != nullptr && xvfind(inst->dataSet, name, length, &number) != 0) {
        number = 0;
    }
    *effectNameFlag = 0;
    // A variable wins over an EFFECT name of the same spelling.
    if (number != 0) return number;
    for (std::int32_t t = 0; t < st->effectNameCount; ++t) {
        if (names_equal(st->effectNames[t], wzstlen(st->effectNames[t]), name, length)) {
            *effectNameFlag = 1;
            // The first EFFECT name gets kEffectNameCode itself, the third kEffectNameCode - 2;
            // effect_statement_name undoes this.
            return kEffectNameCode - t;
        }
    }
    if (st->allowNewNames == 0) {
        const EffectRecord* cur = st->current;
        if (cur != nullptr && cur->kind == kEffectRepeatedFactor) {
            std::int32_t wordLength = 0;
            const char* word = statement_name(&wordLength);
            xpmlog(msg::effect::kUnknownNameInStatement,
                   {MsgArg(length), MsgArg(name), MsgArg(wordLength), MsgArg(word)});
        } else {
            xpmlog(msg::effect::kVariableNotFound, {MsgArg(length), MsgArg(name)});
            note_r_factor_call(name, length);
        }
        fail_parse();
        return 0;
    }
    // A name met before keeps its code, so repeated mentions refer to one program variable.
    for (std::int32_t i = 0; i < st->newNames.count; ++i) {
        const char* known = st->newNames.names[i];
        if (wzstlen(known) == length && wzbcup(known, name, length) == 0) return kProgramVariableCode - i;
    }
    // One code is used up per name, counting downwards; without this bound they would run into the
    // EFFECT-name codes.
    if (st->newNames.count >= kProgramNameLimit - 1) {
        xpmlog(msg::effect::kTooManyProgramNames, {MsgArg(kProgramNameLimit - 1)});
        fail_parse();
        return 0;
    }
    // The extra byte is not written here; the terminator comes from the block being zero-filled.
    char* copy = pool_new<char>(parser_pool(), length + 1, 0x3006);
    std::memcpy(copy, name, static_cast<std::size_t>(length));
    // Only the pointers move to the larger table; the name texts stay where they are.
    st->newNames.names = grow_block(st->newNames.names, st->newNames.count, st->newNames.count + 1);
    st->newNames.names[st->newNames.count++] = copy;
    // count is already raised, so the first name gives -1 - 1 = -2. This must equal what the
    // search above returns for the same entry.
    return -1 - st->newNames.count;
}

// Turns a FindVarNum result into an element and returns its role. Check parseStatus first: the 0
// of a failed lookup is not negative and would be searched for, and appended, like a variable
// number.
std::int32_t FindListElem(std::int32_t number, std::int32_t newList, std::int32_t* element, std::int32_t effectNameFlag) {
    const EffectParseState* st = effect_state();
    std::int32_t role = 0;
    if (st->factorList != 0) {
        *element = number;
        return kRoleCrossed;
    }
    if (effectNameFlag == 1) {
        *element = number;
        return kRoleEffectName;
    }
    if (number < 0) {
        *element = number;
        return kRoleProgramVariable;
    }
    const bool tree = st->treeMode != 0;
    auto position = [&](std::int32_t listNumber) {
        return tree ? indexed_position(listNumber, number) : list_position(parse_list(listNumber), number);
    };
    // List 1 is searched before list 2, so a variable in both is continuous.
    if (const std::int32_t p = position(kParseListAnalysis); p >= 0) {
        *element = p;
        role = kRoleContinuous;
    } else if (const std::int32_t q = position(kParseListClass); q >= 0) {
        *element = q;
        role = kRoleCrossed;
    } else {
        *element = append_to_parse_list(parse_list(newList), number);
        // The list number doubles as the role, so newList has to be a list whose number is also
        // the wanted role.
        role = newList;
        // Without this the next search in tree mode would miss the variable and append it a second
        // time.
        if (tree) index_position(newList == kParseListAnalysis ? kParseListAnalysis : kParseListClass, number, *element);
    }
    const EffectRecord* cur = st->current;
    if (cur != nullptr && cur->kind == kEffectRepeatedFactor) note_repeated_factor(*element);
    return role;
}

// Keeps the list sorted by carrying: the new element takes the first place it belongs before, and
// each displaced one moves on. Inserting 4 into 2, 5, 9 stores 4 over 5, then 5 over 9, and 9
// lands in the new last place. For role 4, value must offer kNestValueWidth bytes.
void InsertElemInList(std::int32_t element, EffectRecord* effect, std::int32_t role, const char* value) {
    ElementList* list = list_for_role(effect, role);
    const std::int32_t old = list->count++;
    if (role == kRoleByValue) ++effect->valueCount;
    make_room(effect, list, role);
    std::int32_t m = element;
    char mValue[kNestValueWidth];
    if (role == kRoleByValue) std::memcpy(mValue, value, kNestValueWidth);
    for (std::int32_t i = 0; i < old; ++i) {
        const std::int32_t e = list->elements[i];
        if (m == e && m > kEffectNameCode) {
            // Here repeats are kept, so a variable crossed with itself appears twice.
            if (role == kRoleContinuous || role == kRoleProgramVariable || role == kRoleEffectName) continue;
            // A repeated CLASS factor is dropped; two values for one
            // nested-by-value factor conflict.
            --list->count;
            if (role == kRoleByValue) {
                --effect->valueCount;
                if (std::memcmp(effect->values + static_cast<std::ptrdiff_t>(i) * kNestValueWidth, mValue, kNestValueWidth) != 0) {
                    // The conflict is an error only while a nest value is being parsed; in other
                    // actions the record is just marked with -1.
                    if (effect_state()->actionCode == static_cast<std::int32_t>(EffectAction::NestValue)) {
                        xpmlog(msg::effect::kNestValueConflict);
                        fail_parse();
                    } else {
                        effect->mark = -1;
                    }
                }
            }
            return;
        }
        if (!goes_before(m, e)) continue;
        list->elements[i] = m;
        m = e;
        // Values move in step with their elements; otherwise a factor would end up with its
        // neighbour's value.
        if (role == kRoleByValue) {
            char* slot = effect->values + static_cast<std::ptrdiff_t>(i) * kNestValueWidth;
            char carried[kNestValueWidth];
            std::memcpy(carried, slot, kNestValueWidth);
            std::memcpy(slot, mValue, kNestValueWidth);
            std::memcpy(mValue, carried, kNestValueWidth);
        }
    }
    list->elements[old] = m;
    if (role == kRoleByValue) std::memcpy(effect->values + static_cast<std::ptrdiff_t>(old) * kNestValueWidth, mValue, kNestValueWidth);
}

// Returns an index into the statement's factor names or, when it has none, a position in the CLASS
// list; -1 after an error.
std::int32_t RepeatedFactor(const EffectCall* token) {
    EffectParseState* st = effect_state();
    char buffer[kNameBytes + 1];
    const std::int32_t length = token_name(token, buffer);
    const char* const* names = nullptr;
    const std::int64_t count = factor_names(&names);
    for (std::int64_t i = 0; i < count; ++i) {
        if (names_equal(names[i], wzstlen(names[i]), buffer, length)) return static_cast<std::int32_t>(i);
    }
    // The variable lookup is a fallback for an empty name list only; with names present, an
    // unmatched token is an error.
    if (count == 0) {
        std::int32_t flag = 0;
        const std::int32_t number = FindVarNum(token, nullptr, 0, &flag);
        // Tested after both calls, because a failed lookup returns a number FindListElem would
        // accept.
        if (effect_instance()->parseStatus != 0) return -1;
        std::int32_t element = 0;
        const std::int32_t role = FindListElem(number, st->listId, &element, flag);
        if (effect_instance()->parseStatus != 0) return -1;
        if (role != kRoleCrossed) {
            xpmlog(msg::effect::kRepeatedNotClass, {MsgArg(length), MsgArg(buffer)});
            fail_parse();
            return -1;
        }
        return element;
    }
    std::int32_t wordLength = 0;
    const char* word = statement_name(&wordLength);
    xpmlog(msg::effect::kNotAFactorName, {MsgArg(length), MsgArg(buffer), MsgArg(wordLength), MsgArg(word)});
    fail_parse();
    return -1;
}

// Describes a range end, which must be a single factor. Returns its role, or 0 after an error with
// the outputs unset. *name points at text held elsewhere and must not be freed.
std::int32_t GetSimpleEff(const EffectRecord* term, const char** name, std::int32_t* length, std::int32_t* number,
                          std::int32_t* element) {
    const EffectParseState* st = effect_state();
    if (term->continuous.count + term->crossed.count + term->nesting.count != 1) {
        xpmlog(msg::effect::kRangeEndNotSimple);
        fail_parse();
        return 0;
    }
    if (st->factorList != 0) {
        *element = *number = term->crossed.elements[0];
        const ParseVariableList* list = parse_list(st->factorList);
        *name = list != nullptr && list->names != nullptr && *element < list->count ? list->names[*element] : "";
        *length = wzstlen(*name);
        return kRoleCrossed;
    }
    const std::int32_t role = term->continuous.count > 0 ? kRoleContinuous : kRoleCrossed;
    *element = role == kRoleContinuous ? term->continuous.elements[0] : term->crossed.elements[0];
    // Non-negative elements are positions, which the list turns into variable numbers. The
    // descriptor's name is preferred and the list's own name is the substitute.
    if (*element >= 0) {
        const ParseVariableList* list = parse_list(role == kRoleContinuous ? kParseListAnalysis : kParseListClass);
        *number = list->items[*element];
        const VariableDescriptor* d = describe_variable(*number);
        if (d != nullptr) {
            *name = d->name;
            *length = d->nameLength;
        } else {
            *name = list->names != nullptr && list->names[*element] != nullptr ? list->names[*element] : "";
            *length = wzstlen(*name);
        }
        return role;
    }
    // An EFFECT name stands for a whole effect and cannot bound a range of variables, so the step
    // ends.
    if (*element <= kEffectNameCode) {
        xpmlog(msg::effect::kOperatorMisuse);
        xexit(kExitFatalUser, 0);
    }
    *number = *element;
    *name = program_variable_name(*element);
    *length = wzstlen(*name);
    return kRoleProgramVariable;
}

// Takes back the list entry that a term added, and everything after it. Nothing happens when the
// default list is to be kept or when another effect in the chain still uses the element.
void TruncDfltList(const EffectRecord* term, std::int32_t element, std::int32_t number) {
    const EffectParseState* st = effect_state();
    if (st->keepDefaultList != 0) return;
    for (const EffectRecord* e = st->chainHead; e != nullptr; e = e->next) {
        if (e == term) continue;
        const ElementList& list = st->listId == kParseListAnalysis ? e->continuous : e->crossed;
        if (zlstmem(list.elements, list.count, &element, 4) < list.count) return;
    }
    ParseVariableList* list = parse_list(st->listId);
    // With numbers 7, 3, 9 and number 3 the count becomes 1, which drops 9 as well.
    if (const std::int32_t p = list_position(list, number); p >= 0) list->count = p;
    if (st->treeMode != 0) forget_indexed_terms(element);
}

void zeffre(EffectRecord* effect, EffectRecord** linkCell) {
    if (effect == nullptr) return;
    if (linkCell != nullptr) {
        // Following the address of each link lets the chain's head and its inner records be
        // unlinked alike. A record not in the chain leaves it unchanged.
        EffectRecord** cell = linkCell;
        while (*cell != nullptr && *cell != effect) cell = &(*cell)->next;
        if (*cell == effect) *cell = effect->next;
    }
    HostPool* pool = parser_pool();
    for (ElementList* list : {&effect->continuous, &effect->crossed, &effect->nesting, &effect->byValue}) {
        // Capacity, not count, shows that a block was allocated: a list can be emptied and still
        // own one.
        if (list->capacity > 0) vmfree_handler(pool, list->elements, -1, 4);
    }
    if (effect->valueCapacity > 0) vmfree_handler(pool, effect->values, -1, 4);
    // Goes last, since the list pointers freed above are read from this record.
    vmfree_handler(pool, effect, -1, 4);
}

}  // namespace tavro
