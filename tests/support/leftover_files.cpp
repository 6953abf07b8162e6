// Tests leave no files behind. The test process works in a temporary folder
// of its own (TMPDIR points there for the tests, the tavro runs they start
// and the host's utility files); after each test whatever it left there is
// named, as a failure of the run, and removed, and at the end the folder
// goes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace tavro::testing_support {
namespace {

namespace fs = std::filesystem;

class LeftoverFiles : public ::testing::Environment {
public:
    void SetUp() override {
        std::error_code ec;
        fs::path base = fs::temp_directory_path(ec);
        if (ec) base = "/tmp";
        std::string pattern = (base / "tavro_tests_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        folder_ = pattern;
        ::setenv("TMPDIR", folder_.c_str(), 1);
    }

    void TearDown() override {
        if (folder_.empty()) return;
        for (const std::string& left : leftovers_) ADD_FAILURE() << left;
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    // Names what the test left and removes it.
    void afterTest(const ::testing::TestInfo& test) {
        if (folder_.empty()) return;
        std::error_code ec;
        for (const fs::directory_entry& e : fs::directory_iterator(folder_, ec)) {
            leftovers_.push_back(std::string(test.test_suite_name()) + "." + test.name() + " left " +
                                 e.path().filename().string() + " in the temporary folder");
            fs::remove_all(e.path(), ec);
        }
    }

private:
    fs::path folder_;
    std::vector<std::string> leftovers_;
};

// Looks after each test; gtest owns it and the environment, and uses
// neither after the run.
class AfterEachTest : public ::testing::EmptyTestEventListener {
public:
    explicit AfterEachTest(LeftoverFiles* watch) : watch_(watch) {}
    void OnTestEnd(const ::testing::TestInfo& test) override { watch_->afterTest(test); }

private:
    LeftoverFiles* watch_;
};

const bool g_registered = [] {
    auto* watch = new LeftoverFiles;
    ::testing::AddGlobalTestEnvironment(watch);
    ::testing::UnitTest::GetInstance()->listeners().Append(new AfterEachTest(watch));
    return true;
}();

}  // namespace
}  // namespace tavro::testing_support
