// The host sort service over fixed-length records and its utility-file
// routines (initialiser, record source and sink, return, finisher). Records
// are sorted by their leading key bytes as unsigned bytes, stably: in memory
// while they fit the memory budget, else by sorted runs on disk and a merge.
#pragma once

#include <cstdint>
#include <memory>

#include "host/anchor.h"
#include "platform/kernel.h"
#include "platform/large_buffer.h"

namespace tavro::platform {

// The sort's work areas, kept from sort to sort so that a step that sorts
// again pays no page faults for them. The pairs' area alone is lent to the
// utility files' memory kept for reuse between sorts (while its budget has
// room), and taken again from the largest memory kept there, so that the
// files written after a sort fault fewer pages in.
struct SortWorkspace {
    LargeBuffer block;    // the records as delivered
    LargeBuffer scratch;  // the radix sort's second area
    LargeBuffer pairs;    // (key, index) pairs of wide records (or their two-word keys), and their second area

    void release() {
        block.release();
        scratch.release();
        pairs.release();
    }
};

struct SortSettings {
    std::int64_t memoryBytes = std::int64_t{512} << 20;  // records held at once
    std::int64_t runsMerged = 0;  // runs written to disk by the last sort (0: in memory)
    SortWorkspace work;
    // The threads that share a large sort's work in memory when the THREADS
    // option is on: kept from sort to sort, made again when CPUCOUNT changes.
    std::unique_ptr<WorkerGang> gang;
    int gangThreads = 0;  // the CPUCOUNT the gang was made for
};

SortServices sort_services();

}  // namespace tavro::platform
