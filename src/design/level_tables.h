// The effect-level pass of the design set-up: every model effect's observed
// combinations of CLASS levels, collected in a tree per effect and turned
// into its sorted level table; the serial and threaded passes share the
// trees and nodes declared here.
#pragma once

#include <cstdint>

#include "common/model_spec.h"
#include "common/proc_context.h"
#include "util/balanced_tree.h"

namespace tavro {

struct LevelWorker;

// One combination: the tree header and classCompCount level indices, first
// the nesting components' levels, then the crossed components'.
struct ComboNode {
    TreeRecord header;
    std::int32_t key[1];  // allocated combo_node_size bytes long
};

inline constexpr std::int32_t kComboKeyOffset = 24;
static_assert(sizeof(TreeRecord) == kComboKeyOffset, "the key follows the 24-byte tree header");

// The pass's state: its temporary pool, per effect the tree of combinations
// and a node allocated but not inserted, and the cells zlevrgd reads into.
struct EffectPass {
    HostPool* pool;
    TreeRecord** trees;
    ComboNode** spares;
    double* responses;  // null with levelsOnly
    double weight;
    double frequency;
};

// Bytes of a combination node of an effect with n CLASS components.
inline std::int32_t combo_node_size(std::int32_t n) { return n * 4 + 28; }

// Orders two records by the n = keyBytes / 4 signed ints at keyOffset,
// lexicographically: -1, 0 or 1.
std::int32_t Compare(const void* a, const void* b, std::int32_t keyBytes, std::int32_t keyOffset);

// Writes an effect's key from the observation's level indices; true when
// an element is negative.
bool fill_combo_key(const ModelEffect& effect, const std::int32_t* levelIndices, std::int32_t* key);

// Inserts the key into the effect's tree of the pass, counting a new
// combination in the effect's levelCount.
void insert_combo(EffectPass* pass, ModelEffect* effect, std::int32_t e, const std::int32_t* key);

// The whole pass (threaded when the level workers can be used, else
// serial) and the level tables; only when the model is not full rank.
void build_level_tables(LevelBlock* lb);

// The threaded pass: 1 when ThreadInit let the workers run it (their
// combinations merged into the pass's trees), else 0.
std::int32_t ThreadInit(LevelBlock* lb);
void run_threaded_pass(LevelBlock* lb, EffectPass* pass);
// The effect-pass worker routine of a kernel task, and its work on one
// buffer of level rows (1 when no node memory could be had).
void ThProcessEffectsBuffer(void* worker);
std::int32_t TreeEffects(LevelWorker* worker);
// Stops the effect-pass workers, reports their failures and releases the
// workers' effect structures and the level-index cache.
void CleanupEThreads(LevelBlock* lb);

}  // namespace tavro
