// Reading a statement node's flags and option slots.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/statement_node.h"
#include "host/data_set.h"

namespace tavro {

inline bool slot_present(const StatementNode* node, int k) {
    const OptionSlot* s = statement_slot(node, k);
    return s != nullptr && s->present != 0;
}

// A slot's number, or the default when it is absent.
inline double slot_number(const StatementNode* node, int k, double fallback) {
    const OptionSlot* s = statement_slot(node, k);
    return s != nullptr && s->present != 0 && s->valueKind == kValueNumber ? s->value.number : fallback;
}

inline DataSet* slot_data_set(const StatementNode* node, int k) {
    const OptionSlot* s = statement_slot(node, k);
    return s != nullptr && s->present != 0 && s->valueKind == kValueDataSet ? static_cast<DataSet*>(s->value.pointer) : nullptr;
}

inline const char* slot_text(const StatementNode* node, int k) {
    const OptionSlot* s = statement_slot(node, k);
    return s != nullptr && s->present != 0 && s->valueKind == kValueText ? static_cast<const char*>(s->value.pointer) : nullptr;
}

// Entries of a list slot (0 when absent).
inline std::int64_t slot_count(const StatementNode* node, int k) {
    const OptionSlot* s = statement_slot(node, k);
    return s != nullptr && s->listPresent != 0 && s->list != nullptr ? s->value.count : 0;
}

inline const double* slot_numbers(const StatementNode* node, int k) {
    const OptionSlot* s = statement_slot(node, k);
    return s != nullptr && s->listKind == kListNumbers ? static_cast<const double*>(s->list) : nullptr;
}

inline const std::int32_t* slot_variables(const StatementNode* node, int k) {
    const OptionSlot* s = statement_slot(node, k);
    return s != nullptr && s->listKind == kListVariables ? static_cast<const std::int32_t*>(s->list) : nullptr;
}

inline char* const* slot_names(const StatementNode* node, int k) {
    const OptionSlot* s = statement_slot(node, k);
    return s != nullptr && s->listKind == kListVariables ? s->names : nullptr;
}

// The list of a slot whatever its kind (the effect parser's lists), or null.
inline void* slot_list(const StatementNode* node, int k) {
    const OptionSlot* s = statement_slot(node, k);
    return s != nullptr && s->listPresent != 0 ? s->list : nullptr;
}

// Whether a statement word begins with prefix.
inline bool begins(std::string_view word, std::string_view prefix) { return word.substr(0, prefix.size()) == prefix; }

// The statement word, without its blank padding.
inline std::string_view word_of(const StatementNode* node) {
    std::string_view w(node->word, sizeof node->word);
    while (!w.empty() && w.back() == ' ') w.remove_suffix(1);
    return w;
}

// The first statement of the chain whose word begins with prefix, or null.
inline const StatementNode* first_with(const StatementNode* chain, std::string_view prefix) {
    for (const StatementNode* n = chain; n != nullptr; n = n->next)
        if (begins(word_of(n), prefix)) return n;
    return nullptr;
}

}  // namespace tavro
