#include "platform/pools.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tavro::platform {

// Every block is preceded by its link in its pool's chain; the header keeps
// the payload 16-byte aligned.
struct alignas(16) PoolBlock {
    PoolBlock* prev;
    PoolBlock* next;
    std::uint64_t size;
    std::uint64_t mapped;    // the capacity of the borrowed buffer it lives in; 0 from the heap
    std::uint64_t budgeted;  // the bytes counted in the memory budget (kPoolBudgeted); else 0
};

const PoolOps PoolManager::ops_ = {&PoolManager::allocate, &PoolManager::release};

namespace {

// A large block in a borrowed buffer, cleared, when one large enough is
// kept; else null (a smaller buffer is let go, as the large block's
// allocation would let it go).
PoolBlock* borrowed_block(const PoolManager& m, std::uint64_t size) {
    if (!m.borrowLarge) return nullptr;
    const std::uint64_t need = sizeof(PoolBlock) + size;
    LargeBuffer buffer = m.borrowLarge(static_cast<std::size_t>(need));
    if (buffer.capacity() < need) return nullptr;
    std::memset(buffer.data(), 0, static_cast<std::size_t>(need));
    std::size_t capacity = 0;
    auto* block = reinterpret_cast<PoolBlock*>(buffer.detach(&capacity));
    block->mapped = capacity;
    return block;
}

void free_block(const PoolManager& m, PoolBlock* block) {
    if (block->budgeted != 0 && m.giveBudget) m.giveBudget(static_cast<std::int64_t>(block->budgeted));
    if (block->mapped == 0) return std::free(block);
    LargeBuffer buffer = LargeBuffer::adopt(reinterpret_cast<char*>(block), static_cast<std::size_t>(block->mapped));
    if (m.returnLarge) m.returnLarge(std::move(buffer));
}

// A cleared block of size bytes: in a borrowed buffer when one large enough
// is kept, else from the heap; null when the memory cannot be had. A
// budgeted block is counted in the memory budget (null when the budget has
// no room): after the borrowing, so that the kept buffer it may live in is
// not let go to make room for it.
PoolBlock* new_block(const PoolManager& m, std::uint64_t size, bool budgeted) {
    const auto asked = static_cast<std::int64_t>(size);
    const auto bytes = static_cast<std::int64_t>(sizeof(PoolBlock) + size);
    PoolBlock* block = asked >= PoolManager::kLargeBlock ? borrowed_block(m, size) : nullptr;
    if (budgeted && m.takeBudget && !m.takeBudget(bytes)) {
        if (block != nullptr) free_block(m, block);
        return nullptr;
    }
    if (block == nullptr && asked >= PoolManager::kLargeBlock && m.beforeLargeBlock) m.beforeLargeBlock(asked);
    if (block == nullptr) block = static_cast<PoolBlock*>(std::calloc(1, sizeof(PoolBlock) + size));
    if (block == nullptr) {
        if (budgeted && m.giveBudget) m.giveBudget(bytes);
        return nullptr;
    }
    block->budgeted = budgeted && m.takeBudget ? static_cast<std::uint64_t>(bytes) : 0;
    return block;
}

}  // namespace

PoolManager::PoolManager() = default;

PoolManager::~PoolManager() { destroyAll(); }

Pool* PoolManager::create(std::int32_t flags) {
    auto* pool = new Pool;
    pool->ops = &ops_;
    pool->flags = flags;
    pool->owner = this;
    std::lock_guard lock(mutex_);
    live_.push_back(pool);
    return pool;
}

void PoolManager::destroy(HostPool* hostPool) {
    if (hostPool == nullptr) return;
    auto* pool = static_cast<Pool*>(hostPool);
    {
        std::lock_guard lock(mutex_);
        auto it = std::find(live_.begin(), live_.end(), pool);
        if (it == live_.end()) return;  // not ours, or already gone
        live_.erase(it);
        used_ -= pool->bytes;
    }
    for (PoolBlock* b = pool->blocks; b != nullptr;) {
        PoolBlock* next = b->next;
        free_block(*this, b);
        b = next;
    }
    delete pool;
}

void PoolManager::destroyAll() {
    std::vector<Pool*> pools;
    {
        std::lock_guard lock(mutex_);
        pools = live_;
    }
    for (Pool* p : pools) destroy(p);
}

std::int64_t PoolManager::bytesInUse() const {
    std::lock_guard lock(mutex_);
    return used_;
}

std::size_t PoolManager::livePools() const {
    std::lock_guard lock(mutex_);
    return live_.size();
}

void* PoolManager::allocate(HostPool* hostPool, std::uint64_t size, std::int32_t flags) {
    auto* pool = static_cast<Pool*>(hostPool);
    PoolManager* self = pool->owner;
    const auto asked = static_cast<std::int64_t>(std::min<std::uint64_t>(size, INT64_MAX));
    bool refused = size > (UINT64_MAX >> 2);
    {
        std::lock_guard lock(self->mutex_);
        if (self->cap_ > 0 && self->used_ + asked > self->cap_) refused = true;
        if (!refused) self->used_ += asked;
    }
    PoolBlock* block = nullptr;
    if (!refused) block = new_block(*self, size, (flags & kPoolBudgeted) != 0);
    if (block == nullptr) {
        if (!refused) {
            std::lock_guard lock(self->mutex_);
            self->used_ -= asked;
        }
        if (self->onExhausted && (flags & kPoolSoft) == 0) self->onExhausted(asked);
        return nullptr;
    }
    block->size = size;
    std::lock_guard lock(self->mutex_);
    block->prev = nullptr;
    block->next = pool->blocks;
    if (pool->blocks != nullptr) pool->blocks->prev = block;
    pool->blocks = block;
    pool->bytes += asked;
    return block + 1;
}

std::int64_t PoolManager::release(HostPool* hostPool, void* payload, std::int64_t /*size*/, std::int32_t /*flags*/) {
    if (payload == nullptr) return 0;
    auto* pool = static_cast<Pool*>(hostPool);
    PoolManager* self = pool->owner;
    PoolBlock* block = static_cast<PoolBlock*>(payload) - 1;
    {
        std::lock_guard lock(self->mutex_);
        if (block->prev != nullptr) block->prev->next = block->next;
        else pool->blocks = block->next;
        if (block->next != nullptr) block->next->prev = block->prev;
        pool->bytes -= static_cast<std::int64_t>(block->size);
        self->used_ -= static_cast<std::int64_t>(block->size);
    }
    free_block(*self, block);
    return 0;
}

}  // namespace tavro::platform
