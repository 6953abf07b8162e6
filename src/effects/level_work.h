// CLASS level collection: the work record of one pass over a BY group, the
// level sets it fills, and the serial path that reads the observations and
// adds their values.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/model_spec.h"
#include "host/anchor.h"
#include "util/balanced_tree.h"

namespace tavro {

struct LevelWork;
struct LevelThreads;

// One level of one CLASS variable in its level set, keyed by the formatted
// value (the variable's formatted width, at keyOffset).
struct LevelNode {
    TreeRecord header;
    double number;      // the representative stored value of a numeric variable
    char* text;         // a private copy of the representative of a character variable
    std::int32_t rawLength;
    std::int64_t frequency;
    // The serial path: rank of first appearance; the threaded path: the
    // observation number of the first occurrence.
    std::int64_t firstObservation;
    // The level's distinct stored values (StoredValueNodes), kept once a
    // second one is seen for a variable whose pooled values are counted;
    // null while every value equals the representative.
    TreeRecord* values;
    char key[8];  // the formatted value; the node is allocated nodeSize bytes long
};

// One distinct stored value of a level: the value's bytes (a double with
// -0 taken as 0, or the text of the variable's length) follow the header.
struct StoredValueNode {
    TreeRecord header;
    char bytes[8];  // allocated to the value's length
};

// The callbacks of a collection: position at the first observation (0 on
// success), read the next one (nonzero while one was read), fetch its values
// into the work record (nonzero on success), and an optional filter (0
// ignores the observation).
using LevelInitFn = std::int32_t (*)(LevelWork* work, ModelSpec* model);
using LevelNextFn = std::int32_t (*)(LevelWork* work, ModelSpec* model);
using LevelValuesFn = std::int32_t (*)(LevelWork* work, ModelSpec* model);
using LevelFilterFn = std::int32_t (*)(LevelWork* work);

// A character value buffer and its length.
struct RawText {
    char* buffer;
    std::int32_t length;
};

// The direct reader of the default callbacks: the data set's variable list
// and the record it fills.
struct LevelReader {
    VariableList* list;
    char* record;
    std::uint8_t formatted;  // the list binds the formatted values
};

struct LevelWork {
    HostPool* pool;  // holds the record, its nodes and buffers
    std::int32_t keyOffset;
    std::int32_t nodeSize;
    std::int32_t* levelCounts;   // per CLASS variable
    TreeRecord** levelSets;      // per CLASS variable, keyed by the formatted value
    LevelThreads* threads;
    double* minimum;             // per continuous variable
    double* maximum;
    std::int32_t numericCount;
    std::int32_t characterCount;
    std::int32_t* numericIndex;    // position in the CLASS list of each numeric one
    std::int32_t* characterIndex;  // ... of each character one
    std::int32_t* collect;         // per CLASS variable: the current value is collected
    double* continuousValues;
    char** formattedValues;        // per CLASS variable, its formatted width
    double* numericRaw;            // per numeric CLASS variable
    RawText* characterRaw;         // per character CLASS variable, its stored length
    void* source;                  // the data set, or the caller's LevelBlock
    std::uint8_t serial;
    LevelInitFn init;
    LevelNextFn next;
    LevelValuesFn values;
    LevelFilterFn filter;
    LevelReader reader;
    // A StoredValueNode that the last search of a level's values found
    // there already, of spareValueSize bytes: the next value's node.
    StoredValueNode* spareValue;
    std::int32_t spareValueSize;
};

// Whether a CLASS variable is a character variable.
inline bool is_character(const ClassVarRecord& v) { return v.variable != nullptr && v.variable->type == kVariableCharacter; }

// Whether the collection counts the values that share a level
// (pooledValues): for a character variable, and for a numeric one without a
// format of its own, whose default format can show distinct values alike
// unasked. A numeric format given to the variable groups values by design.
bool counts_pooled_values(const ClassVarRecord& v);
// The bytes that tell one stored value of a variable from another: a
// double's (with -0 taken as 0, in scratch), or a text's. raw is a double,
// or a RawText of the variable's length, as add_level takes it.
std::string_view stored_value_bytes(const ClassVarRecord& v, const void* raw, double* scratch);

// Whether an ORDER= code is one of the seven known ones; whether it sorts by
// frequency first.
bool known_order(LevelOrder code);
bool frequency_order(LevelOrder code);

// The width of a variable's formatted levels once resolved (0 means 16, -1
// the attached format's width, or the variable's length without one).
std::int32_t resolved_format_width(const ClassVarRecord& classVar);

// A new work record for the model's CLASS and continuous variables, with the
// default callbacks GetInit, GetNext and GetVals and no filter. Resolves and
// writes back every formatted width, the offsets and the model's widths.
LevelWork* zlevini(DataSet* dataSet, ModelSpec* model);
// Reads every observation and fills the level sets; threaded when the work
// record has running workers.
void zlevadd(DataSet* dataSet, LevelWork* work, ModelSpec* model);
// Adds the current observation (serial path); spareCell keeps a node that
// was allocated but not inserted.
std::int32_t zlevad1(void* ignored, LevelWork* work, ModelSpec* model, LevelNode** lastCell, LevelNode** spareCell);
// Adds weight observations of CLASS variable i whose formatted value is key
// (its formatted width) and whose stored value is raw (a double, or a
// RawText of the variable's length) as zlevad1 adds one: a new level takes
// the next rank of first appearance and raw as its representative; a known
// one adds the weight and keeps the representative of the serial pass
// (the lowest value, or the last missing one). Levels seen in slices of
// the observations, each added with its slice's weight and representative
// in the order the slices first saw them, slice after slice, thus end as
// the serial pass leaves them.
void add_level(LevelWork* work, ModelSpec* model, std::int32_t i, const char* key, const void* raw, std::int64_t weight,
               LevelNode** spareCell);
// Continuous variable i: 0 when no value was seen, else the centre and
// half-range in result and 1 when the half-range is 0, 2 otherwise.
std::int32_t zlevllm(void* ignored, LevelWork* work, void* ignored2, std::int32_t i, double result[2]);

// The default callbacks, which read the data set in the work record's
// source directly.
std::int32_t GetInit(LevelWork* work, ModelSpec* model);
std::int32_t GetNext(LevelWork* work, ModelSpec* model);
std::int32_t GetVals(LevelWork* work, ModelSpec* model);

// ---- shared by the serial and threaded paths

// Fetches the current observation's values (through the values callback when
// installed); the truncation warning is given here for the direct reader.
std::int32_t fetch_level_values(LevelWork* work, ModelSpec* model);
// Whether the observation fetched last is complete (no missing value that
// keeps it out of the collection).
bool observation_complete(const LevelWork* work, const ModelSpec* model);
// Whether a CLASS variable's value is taken when present is false.
bool takes_missing_value(const ClassVarRecord& classVar, const ModelSpec& model);
// The weight of an observation from its frequency value.
std::int64_t frequency_weight(double value);
// Lowers the minimum and raises the maximum of every present continuous value.
void track_ranges(LevelWork* work, const ModelSpec* model);
// A numeric level's representative after another value x of it: the last
// missing value once one is seen, else the lowest value, the first of equal
// ones.
void keep_representative(double* held, double x);
// Whether a stored text is blank (nothing left after trailing blanks).
bool blank_text(const char* text, std::int32_t length);
// The truncation warning of a CLASS variable whose formatted width is below
// the width of its values; given once.
void warn_truncation(ClassVarRecord* classVar);

}  // namespace tavro
