// The tavro command writes the HTML page and the JSON file it is asked for
// at the end of the program, and fails when it cannot.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/temp_folder.h"
#include "support/test_paths.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

// Both inputs are written anew at each call. The streams are temporaries, closed at the end of
// their statements, so the files are complete before the command starts.
int run(const fs::path& dir, const std::string& args) {
    std::ofstream(dir / "tiny.csv") << "time,status,age\n5,1,50\n3,0,60\n";
    std::ofstream(dir / "prog.tav") << "proc tavro data=tiny;\n  model time*status(0) = age;\nrun;\n";
    const std::string cmd = std::string(TAVRO_BIN_DIR) + "/tavro " + args + " " + (dir / "prog.tav").string() + " >" +
                            (dir / "out.txt").string() + " 2>" + (dir / "err.txt").string();
    const int raw = std::system(cmd.c_str());
    // The value from system() is a wait status and not an exit code. If the shell did not exit
    // normally the result is -1, which matches neither the 0 nor the 1 the test expects.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(OutputCommand, WritesTheHtmlPageAndTheJsonFile) {
    const testing_support::TempFolder dir("tavro_output_command");
    const fs::path html = dir / "page.html", json = dir / "tables.json";
    ASSERT_EQ(run(dir, "--html " + html.string() + " --json " + json.string()), 0);
    std::ifstream j(json);
    const auto parsed = nlohmann::json::parse(j);
    EXPECT_TRUE(parsed["items"].is_array());
    std::stringstream page;
    page << std::ifstream(html).rdbuf();
    EXPECT_EQ(page.str().rfind("<!DOCTYPE html>", 0), 0u);
    // No file with the added ".tmp" may stay beside the finished one.
    EXPECT_FALSE(fs::exists(json.string() + ".tmp"));

    // A folder that does not exist cannot take the file, and the command must report that in its
    // exit code.
    EXPECT_EQ(run(dir, "--json /no/such/folder/tables.json"), 1);
}

}  // namespace
}  // namespace tavro
