#include "linalg/dense/chunk_crew.h"

#include <atomic>

#include "linalg/dense/crew_signal.h"

namespace tavro {

// The ticket packs the batch number (bits 16 up), the batch's chunk count
// (bits 8 to 15) and the next chunk to claim (bits 0 to 7). A claim that
// succeeds on a ticket of batch b with a chunk left holds b open, so the
// job and data it then reads are b's: the caller writes the next batch's
// only after every chunk of b has finished.
struct ChunkCrew {
    CrewSignal batch;
    alignas(64) std::atomic<std::int64_t> ticket{0};
    alignas(64) std::atomic<std::int64_t> finished{0};  // chunks done over all batches
    std::atomic<bool> stop{false};
    ChunkJob job = nullptr;
    void* data = nullptr;
    std::int64_t target = 0;  // the caller's: finished once the batch is done
    PuddlePool pool;
    std::int32_t workers = 0;
};

namespace {

constexpr int kCountShift = 8;
constexpr int kBatchShift = 16;
constexpr std::int64_t kByteMask = 0xff;

// Claims the next chunk of batch b; -1 when none is left.
std::int32_t claim_chunk(ChunkCrew* crew, std::int64_t b) {
    std::int64_t v = crew->ticket.load(std::memory_order_acquire);
    for (;;) {
        if ((v >> kBatchShift) != b || (v & kByteMask) >= ((v >> kCountShift) & kByteMask)) return -1;
        if (crew->ticket.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            return static_cast<std::int32_t>(v & kByteMask);
    }
}

// Every chunk of batch b this thread can claim.
void work_batch(ChunkCrew* crew, std::int64_t b) {
    for (std::int32_t k; (k = claim_chunk(crew, b)) >= 0;) {
        crew->job(crew->data, k);
        crew->finished.fetch_add(1, std::memory_order_release);
    }
}

void crew_work(void*, void* item) {
    auto* crew = static_cast<ChunkCrew*>(item);
    std::int64_t seen = 0;
    for (;;) {
        seen = await_signal(crew->batch, seen);
        if (crew->stop.load(std::memory_order_acquire)) return;
        work_batch(crew, seen);
    }
}

// Publishes a batch of count chunks; returns its number.
std::int64_t publish(ChunkCrew* crew, std::int32_t count) {
    const std::int64_t b = crew->batch.value.load(std::memory_order_relaxed) + 1;
    crew->target += count;
    crew->ticket.store(b << kBatchShift | static_cast<std::int64_t>(count) << kCountShift, std::memory_order_release);
    raise_signal(crew->batch, b);
    return b;
}

}  // namespace

ChunkCrew* start_chunk_crew(std::int32_t threads) {
    if (threads < 2) return nullptr;
    auto* crew = new ChunkCrew;
    crew->workers = threads - 1;
    if (zpudi(&crew->pool, crew->workers, 0, &crew_work) != 0) {
        zpudt(&crew->pool);
        delete crew;
        return nullptr;
    }
    for (std::int32_t w = 0; w < crew->workers; ++w) zpudenq(&crew->pool, crew);
    return crew;
}

void run_crew_batch(ChunkCrew* crew, std::int32_t count, ChunkJob job, void* data) {
    if (crew == nullptr || count < 2) {
        for (std::int32_t k = 0; k < count; ++k) job(data, k);
        return;
    }
    crew->job = job;
    crew->data = data;
    const std::int64_t b = publish(crew, count);
    work_batch(crew, b);
    spin_then_yield([&] { return crew->finished.load(std::memory_order_acquire) >= crew->target; });
}

void stop_chunk_crew(ChunkCrew* crew) {
    if (crew == nullptr) return;
    crew->stop.store(true, std::memory_order_release);
    publish(crew, 0);
    zpudwt(&crew->pool);  // every worker has left
    zpudt(&crew->pool);
    delete crew;
}

}  // namespace tavro
