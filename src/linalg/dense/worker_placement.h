// placed_by_number on the kernel's workers: the same keys, with the table's
// pages, the items' scattered writes and the keys' sweep shared out.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "host/huge_pages.h"
#include "linalg/dense/puddle_pool.h"
#include "util/placement.h"

namespace tavro {

// Jobs of the placement below take this many numbers or items each.
inline constexpr std::size_t kPlacementJob = 65536;

template <class NumberOf>
struct WorkerPlacement {
    static constexpr std::uint32_t kNone = 0xffffffffu;
    std::size_t count, rows;
    const NumberOf* numberOf;
    std::uint32_t* place;
    std::vector<char> bad;              // per item job: an item without a number in range, or not in its place
    std::vector<std::size_t> held;      // per number job: its numbers held, then where its keys start
    std::uint64_t* keys;

    static std::size_t first(std::int32_t job) { return static_cast<std::size_t>(job) * kPlacementJob; }
    std::size_t last(std::int32_t job, std::size_t n) const { return std::min(n, first(job) + kPlacementJob); }

    static void clear_numbers(void* data, std::int32_t job) {
        auto& w = *static_cast<WorkerPlacement*>(data);
        std::fill(w.place + first(job), w.place + w.last(job, w.rows), kNone);
    }
    // Each item written at its number: atomic (relaxed) stores, since two
    // items that share a number write one place.
    static void scatter(void* data, std::int32_t job) {
        auto& w = *static_cast<WorkerPlacement*>(data);
        for (std::size_t i = first(job), to = w.last(job, w.count); i < to; ++i) {
            const std::int64_t k = (*w.numberOf)(i);
            if (k < 0 || static_cast<std::uint64_t>(k) >= w.rows) {
                w.bad[static_cast<std::size_t>(job)] = 1;
                return;
            }
            std::atomic_ref<std::uint32_t>(w.place[static_cast<std::size_t>(k)]).store(static_cast<std::uint32_t>(i),
                                                                                        std::memory_order_relaxed);
        }
    }
    // Every item finds itself at its number unless another shares it.
    static void check(void* data, std::int32_t job) {
        auto& w = *static_cast<WorkerPlacement*>(data);
        for (std::size_t i = first(job), to = w.last(job, w.count); i < to; ++i)
            if (std::atomic_ref<std::uint32_t>(w.place[static_cast<std::size_t>((*w.numberOf)(i))]).load(std::memory_order_relaxed) != i) {
                w.bad[static_cast<std::size_t>(job)] = 1;
                return;
            }
    }
    static void count_held(void* data, std::int32_t job) {
        auto& w = *static_cast<WorkerPlacement*>(data);
        w.held[static_cast<std::size_t>(job)] = static_cast<std::size_t>(
            std::count_if(w.place + first(job), w.place + w.last(job, w.rows), [](std::uint32_t at) { return at != kNone; }));
    }
    static void sweep(void* data, std::int32_t job) {
        auto& w = *static_cast<WorkerPlacement*>(data);
        std::uint64_t* out = w.keys + w.held[static_cast<std::size_t>(job)];
        for (std::size_t r = first(job), to = w.last(job, w.rows); r < to; ++r)
            if (w.place[r] != kNone) *out++ = (static_cast<std::uint64_t>(r) << 32) | w.place[r];
    }
};

// placed_by_number's keys and answer, on `threads` workers when the items
// are many: the table cleared in jobs of numbers; each item written at its
// number in jobs of items, then checked to be there (a number held twice
// keeps one of its items, and the other finds it: false); the numbers held
// counted per job, and each job's keys written at the sum of the counts
// before it. Keys is any vector of std::uint64_t (an UnsetVector leaves its
// room to the workers' writes).
template <class NumberOf, class Keys>
bool worker_placed_by_number(std::size_t count, std::size_t rows, NumberOf numberOf, Keys& keys, std::int32_t threads) {
    using Work = WorkerPlacement<NumberOf>;
    if (threads < 2 || count < 2 * kPlacementJob) return placed_by_number(count, rows, numberOf, keys);
    if (count >= Work::kNone || rows >= Work::kNone) return false;
    UnsetVector<std::uint32_t> place;
    reserve_in_huge_pages(place, rows);
    place.resize(rows);
    const auto itemJobs = static_cast<std::int32_t>((count + kPlacementJob - 1) / kPlacementJob);
    const auto numberJobs = static_cast<std::int32_t>((rows + kPlacementJob - 1) / kPlacementJob);
    Work w{count, rows, &numberOf, place.data(), std::vector<char>(static_cast<std::size_t>(itemJobs), 0),
           std::vector<std::size_t>(static_cast<std::size_t>(numberJobs), 0), nullptr};
    const auto failed = [&] { return std::any_of(w.bad.begin(), w.bad.end(), [](char b) { return b != 0; }); };
    run_jobs(numberJobs, &Work::clear_numbers, &w, threads);
    run_jobs(itemJobs, &Work::scatter, &w, threads);
    if (failed()) return false;
    run_jobs(itemJobs, &Work::check, &w, threads);
    if (failed()) return false;
    run_jobs(numberJobs, &Work::count_held, &w, threads);
    std::size_t total = 0;
    for (std::size_t& h : w.held) total += std::exchange(h, total);
    keys.clear();
    reserve_in_huge_pages(keys, total);
    keys.resize(total);
    w.keys = keys.data();
    run_jobs(numberJobs, &Work::sweep, &w, threads);
    return true;
}

}  // namespace tavro
