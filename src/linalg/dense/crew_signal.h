// The counter on which a crew of workers waits between the batches that
// its caller publishes: a worker spins on it for a while (the caller's work
// between batches is short), then sleeps until it moves; the caller takes
// the lock to wake them only when one sleeps.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace tavro {

struct CrewSignal {
    alignas(64) std::atomic<std::int64_t> value{0};
    alignas(64) std::atomic<std::int32_t> sleepers{0};
    std::mutex mutex;
    std::condition_variable wake;
};

// How long a waiter spins before it sleeps or yields.
inline constexpr auto kCrewSpin = std::chrono::microseconds(50);

// Spins until ready() holds or `spin` (kCrewSpin by default) has passed;
// false on time-out.
template <class Ready>
bool spin_for(Ready ready, std::chrono::nanoseconds spin = kCrewSpin) {
    const auto limit = std::chrono::steady_clock::now() + spin;
    for (int i = 0;; ++i) {
        if (ready()) return true;
        if ((i & 255) == 255 && std::chrono::steady_clock::now() > limit) return false;
        __builtin_ia32_pause();
    }
}

// Returns once ready() holds: spins, and between spins yields the core (a
// caller waiting for the last chunks of its batch).
template <class Ready>
void spin_then_yield(Ready ready) {
    while (!spin_for(ready)) std::this_thread::yield();
}

// The signal's value once it differs from seen, after spinning for at most
// `spin` (then asleep).
inline std::int64_t await_signal(CrewSignal& s, std::int64_t seen, std::chrono::nanoseconds spin = kCrewSpin) {
    auto moved = [&] { return s.value.load(std::memory_order_acquire) != seen; };
    if (!spin_for(moved, spin)) {
        std::unique_lock lock(s.mutex);
        s.sleepers.fetch_add(1);
        s.wake.wait(lock, moved);
        s.sleepers.fetch_sub(1);
    }
    return s.value.load(std::memory_order_acquire);
}

// Sets the signal to value (sequentially consistent, as is the read of the
// sleepers) and wakes those asleep.
inline void raise_signal(CrewSignal& s, std::int64_t value) {
    s.value.store(value);
    if (s.sleepers.load() > 0) {
        { std::lock_guard lock(s.mutex); }
        s.wake.notify_all();
    }
}

}  // namespace tavro
