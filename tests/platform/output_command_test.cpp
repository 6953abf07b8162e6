// The tavro command writes the HTML page and the JSON file it is asked for
// at the end of the program, and fails when it cannot.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace tavro {
namespace {

namespace fs = std::filesystem;

// The test's folder: one per test process, as runs of the suite may go side
// by side.
fs::path test_dir() { return fs::path(::testing::TempDir()) / ("tavro_output_command_" + std::to_string(::getpid())); }

int run(const std::string& args) {
    const fs::path dir = test_dir();
    fs::create_directories(dir);
    std::ofstream(dir / "tiny.csv") << "time,status,age\n5,1,50\n3,0,60\n";
    std::ofstream(dir / "prog.tav") << "proc tavro data=tiny;\n  model time*status(0) = age;\nrun;\n";
    const std::string cmd = std::string(TAVRO_BIN_DIR) + "/tavro " + args + " " + (dir / "prog.tav").string() + " >" +
                            (dir / "out.txt").string() + " 2>" + (dir / "err.txt").string();
    const int raw = std::system(cmd.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(OutputCommand, WritesTheHtmlPageAndTheJsonFile) {
    const fs::path dir = test_dir();
    fs::create_directories(dir);
    const fs::path html = dir / "page.html", json = dir / "tables.json";
    fs::remove(html);
    fs::remove(json);
    ASSERT_EQ(run("--html " + html.string() + " --json " + json.string()), 0);
    std::ifstream j(json);
    const auto parsed = nlohmann::json::parse(j);
    EXPECT_TRUE(parsed["items"].is_array());
    std::stringstream page;
    page << std::ifstream(html).rdbuf();
    EXPECT_EQ(page.str().rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_FALSE(fs::exists(json.string() + ".tmp"));

    EXPECT_EQ(run("--json /no/such/folder/tables.json"), 1);
}

}  // namespace
}  // namespace tavro
