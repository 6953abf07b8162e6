// The real-memory query of the host (wmrlmem): the machine's memory, and
// what a step may still take under the memory available and the process's
// limits (ulimit -v, ulimit -d).
#pragma once

#include "host/anchor.h"

namespace tavro::platform {

// What the host reads of the machine and the process, in bytes; -1 where a
// figure is unknown or a limit is not set.
struct MemoryFacts {
    double physical = -1.0;      // the machine's memory
    double available = -1.0;     // memory available on the machine (MemAvailable)
    double addressLimit = -1.0;  // the address-space limit (RLIMIT_AS)
    double addressUsed = 0.0;    // the process's address space
    double dataLimit = -1.0;     // the data limit (RLIMIT_DATA)
    double dataUsed = 0.0;       // the process's data and stack
};

// Reads the facts: /proc/meminfo (else sysconf's available pages),
// getrlimit and /proc/self/statm.
MemoryFacts memory_facts();

// The figures of the facts: physical is the machine's memory (1e9 when it
// is unknown); available the least of the memory available (the physical
// memory when that is unknown) and the room left under each limit set,
// never below 0.
RealMemory real_memory_of(const MemoryFacts& facts);

// real_memory_of(memory_facts()): the host's wmrlmem.
RealMemory real_memory_now();

}  // namespace tavro::platform
