// The design set-up of one pass over the data: CLASS levels, effect level
// tables, constructed effects, design columns and their names.
#pragma once

#include <cstdint>

#include "common/model_spec.h"
#include "common/proc_context.h"

namespace tavro {

// Status of zlevrgi.
inline constexpr std::int32_t kDesignReady = 0;
inline constexpr std::int32_t kDesignNoData = 1;  // a CLASS variable without levels, or a missing centre
inline constexpr std::int32_t kDesignReferenceUnknown = 2;  // REF='value' matches no level
inline constexpr std::int32_t kDesignConstructedFailed = 6;

// Prepares the design of lb->modelSpec for one pass over the data (the
// whole input, or the current BY group); see the status codes above.
std::int32_t zlevrgi(LevelBlock* lb);

// The value buffers of the block's model from pool: contValues,
// levelIndices, classText and responseOnClass (the responses that are CLASS
// variables linked to their levelIndices cells).
void allocate_value_buffers(LevelBlock* lb, HostPool* pool);

// The number of design columns of effect e; stores its comboCount.
std::int32_t zlevedf(ModelSpec* model, std::int32_t e);

// The design set-up (zlevrgi) of the current model over the data that the
// BY-group readers deliver. Model variables that the program makes (no
// data-set variable number) are hidden from it when the effect parser
// recorded such names: the analysis variables, and the CLASS variables,
// whose values the set-up cannot read either. The set-up's status.
std::int32_t levelize_data_variables(ProcContext* ctx, ModelSpec* spec);

// Once the levels are set: a note for each CLASS variable of an effect,
// coded against a reference level that REF= did not choose, naming that
// level (R's factor() takes the first level, and a CSV file keeps no level
// order, so the default is easily mistaken).
void note_default_references(const ModelSpec* model);

// Once the levels are set: a warning for each CLASS variable whose distinct
// values share levels (pooledValues), with how many values form how many
// levels and, for a number, how to keep them apart. True when one was given.
bool warn_pooled_levels(const ModelSpec* model);

}  // namespace tavro
