/*
 * Collects the levels of the CLASS variables on worker threads. The reading thread packs
 * observations into row buffers, one per worker, and hands a buffer over by posting that worker's
 * workEvent; the worker counts the rows into its own trees and resets the event when it is done.
 * That event alone decides who may touch a buffer, and since workers share no trees, counting
 * takes no locks. zlevrinit builds the pool and starts the tasks, then collect_levels_threaded
 * reads, waits, merges the workers' trees into the level sets and cleans up. A cache of stored
 * values may outlive that cleanup for fill_level_index_cache, until release_level_threads frees
 * the rest.
 */
#include "effects/level_threads.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "host/missing.h"
#include "host/services.h"
#include "host/status.h"
#include "util/host_helpers.h"
#include "util/pool_array.h"
#include "util/strings.h"

namespace tavro {

namespace {

// Tree nodes are cut from blocks of this many, so a new level or stored value seldom needs a pool
// allocation of its own.
constexpr std::int32_t kLevelNodesPerBlock = 50;
constexpr std::int32_t kRawNodesPerBlock = 25;
// The floor applies where size_buffers works the buffer size out itself; a size set beforehand may
// go down to one row.
constexpr std::int32_t kMinimumRows = 20;
constexpr std::int64_t kSmallDataSet = 200000;
constexpr char kTestThread[] = "_testthread";

// A worker's failure kind, as the threads' status: 43 to 54 a floating-point
// fault by its code, 55 an unexplained stop or a failed wait, 56 memory
// exhausted. Each is warned of by the message of its number.
constexpr std::int32_t kWorkerFaultFirst = 43;
constexpr std::int32_t kWorkerStopped = 55;
constexpr std::int32_t kWorkerOutOfMemory = 56;
// failure_message indexes this table by status - 43, so the order of the entries matters: the
// first is status 43 and the fourteenth is status 56.
constexpr Message kWorkerFailures[] = {
    msg::effect::kWorkerIntegerDivideByZero, msg::effect::kWorkerIntegerOverflow,
    msg::effect::kWorkerFloatDivideByZero,   msg::effect::kWorkerFloatOverflow,
    msg::effect::kWorkerFloatUnderflow,      msg::effect::kWorkerFloatInexact,
    msg::effect::kWorkerFloatInvalid,        msg::effect::kWorkerFloatSubscript,
    msg::effect::kWorkerFloatFault,          msg::effect::kWorkerStackFault,
    msg::effect::kWorkerDenormalOperand,     msg::effect::kWorkerFloatStackCheck,
    msg::effect::kWorkerStopped,             msg::effect::kWorkerOutOfMemory};
// Checked at compile time: entry i must carry message number 43 + i and the last one must be 56. A
// message added, dropped or moved without renumbering stops the build instead of producing the
// wrong warning.
constexpr bool failures_by_status() {
    for (std::size_t i = 0; i < std::size(kWorkerFailures); ++i) {
        if (kWorkerFailures[i].number() != kWorkerFaultFirst + static_cast<std::int32_t>(i)) return false;
    }
    return kWorkerFailures[std::size(kWorkerFailures) - 1].number() == kWorkerOutOfMemory;
}
static_assert(failures_by_status(), "a worker's failure status is the number of its message");
// The lengths 6 and 5 are passed as literals where make_workers loads these extensions, so a
// changed name needs its length changed there too.
constexpr char32_t kTreeExtension[] = U"jqeavl";
constexpr char32_t kAssocExtension[] = U"jqeaa";

// -1 absent or missing, 0 zero, 1 nonzero.
std::int32_t macro_switch(const char* name, std::int32_t length) {
    char buffer[64] = {};
    // The size goes in as the room for text, 63 characters, and is then used as the length found;
    // the last byte is kept for the NUL that strtod needs.
    std::int32_t size = sizeof buffer - 1;
    if (xjsymgn(xalanch(), name, length, buffer, &size) != 0) return -1;
    buffer[std::clamp(size, 0, 63)] = '\0';
    char* end = nullptr;
    const double v = std::strtod(buffer, &end);
    // Nothing numeric at the start of the text counts as missing, while trailing text is ignored:
    // "2x" gives 1, "0" gives 0 and "." gives -1.
    if (end == buffer) return -1;
    return v != 0 ? 1 : 0;
}

// ---------------------------------------------------------------- start

// Per CLASS variable the row slot, and the node sizes of the two trees.
void lay_out_rows(LevelThreads* t, const ModelSpec* model) {
    // A row is the 8-byte observation number, the 8-byte frequency if the model has one, then one
    // slot per variable in steps of 8. With a frequency, a character variable of length 5 and a
    // numeric one, the slots start at 16 and 24 and the row takes 32 bytes. append_row and
    // LevelizeBuffer both rely on this layout.
    const std::int32_t nc = model->classVarCount;
    std::int32_t offset = 8 + (model->freqVarCopy != nullptr ? 8 : 0);
    // The longest character length must be known before the second loop, because the raw node of
    // each character variable reserves that much for its key, whatever the variable's own length.
    t->longestStored = 0;
    for (std::int32_t i = 0; i < nc; ++i) {
        const ClassVarRecord& v = model->classVars[i];
        if (is_character(v)) t->longestStored = std::max(t->longestStored, v.variable->length);
    }
    const std::int32_t text = round8(model->maxLevelNameWidth);
    for (std::int32_t i = 0; i < nc; ++i) {
        const ClassVarRecord& v = model->classVars[i];
        const std::int32_t stored = is_character(v) ? v.variable->length : 8;
        t->offsets[i] = offset;
        t->widths[i] = stored;
        offset += round8(stored);
        // A level node is the struct, a key of the model-wide label width and, for character
        // variables, a stored value. count_level places its pointers by the same sums, so the two
        // must change together.
        t->levelNodeSizes[i] = round8(sizeof(WorkerLevelNode)) + text + (is_character(v) ? round8(stored) : 0);
        // A raw node is the struct, the blank-padded stored text for character variables, and the
        // formatted text in the variable's own label width. stored_value_node and merge_raw_caches
        // repeat this arithmetic.
        t->rawNodeSizes[i] = round8(sizeof(RawValueNode)) + (is_character(v) ? round8(t->longestStored) : 0) +
                             round8(v.levelNameWidth);
    }
    t->rowSize = offset;
}

// A fresh block of nodes for variable i of a worker; false when none.
bool new_level_block(LevelWorker* w, const LevelThreads* t, std::int32_t i) {
    // The block in use before is not freed here: its nodes are linked into the tree, and it goes
    // away with the pool.
    w->levelBlocks[i] = pool_array<char>(w->levelPools[i], static_cast<std::int64_t>(t->levelNodeSizes[i]) * kLevelNodesPerBlock);
    w->levelBlockCapacity[i] = kLevelNodesPerBlock;
    w->levelBlockUsed[i] = 0;
    return w->levelBlocks[i] != nullptr;
}

bool new_raw_block(LevelWorker* w, const LevelThreads* t, std::int32_t i) {
    w->rawBlocks[i] = pool_array<char>(w->rawPools[i], static_cast<std::int64_t>(t->rawNodeSizes[i]) * kRawNodesPerBlock);
    w->rawBlockCapacity[i] = kRawNodesPerBlock;
    w->rawBlockUsed[i] = 0;
    return w->rawBlocks[i] != nullptr;
}

// The arrays, pools, events and task of one worker.
bool make_worker(LevelThreads* t, std::int32_t k, std::int32_t nc) {
    // Allocates what the worker needs before it can run; the task itself is created later by
    // start_tasks. Each variable gets two pools per worker, so a running worker does not share an
    // allocator with another, and the merge can drop one variable's nodes as soon as it has read
    // them.
    KernelHandle* kh = Exported_JQHandle;
    LevelWorker* w = &t->workers[k];
    w->levelBlocks = pool_array<char*>(t->pool, nc);
    w->rawBlocks = pool_array<char*>(t->pool, nc);
    w->levelTrees = pool_array<KernelTree*>(t->pool, nc);
    w->rawTrees = pool_array<KernelTree*>(t->pool, nc);
    w->levelPools = pool_array<PoolAllocator*>(t->pool, nc);
    w->rawPools = pool_array<PoolAllocator*>(t->pool, nc);
    w->levelBlockCapacity = pool_array<std::int32_t>(t->pool, nc);
    w->levelBlockUsed = pool_array<std::int32_t>(t->pool, nc);
    w->rawBlockCapacity = pool_array<std::int32_t>(t->pool, nc);
    w->rawBlockUsed = pool_array<std::int32_t>(t->pool, nc);
    w->restart = pool_array<sigjmp_buf>(t->pool, 1);
    if (w->levelBlocks == nullptr || w->rawBlocks == nullptr || w->levelTrees == nullptr || w->rawTrees == nullptr ||
        w->levelPools == nullptr || w->rawPools == nullptr || w->levelBlockCapacity == nullptr ||
        w->levelBlockUsed == nullptr || w->rawBlockCapacity == nullptr || w->rawBlockUsed == nullptr || w->restart == nullptr)
        return false;
    PoolCreateParms unnamed{};
    unnamed.words[0] = kPoolUnnamed;
    for (std::int32_t i = 0; i < nc; ++i) {
        w->levelPools[i] = kh->jqPoolCreate(&unnamed, 0, nullptr);
        w->rawPools[i] = kh->jqPoolCreate(&unnamed, 0, nullptr);
        if (w->levelPools[i] == nullptr || w->rawPools[i] == nullptr) return false;
    }
    // The reader posts workEvent to give work and stopEvent to ask for an end. The worker posts
    // errorEvent with a status when it fails, and endEvent is handed to the task at its creation
    // so that its end can be waited for.
    w->workEvent = kh->jqEventCreate();
    w->errorEvent = kh->jqEventCreate();
    w->endEvent = kh->jqEventCreate();
    w->stopEvent = kh->jqEventCreate();
    if (w->workEvent == nullptr || w->errorEvent == nullptr || w->endEvent == nullptr || w->stopEvent == nullptr) return false;
    return true;
}

// The trees of every worker with their first node blocks.
bool make_trees(LevelThreads* t, const ModelSpec* model) {
    const std::int32_t nc = model->classVarCount;
    for (std::int32_t k = 0; k < t->workerCount; ++k) {
        LevelWorker* w = &t->workers[k];
        for (std::int32_t i = 0; i < nc; ++i) {
            // The level tree compares keys of the widest label in the model, found at a fixed
            // distance behind the node struct. count_level must therefore put the key exactly
            // there and pad it to that width.
            KernelTreeParms level{};
            level.words[0] = model->maxLevelNameWidth;
            level.words[1] = round8(sizeof(WorkerLevelNode));
            level.words[2] = kTreeKeyBytes;
            level.words[3] = 1;
            KernelTreeParms raw{};
            // Character values are compared as bytes over the longest stored length, from a key
            // behind the struct. Numeric values are compared as a double held in the node's value
            // field, so they need no extra room.
            if (is_character(model->classVars[i])) {
                raw.words[0] = t->longestStored;
                raw.words[1] = round8(sizeof(RawValueNode));
                raw.words[2] = kTreeKeyBytes;
            } else {
                raw.words[0] = 1;
                raw.words[1] = static_cast<std::int32_t>(offsetof(RawValueNode, value));
                raw.words[2] = kTreeKeyDouble;
            }
            raw.words[3] = 1;
            w->levelTrees[i] = t->treeExtension->ops->create(t->treeExtension, &level);
            w->rawTrees[i] = t->treeExtension->ops->create(t->treeExtension, &raw);
            if (w->levelTrees[i] == nullptr || w->rawTrees[i] == nullptr) return false;
            if (!new_level_block(w, t, i) || !new_raw_block(w, t, i)) return false;
        }
        // Room for one padded lookup key. Each worker has its own, since stored_value_node
        // overwrites it at each character value.
        if (t->longestStored > 0) {
            w->characterScratch = pool_array<char>(t->pool, t->longestStored);
            if (w->characterScratch == nullptr) return false;
        }
    }
    return true;
}

// Rows per buffer from the data set's size and the memory figure.
void size_buffers(LevelThreads* t, const LevelWork* work, const ModelSpec* model, DataSet* ds) {
    // x is the memory that one more row per buffer costs over all workers, including one flag byte
    // per variable when there is a filter. Eight workers with 32-byte rows give 256 bytes.
    double x = static_cast<double>(t->workerCount) * t->rowSize;
    if (work->filter != nullptr) x += static_cast<double>(t->workerCount) * model->classVarCount;
    const double memory = real_memory();
    if (t->requery != 0 || t->rowsPerBuffer < 1) {
        // The aim is a few hand-overs per worker: with eight workers, 100000 observations give
        // 100000 / 16 = 6250 rows and 400000 give 400000 / 32 = 12500. An unknown or zero count
        // takes 1000. The buffers together are held to a fifth of the memory figure, but the
        // minimum of 20 rows is applied last and wins over that limit.
        const std::int64_t n = ds != nullptr ? dataset_observation_count(ds) : 0;
        std::int64_t z;
        if (n < 1) z = 1000;
        else if (n < kSmallDataSet) z = n / (2 * t->workerCount);
        else z = n / (4 * t->workerCount);
        t->rowsPerBuffer = std::max<std::int64_t>(kMinimumRows, std::min<std::int64_t>(z, static_cast<std::int64_t>(memory / (5 * x))));
    } else {
        // A size already set is respected and is cut only when the buffers would exceed the whole
        // memory figure.
        if (static_cast<double>(t->rowsPerBuffer) * x > memory) t->rowsPerBuffer = static_cast<std::int64_t>(memory / x);
        t->rowsPerBuffer = std::max<std::int64_t>(1, t->rowsPerBuffer);
    }
}

bool make_buffers(LevelThreads* t, LevelWork* work, ModelSpec* model, DataSet* ds) {
    const std::int32_t nc = model->classVarCount;
    t->buffers = pool_array<RowBuffer>(t->pool, t->workerCount);
    if (t->buffers == nullptr) return false;
    for (std::int32_t k = 0; k < t->workerCount; ++k) {
        // Buffer k belongs to worker k for good. hand_over finds the worker from the buffer and
        // next_buffer the buffer from the worker, so both rest on this pairing.
        RowBuffer* b = &t->buffers[k];
        b->capacity = t->rowsPerBuffer;
        b->worker = k;
        b->rowSize = t->rowSize;
        b->levelNodeSizes = t->levelNodeSizes;
        b->rawNodeSizes = t->rawNodeSizes;
        b->offsets = t->offsets;
        b->widths = t->widths;
        b->data = pool_array<char>(t->pool, b->capacity * t->rowSize);
        b->next = b->data;
        // Flags exist only with a filter; LevelizeBuffer takes a null pointer to mean that every
        // variable of every row is to be counted.
        if (work->filter != nullptr) b->flags = pool_array<std::uint8_t>(t->pool, b->capacity * nc);
        b->model = model;
        b->work = work;
        if (b->data == nullptr || (work->filter != nullptr && b->flags == nullptr)) return false;
        t->workers[k].buffer = b;
    }
    std::vector<std::int32_t> numbers(static_cast<std::size_t>(nc));
    // The formats are requested by variable number, which is why zlevrinit refuses to use threads
    // when a descriptor is absent or its number is not positive.
    for (std::int32_t i = 0; i < nc; ++i) numbers[static_cast<std::size_t>(i)] = model->classVars[i].variable->number;
    std::int32_t status = 0;
    t->formats = zorvfmt(ds, numbers.data(), nc, t->workerCount, &status,
                         model->truncateLength);
    if (t->formats == nullptr) return false;
    // One format entry per worker: stored_value_node writes the value into the entry and reads the
    // text back from it, so two threads must not share one.
    for (std::int32_t k = 0; k < t->workerCount; ++k) t->workers[k].format = &t->formats->entries[k];
    return true;
}

bool start_tasks(LevelThreads* t) {
    // This has to be the last step of the set-up, since a task may use its buffer, trees and
    // format entry as soon as it exists.
    for (std::int32_t k = 0; k < t->workerCount; ++k) {
        LevelWorker* w = &t->workers[k];
        w->task = Exported_JQHandle->jqTaskCreate(&ThProcessBuffer, w, w->endEvent);
        t->tasks[k] = w->task;
        if (w->task == nullptr) return false;
    }
    // Set only when all tasks exist. After a partial start it stays 0, and CleanupLThreads ends
    // the tasks already made in its own loop, without the warnings of stop_workers.
    t->running = 1;
    return true;
}

// Everything of zlevrinit after the thread count is known; false on a
// failure (the caller cleans up).
bool make_workers(LevelThreads* t, LevelWork* work, ModelSpec* model, DataSet* ds) {
    // The order of the steps matters: lay_out_rows yields the node sizes and longest length for
    // make_trees and the row size for size_buffers, and the tasks start last. A failure returns at
    // once and leaves what was made to CleanupLThreads.
    const std::int32_t nc = model->classVarCount;
    PoolCreateParms named{};
    t->pool = Exported_JQHandle->jqPoolCreate(&named, 0, "Levelize pool");
    if (t->pool == nullptr) return false;
    t->variableCount = nc;
    t->tasks = pool_array<KernelTask*>(t->pool, t->workerCount);
    t->workers = pool_array<LevelWorker>(t->pool, t->workerCount);
    t->offsets = pool_array<std::int32_t>(t->pool, nc);
    t->widths = pool_array<std::int32_t>(t->pool, nc);
    t->levelNodeSizes = pool_array<std::int32_t>(t->pool, nc);
    t->rawNodeSizes = pool_array<std::int32_t>(t->pool, nc);
    if (t->tasks == nullptr || t->workers == nullptr || t->offsets == nullptr || t->widths == nullptr ||
        t->levelNodeSizes == nullptr || t->rawNodeSizes == nullptr)
        return false;
    for (std::int32_t i = 0; i < nc; ++i) {
        ClassVarRecord& v = model->classVars[i];
        // A variable without a known order of its own takes the model's. This is settled before
        // the tasks start because LevelizeBuffer consults orderCode to decide whether repeated
        // values must be counted.
        if (!known_order(v.orderCode)) v.orderCode = model->orderCode;
    }
    t->workersMade = 1;
    for (std::int32_t k = 0; k < t->workerCount; ++k) {
        if (!make_worker(t, k, nc)) return false;
    }
    lay_out_rows(t, model);
    t->treeExtension = static_cast<KernelTreeExtension*>(Exported_JQHandle->jqExtensionLoad(kTreeExtension, 6, 0));
    if (t->treeExtension == nullptr || !make_trees(t, model)) return false;
    // The associative array is needed only by fill_level_index_cache, which works from the kept
    // cache, so its extension is loaded only when the cache will be kept.
    if (t->keepRawCache != 0) {
        t->assocExtension = static_cast<KernelAssocExtension*>(Exported_JQHandle->jqExtensionLoad(kAssocExtension, 5, 0));
        if (t->assocExtension == nullptr) return false;
    }
    size_buffers(t, work, model, ds);
    return make_buffers(t, work, model, ds) && start_tasks(t);
}

// ---------------------------------------------------------------- counting

// A node of the current block of variable i, or null when no block can be
// had; counted as used by the caller.
char* take_level_node(LevelWorker* w, const LevelThreads* t, std::int32_t i) {
    // Leaving the node uncounted lets count_level offer it to the tree first: if the level is
    // already there, the same memory is handed out again for the next value.
    if (w->levelBlockUsed[i] >= w->levelBlockCapacity[i] && !new_level_block(w, t, i)) return nullptr;
    return w->levelBlocks[i] + static_cast<std::int64_t>(w->levelBlockUsed[i]) * t->levelNodeSizes[i];
}

char* take_raw_node(LevelWorker* w, const LevelThreads* t, std::int32_t i) {
    // stored_value_node and merge_raw_caches search the tree before they come here, so a node
    // taken is then inserted and counted at once.
    if (w->rawBlockUsed[i] >= w->rawBlockCapacity[i] && !new_raw_block(w, t, i)) return nullptr;
    return w->rawBlocks[i] + static_cast<std::int64_t>(w->rawBlockUsed[i]) * t->rawNodeSizes[i];
}

// The stored value's node in the worker's cache, formatting the value when it
// is new; null when no node could be had.
RawValueNode* stored_value_node(LevelWorker* w, const LevelThreads* t, const ModelSpec* model, std::int32_t i,
                                const char* slot, bool* isNew) {
    *isNew = false;
    // The caller learns through isNew whether this worker has met the stored value before.
    // LevelizeBuffer uses that to leave out counting repeated values when frequencies do not
    // matter.
    const ClassVarRecord& v = model->classVars[i];
    const bool character = is_character(v);
    const char* key = slot;
    if (character) {
        // The tree compares the longest stored length for every character variable, so a shorter
        // value is padded with blanks: with a longest length of 5, "AB" is looked up as "AB" and
        // three blanks. Without the padding, bytes left from an earlier key would take part in the
        // comparison.
        std::memcpy(w->characterScratch, slot, static_cast<std::size_t>(t->widths[i]));
        std::memset(w->characterScratch + t->widths[i], ' ', static_cast<std::size_t>(t->longestStored - t->widths[i]));
        key = w->characterScratch;
    }
    // A hit returns the formatted text made earlier, so a worker formats each distinct stored
    // value once however many rows carry it.
    if (auto* found = static_cast<RawValueNode*>(w->rawTrees[i]->ops->find(w->rawTrees[i], key))) return found;
    char* block = take_raw_node(w, t, i);
    if (block == nullptr) return nullptr;
    *isNew = true;
    auto* node = reinterpret_cast<RawValueNode*>(block);
    const std::int32_t base = round8(sizeof(RawValueNode));
    node->text = character ? block + base : nullptr;
    node->formattedCache = block + base + (character ? round8(t->longestStored) : 0);
    FormatEntry* e = w->format;
    if (character) {
        std::memcpy(node->text, key, static_cast<std::size_t>(t->longestStored));
        // The format entry gets the value in the variable's own length, not the padded key.
        std::memcpy(e->characters, slot, static_cast<std::size_t>(t->widths[i]));
        e->characters[t->widths[i]] = '\0';
        e->characterLength = t->widths[i];
    } else {
        std::memcpy(&node->value, slot, 8);
        e->number = node->value;
    }
    // The key is complete at this point. The formatted text filled in below is not part of it, so
    // writing it after the insertion does not disturb the tree.
    w->rawTrees[i]->ops->insert(w->rawTrees[i], node);
    ++w->rawBlockUsed[i];
    JQFormatToORV(e, i);
    // The text is kept at exactly the label width, blank-padded or cut: with width 8, a text of 10
    // characters keeps its first 8 and one of 3 gets 5 blanks. count_level copies the full width
    // and depends on this.
    std::memset(node->formattedCache, ' ', static_cast<std::size_t>(v.levelNameWidth));
    std::memcpy(node->formattedCache, e->text, static_cast<std::size_t>(std::min<std::int64_t>(e->length, v.levelNameWidth)));
    return node;
}

// Counts one value of variable i in the worker's level tree; false when no
// node could be had.
bool count_level(LevelWorker* w, const LevelThreads* t, const ModelSpec* model, std::int32_t i, const RawValueNode* raw,
                 const char* slot, std::int64_t observation, std::int64_t weight) {
    const ClassVarRecord& v = model->classVars[i];
    const bool character = is_character(v);
    // The node is filled with a key and offered to the tree, whose insert returns either this node
    // or the one already holding the key. One call thus serves as both search and insertion.
    char* block = take_level_node(w, t, i);
    if (block == nullptr) return false;
    auto* node = reinterpret_cast<WorkerLevelNode*>(block);
    node->key = block + round8(sizeof(WorkerLevelNode));
    // The key is blanked over the model-wide width before the variable's narrower text goes in,
    // since the tree compares the whole width and the memory may hold a rejected key.
    std::memset(node->key, ' ', static_cast<std::size_t>(model->maxLevelNameWidth));
    std::memcpy(node->key, raw->formattedCache, static_cast<std::size_t>(v.levelNameWidth));
    auto* held = static_cast<WorkerLevelNode*>(w->levelTrees[i]->ops->insert(w->levelTrees[i], node));
    double number = 0;
    if (!character) std::memcpy(&number, slot, 8);
    if (held == node) {
        ++w->levelBlockUsed[i];
        node->frequency = weight;
        // A worker gets its rows in reading order, so the first row that reaches a level has the
        // smallest observation number. That is why the branch for a level already held leaves this
        // field alone.
        node->firstObservation = observation;
        node->numericRaw = number;
        if (character) {
            node->characterRaw = node->key + round8(model->maxLevelNameWidth);
            node->rawLength = t->widths[i];
            std::memcpy(node->characterRaw, slot, static_cast<std::size_t>(t->widths[i]));
        }
        return true;
    }
    held->frequency += weight;
    if (character) {
        // Several stored values can format to one level. The level keeps the one that is smallest
        // byte by byte, which does not depend on the order in which they arrive.
        if (std::memcmp(slot, held->characterRaw, static_cast<std::size_t>(held->rawLength)) < 0)
            std::memcpy(held->characterRaw, slot, static_cast<std::size_t>(held->rawLength));
    } else if (!is_missing(number) && !is_missing(held->numericRaw) && number < held->numericRaw) {
        held->numericRaw = number;
    }
    return true;
}

// ---------------------------------------------------------------- merging

// Inserts one worker level into the level set of variable i.
void merge_level(LevelWork* work, const ModelSpec* model, std::int32_t i, const WorkerLevelNode* from) {
    // Works like count_level, but on the level set in the caller's pool: a new node is offered,
    // and ztrebdf returns it or the node already holding the key. It runs on the reading thread
    // while the workers are idle, and lack of memory goes to xexit rather than to a status.
    const ClassVarRecord& v = model->classVars[i];
    auto* node = static_cast<LevelNode*>(vmalcp_handler(work->pool, static_cast<std::uint64_t>(work->nodeSize), 0x3006));
    if (node == nullptr) xexit(kExitMemory, 0);
    std::memcpy(node->key, from->key, static_cast<std::size_t>(v.levelNameWidth));
    auto* held = reinterpret_cast<LevelNode*>(ztrebdf(&work->levelSets[i], &node->header, v.levelNameWidth, work->keyOffset, nullptr));
    if (held == node) {
        node->number = from->numericRaw;
        if (is_character(v)) {
            // The stored text is copied because the worker's node goes away with its pool right
            // after merge_workers has walked the tree.
            node->text = static_cast<char*>(vmalcp_handler(work->pool, static_cast<std::uint64_t>(from->rawLength) + 1, 0x3006));
            if (node->text == nullptr) xexit(kExitMemory, 0);
            std::memcpy(node->text, from->characterRaw, static_cast<std::size_t>(from->rawLength));
            node->rawLength = from->rawLength;
        }
        node->frequency = from->frequency;
        node->firstObservation = from->firstObservation;
        ++work->levelCounts[i];
        return;
    }
    // The level came from an earlier worker, so the offered node is given back and the two are
    // combined. A level seen 3 times from observation 41 by worker 0 and twice from observation 7
    // by worker 1 ends with frequency 5 and first observation 7. The minimum is needed because
    // workers are merged by number, not in reading order.
    vmfree_handler(work->pool, node, -1, 4);
    held->frequency += from->frequency;
    held->firstObservation = std::min(held->firstObservation, from->firstObservation);
    if (is_character(v)) {
        if (std::memcmp(from->characterRaw, held->text, static_cast<std::size_t>(held->rawLength)) < 0)
            std::memcpy(held->text, from->characterRaw, static_cast<std::size_t>(held->rawLength));
    } else if (!is_missing(from->numericRaw) && (is_missing(held->number) || from->numericRaw < held->number)) {
        held->number = from->numericRaw;
    }
}

// Moves the stored values of workers 1.. into worker 0's cache of variable i.
void merge_raw_caches(LevelThreads* t, std::int32_t i) {
    // Worker 0's tree becomes the cache for all workers, so values it already holds are passed
    // over. Its own blocks take the copies, because the pools of the other workers are destroyed
    // below.
    LevelWorker* w0 = &t->workers[0];
    for (std::int32_t k = 1; k < t->workerCount; ++k) {
        LevelWorker* w = &t->workers[k];
        KernelTree* tree = w->rawTrees[i];
        for (void* p = tree->ops->first(tree); p != nullptr; p = tree->ops->next(tree, p)) {
            const auto* from = static_cast<const RawValueNode*>(p);
            // A null text pointer marks a numeric node, whose key is the value itself.
            const void* key = from->text != nullptr ? static_cast<const void*>(from->text) : &from->value;
            if (w0->rawTrees[i]->ops->find(w0->rawTrees[i], key) != nullptr) continue;
            char* block = take_raw_node(w0, t, i);
            if (block == nullptr) xexit(kExitMemory, 0);
            std::memcpy(block, from, static_cast<std::size_t>(t->rawNodeSizes[i]));
            auto* node = reinterpret_cast<RawValueNode*>(block);
            const std::int32_t base = round8(sizeof(RawValueNode));
            // The byte copy brought over pointers into the other worker's block. They are
            // redirected into the new block here, before that worker's pool is destroyed and they
            // would dangle.
            node->text = from->text != nullptr ? block + base : nullptr;
            node->formattedCache = block + base + (from->text != nullptr ? round8(t->longestStored) : 0);
            w0->rawTrees[i]->ops->insert(w0->rawTrees[i], node);
            ++w0->rawBlockUsed[i];
        }
        // The tree goes before the pool that holds its nodes. Clearing both pointers keeps
        // destroy_trees from destroying them a second time.
        tree->ops->destroy(tree);
        w->rawTrees[i] = nullptr;
        w->rawPools[i]->ops->destroy(w->rawPools[i]);
        w->rawPools[i] = nullptr;
    }
}

// The distinct stored values of variable i, once the workers' caches are
// merged into worker 0's; -0, which the cache holds apart from 0, is the
// value 0.
std::int64_t stored_value_count(const LevelThreads* t, const ClassVarRecord& v, std::int32_t i) {
    KernelTree* tree = t->workers[0].rawTrees[i];
    const double zero = 0.0;
    // Negative zero is passed over only when plain zero is there too, so zero counts once either
    // way: 0, -0 and 1 give 2, and so do -0 and 1.
    const bool zeroHeld = !is_character(v) && tree->ops->find(tree, &zero) != nullptr;
    std::int64_t n = 0;
    for (void* p = tree->ops->first(tree); p != nullptr; p = tree->ops->next(tree, p)) {
        const auto* node = static_cast<const RawValueNode*>(p);
        if (!is_character(v) && zeroHeld && node->value == 0.0 && std::signbit(node->value)) continue;
        ++n;
    }
    return n;
}

// The workers' levels into the level sets. Each stored value a worker took
// is in its cache with the level it formats to, so where pooled values are
// counted the merged caches hold the variable's distinct values: those
// beyond one per level are pooled.
void merge_workers(LevelThreads* t, LevelWork* work, ModelSpec* model) {
    const std::int32_t nc = model->classVarCount;
    for (std::int32_t i = 0; i < nc; ++i) work->levelCounts[i] = 0;
    // The caches are merged before the levels because the pooled count at the end of the next loop
    // reads worker 0's cache as the full list of distinct values.
    for (std::int32_t i = 0; i < nc; ++i) {
        if (t->keepRawCache != 0 || counts_pooled_values(model->classVars[i])) merge_raw_caches(t, i);
    }
    for (std::int32_t i = 0; i < nc; ++i) {
        for (std::int32_t k = 0; k < t->workerCount; ++k) {
            LevelWorker* w = &t->workers[k];
            KernelTree* tree = w->levelTrees[i];
            // Each tree is dropped as soon as its levels are merged, so worker trees and level
            // sets are not held in full side by side.
            for (void* p = tree->ops->first(tree); p != nullptr; p = tree->ops->next(tree, p))
                merge_level(work, model, i, static_cast<const WorkerLevelNode*>(p));
            tree->ops->destroy(tree);
            w->levelTrees[i] = nullptr;
            w->levelPools[i]->ops->destroy(w->levelPools[i]);
            w->levelPools[i] = nullptr;
        }
        ClassVarRecord& v = model->classVars[i];
        // Seven distinct stored values that format to three levels add 4 pooled values. This needs
        // the final level count, so it follows the loop over the workers.
        if (counts_pooled_values(v)) v.pooledValues += static_cast<std::int32_t>(stored_value_count(t, v, i) - work->levelCounts[i]);
    }
}

// ---------------------------------------------------------------- reading

// Appends the current observation to the buffer.
void append_row(RowBuffer* b, const LevelWork* work, const ModelSpec* model, std::int64_t observation) {
    // Writes the layout set by lay_out_rows. The buffer must have room for one more row, which
    // read_into_buffers ensures by changing buffers as soon as one is full.
    char* row = b->next;
    std::memcpy(row, &observation, 8);
    if (model->freqVarCopy != nullptr) std::memcpy(row + 8, &model->freqValue, 8);
    // Numeric and character values lie in two separate arrays, each in CLASS order, hence two
    // counters: for numeric, character, numeric the sources are numericRaw[0], characterRaw[0] and
    // numericRaw[1].
    std::int32_t numeric = 0, character = 0;
    for (std::int32_t i = 0; i < model->classVarCount; ++i) {
        char* slot = row + b->offsets[i];
        if (is_character(model->classVars[i])) {
            const RawText& r = work->characterRaw[character++];
            std::memcpy(slot, r.buffer, static_cast<std::size_t>(r.length));
        } else {
            std::memcpy(slot, &work->numericRaw[numeric++], 8);
        }
        // One flag per variable and row, at row * variable count + variable. The row number is the
        // count before this row is added, so the increment has to come after the loop.
        if (b->flags != nullptr) b->flags[b->rows * model->classVarCount + i] = work->collect[i] != 0 ? 1 : 0;
    }
    b->next += b->rowSize;
    ++b->rows;
}

// Reads every observation into the buffers; false when a worker failed.
bool read_into_buffers(LevelThreads* t, LevelWork* work, ModelSpec* model) {
    for (std::int32_t k = 0; k < t->workerCount; ++k) {
        t->buffers[k].rows = 0;
        t->buffers[k].next = t->buffers[k].data;
    }
    RowBuffer* b = &t->buffers[0];
    // A nonzero return from init means there is nothing to read. That is no failure: the workers
    // are idle, and the merge then finds empty trees.
    if (work->init(work, model) != 0) return true;
    while (work->next(work, model) != 0) {
        fetch_level_values(work, model);
        // Counted before the filter and the completeness test, so the number stored with a row is
        // its position among all observations read, not among those kept.
        ++t->observations;
        if (work->filter != nullptr && work->filter(work) == 0) continue;
        if (!observation_complete(work, model) && (model->flags2 & kSpecKeepIncomplete) == 0) continue;
        append_row(b, work, model, t->observations);
        track_ranges(work, model);
        if (b->rows < b->capacity) continue;
        // A full buffer is changed at once, so the one in hand has room whenever append_row is
        // called. Null means that a worker has failed, and reading stops there.
        b = next_buffer(b, t);
        if (b == nullptr) return false;
    }
    // The last buffer is usually part full and may be empty, in which case the worker finds no
    // rows and just resets its event. The wait is needed because the merge reads the workers'
    // trees from this thread.
    hand_over(b, t);
    return wait_for_workers(t);
}

// ---------------------------------------------------------------- stopping

std::int32_t fault_status(std::int32_t mathError) {
    // The argument is the fault code plus 1, as ZLEVMathError stores it. Values 1 to 9 give 43 to
    // 51, values 11 to 13 give 52 to 54, and the gap at 10, like anything else, becomes 55.
    if (mathError >= 1 && mathError <= 9) return kWorkerFaultFirst - 1 + mathError;
    if (mathError >= 11 && mathError <= 13) return kWorkerFaultFirst - 2 + mathError;
    return kWorkerStopped;
}

// The warning of a failure status.
Message failure_message(std::int32_t status) {
    // Valid only for a status from 43 to 56; stop_workers tests the lower end before it calls.
    return kWorkerFailures[static_cast<std::size_t>(status - kWorkerFaultFirst)];
}

}  // namespace

void stop_workers(LevelThreads* t, ModelSpec* model) {
    bool reported = false;
    for (std::int32_t k = 0; k < t->workerCount; ++k) {
        LevelWorker* w = &t->workers[k];
        if (w->task == nullptr) continue;
        // A status above 1 means that a worker failure was seen, so far known only as stopped or
        // out of memory. A floating-point fault recorded by a worker replaces it with the specific
        // number.
        if (t->status > 1 && w->mathError != 0) t->status = fault_status(w->mathError);
        w->task->ops->signal(w->task, 0, 0);
        w->stopEvent->ops->post(w->stopEvent, 0);
        // Waits in a loop until the task has ended. Until then it may still use its trees and
        // buffer, which the caller is about to free.
        while (w->endEvent->ops->test(w->endEvent) == 0) {
        }
        if (w->errorEvent->ops->test(w->errorEvent) != 0) {
            // Logged once, however many workers ended in error.
            if (!reported) xpmlog(msg::effect::kWorkerEndedInError);
            reported = true;
            model->specReturnCode = std::max(model->specReturnCode, kExitSetup);
        }
        w->task->ops->release(w->task);
        w->task = nullptr;
    }
    t->running = 0;
    // Smaller values are no worker failures: 1, for instance, means that threads are not in use.
    // The return code is only ever raised, so a more severe one already set survives.
    if (t->status >= kWorkerFaultFirst) {
        xpmlog(failure_message(t->status));
        model->specReturnCode = std::max(model->specReturnCode, kExitSetup);
    }
}

namespace {

void destroy_events(LevelWorker* w) {
    for (KernelEvent** e : {&w->workEvent, &w->errorEvent, &w->endEvent, &w->stopEvent}) {
        // Tolerates events that were never created, as after a set-up that broke off half-way.
        if (*e != nullptr) (*e)->ops->destroy(*e);
        *e = nullptr;
    }
}

// The tasks must have ended before this, since their events go first. With keepCache, worker 0
// keeps its raw trees and their pools, and everything else held per worker and variable is
// destroyed, each tree before its pool.
void destroy_trees(LevelThreads* t, bool keepCache) {
    for (std::int32_t k = 0; t->workers != nullptr && k < t->workerCount; ++k) {
        LevelWorker* w = &t->workers[k];
        destroy_events(w);
        for (std::int32_t i = 0; w->levelTrees != nullptr && i < t->variableCount; ++i) {
            if (w->levelTrees[i] != nullptr) w->levelTrees[i]->ops->destroy(w->levelTrees[i]);
            if (w->levelPools[i] != nullptr) w->levelPools[i]->ops->destroy(w->levelPools[i]);
            w->levelTrees[i] = nullptr;
            w->levelPools[i] = nullptr;
            if (keepCache && k == 0) continue;
            if (w->rawTrees[i] != nullptr) w->rawTrees[i]->ops->destroy(w->rawTrees[i]);
            if (w->rawPools[i] != nullptr) w->rawPools[i]->ops->destroy(w->rawPools[i]);
            w->rawTrees[i] = nullptr;
            w->rawPools[i] = nullptr;
        }
    }
}

}  // namespace

namespace {

// The status a worker's error event carries, as the failure kind.
std::int32_t failure_status(const LevelWorker* w) {
    // run_worker posts the status cast to a signed number, so it is cast back before the
    // comparison.
    return static_cast<std::uint32_t>(w->errorEvent->ops->postedStatus(w->errorEvent)) == kKernelNoMemory
               ? kWorkerOutOfMemory
               : kWorkerStopped;
}

}  // namespace

// Looks for an idle worker, starting again at 0 while all are busy; -1 (and
// the failure in status) when a worker posted an error.
std::int32_t idle_worker(LevelThreads* t) {
    for (;;) {
        for (std::int32_t k = 0; k < t->workerCount; ++k) {
            LevelWorker* w = &t->workers[k];
            // The error is tested before the work event because a failed worker also resets
            // workEvent on its way out and would otherwise pass for idle.
            if (w->errorEvent->ops->test(w->errorEvent) != 0) {
                t->status = failure_status(w);
                return -1;
            }
            if (w->workEvent->ops->test(w->workEvent) == 0) return k;
        }
    }
}

// Hands the buffer to its worker.
void hand_over(RowBuffer* b, LevelThreads* t) {
    // After the post the buffer belongs to the worker. The reader must not write to it until
    // workEvent is found reset again.
    ++b->handovers;
    KernelEvent* e = t->workers[b->worker].workEvent;
    e->ops->post(e, 0);
}

RowBuffer* next_buffer(RowBuffer* b, LevelThreads* t) {
    hand_over(b, t);
    // The idle worker may be the one just served, so the same buffer can come back. Only the write
    // position is rewound here, because the worker has already set rows to 0.
    const std::int32_t k = idle_worker(t);
    if (k < 0) return nullptr;
    RowBuffer* next = &t->buffers[k];
    next->next = next->data;
    return next;
}

bool wait_for_workers(LevelThreads* t) {
    for (std::int32_t k = 0; k < t->workerCount;) {
        LevelWorker* w = &t->workers[k];
        if (w->errorEvent->ops->test(w->errorEvent) != 0) {
            t->status = failure_status(w);
            return false;
        }
        // A busy worker sends the scan back to worker 0, so the loop ends only after a pass in
        // which each worker was found idle. No buffers are handed out meanwhile, so an idle worker
        // stays idle.
        k = w->workEvent->ops->test(w->workEvent) != 0 ? 0 : k + 1;
    }
    return true;
}

double real_memory() { return wmrlmem().physical; }

std::int32_t ztestthread(const char* name, std::int32_t length) {
    // The general switch gives the base value, and the switch with the name appended can raise it
    // but not lower it: 0 and 1 give 1, 1 and 0 also give 1, and an absent named switch leaves the
    // base.
    std::int32_t result = macro_switch(kTestThread, sizeof kTestThread - 1);
    if (name == nullptr || length < 1) return result;
    std::string full = std::string(kTestThread) + std::string(name, static_cast<std::size_t>(length));
    const std::int32_t named = macro_switch(full.c_str(), static_cast<std::int32_t>(full.size()));
    return named < 0 ? result : std::max(result, named);
}

void zquerythreads(std::uint8_t* onCell, std::int32_t* countCell) {
    double on = 0, count = 0;
    // An option that cannot be read goes to xexit with the set-up code instead of falling back to
    // a default.
    if (xyrngef("THREADS", 7, &on) != 0) {
        xebug("problem with global threads option");
        xexit(kExitSetup, 0);
    }
    if (xyrngef("CPUCOUNT", 8, &count) != 0) {
        xebug("problem with global cpucount option");
        xexit(kExitSetup, 0);
    }
    *onCell = on != 0 ? 1 : 0;
    *countCell = static_cast<std::int32_t>(count);
}

std::int32_t pass_threads() {
    std::uint8_t on = 0;
    std::int32_t count = 0;
    zquerythreads(&on, &count);
    // With threading off the answer is one thread, whatever the CPU count says.
    return on != 0 ? count : 1;
}

std::int32_t zlevrinit(LevelBlock* lb, LevelWork* work) {
    ModelSpec* model = lb->modelSpec;
    // Returns 1 when the workers are running and 0 when the levels must be collected without them.
    // The second case is no error and raises no message here.
    bool usable = lb->useThreads != 0 && model != nullptr && model->classVarCount > 0;
    for (std::int32_t i = 0; usable && i < model->classVarCount; ++i) {
        const VariableDescriptor* d = model->classVars[i].variable;
        usable = d != nullptr && d->number > 0;
    }
    if (!usable) {
        lb->useThreads = 0;
        // A record from an earlier call is marked as unused. Its worker count of 0 also makes the
        // next call ask for the thread options again.
        if (lb->threads != nullptr) {
            lb->threads->status = 1;
            lb->threads->workerCount = 0;
        }
        return 0;
    }
    if (lb->threads == nullptr) {
        // Zeroed memory matters here, because the cleanup tells what exists by testing pointers
        // for null.
        lb->threads = static_cast<LevelThreads*>(std::calloc(1, sizeof(LevelThreads)));
        if (lb->threads == nullptr) return 0;
        lb->threads->requery = 1;
    }
    LevelThreads* t = lb->threads;
    t->status = 0;
    t->keepRawCache = t->started = t->workersMade = 0;
    // Must be set before the tasks start: ThProcessBuffer reaches the thread record through its
    // buffer's work record.
    work->threads = t;
    bool ok = true;
    if (t->requery != 0 || t->workerCount < 1) {
        std::uint8_t on = 0;
        std::int32_t count = 0;
        zquerythreads(&on, &count);
        // Two workers per CPU, so a count of 4 gives 8 workers. With a count of 0 or with THREADS
        // off, ok becomes false and the cleanup path below is taken.
        t->workerCount = 2 * count;
        ok = on != 0 && t->workerCount >= 1;
    }
    for (std::int32_t e = 0; ok && e < model->effectCount; ++e) {
        // One effect with CLASS components is enough to keep the stored values and their formatted
        // texts after the levels are collected.
        if (model->effects[e].classCompCount > 0) t->keepRawCache = 1;
    }
    // The work record reads from the design block once the design set-up
    // has installed its callbacks, else from the data set itself.
    DataSet* ds = lb->dataSet != nullptr ? lb->dataSet->dataSet : static_cast<DataSet*>(work->source);
    if (ok) ok = make_workers(t, work, model, ds);
    if (!ok) {
        // The worker count is cleared only after the cleanup, which needs it to walk through the
        // workers already made.
        CleanupLThreads(t, model, 1);
        lb->useThreads = 0;
        t->status = 1;
        t->workerCount = 0;
        return 0;
    }
    t->started = 1;
    return 1;
}

void ZLEVMathError(KernelTask* task, void* worker, std::int32_t code) {
    auto* w = static_cast<LevelWorker*>(worker);
    // The code is stored plus 1, so that code 0 can be told from no fault. Resuming at restart
    // makes sigsetjmp in run_worker return a second time, now nonzero.
    w->mathError = code + 1;
    task->ops->resume(task, w->restart);
}

void ThProcessBuffer(void* argument) {
    run_worker(static_cast<LevelWorker*>(argument), [](LevelWorker* w) { return LevelizeBuffer(w, w->buffer->work->threads); });
}

// The loop of one worker task: wait for work or stop, process the buffer, give it back. Any
// failure posts errorEvent and leaves the loop, so a worker that failed takes no further buffers.
void run_worker(LevelWorker* w, std::int32_t (*process)(LevelWorker* worker)) {
    KernelTask* task = Exported_JQHandle->jqCurrentTask();
    if (w->handler == nullptr) w->handler = task->ops->addMathHandler(task, &ZLEVMathError, w, 0);
    for (;;) {
        KernelEvent* events[2] = {w->workEvent, w->stopEvent};
        // Starts at a value that is no event index, so a wait that returns without naming an event
        // is treated as failed.
        std::int32_t which = 2;
        if (task->ops->wait(task, 2, events, &which, 0, 0) != 0 || (which != 0 && which != 1)) {
            w->errorEvent->ops->post(w->errorEvent, static_cast<std::int32_t>(kKernelWaitFailed));
            break;
        }
        // Stop goes first: when both events are posted, the buffer is left unprocessed.
        if (w->stopEvent->ops->test(w->stopEvent) != 0) break;
        // Returns 0 when called directly and nonzero when ZLEVMathError resumes here after a
        // fault. It is set anew before each buffer, ahead of process. In the fault case mathError
        // keeps the code, from which stop_workers later picks the exact message.
        if (sigsetjmp(*w->restart, 1) != 0) {
            w->errorEvent->ops->post(w->errorEvent, static_cast<std::int32_t>(kKernelWaitFailed));
            break;
        }
        w->mathError = 0;
        if (process(w) != 0) {
            w->errorEvent->ops->post(w->errorEvent, static_cast<std::int32_t>(kKernelNoMemory));
            break;
        }
        // The row count must be cleared before the event is reset, because from the reset on the
        // reader may append to this buffer.
        w->buffer->rows = 0;
        w->workEvent->ops->reset(w->workEvent);
    }
    task->ops->removeMathHandler(task, w->handler);
    w->handler = nullptr;
    // Both request events are left reset, but errorEvent stays posted, since the reader and
    // stop_workers still have to find it.
    if (w->stopEvent->ops->test(w->stopEvent) != 0) w->stopEvent->ops->reset(w->stopEvent);
    if (w->workEvent->ops->test(w->workEvent) != 0) w->workEvent->ops->reset(w->workEvent);
}

// Counts one buffer into the trees of this worker and returns 1 when a node could not be had,
// which run_worker reports as lack of memory. The model is only read, as other workers use it at
// the same time.
std::int32_t LevelizeBuffer(LevelWorker* w, LevelThreads* t) {
    const RowBuffer* b = w->buffer;
    const ModelSpec* model = b->model;
    const std::int32_t nc = model->classVarCount;
    for (std::int64_t r = 0; r < b->rows; ++r) {
        const char* row = b->data + r * b->rowSize;
        std::int64_t observation;
        std::memcpy(&observation, row, 8);
        std::int64_t weight = 1;
        if (model->freqVarCopy != nullptr) {
            double f;
            std::memcpy(&f, row + 8, 8);
            weight = frequency_weight(f);
        }
        for (std::int32_t i = 0; i < nc; ++i) {
            const ClassVarRecord& v = model->classVars[i];
            if (v.variable == nullptr || (b->flags != nullptr && b->flags[r * nc + i] == 0)) continue;
            const char* slot = row + b->offsets[i];
            bool present;
            if (is_character(v)) present = !blank_text(slot, b->widths[i]);
            else {
                double x;
                std::memcpy(&x, slot, 8);
                present = !is_missing(x);
            }
            // A missing number or blank text is a level only where the variable takes missing
            // values; otherwise it gets no node in either tree.
            if (!present && !takes_missing_value(v, *model)) continue;
            bool isNew = false;
            const RawValueNode* raw = stored_value_node(w, t, model, i, slot, &isNew);
            if (raw == nullptr) return 1;
            // A value met before cannot add a level, so it is counted again only when levels are
            // ordered by frequency. In other orders a value in 1000 rows of one worker reaches
            // count_level once, and the level's frequency is then not a full count. The first
            // observation is right either way, since rows come in ascending order.
            if (!isNew && !frequency_order(v.orderCode)) continue;
            if (!count_level(w, t, model, i, raw, slot, observation, weight)) return 1;
        }
    }
    return 0;
}

void CleanupLThreads(LevelThreads* t, ModelSpec* model, std::int32_t errorFlag) {
    // Takes the route with warnings if all tasks were started; the loop below then finds no tasks.
    // After a partial start it is the loop that ends them.
    if (t->running != 0) stop_workers(t, model);
    for (std::int32_t k = 0; t->workers != nullptr && k < t->workerCount; ++k) {
        LevelWorker* w = &t->workers[k];
        if (w->task != nullptr) {
            w->stopEvent->ops->post(w->stopEvent, 0);
            while (w->endEvent->ops->test(w->endEvent) == 0) {
            }
            w->task->ops->release(w->task);
            w->task = nullptr;
        }
    }
    // The cache is kept only after a successful pass. On an error the flag overrides the wish to
    // keep it.
    const bool keepCache = t->keepRawCache != 0 && errorFlag == 0;
    destroy_trees(t, keepCache);
    t->cacheKept = keepCache ? 1 : 0;
    t->workersMade = 0;
    // With a kept cache the count must stay, because the later full cleanup uses it to walk worker
    // 0's remaining raw trees.
    t->variableCount = keepCache ? model->classVarCount : 0;
    zorvftrm(&t->formats);
    // The kept trees still need the record's pool, its worker array and both extensions, so these
    // stay until a cleanup without the cache.
    if (keepCache) return;
    if (t->pool != nullptr) t->pool->ops->destroy(t->pool);
    t->pool = nullptr;
    t->tasks = nullptr;
    t->workers = nullptr;
    t->buffers = nullptr;
    t->offsets = t->widths = t->levelNodeSizes = t->rawNodeSizes = nullptr;
    t->started = 0;
    t->cacheKept = 0;
    // The extensions go last, after the trees that were created through them.
    if (t->treeExtension != nullptr) t->treeExtension->ops->destroy(t->treeExtension);
    if (t->assocExtension != nullptr) t->assocExtension->ops->destroy(t->assocExtension);
    t->treeExtension = nullptr;
    t->assocExtension = nullptr;
}

void release_level_threads(LevelBlock* lb) {
    LevelThreads* t = lb->threads;
    if (t == nullptr) return;
    t->running = 0;
    // Clearing the flag makes the cleanup a full one that includes a cache kept by an earlier
    // pass, and a running count of 0 makes it end any tasks without warnings.
    t->keepRawCache = 0;
    if (lb->modelSpec != nullptr) CleanupLThreads(t, lb->modelSpec, 1);
    std::free(t);
    lb->threads = nullptr;
}

// To be called after zlevrinit has returned 1. True means that the levels are in the level sets;
// false means that a worker failed before anything was merged.
bool collect_levels_threaded(DataSet*, LevelWork* work, ModelSpec* model) {
    LevelThreads* t = work->threads;
    work->serial = 0;
    t->observations = 0;
    if (read_into_buffers(t, work, model)) {
        // Merging has to precede the cleanup, which destroys the workers' trees. The tasks still
        // exist at this point, but they wait idle.
        merge_workers(t, work, model);
        CleanupLThreads(t, model, 0);
        return true;
    }
    t->keepRawCache = 0;
    CleanupLThreads(t, model, 1);
    // With a count of 0, the next zlevrinit asks for the thread options again instead of reusing
    // this number of workers.
    t->workerCount = 0;
    return false;
}

// Stores in each cached value of variable j the index of its level among the first n entries of
// v.levels, so the level can be had from the stored value without formatting it again. Without a
// kept cache it does nothing.
void fill_level_index_cache(LevelWork* work, ModelSpec* model, std::int32_t j, std::int32_t n) {
    LevelThreads* t = work->threads;
    if (t == nullptr || t->cacheKept == 0 || t->workers == nullptr || t->assocExtension == nullptr) return;
    KernelTree* tree = t->workers[0].rawTrees != nullptr ? t->workers[0].rawTrees[j] : nullptr;
    if (tree == nullptr) return;
    const ClassVarRecord& v = model->classVars[j];
    KernelAssocParms parms{};
    parms.words[0] = 4;
    parms.words[1] = v.levelNameWidth;
    parms.words[2] = 12;
    parms.words[3] = 2;
    parms.words[4] = 5;
    parms.words[5] = static_cast<std::int64_t>(real_memory());
    KernelAssocArray* array = t->assocExtension->ops->create(t->assocExtension, &parms);
    if (array == nullptr) return;
    // Maps each level text to its index, so each cached value below needs one lookup instead of a
    // search through the levels.
    for (std::int32_t k = 0; k < n; ++k) array->ops->insert(array, &k, v.levels[k], v.levelNameWidth);
    std::vector<char> text(static_cast<std::size_t>(v.levelNameWidth));
    for (void* p = tree->ops->first(tree); p != nullptr; p = tree->ops->next(tree, p)) {
        auto* node = static_cast<RawValueNode*>(p);
        // Works on a copy, so that shifting the text to the left leaves the cached one as it was
        // formatted. With levels "F" and "M", a value cached as " M" is looked up as "M" and gets
        // index 1.
        std::memcpy(text.data(), node->formattedCache, text.size());
        if (v.keepBlanks == 0) wzstjls(text.data(), v.levelNameWidth, 'l', nullptr, nullptr);
        void* found = nullptr;
        // Stays -1 when the text matches none of the levels.
        node->levelIndex = -1;
        if (array->ops->lookup(array, text.data(), v.levelNameWidth, &found) == 0) std::memcpy(&node->levelIndex, found, 4);
    }
    array->ops->destroy(array);
}

}  // namespace tavro
