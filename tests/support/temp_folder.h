// A folder of one test's own under the temporary folder (GoogleTest's
// TempDir, which follows TMPDIR): made new and empty, with a unique name,
// and removed with everything in it when the owner goes. Every test that
// writes files writes them here, so that nothing is left behind.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace tavro::testing_support {

class TempFolder {
public:
    explicit TempFolder(const std::string& name = "tavro") {
        std::string pattern = (std::filesystem::path(::testing::TempDir()) / (name + "_XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot make a folder like " << pattern;
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    operator const std::filesystem::path&() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }
    std::string string() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

}  // namespace tavro::testing_support
