// One parsed statement as the host parser leaves it: a chain in source order,
// the PROC statement first.
#pragma once

#include <cstdint>

namespace tavro {

// One option slot: presence, list presence, a value or count, a list.
struct OptionSlot {
    std::uint8_t present;
    std::uint8_t listPresent;
    union {
        double number;
        std::int64_t count;
        void* pointer;
    } value;
    void* list;
};

struct StatementNode {
    StatementNode* next;
    char word[32];            // the statement word as typed, upper-case, blank-padded
    std::uint8_t* flags;      // flag n: byte n/8, mask 0x80 >> (n mod 8)
    std::int32_t flagBytes;
    OptionSlot* options;      // slot k at options[k]
    std::int32_t optionCount;
    const char* text;         // the statement's source text
    std::int32_t line;        // its first line in the program
};

// Flag n of a statement.
inline bool statement_flag(const StatementNode* node, int n) {
    if (node->flags == nullptr || n < 0 || n / 8 >= node->flagBytes) return false;
    return (node->flags[n / 8] & (0x80u >> (n % 8))) != 0;
}

}  // namespace tavro
