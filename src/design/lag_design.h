// LAG effects: the subjects, the subject-by-period design table, and the
// lagged level of the current observation.
#pragma once

#include <cstdint>

#include "common/constructed_effect.h"
#include "common/model_spec.h"
#include "common/proc_context.h"
#include "util/balanced_tree.h"

namespace tavro {

struct DataSet;

// One subject of a LAG effect in its set's tree. The key, one CLASS level
// index per WITHIN variable (the first most significant), follows the node
// at kSubjectKeyOffset; nodes come from the data-set holder's pool.
struct SubjectNode {
    TreeRecord link;
    std::int32_t subjectNumber;
};
inline constexpr std::int32_t kSubjectKeyOffset = static_cast<std::int32_t>(sizeof(SubjectNode));

inline std::int32_t* subject_key(SubjectNode* node) {
    return reinterpret_cast<std::int32_t*>(reinterpret_cast<char*>(node) + kSubjectKeyOffset);
}

// Results of zlevLagDesignCreate.
inline constexpr std::int32_t kLagDesignBuilt = 0;
inline constexpr std::int32_t kLagDesignFailed = 5;
// The lagged level of an observation: none (missing, or no observation of
// the subject NLAG periods earlier), or a period before the first NLAG ones.
inline constexpr std::int32_t kLagLevelMissing = -1;
inline constexpr std::int32_t kLagLevelEarly = -2;

// Collects and numbers, in one pass, the subjects of the LAG effects that
// need a subject tree.
void zlevLevelizeLagWithin(LevelBlock* lb, std::int32_t specCount, LagSpec** specs);
// Builds the design table of one LAG effect; 0 built, 5 failed (reported).
std::int32_t zlevLagDesignCreate(LevelBlock* lb, LagSpec* lag, ConstructedEffect* effect, DataSet* data,
                                 DataSet* second);
// The lagged variable's level at the current observation (the LagSpec's
// currentLevel): -1 missing, -2 a period before the first NLAG ones.
std::int32_t lag_current_level(LevelBlock* lb, LagSpec* lag);
// The LAG effect's columns at the current observation, into its columnBuffer.
void lag_columns(LevelBlock* lb, ConstructedEffect* effect);

}  // namespace tavro
