// Argument items of output-object methods and the checked method call: a
// failed status goes to the output-failure exit, which returns only for the
// benign status (the caller then goes on).
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "host/status.h"
#include "host/data_set.h"
#include "host/output_object.h"
#include "util/host_helpers.h"

namespace tavro {

inline OutputAttr counted_text_item(std::uint16_t key, const char* text) {
    OutputAttr a;
    a.key = key;
    a.type = kAttrCountedText;
    a.pointer = const_cast<char*>(text);
    a.length = static_cast<std::int64_t>(std::strlen(text));
    return a;
}

inline OutputAttr text_handle_item(std::uint16_t key, void* handle) {
    OutputAttr a;
    a.key = key;
    a.type = kAttrTextHandle;
    a.pointer = handle;
    return a;
}

inline OutputAttr int_item(std::uint16_t key, std::int64_t value) {
    OutputAttr a;
    a.key = key;
    a.type = kAttrInt32;
    a.value = value;
    return a;
}

inline OutputAttr double_item(std::uint16_t key, double value) {
    OutputAttr a;
    a.key = key;
    a.type = kAttrDouble;
    std::memcpy(&a.value, &value, sizeof value);
    return a;
}

inline OutputAttr flag_item(std::uint16_t key, bool on) {
    OutputAttr a;
    a.key = key;
    a.type = kAttrFlag;
    a.length = on ? 1 : 0;
    return a;
}

// A cell that the method fills with a new object.
inline OutputAttr object_cell_item(std::uint16_t key, OutputObject** cell) {
    OutputAttr a;
    a.key = key;
    a.type = kAttrObject;
    a.pointer = cell;
    return a;
}

// An object handed in.
inline OutputAttr object_item(std::uint16_t key, OutputObject* object) {
    OutputAttr a;
    a.key = key;
    a.type = kAttrObject;
    a.pointer = object;
    return a;
}

inline OutputAttr address_item(std::uint16_t key, const void* address) {
    OutputAttr a;
    a.key = key;
    a.type = kAttrAddress;
    a.pointer = const_cast<void*>(address);
    return a;
}

inline OutputAttr descriptor_item(std::uint16_t key, const VariableDescriptor* descriptor) {
    OutputAttr a;
    a.key = key;
    a.type = kAttrVariable;
    a.pointer = const_cast<VariableDescriptor*>(descriptor);
    return a;
}

// Calls the method of the object with the items; a negative status goes to
// zkvtexit. Returns the status. A null object (left by a creation that ended
// with the benign status) calls nothing and gives the benign status.
inline std::int32_t output_call(OutputObject* object, std::int32_t key, OutputAttr* items, std::int32_t count) {
    if (object == nullptr) return static_cast<std::int32_t>(kStatusBenignOutput);
    const std::int32_t status = wobmth(object, nullptr, key, count, items);
    if (status < 0) zkvtexit(status);
    return status;
}

template <std::size_t N>
std::int32_t output_call(OutputObject* object, std::int32_t key, OutputAttr (&items)[N]) {
    return output_call(object, key, items, static_cast<std::int32_t>(N));
}

inline std::int32_t output_call(OutputObject* object, std::int32_t key) { return output_call(object, key, nullptr, 0); }

}  // namespace tavro
