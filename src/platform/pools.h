// Host memory pools: zero-filled blocks, released one by one or all at once
// with their pool. A byte cap (settable by tests) makes exhaustion testable.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "host/anchor.h"
#include "platform/large_buffer.h"

namespace tavro::platform {

struct PoolBlock;

struct Pool : HostPool {
    PoolBlock* blocks = nullptr;
    std::int32_t flags = 0;
    std::int64_t bytes = 0;  // payload bytes held
    class PoolManager* owner = nullptr;
};

class PoolManager {
public:
    PoolManager();
    ~PoolManager();
    PoolManager(const PoolManager&) = delete;
    PoolManager& operator=(const PoolManager&) = delete;

    Pool* create(std::int32_t flags);
    void destroy(HostPool* pool);
    // Destroys every pool still alive.
    void destroyAll();

    // Payload bytes that all pools together may hold; 0 means no cap.
    void setCap(std::int64_t bytes) { cap_ = bytes; }
    std::int64_t bytesInUse() const;
    std::size_t livePools() const;

    // Called when a request cannot be met, with its size; it may end the step
    // (on the step's thread) or return, in which case the request gives null.
    std::function<void(std::int64_t)> onExhausted;
    // Called with its size before a block of at least kLargeBlock bytes is
    // allocated (the host lets idle scratch memory go first).
    static constexpr std::int64_t kLargeBlock = std::int64_t{16} << 20;
    std::function<void(std::int64_t)> beforeLargeBlock;
    // Where a large block may come from and go back to: memory already in
    // use by the process (the utility files' kept memory), so that a large
    // block costs no fresh pages. borrowLarge(bytes) gives such a buffer
    // (or an empty one), with no more pages than bytes needs when it holds
    // them; returnLarge takes a buffer back.
    std::function<LargeBuffer(std::size_t)> borrowLarge;
    std::function<void(LargeBuffer&&)> returnLarge;
    // The memory budget that requests with kPoolBudgeted are counted in:
    // takeBudget counts bytes in it, false (nothing counted) when it has no
    // room; giveBudget gives bytes back when the block is freed. Without
    // takeBudget such requests are met as any other.
    std::function<bool(std::int64_t)> takeBudget;
    std::function<void(std::int64_t)> giveBudget;

private:
    static void* allocate(HostPool* pool, std::uint64_t size, std::int32_t flags);
    static std::int64_t release(HostPool* pool, void* block, std::int64_t size, std::int32_t flags);

    mutable std::mutex mutex_;
    std::vector<Pool*> live_;
    std::int64_t cap_ = 0;
    std::int64_t used_ = 0;
    static const PoolOps ops_;
};

}  // namespace tavro::platform
