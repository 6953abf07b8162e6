// Display names of parsed effects within the name limit, and the trace lines
// of one effect record.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "effects/effect_parser.h"
#include "host/services.h"
#include "host/statement_node.h"
#include "util/host_helpers.h"
#include "util/strings.h"

namespace tavro {

namespace {

// Builds the display name of an effect from its variable lists and writes records to the log for
// tracing. FillEffName gathers the components, shortens them until the name fits the limit in the
// parse state, turns character widths back into bytes and joins the pieces with operators. The
// order in which name_components stores the pieces is a contract with join_components, which finds
// them by position alone. Widths are counted in characters and copies in bytes, so the two must be
// kept apart.
constexpr std::int32_t kMaxComponents = 16;
constexpr const char* kLongName = "LONGNAME EFFECT";

// One component of a name: its text and bytes, its width in characters, and
// whether it is the value of a nested-by-value pair.
struct NameComponent {
    // Borrowed, and not to be read past the byte count: a by-value text is a fixed-width field,
    // and a shortened name still points at its full text.
    const char* text;
    std::int32_t bytes;
    // Shortening lowers only this; the byte count is brought into line afterwards.
    std::int32_t width;
    bool value;
};

bool multibyte() { return text_services().multibyte != 0; }

// Characters of a text of the host's encoding (UTF-8 when multibyte).
std::int32_t char_count(const char* text, std::int32_t bytes) {
    if (!multibyte()) return bytes;
    std::int32_t n = 0;
    for (std::int32_t i = 0; i < bytes; ++i) {
        // UTF-8 continuation bytes have 10 as their top bits, so skipping them counts only the
        // bytes that start a character.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++n;
    }
    return n;
}

// Bytes of the first n characters of a text.
std::int32_t char_bytes(const char* text, std::int32_t bytes, std::int32_t n) {
    if (!multibyte()) return std::min(n, bytes);
    std::int32_t seen = 0;
    for (std::int32_t i = 0; i < bytes; ++i) {
        // Stops at the start of character n + 1, so a character is never split. For n = 2 in a
        // four-byte text whose second character takes two bytes, the answer is 3.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == n) return i;
    }
    return bytes;
}

void set_name(EffectRecord* effect, const char* text, std::int32_t length) {
    const std::int32_t limit = effect_state()->nameLimit;
    const std::int32_t room = std::max(limit + 1, 25) * MaxCharWidth();
    if (effect->name == nullptr || length + 1 > room) effect->name = pool_new<char>(host().parsePool, length + 1, 0x3006);
    std::memcpy(effect->name, text, static_cast<std::size_t>(length));
    effect->name[length] = '\0';
    effect->nameLength = length;
}

// The factor names of the current statement for repeated-factor effects.
const char* statement_factor_name(std::int32_t position) {
    const StatementNode* node = effect_instance()->statement;
    const OptionSlot* slot = node != nullptr ? statement_slot(node, 1) : nullptr;
    // Null tells class_factor_name to fall back to the parser's own lists.
    if (slot == nullptr || !slot->listPresent || position < 0 || position >= slot->value.count) return nullptr;
    if (slot->listKind == kListVariables) return slot->names[position];
    if (slot->listKind == kListTexts) return static_cast<char* const*>(slot->list)[position];
    return nullptr;
}

// The variable name at a position of a parser list.
const char* listed_name(std::int32_t listNumber, std::int32_t position) {
    const ParseVariableList* list = parse_list(listNumber);
    if (list == nullptr || position < 0 || position >= list->count) return "";
    if (const VariableDescriptor* d = describe_variable(list->items[position])) return d->name;
    // The list's own names serve when no descriptor exists, and an empty string stands in when
    // there is neither.
    return list->names != nullptr && list->names[position] != nullptr ? list->names[position] : "";
}

// A CLASS-list factor's name: a factor name of the statement for kind 3, a
// factor-list name, or the CLASS variable's.
const char* class_factor_name(const EffectRecord* effect, std::int32_t element) {
    if (effect->kind == kEffectRepeatedFactor) {
        // Only repeated-factor effects look at the current statement first, so their names depend
        // on which statement is being parsed.
        if (const char* n = statement_factor_name(element)) return n;
    }
    const EffectParseState* st = effect_state();
    if (st->factorList != 0) return listed_name(st->factorList, element);
    return listed_name(kParseListClass, element);
}

const char* continuous_name(std::int32_t element) {
    if (element <= kProgramVariableCode) return program_variable_name(element);
    return listed_name(kParseListAnalysis, element);
}

void add_component(std::vector<NameComponent>* parts, const char* text, std::int32_t bytes, bool value) {
    parts->push_back({text, bytes, char_count(text, bytes), value});
}

// Components in order: continuous, crossed, "_RESPONSE_", nesting, then
// name and value of each by-value pair.
std::vector<NameComponent> name_components(const EffectRecord* e) {
    std::vector<NameComponent> parts;
    for (std::int32_t i = 0; i < e->continuous.count; ++i) {
        const char* n = continuous_name(e->continuous.elements[i]);
        add_component(&parts, n, wzstlen(n), false);
    }
    for (std::int32_t i = 0; i < e->crossed.count; ++i) {
        const std::int32_t c = e->crossed.elements[i];
        // Codes at or below kEffectNameCode stand for names from EFFECT statements; the rest are
        // positions in a factor or CLASS list.
        const char* n = c <= kEffectNameCode ? effect_statement_name(c) : class_factor_name(e, c);
        add_component(&parts, n, wzstlen(n), false);
    }
    if (e->kind == kEffectWithResponse) add_component(&parts, "_RESPONSE_", 10, false);
    for (std::int32_t i = 0; i < e->nesting.count; ++i) {
        const char* n = class_factor_name(e, e->nesting.elements[i]);
        add_component(&parts, n, wzstlen(n), false);
    }
    for (std::int32_t i = 0; i < e->byValue.count; ++i) {
        const char* n = class_factor_name(e, e->byValue.elements[i]);
        add_component(&parts, n, wzstlen(n), false);
        const char* v = e->values + static_cast<std::ptrdiff_t>(i) * kNestValueWidth;
        // Each by-value pair yields two components, and the flag on the second keeps shorten from
        // cutting the value.
        add_component(&parts, v, wzstrip(v, kNestValueWidth), true);
    }
    return parts;
}

// Shortens the longest components one character at a time (never below one
// character, values never) until the total fits the limit.
void shorten(std::vector<NameComponent>* parts, std::int32_t* total, std::int32_t limit) {
    std::int32_t m = 0;
    for (const NameComponent& c : *parts) m = std::max(m, c.width);
    // For widths 6 and 4 with limit 8, the total is 11 with the star. The first name drops to 5, 4
    // and then 3, which gives 8, and the second is left whole.
    while (m >= 2 && *total > limit) {
        m -= 1;
        for (NameComponent& c : *parts) {
            if (c.value || c.width <= m) continue;
            c.width = m;
            *total -= 1;
            // Stopping in the middle of a pass keeps every character that fits, so of two equally
            // long names the earlier may end up one shorter.
            if (*total <= limit) return;
        }
    }
}

// Joins the components: a*b, a*b(c*d), a(b=1), a(c b=1).
std::string join_components(const std::vector<NameComponent>& parts, const EffectRecord* e) {
    std::string name;
    // Counts the components before the parenthesis; it must agree with what name_components put
    // first, "_RESPONSE_" included.
    const std::size_t lead = static_cast<std::size_t>(e->continuous.count + e->crossed.count + (e->kind == kEffectWithResponse ? 1 : 0));
    for (std::size_t i = 0; i < lead; ++i) name.append(parts[i].text, static_cast<std::size_t>(parts[i].bytes)) += '*';
    if (e->nesting.count == 0 && e->byValue.count == 0) {
        if (!name.empty()) name.pop_back();
        return name;
    }
    // Every piece so far ended in a star, so the last star becomes the opening parenthesis.
    if (!name.empty()) name.back() = '(';
    else name = '(';
    std::size_t i = lead;
    for (std::int32_t k = 0; k < e->nesting.count; ++k, ++i) name.append(parts[i].text, static_cast<std::size_t>(parts[i].bytes)) += '*';
    for (std::int32_t k = 0; k < e->byValue.count; ++k, i += 2) {
        // Separates nesting factors from by-value pairs. With a, c and b=1 the text grows as
        // "a(c*", "a(c ", "a(c b=1 " and finally "a(c b=1)".
        if (name.back() == '*') name.back() = ' ';
        name.append(parts[i].text, static_cast<std::size_t>(parts[i].bytes)) += '=';
        name.append(parts[i + 1].text, static_cast<std::size_t>(parts[i + 1].bytes)) += ' ';
    }
    // The last separator, star or blank, is overwritten by the closing parenthesis.
    name.back() = ')';
    return name;
}

}  // namespace

// Four is the most bytes one UTF-8 character can take.
std::int32_t MaxCharWidth() { return multibyte() ? 4 : 1; }

void FillEffName(EffectRecord* effect) {
    const std::int32_t limit = effect_state()->nameLimit;
    // A by-value pair counts twice, for its name and its value, so eight such pairs alone reach
    // the maximum of 16.
    if (effect->continuous.count + effect->crossed.count + effect->nesting.count + 2 * effect->byValue.count > kMaxComponents) {
        xpmlog(msg::effect::kLongName);
        set_name(effect, kLongName, 15);
        return;
    }
    std::vector<NameComponent> parts = name_components(effect);
    if (effect->kind == kEffectAllParameters) {
        set_name(effect, "ALL_PARM", 8);
        return;
    }
    std::int32_t total = 0;
    // One extra character per component pays for the separator or parenthesis after it.
    for (const NameComponent& c : parts) total += c.width + 1;
    const bool leading = effect->continuous.count + effect->crossed.count > 0 || effect->kind == kEffectWithResponse;
    // A name without parentheses has no character after its last component: a*b counts 2 + 2 - 1 =
    // 3, while a(b) keeps all 4.
    if (leading && effect->nesting.count == 0 && effect->byValue.count == 0) total -= 1;
    if (total > limit) shorten(&parts, &total, limit);
    // Needed even when nothing was shortened, as join_components copies by bytes and not by width.
    for (NameComponent& c : parts) c.bytes = char_bytes(c.text, c.bytes, c.width);
    // Still too long once every name is down to one character, since values and separators cannot
    // shrink; a fixed placeholder is used and the parse goes on.
    if (total > limit) {
        xpmlog(msg::effect::kLongName);
        set_name(effect, kLongName, 15);
        return;
    }
    // No components at all leaves the total at zero, which is the effect without variables.
    if (total == 0) {
        set_name(effect, "Intercept", 9);
        return;
    }
    const std::string name = join_components(parts, effect);
    set_name(effect, name.data(), static_cast<std::int32_t>(name.size()));
}

void PrintEffect(const EffectRecord* effect) {
    // Records are also traced before they are named, so a null name prints as empty.
    std::string head = "     Effect " + std::string(effect->name != nullptr ? effect->name : "") + ": ";
    if (effect->kind == kEffectAllParameters) head += "ALL_PARMS";
    else if (effect->kind > kEffectAllParameters) head += "_RESPONSE_";
    xpslog("%s", {MsgArg(head.c_str())});
    const std::pair<const char*, const ElementList*> lists[] = {
        {" Cont  vars:", &effect->continuous}, {" Cross vars:", &effect->crossed},
        {" Nest  vars:", &effect->nesting}, {" Nestv vars:", &effect->byValue}};
    for (const auto& [label, list] : lists) {
        if (list->count == 0) continue;
        std::string line = label;
        for (std::int32_t i = 0; i < list->count; ++i) {
            char field[16];
            // Sixteen bytes hold any 32-bit number with its sign and terminator.
            std::snprintf(field, sizeof field, "%5d", list->elements[i]);
            line += field;
        }
        xpslog("%s", {MsgArg(line.c_str())});
    }
    if (effect->valueCount > 0) {
        std::string line = " Nestv values:";
        for (std::int32_t i = 0; i < effect->valueCount; ++i) {
            // Appended by explicit width, because the values lie side by side in one block of
            // fixed-width fields.
            line.append(effect->values + static_cast<std::ptrdiff_t>(i) * kNestValueWidth, kNestValueWidth);
        }
        xpslog("%s", {MsgArg(line.c_str())});
    }
}

}  // namespace tavro
