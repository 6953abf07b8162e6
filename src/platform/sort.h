// The host sort service over fixed-length records and its utility-file
// routines (initialiser, record source and sink, return, finisher). Records
// are sorted by their leading key bytes as unsigned bytes, stably: in memory
// while they fit the memory budget, else by sorted runs on disk and a merge.
#pragma once

#include <cstdint>

#include "host/anchor.h"

namespace tavro::platform {

struct SortSettings {
    std::int64_t memoryBytes = std::int64_t{512} << 20;  // records held at once
    std::int64_t runsMerged = 0;  // runs written to disk by the last sort (0: in memory)
};

SortServices sort_services();

}  // namespace tavro::platform
