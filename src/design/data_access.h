// The design code's access to the data: the observation readers, the values
// callback, and the status of one observation read for the design.
#pragma once

#include <cstdint>

#include "common/model_spec.h"
#include "common/proc_context.h"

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

// Reads the current observation for the design: values, level indices,
// standardized continuous values, effect weights and levels; the status bits
// above. Any of the three cells may be null.
std::uint32_t zlevrgd(LevelBlock* lb, double* responses, double* weight, double* frequency);

// 1 when every constructed component of effect e is complete at the current
// observation; otherwise 0 and bits 2 and 0x20 are set in *status.
std::int32_t zlevCheckEftEXMISS(std::uint32_t* status, LevelBlock* lb, ModelSpec* model, std::int32_t e);

}  // namespace tavro
