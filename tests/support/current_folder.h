// The folder of the running test, for the file helpers of tests whose
// fixture owns a TempFolder: the fixture points current_folder at it while
// the test runs (GoogleTest runs one test at a time in a process).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace tavro::testing_support {

inline const std::filesystem::path* current_folder = nullptr;

inline std::filesystem::path temp_dir() { return *current_folder; }

// Writes text, byte for byte, to the file name in the running test's folder.
inline std::filesystem::path write_file(const std::string& name, const std::string& text) {
    const std::filesystem::path p = temp_dir() / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

}  // namespace tavro::testing_support
