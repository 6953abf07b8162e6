#include "platform/real_memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace tavro::platform {

namespace {

// The physical memory taken when the system does not say.
constexpr double kUnknownPhysical = 1e9;
constexpr double kKilobyte = 1024.0;

// The current value of a resource limit; -1 when it is not set.
double limit_of(int resource) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1.0;
    return static_cast<double>(limit.rlim_cur);
}

// MemAvailable of /proc/meminfo (the memory that new work can take without
// swapping), else the free pages that sysconf gives; -1 when neither says.
double available_memory(double pageBytes) {
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        if (line.rfind("MemAvailable:", 0) != 0) continue;
        std::istringstream fields(line.substr(line.find(':') + 1));
        double kilobytes = -1.0;
        if (fields >> kilobytes && kilobytes >= 0) return kilobytes * kKilobyte;
    }
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
    return pages > 0 && pageBytes > 0 ? static_cast<double>(pages) * pageBytes : -1.0;
}

}  // namespace

MemoryFacts memory_facts() {
    MemoryFacts f;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const double pageBytes = pageSize > 0 ? static_cast<double>(pageSize) : 0.0;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    if (pages > 0 && pageBytes > 0) f.physical = static_cast<double>(pages) * pageBytes;
    f.available = available_memory(pageBytes);
    f.addressLimit = limit_of(RLIMIT_AS);
    f.dataLimit = limit_of(RLIMIT_DATA);
    // statm: size, resident, shared, text, lib, data (data and stack), in pages.
    std::ifstream statm("/proc/self/statm");
    double size = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
    if (statm >> size >> resident >> shared >> text >> lib >> data) {
        f.addressUsed = size * pageBytes;
        f.dataUsed = data * pageBytes;
    }
    return f;
}

RealMemory real_memory_of(const MemoryFacts& facts) {
    RealMemory m;
    m.physical = facts.physical > 0 ? facts.physical : kUnknownPhysical;
    double room = facts.available >= 0 ? facts.available : m.physical;
    if (facts.addressLimit >= 0) room = std::min(room, facts.addressLimit - facts.addressUsed);
    if (facts.dataLimit >= 0) room = std::min(room, facts.dataLimit - facts.dataUsed);
    m.available = std::max(room, 0.0);
    return m;
}

RealMemory real_memory_now() { return real_memory_of(memory_facts()); }

}  // namespace tavro::platform
