// Data sets as the module sees them: a host object with its own read and add
// routines, observation requests, variable descriptors, and variable lists
// that bind variables to the module's storage for reading or writing.
#pragma once

#include <cstdint>

namespace tavro {

struct DataSet;
struct ObservationRequest;
struct VariableList;
// An output list's block of observations being written while they are made
// (DataSetServices::xyvsopen).
struct OutputStream;

struct DataSetOps {
    // Reads the next observation of the current BY group (function code 11)
    // or positions at the first (code 1); the request's result is nonzero
    // while an observation was read. Returns a status, 0 on success.
    std::int32_t (*next)(ObservationRequest* request);
    // Appends the output observation that xyvput filled.
    std::int32_t (*add)(ObservationRequest* request);
};

// Data-set flag bits.
inline constexpr std::uint32_t kDataSetByService = 0x1;  // read through the BY-group service
inline constexpr std::uint32_t kDataSetError = 0x2;

struct DataSet {
    const DataSetOps* ops;
    std::uint32_t flags;
    std::int32_t status;  // of the last add
    std::int64_t observationCounter;
};

// The request for reading or writing one observation; cleared before use.
struct ObservationRequest {
    DataSet* dataSet;
    std::int32_t status;
    std::int64_t result;  // the observation read (1-based), 0 when none
    std::int32_t functionCode;  // 1 first observation, 11 next
    std::uint32_t flags;  // 0x40: a read made by the module itself
    void* buffer;
};

inline constexpr std::uint32_t kRequestDirect = 0x40;

// Variable types.
inline constexpr std::uint8_t kVariableNumeric = 1;
inline constexpr std::uint8_t kVariableCharacter = 2;

// One variable's definition.
struct VariableDescriptor {
    std::uint8_t type;  // 1 numeric, 2 character
    std::int32_t length;  // bytes
    std::int16_t nameLength;
    const char* name;
    std::int16_t number16;
    std::int32_t number;  // 1-based in its data set
    const char* label;
    std::int32_t labelLength;
    char format[32];  // format name, NUL-terminated ("BEST12.")
    std::int32_t formatWidth;
    std::int32_t formatDecimals;
    std::uint16_t flags;
    // A variable that the data file made character without a schema saying
    // so: the file line of the value that made it so (its first value that
    // is not a number; 0 otherwise), that value (textValueLength bytes),
    // and the path of the schema that would fix its type.
    std::int64_t textLine = 0;
    const char* textValue = nullptr;
    std::int32_t textValueLength = 0;
    const char* schemaPath = nullptr;
};

// A format object that formats one value at a time: the caller sets the
// width, decimals, value and output buffer, runs the routine (object, 0), and
// reads the produced length. Kinds: 1 bytes of the session encoding, 2 text
// of 32-bit characters that must be converted.
struct HostFormat;
using HostFormatRoutine = std::int32_t (*)(HostFormat* format, std::int32_t zero);

inline constexpr std::int32_t kFormatBytes = 1;
inline constexpr std::int32_t kFormatWide = 2;

struct HostFormat {
    std::int32_t width;
    std::int32_t decimals;
    const void* value;
    std::int32_t valueLength;  // 8 for a number, the characters of a text
    void* output;
    std::int32_t capacity;
    std::int32_t produced;
    std::int32_t inputKind;
    std::int32_t outputKind;
    HostFormatRoutine routine;
    std::int32_t formatWidth;  // the width the format was given
    std::int32_t formatDecimals;
    std::uint8_t character;    // the variable is character
};

// Binding kinds of a read list.
inline constexpr std::int32_t kBindRaw = 8;        // the stored value: 8 bytes or the text's length
inline constexpr std::int32_t kBindFormatted = 4;  // the formatted text at the given width

// Targets of a binding.
inline constexpr std::int32_t kTargetAddress = 0;  // target is an address
inline constexpr std::int32_t kTargetOffset = 1;   // target is an offset into the buffer given when reading

// Status of a lookup that finds no variable.
inline constexpr std::uint32_t kStatusNoVariable = 0x8001F82Du;

// Positions for xbyrwnd.
inline constexpr std::int32_t kRewindData = 70;
inline constexpr std::int32_t kRewindGroup = 66;

}  // namespace tavro
