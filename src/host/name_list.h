// A host name list: a chain of blocks of counted names.
#pragma once

#include <cstdint>

namespace tavro {

// One block of a name list. The names follow the header one after another,
// each a length byte followed by that many bytes; lastIndex is the 0-based
// index (over the whole list) of the block's last name.
struct NameListBlock {
    void* reserved0;
    NameListBlock* next;
    void* reserved1;
    std::int64_t lastIndex;

    const unsigned char* names() const { return reinterpret_cast<const unsigned char*>(this + 1); }
    unsigned char* names() { return reinterpret_cast<unsigned char*>(this + 1); }
};

}  // namespace tavro
