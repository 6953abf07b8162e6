// A sort on the kernel's workers: runs sorted side by side, then merged in
// pairs, a round at a time, each merge a job, through a second area as
// large as the items. The comparison must be a total order (no two items
// equivalent): the sorted sequence is then the one sequence, the same on
// any number of threads and the same as std::sort's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "linalg/dense/puddle_pool.h"

namespace tavro {

template <class T, class Less>
struct WorkerSortRounds {
    T* from;
    T* to;
    std::size_t n, width;  // width: the run length of this round
    const Less* less;

    static void sort_run(void* data, std::int32_t k) {
        const auto& r = *static_cast<const WorkerSortRounds*>(data);
        const std::size_t first = static_cast<std::size_t>(k) * r.width, last = std::min(r.n, first + r.width);
        std::sort(r.from + first, r.from + last, *r.less);
    }

    static void merge_runs(void* data, std::int32_t k) {
        const auto& r = *static_cast<const WorkerSortRounds*>(data);
        const std::size_t first = static_cast<std::size_t>(k) * 2 * r.width;
        const std::size_t middle = std::min(r.n, first + r.width), last = std::min(r.n, first + 2 * r.width);
        std::merge(r.from + first, r.from + middle, r.from + middle, r.from + last, r.to + first, *r.less);
    }
};

// Sorts items by less: in place with std::sort on one thread or when the
// items fit one run (runs of at least leastRun items, one per thread where
// the items are many), else on the workers.
template <class T, class Allocator, class Less>
void worker_sort(std::vector<T, Allocator>& items, const Less& less, std::int32_t threads, std::size_t leastRun) {
    const std::size_t n = items.size();
    const std::size_t workers = static_cast<std::size_t>(std::max(threads, 1));
    const std::size_t run = std::max(leastRun, (n + workers - 1) / workers);
    if (threads < 2 || n <= run) {
        std::sort(items.begin(), items.end(), less);
        return;
    }
    std::vector<T, Allocator> other(n);
    using Rounds = WorkerSortRounds<T, Less>;
    Rounds r{items.data(), other.data(), n, run, &less};
    run_jobs(static_cast<std::int32_t>((n + run - 1) / run), &Rounds::sort_run, &r, threads);
    for (; r.width < n; r.width *= 2) {
        run_jobs(static_cast<std::int32_t>((n + 2 * r.width - 1) / (2 * r.width)), &Rounds::merge_runs, &r, threads);
        std::swap(r.from, r.to);
    }
    if (r.from != items.data()) items.swap(other);
}

}  // namespace tavro
