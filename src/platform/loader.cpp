#include "platform/loader.h"

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace tavro::platform {

namespace {

bool valid_name(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

// The bytes of address space the process has mapped (its size in
// /proc/self/statm); 0 when it cannot be read.
std::int64_t address_space_used() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t pages = 0;
    if (!(statm >> pages)) return 0;
    return pages * ::sysconf(_SC_PAGE_SIZE);
}

}  // namespace

Loader::~Loader() {
    // Modules stay mapped until the process ends: their code may still be
    // referenced by records that outlive a step.
}

void* Loader::open(const std::string& name, std::string* error) {
    if (!valid_name(name)) {
        if (error != nullptr) *error = "not a module name: " + name;
        return nullptr;
    }
    auto it = handles_.find(name);
    if (it != handles_.end()) return it->second;
    const std::filesystem::path path = dir_ / ("lib" + name + ".so");
    ::setenv("OPENBLAS_NUM_THREADS", "1", 0);
    // An idle BLAS worker spins (sched_yield) for 2^n clock ticks before it
    // sleeps; the library's n of 28 (about 0.1 s) kept seven workers, made
    // at a step's start under THREADS, on the cores that the step's own CSV
    // read and row passes wanted. 2^22 ticks (about 2 ms) still covers the
    // gap between BLAS calls that follow each other.
    ::setenv("OPENBLAS_THREAD_TIMEOUT", "22", 0);
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        if (error != nullptr) *error = ::dlerror();
        return nullptr;
    }
    handles_[name] = handle;
    return handle;
}

void* Loader::symbol(void* handle, const char* name) { return handle == nullptr ? nullptr : ::dlsym(handle, name); }

int blas_threads_within(int threads, std::int64_t limit, std::int64_t used) {
    threads = std::max(threads, 1);
    if (limit < 0) return threads;
    const std::int64_t workers = std::max<std::int64_t>(limit - used, 0) / 2 / kBlasThreadBytes;
    return static_cast<int>(std::min<std::int64_t>(threads, 1 + workers));
}

// The library is found among the process's own libraries, else among the
// loaded modules' (which dlopen keeps local to each).
int Loader::setBlasThreads(int threads) const {
    rlimit limit{};
    const bool limited = ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
    if (limited) threads = blas_threads_within(threads, static_cast<std::int64_t>(limit.rlim_cur), address_space_used());
    constexpr char kSetThreads[] = "openblas_set_num_threads";
    void* set = ::dlsym(RTLD_DEFAULT, kSetThreads);
    for (auto it = handles_.begin(); set == nullptr && it != handles_.end(); ++it) set = ::dlsym(it->second, kSetThreads);
    threads = std::max(threads, 1);
    if (set != nullptr) reinterpret_cast<void (*)(int)>(set)(threads);
    return threads;
}

ProcedureDriverFn Loader::loadProcedure(const std::string& library, const char* moduleName, HostAnchor* first,
                                        ImageAnchor* second, std::string* error) {
    void* handle = open(library, error);
    if (handle == nullptr) return nullptr;
    auto entry = reinterpret_cast<ModuleEntryFn>(symbol(handle, kModuleEntryName));
    if (entry == nullptr) {
        if (error != nullptr) *error = "the module has no entry " + std::string(kModuleEntryName);
        return nullptr;
    }
    const ImageInformation* image = entry(first, second);
    if (image == nullptr || std::memcmp(image->tag, kImageTag, sizeof kImageTag) != 0 || image->magic != kImageMagic) {
        if (error != nullptr) *error = "the module's image information is not valid";
        return nullptr;
    }
    for (const ProcedureControlNode* const* node = image->procedureNodes; node != nullptr && *node != nullptr; ++node) {
        if (std::strncmp((*node)->moduleName, moduleName, sizeof((*node)->moduleName)) == 0) return (*node)->driver;
    }
    if (error != nullptr) *error = std::string("the module has no procedure ") + moduleName;
    return nullptr;
}

}  // namespace tavro::platform
