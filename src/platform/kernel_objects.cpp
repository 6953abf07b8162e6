#include "platform/kernel_objects.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tavro::platform {

namespace {

// ---------------------------------------------------------------- pools

std::atomic<std::int64_t> g_unnamedBlocksLeft{-1};

// Blocks of one pool; a pool is used by one thread at a time (a worker owns
// its pools), the lock only guards against misuse.
struct Pool : PoolAllocator {
    bool unnamed = false;
    std::mutex mutex;
    std::unordered_set<void*> blocks;
};

bool unnamed_block_refused() {
    std::int64_t left = g_unnamedBlocksLeft.load();
    while (left >= 0) {
        if (left == 0) return true;
        if (g_unnamedBlocksLeft.compare_exchange_weak(left, left - 1)) return false;
    }
    return false;
}

void pool_destroy(PoolAllocator* p) {
    auto* pool = static_cast<Pool*>(p);
    for (void* b : pool->blocks) std::free(b);
    delete pool;
}

void* pool_allocate(PoolAllocator* p, std::uint64_t size, std::uint32_t flags) {
    auto* pool = static_cast<Pool*>(p);
    if (size == 0 || (pool->unnamed && unnamed_block_refused())) return nullptr;
    void* b = (flags & kPoolZeroFill) != 0 ? std::calloc(1, size) : std::malloc(size);
    if (b == nullptr) return nullptr;
    std::lock_guard lock(pool->mutex);
    pool->blocks.insert(b);
    return b;
}

void pool_free(PoolAllocator* p, void* block) {
    auto* pool = static_cast<Pool*>(p);
    std::lock_guard lock(pool->mutex);
    if (pool->blocks.erase(block) != 0) std::free(block);
}

const PoolAllocatorOps kPoolOps = {&pool_destroy, &pool_allocate, &pool_free};

// ---------------------------------------------------------------- trees

int compare_element(const char* a, const char* b, std::int32_t length, std::int32_t kind) {
    switch (kind) {
    case kTreeKeyDouble: {
        double x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        // Bit patterns order missing values (NaNs) among themselves.
        if (x < y) return -1;
        if (y < x) return 1;
        std::uint64_t u, v;
        std::memcpy(&u, a, 8);
        std::memcpy(&v, b, 8);
        return u < v ? -1 : (v < u ? 1 : 0);
    }
    case kTreeKeyInt32: {
        std::int32_t x, y;
        std::memcpy(&x, a, 4);
        std::memcpy(&y, b, 4);
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    default: return std::memcmp(a, b, static_cast<std::size_t>(length));
    }
}

// A key of several numbers compares element by element, the first
// deciding first.
int compare_keys(const char* a, const char* b, std::int32_t length, std::int32_t kind) {
    if (kind != kTreeKeyDouble && kind != kTreeKeyInt32) return compare_element(a, b, length, kind);
    const std::int32_t size = kind == kTreeKeyInt32 ? 4 : 8;
    for (std::int32_t at = 0; at < length; at += size) {
        const int c = compare_element(a + at, b + at, size, kind);
        if (c != 0) return c;
    }
    return 0;
}

struct KeyLess {
    std::int32_t length;
    std::int32_t kind;
    bool operator()(const char* a, const char* b) const { return compare_keys(a, b, length, kind) < 0; }
};

// Keys point into the caller's nodes; the set orders them for walks and a
// hash of the key bytes finds them. Two keys compare equal exactly when their
// bytes are equal (doubles and integers compare by bits when neither is
// less), so both agree.
struct Tree : KernelTree {
    std::int32_t offset = 0;
    std::size_t length = 0;
    std::set<const char*, KeyLess> keys;
    std::unordered_map<std::string_view, const char*> index;
    explicit Tree(KeyLess less) : keys(less) {}
};

void tree_destroy(KernelTree* t) { delete static_cast<Tree*>(t); }

void* tree_insert(KernelTree* t, void* node) {
    auto* tree = static_cast<Tree*>(t);
    const char* key = static_cast<const char*>(node) + tree->offset;
    const auto [it, inserted] = tree->index.try_emplace(std::string_view(key, tree->length), key);
    if (inserted) tree->keys.insert(key);
    return const_cast<char*>(it->second) - tree->offset;
}

void* tree_find(KernelTree* t, const void* key) {
    auto* tree = static_cast<Tree*>(t);
    const auto it = tree->index.find(std::string_view(static_cast<const char*>(key), tree->length));
    return it == tree->index.end() ? nullptr : const_cast<char*>(it->second) - tree->offset;
}

void* tree_first(KernelTree* t) {
    auto* tree = static_cast<Tree*>(t);
    return tree->keys.empty() ? nullptr : const_cast<char*>(*tree->keys.begin()) - tree->offset;
}

void* tree_next(KernelTree* t, void* node) {
    auto* tree = static_cast<Tree*>(t);
    const auto it = tree->keys.upper_bound(static_cast<const char*>(node) + tree->offset);
    return it == tree->keys.end() ? nullptr : const_cast<char*>(*it) - tree->offset;
}

const KernelTreeOps kTreeOps = {&tree_destroy, &tree_insert, &tree_find, &tree_first, &tree_next};

KernelTree* tree_create(KernelTreeExtension*, const KernelTreeParms* parms) {
    const std::int32_t count = parms->words[0];
    const std::int32_t kind = parms->words[2];
    if (count < 1 || parms->words[1] < 0) return nullptr;
    const std::int32_t length = kind == kTreeKeyBytes ? count : count * (kind == kTreeKeyInt32 ? 4 : 8);
    auto* tree = new Tree(KeyLess{length, kind});
    tree->ops = &kTreeOps;
    tree->length = static_cast<std::size_t>(length);
    tree->offset = parms->words[1];
    return tree;
}

void tree_extension_destroy(KernelTreeExtension* e) { delete e; }

const KernelTreeExtensionOps kTreeExtensionOps = {&tree_extension_destroy, &tree_create};

// ---------------------------------------------------------------- associative arrays

struct AssocArray : KernelAssocArray {
    std::size_t valueSize = 4;
    std::unordered_map<std::string, std::string> values;
};

void assoc_destroy(KernelAssocArray* a) { delete static_cast<AssocArray*>(a); }

std::int32_t assoc_insert(KernelAssocArray* a, const void* value, const void* key, std::int32_t length) {
    auto* array = static_cast<AssocArray*>(a);
    if (length < 0) return 1;
    array->values[std::string(static_cast<const char*>(key), static_cast<std::size_t>(length))] =
        std::string(static_cast<const char*>(value), array->valueSize);
    return 0;
}

std::int32_t assoc_lookup(KernelAssocArray* a, const void* key, std::int32_t length, void** cell) {
    auto* array = static_cast<AssocArray*>(a);
    if (length < 0) return 1;
    auto it = array->values.find(std::string(static_cast<const char*>(key), static_cast<std::size_t>(length)));
    if (it == array->values.end()) return 1;
    *cell = it->second.data();
    return 0;
}

const KernelAssocArrayOps kAssocOps = {&assoc_destroy, &assoc_insert, &assoc_lookup};

KernelAssocArray* assoc_create(KernelAssocExtension*, const KernelAssocParms* parms) {
    if (parms->words[0] < 1) return nullptr;
    auto* array = new AssocArray;
    array->ops = &kAssocOps;
    array->valueSize = static_cast<std::size_t>(parms->words[0]);
    return array;
}

void assoc_extension_destroy(KernelAssocExtension* e) { delete e; }

const KernelAssocExtensionOps kAssocExtensionOps = {&assoc_extension_destroy, &assoc_create};

// ---------------------------------------------------------------- formatting contexts

void context_destroy(KernelFormatContext* c) { delete c; }

const KernelFormatContextOps kContextOps = {&context_destroy};

KernelFormatContext* context_create(KernelFormatExtension*, void*) {
    auto* c = new KernelFormatContext;
    c->ops = &kContextOps;
    return c;
}

void format_extension_destroy(KernelFormatExtension* e) { delete e; }

const KernelFormatExtensionOps kFormatExtensionOps = {&format_extension_destroy, &context_create};

}  // namespace

PoolAllocator* create_kernel_pool(const PoolCreateParms* parms, std::int32_t, const char* name) {
    auto* pool = new Pool;
    pool->ops = &kPoolOps;
    pool->unnamed = name == nullptr || (parms != nullptr && parms->words[0] == kPoolUnnamed);
    return pool;
}

KernelTreeExtension* load_tree_extension() {
    auto* e = new KernelTreeExtension;
    e->ops = &kTreeExtensionOps;
    return e;
}

KernelAssocExtension* load_assoc_extension() {
    auto* e = new KernelAssocExtension;
    e->ops = &kAssocExtensionOps;
    return e;
}

KernelFormatExtension* load_format_extension() {
    auto* e = new KernelFormatExtension;
    e->ops = &kFormatExtensionOps;
    return e;
}

void fail_unnamed_pool_blocks_after(std::int64_t count) { g_unnamedBlocksLeft.store(count < 0 ? -1 : count); }

}  // namespace tavro::platform
