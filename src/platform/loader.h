// Loading shared objects by name: the procedure module and the sibling modules
// it asks for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "host/entry.h"

namespace tavro::platform {

class Loader {
public:
    ~Loader();

    void setDirectory(std::filesystem::path dir) { dir_ = std::move(dir); }
    const std::filesystem::path& directory() const { return dir_; }

    // Opens lib<name>.so from the module directory (once); null with a reason
    // on failure. Names are lower-case letters, digits and underscores.
    void* open(const std::string& name, std::string* error);
    // A symbol of an opened module, or null.
    static void* symbol(void* handle, const char* name);

    // The procedure module: opens it, calls its entry with the anchors, checks
    // the image record and returns the driver of the procedure named
    // moduleName ("qobtavro"); null with a reason on failure.
    ProcedureDriverFn loadProcedure(const std::string& library, const char* moduleName, HostAnchor* first,
                                    ImageAnchor* second, std::string* error);

    // The threads of the BLAS library that the modules link (OpenBLAS), for
    // a step: 1 with the THREADS option off, CPUCOUNT with it on. Its own
    // workers spin on a core for a while each time they start or wake; the
    // first module loads with none started unless the environment
    // (OPENBLAS_NUM_THREADS) says otherwise, and with their spin cut short
    // (OPENBLAS_THREAD_TIMEOUT). Nothing when no such library
    // is loaded. Under an address-space limit (ulimit -v) no more threads
    // than blas_threads_within allows start; returns the count set.
    int setBlasThreads(int threads) const;

private:
    std::filesystem::path dir_;
    std::map<std::string, void*> handles_;
};

// The memory one BLAS worker thread takes when it starts: OpenBLAS gives
// each a buffer of 2^27 bytes (as the distribution builds it), and the C
// library a malloc arena (64 MiB of address space) and a stack (8 MiB).
// A worker that cannot have its buffer tries again for ever, so that the
// process never ends.
inline constexpr std::int64_t kBlasThreadBytes = (std::int64_t{128} + 64 + 8) << 20;

// How many of threads BLAS threads fit under an address-space limit of
// limit bytes with used bytes mapped: the calling thread and as many workers
// as half of the room left holds, so that the rest stays for the analysis.
// All of them when there is no limit (limit < 0).
int blas_threads_within(int threads, std::int64_t limit, std::int64_t used);

// The symbol that a sibling module exports as its entry.
inline constexpr char kBridgeEntryName[] = "bridge_main";

}  // namespace tavro::platform
