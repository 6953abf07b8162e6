// Every fuzz target works in a fresh temporary folder of its own: it is the
// data folder, the data sets of fuzzed steps are confined to it (a quoted
// path elsewhere, OUT='/etc/...', is refused), and it is removed when the run
// ends. The current folder stays where libFuzzer reads its corpus and writes
// what it finds.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/data_sets.h"

namespace tavro::fuzz {

inline std::filesystem::path& fuzz_folder_path() {
    static std::filesystem::path path;
    return path;
}

// Makes the folder once for the process.
inline const std::filesystem::path& fuzz_folder(const char* name) {
    std::filesystem::path& path = fuzz_folder_path();
    if (!path.empty()) return path;
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name) + "_XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(fuzz_folder_path(), ec);
    });
    return path;
}

// Points the data sets at the folder and keeps them in it.
inline void confine_data_sets(platform::DataSets* dataSets, const std::filesystem::path& folder) {
    dataSets->setDataDir(folder);
    dataSets->confine(folder);
}

}  // namespace tavro::fuzz
