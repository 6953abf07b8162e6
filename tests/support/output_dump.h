// With TAVRO_TEST_DUMP=DIR, every whole-step test leaves what it printed in
// DIR: the log, listing, HTML page and JSON of each fixture, and the
// standard output and error of each tavro command, named after the test.
// Two builds' folders can then be compared file by file, to show that a
// change of structure left every output as it was. Without the variable
// nothing is written.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace tavro::testing {

// The folder to dump into, or empty.
inline std::filesystem::path dump_folder() {
    const char* dir = std::getenv("TAVRO_TEST_DUMP");
    return dir != nullptr && *dir != '\0' ? std::filesystem::path(dir) : std::filesystem::path();
}

// Writes one output of the running test: DIR/Suite.Test.N.kind, N counting
// the test's dumps of that kind from 1.
inline void dump_output(const std::string& kind, const std::string& text) {
    const std::filesystem::path dir = dump_folder();
    if (dir.empty()) return;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string test = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "none";
    static std::map<std::string, int> counts;
    const int n = ++counts[test + "/" + kind];
    std::string name = test + "." + std::to_string(n) + "." + kind;
    for (char& c : name)
        if (c == '/') c = '_';
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << text;
}

}  // namespace tavro::testing
