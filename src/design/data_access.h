// The design code's access to the data: the observation readers, the values
// callback, and the status of one observation read for the design.
#pragma once

#include <cstdint>

#include "common/model_spec.h"
#include "common/proc_context.h"
#include "effects/level_work.h"

namespace tavro {

// Bits of an observation's status.
namespace obs_status {
inline constexpr std::uint32_t kWeightUnusable = 0x01;   // weight or frequency missing or not positive
inline constexpr std::uint32_t kDesignMissing = 0x02;    // a design value is missing or unseen
inline constexpr std::uint32_t kResponseMissing = 0x04;
inline constexpr std::uint32_t kUnseenLevel = 0x08;      // always with kDesignMissing
inline constexpr std::uint32_t kContinuousMissing = 0x10;  // always with kDesignMissing
inline constexpr std::uint32_t kEffectMissing = 0x20;
inline constexpr std::uint32_t kNoEffectEmpty = 0x40;    // a NOEFFECT multimember has no member present
}  // namespace obs_status

struct LevelWork;

// What a model uses, made on the first unseen CLASS level under full rank:
// '1' or '0' per effect, constructed effect, continuous variable and CLASS
// variable.
struct UsageMask {
    char built;
    char* effects;
    char* constructed;
    char* continuous;
    char* classes;
};

// The default data callbacks of the design block. GetInit rewinds to the
// first observation of the current BY group (1 when the host fails); GetNext
// reads the group's next observation (1 while one was read). The AcrossBy
// pair does the same over the whole data set, ignoring BY groups.
std::int32_t GetInit(LevelBlock* lb);
std::int32_t GetNext(LevelBlock* lb);
// Host callbacks of the design code's observation reader: rewind to the
// start of the BY group, and read the next observation; 1 or 0.
std::int32_t ByGetInit(LevelBlock* block);
std::int32_t ByGetNext(LevelBlock* block);
std::int32_t GetInitAcrossBy(LevelBlock* lb);
std::int32_t GetNextAcrossBy(LevelBlock* lb);
// Copies parts of the current observation into the caller's buffers, one
// buffer per operation letter in the letters' order: z continuous values,
// y responses, w weight (mean of the weight variables), f frequency, c the
// formatted CLASS values (and the character mode), u numeric and b
// character stored CLASS values. Returns 1; an observation that cannot be
// read ends the step (116) with an error naming it.
std::int32_t GetVals(LevelBlock* lb, const char* letters, ...);

// Ends the step (116) with an error naming the current observation of ds,
// which cannot be read (its group was given back, or its read list cannot
// be bound): the value buffers would otherwise keep the previous
// observation's values.
[[noreturn]] void observation_unreadable(DataSet* ds);

// The read list of GetVals in the character mode or not, bound when it is
// not yet, and the bytes of its record (every binding an offset into it;
// the continuous values come first, 8 bytes each); null when it cannot be
// bound.
VariableList* values_list(LevelBlock* lb, bool charMode, std::int64_t* recordBytes);

// The level collection's values of a record of the character mode's list
// (values_list(lb, true, ...)), copied into the caller's buffers alone: the
// continuous values, the formatted and stored CLASS values and the
// frequency (when the block has one). Touches nothing shared, so that
// workers may decode records side by side.
struct LevelValues {
    double* continuous;
    char** formatted;
    double* numericStored;
    RawText* characterStored;
    double* frequency;
};
void level_values_of(LevelBlock* lb, const char* record, const LevelValues& out);

// The level collection's callbacks over the design block's callbacks (the
// work record's source is the LevelBlock).
std::int32_t LevGetInit(LevelWork* work, ModelSpec* model);
std::int32_t LevGetNext(LevelWork* work, ModelSpec* model);
std::int32_t LevGetVals(LevelWork* work, ModelSpec* model);
// The level collection's filter over the block's level-index callback.
std::int32_t LevFilter(LevelWork* work);

// Per response variable, the levelIndices cell of the CLASS variable with
// the same variable number, or null.
void FindYonClass(LevelBlock* lb);
// The fit services' readers: the current observation's responses (weight);
// 1 when the observation is usable for them.
std::int32_t FitGetY(LevelBlock* lb, double* responses);
std::int32_t FitGetW(LevelBlock* lb, double* weight);

// Reads the current observation for the design: values, level indices,
// standardized continuous values, effect weights and levels; the status bits
// above. Any of the three cells may be null.
std::uint32_t zlevrgd(LevelBlock* lb, double* responses, double* weight, double* frequency);

// The lagged level of every LAG effect at the current values; -1 is a
// missing design value (bit 2).
void lag_levels(LevelBlock* lb, std::uint32_t* status);

// Whether every effect of the model has its constructed components complete
// (zlevCheckEftEXMISS) and none of its CLASS components a missing level: an
// observation missing a design value that no effect needs still counts.
bool effects_complete(LevelBlock* lb, std::uint32_t* status);

// 1 when every constructed component of effect e is complete at the current
// observation; otherwise 0 and bits 2 and 0x20 are set in *status.
std::int32_t zlevCheckEftEXMISS(std::uint32_t* status, LevelBlock* lb, ModelSpec* model, std::int32_t e);

}  // namespace tavro
