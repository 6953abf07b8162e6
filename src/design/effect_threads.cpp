// The threaded effect-level pass: the level-collection workers insert the
// buffered level rows into trees of their own, merged at the end.
#include "design/level_tables.h"

#include "effects/level_threads.h"

namespace tavro {

std::int32_t ThreadInit(LevelBlock*) { return 0; }

void run_threaded_pass(LevelBlock*, EffectPass*) {}

// Releases what the level collection kept for the effect pass: the stored
// values of worker 0 with their levels, the pools and the extensions.
void CleanupEThreads(LevelBlock* lb) {
    LevelThreads* t = lb->threads;
    if (t == nullptr) return;
    t->keepRawCache = 0;
    CleanupLThreads(t, lb->modelSpec, 1);
}

}  // namespace tavro
