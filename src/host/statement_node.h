// One parsed statement as the host parser leaves it: a chain in source order,
// the PROC statement first. BY, CLASS and ID write into the PROC node.
#pragma once

#include <cstdint>

namespace tavro {

// Kinds of list an option slot can hold.
inline constexpr std::uint8_t kListNumbers = 1;    // doubles (numbers, or codes stored as -c)
inline constexpr std::uint8_t kListVariables = 2;  // int32 variable numbers with their names
inline constexpr std::uint8_t kListTexts = 3;      // texts (quoted strings)
inline constexpr std::uint8_t kListEffects = 4;    // EffectRecord pointers, filed by the effect parser

// One option slot: presence, list presence, a value or a list's count, a list.
// Kinds of single value a slot can hold.
inline constexpr std::uint8_t kValueNumber = 1;
inline constexpr std::uint8_t kValueText = 5;
inline constexpr std::uint8_t kValueDataSet = 14;

struct OptionSlot {
    std::uint8_t present;
    std::uint8_t listPresent;
    std::uint8_t listKind;
    std::uint8_t valueKind;
    union {
        double number;
        std::int64_t count;
        void* pointer;  // a data set, or the text of a quoted string or name
    } value;
    void* list;          // doubles, int32 variable numbers (0: not in the data set), or texts
    char** names;        // a variable list's names, parallel to list
    std::uint8_t* marks;  // per-entry marks of a variable list (BY DESCENDING)
    std::int64_t capacity;
    // A number value as written in the statement ("1.50", "9007199254740993"),
    // which the double may not hold exactly; null for a value the parser
    // did not read from a number.
    const char* numberText;
};

inline constexpr int kFlagAreaBytes = 40;

struct StatementNode {
    StatementNode* next;
    char word[32];            // the statement word as typed, upper-case, blank-padded
    std::uint8_t* flags;      // flag n: byte n/8, mask 0x80 >> (n mod 8)
    std::int32_t flagBytes;
    OptionSlot* options;      // slot k at options[k]
    std::int32_t optionCount;
    const char* text;         // the statement's source text
    std::int32_t line;        // its first line in the program
    std::uint8_t programStatement;  // a programming statement, handed to the compiler
};

// Flag n of a statement.
inline bool statement_flag(const StatementNode* node, int n) {
    if (node->flags == nullptr || n < 0 || n / 8 >= node->flagBytes) return false;
    return (node->flags[n / 8] & (0x80u >> (n % 8))) != 0;
}

// Slot k of a statement, or null when the node has no such slot.
inline const OptionSlot* statement_slot(const StatementNode* node, int k) {
    if (node->options == nullptr || k < 0 || k >= node->optionCount) return nullptr;
    return &node->options[k];
}

}  // namespace tavro
