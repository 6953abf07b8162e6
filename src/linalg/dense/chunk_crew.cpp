#include "linalg/dense/chunk_crew.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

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
    // The caller asleep until the chunks that others claimed have finished.
    alignas(64) std::atomic<bool> callerAsleep{false};
    std::mutex doneMutex;
    std::condition_variable done;
    ChunkJob job = nullptr;
    void* data = nullptr;
    std::int64_t target = 0;  // the caller's: finished once the batch is done
    // The caller's: batches in a row that it ran alone (the workers came too
    // late for any chunk), the batches still to run alone without waking
    // the crew, and how many the next such run takes.
    std::int32_t alone = 0;
    std::int64_t aloneLeft = 0;
    std::int64_t aloneRun = 0;
    PuddlePool pool;
    std::int32_t workers = 0;
};

namespace {

// Batches in a row that the caller ran alone after which it runs the next
// ones without the crew: first kFirstAloneRun of them, the run doubling
// (to kMostAloneRun) each time the crew, tried again, proves no help.
constexpr std::int32_t kAloneBatches = 8;
constexpr std::int64_t kFirstAloneRun = 16;
constexpr std::int64_t kMostAloneRun = 4096;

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

// Every chunk of batch b this thread can claim; how many it claimed.
// A worker wakes the caller when it sleeps (the increment and the read of
// callerAsleep sequentially consistent, as are the caller's store and its
// read of finished, so that one of them sees the other).
std::int32_t work_batch(ChunkCrew* crew, std::int64_t b, bool worker) {
    std::int32_t claimed = 0;
    for (std::int32_t k; (k = claim_chunk(crew, b)) >= 0;) {
        ++claimed;
        crew->job(crew->data, k);
        crew->finished.fetch_add(1);
        if (worker && crew->callerAsleep.load()) {
            { std::lock_guard lock(crew->doneMutex); }
            crew->done.notify_one();
        }
    }
    return claimed;
}

// A worker spins for the next batch only while spinning pays: after a
// batch in which it claimed no chunk (it came too late: the batches are
// short for the crew, or the system ran other work) its spin halves, to
// none, so that it sleeps until the next batch rather than take a core
// from the caller or from other processes; a batch in which it claims one
// restores it.
void crew_work(void*, void* item) {
    auto* crew = static_cast<ChunkCrew*>(item);
    std::int64_t seen = 0;
    std::chrono::nanoseconds spin = kCrewSpin;
    for (;;) {
        seen = await_signal(crew->batch, seen, spin);
        if (crew->stop.load(std::memory_order_acquire)) return;
        spin = work_batch(crew, seen, true) > 0 ? std::chrono::nanoseconds(kCrewSpin) : spin / 2;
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
    crew->aloneRun = kFirstAloneRun;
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
    if (crew->aloneLeft > 0) {
        --crew->aloneLeft;
        for (std::int32_t k = 0; k < count; ++k) job(data, k);
        return;
    }
    crew->job = job;
    crew->data = data;
    const std::int64_t b = publish(crew, count);
    if (work_batch(crew, b, false) < count) {
        crew->alone = 0;
        crew->aloneRun = kFirstAloneRun;
    } else if (++crew->alone >= kAloneBatches) {
        crew->alone = 0;
        crew->aloneLeft = crew->aloneRun;
        crew->aloneRun = std::min(2 * crew->aloneRun, kMostAloneRun);
    }
    // The chunks that workers claimed: a short wait spins, a long one (a
    // worker the system has descheduled) sleeps.
    const auto finished = [&] { return crew->finished.load() >= crew->target; };
    if (spin_for(finished)) return;
    std::unique_lock lock(crew->doneMutex);
    crew->callerAsleep.store(true);
    crew->done.wait(lock, finished);
    crew->callerAsleep.store(false);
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
