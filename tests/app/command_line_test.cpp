// The tavro command line: host options as NAME=VALUE or as the bare on/off
// words that the options statement takes; the JSON file names the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/tavro_command.h"

namespace tavro {
namespace {

using testing::run_tavro_in;
using testing::write_text;

TEST(CommandLine, HostOptionsTakeValuesAndBareWords) {
    const testing_support::TempFolder dir("tavro_command_line");
    write_text(dir / "tiny.csv", "time,status,age\n5,1,50\n3,0,60\n4,1,55\n");
    write_text(dir / "p.tav", "proc tavro data=tiny;\n  model time*status(0) = age;\nrun;\n");
    struct Case {
        std::string args;
        int status;
        std::string error;  // on standard error, when the status is 2
    };
    const Case cases[] = {
        {"--option NOTHREADS --option cpucount=2", 0, ""},
        {"--option threads --option LINESIZE=80", 0, ""},
        {"--option linesize", 2, "--option linesize: The option LINESIZE takes a value: LINESIZE=VALUE"},
        {"--option nosuch", 2, "--option nosuch: Unknown option NOSUCH"},
        {"--option cpucount=0", 2, "The value 0 is not valid for the option CPUCOUNT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const auto r = run_tavro_in(dir, c.args + " p.tav");
        EXPECT_EQ(r.status, c.status);
        if (c.status == 0) EXPECT_NE(r.out.find("Analysis of Maximum Likelihood Estimates"), std::string::npos);
        else EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
}

TEST(CommandLine, TheJsonFileNamesItsRun) {
    const testing_support::TempFolder dir("tavro_command_line");
    write_text(dir / "tiny.csv", "time,status,age\n5,1,50\n3,0,60\n4,1,55\n");
    write_text(dir / "p.tav", "proc tavro data=tiny;\n  model time*status(0) = age;\nrun;\n");
    ASSERT_EQ(run_tavro_in(dir, "--json t.json p.tav").status, 0);
    std::ifstream in(dir / "t.json");
    const nlohmann::json j = nlohmann::json::parse(in);
    EXPECT_EQ(j["producer"], "tavro");
    EXPECT_EQ(j["program"], "p.tav");
    EXPECT_EQ(j["version"], TAVRO_VERSION);
    EXPECT_EQ(j["time"].get<std::string>().size(), 25u) << j["time"];
    EXPECT_TRUE(j["items"].is_array());
}

// The program may come from standard input, its data then from the current
// folder; a program file that is not there is named with the path looked at;
// --help points to the guide.
TEST(CommandLine, TheProgramFromStandardInputOrAFileThatIsMissing) {
    const testing_support::TempFolder dir("tavro_command_line");
    write_text(dir / "tiny.csv", "time,status,age\n5,1,50\n3,0,60\n4,1,55\n");
    write_text(dir / "p.tav", "proc tavro data=tiny;\n  model time*status(0) = age;\nrun;\n");
    const std::string cmd = "cd '" + dir.string() + "' && " + TAVRO_BIN_DIR + "/tavro - <p.tav >out.txt 2>err.txt";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << testing::slurp(dir / "err.txt");
    EXPECT_NE(testing::slurp(dir / "out.txt").find("Analysis of Maximum Likelihood Estimates"), std::string::npos);

    auto r = run_tavro_in(dir, "nosuch.tav");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("tavro: the program file nosuch.tav does not exist (looked for as " + (dir / "nosuch.tav").string() + ")"),
              std::string::npos)
        << r.err;

    r = run_tavro_in(dir, "--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("docs/guide.md"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tavro
