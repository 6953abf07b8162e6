// The tavro command line: host options as NAME=VALUE or as the bare on/off
// words that the options statement takes.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tavro
