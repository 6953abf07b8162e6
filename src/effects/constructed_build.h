// Small services of the EFFECT statement processing: the pool its records
// live in, text copies, the only-raised return code of a model
// model and variable names for messages.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/model_spec.h"
#include "host/anchor.h"
#include "util/host_helpers.h"

namespace tavro {

// The step's pool, which holds the model record and its records.
HostPool* constructed_pool();

// A cleared block of count records from the step's pool.
template <class T>
T* constructed_new(std::int64_t count) {
    return pool_new<T>(constructed_pool(), count, 0x3006);
}

// A NUL-terminated copy of length bytes of text in the step's pool.
char* constructed_copy_text(const char* text, std::int32_t length);

// Raises the model's return code to at least code.
inline void raise_constructed_code(ModelSpec* spec, std::int32_t code) {
    if (spec->specReturnCode < code) spec->specReturnCode = code;
}

// The name of the data set's variable with the given number (empty when
// there is none).
std::string_view constructed_variable_name(DataSet* dataSet, std::int32_t number);

}  // namespace tavro
