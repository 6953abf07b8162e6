// Output objects as the module sees them: an object's first field is its
// class; a class names its parent, its method table (an array of chain heads)
// and the table's index mask; methods are found by integer key.
#pragma once

#include <cstdint>

namespace tavro {

struct OutputClass;
struct MethodEntry;

// One argument item of an output-object method.
struct OutputAttr {
    std::uint16_t key = 0;
    std::uint8_t type = 0;
    std::int64_t value = 0;
    std::int64_t length = 0;
    void* pointer = nullptr;
};

// Item value types.
enum OutputAttrType : std::uint8_t {
    kAttrChar = 1,
    kAttrInt32 = 3,
    kAttrDouble = 5,
    kAttrVariable = 7,
    kAttrObject = 12,
    kAttrFlag = 13,
    kAttrObjectArray = 27,
    kAttrItemArray = 28,
    kAttrAddress = 17,
    kAttrCountedText = 20,
    kAttrTextHandle = 66,
    kAttrCell = 67,
};

// Column value types of a data object (item 103 of method 338).
enum OutputColumnType : std::int32_t {
    kColumnChar = 1,         // one byte
    kColumnInt32 = 3,
    kColumnInt64 = 4,
    kColumnDouble = 5,
    kColumnText = 6,         // blank-padded text of the width given by item 289
    kColumnTextHandle = 66,  // a cell holding a text handle
};

struct OutputObject {
    OutputClass* cls;
};

// A method routine: (object, bound argument, descriptor value, count, items,
// the method entry); returns a 32-bit status, negative on failure.
using MethodRoutine = std::int32_t (*)(OutputObject* object, void* bound, std::int64_t value, std::int64_t count,
                                       OutputAttr* items, MethodEntry* entry);

struct MethodDescriptor {
    MethodRoutine routine;
    std::int32_t value;
};

struct MethodEntry {
    MethodEntry* next;
    void* bound;
    MethodDescriptor* descriptor;
    std::int32_t key;
};

struct OutputClass {
    OutputClass* parent;
    MethodEntry** methods;
    std::int32_t mask;  // the table has mask + 1 heads
};

}  // namespace tavro
