// The tavro command given careless or hostile input: every run ends, with a
// message in the user's terms that names the place, and nothing runs on a
// program or data that was read wrong.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/tavro_command.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;
using testing::run_tavro_in;
using testing::write_text;

// Each test writes a program, and usually a small data set, into a temporary folder, runs the
// tavro command there and searches the captured error stream for an expected text. Tables of cases
// go through run_cases, which gives every case a fresh folder; tests that need a special file, a
// second run or a message to be absent call run_tavro_in directly. The runs share only constant
// texts: kData, which programs reach as data=d through d.csv, and kModel, the statement that
// completes most of the steps.
const char* const kData = "time,status,age\n5,1,50\n3,0,60\n7,1,45\n";

// The message is matched as a substring, so a case may give just the part of a line that matters,
// or end it in a newline to pin down the end of the line too.
struct Case {
    std::string name;
    std::string program;
    int status;
    std::string message;  // a line of the log that must be there
};

// Runs each program on a small data set and checks its exit status and log.
void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const TempFolder dir("hostile_input_case");
        write_text(dir / "d.csv", kData);
        write_text(dir / "p.tav", c.program);
        const auto r = run_tavro_in(dir, "p.tav");
        // EXPECT rather than ASSERT lets the later cases run after a failure; the name and the log
        // are printed because the loop gives no other clue to the case.
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << "\n" << r.err;
    }
}

const std::string kModel = "model time*status(0) = age;\n";

TEST(HostileInput, ProgramsCutShortRunNothing) {
    run_cases({
        {"open string", "proc tavro data=d;\n" + kModel + "run;\nproc tavro data=d;\n x = 'abc;\n" + kModel + "run;\n", 1,
         "ERROR: The program was not run: the quoted string that begins at line 5 is not closed.\n"},
        {"open comment", "proc tavro data=d;\n/* a comment\n" + kModel + "run;\n", 1,
         "ERROR: The program was not run: the comment that begins at line 2 is not closed.\n"},
    });
    // The step before the open comment is complete and could run alone, so the missing closing
    // note shows that the whole program is checked before its first step starts.
    const TempFolder dir("hostile_input_open_end");
    write_text(dir / "d.csv", kData);
    write_text(dir / "p.tav", "proc tavro data=d;\n" + kModel + "run;\n/* open");
    EXPECT_EQ(run_tavro_in(dir, "p.tav").err.find("ended with return code"), std::string::npos);
}

TEST(HostileInput, MessagesSayWhatIsWrongAndWhere) {
    run_cases({
        {"option value", "options linesize=1;\n", 1,
         "ERROR: The value 1 is not valid for the option LINESIZE, which takes 64 to 256.\n"},
        {"unknown option", "options frobnicate=1;\n", 1, "ERROR: Unknown option FROBNICATE.\n"},
        {"outside a step", "\n" + kModel, 1, "ERROR: Line 2: the statement is not valid or it is used out of proper order"},
        {"long range", "proc tavro data=d;\n model time*status(1 to 100000000 by 1) = age;\nrun;\n", 1,
         "the range has more than 1000000 values"},
        {"binary junk", "options \x01\xff=1;\n", 1, "ERROR: Unknown option \\x01\\xFF.\n"},
        {"nested groups", "proc tavro data=d;\n" + kModel + [] {
             std::string deep;
             for (int i = 0; i < 10000; ++i) deep += "do;\n";
             for (int i = 0; i < 10000; ++i) deep += "end;\n";
             return deep;
         }() + "run;\n",
         1, " more error messages of the step were not shown.\n"},
    });
}

TEST(HostileInput, NumbersPastTheRangeOfADoubleAreRefused) {
    // The largest finite double is about 1.8e308, so 1e999 has no finite value. The cases put it
    // in a procedure option, a model option and the status list, and expect the same words from
    // each.
    run_cases({
        {"alpha", "proc tavro data=d alpha=1e999;\n" + kModel + "run;\n", 1, "the number 1e999 is too large"},
        {"gconv", "proc tavro data=d;\n model time*status(0) = age / gconv=1e999;\nrun;\n", 1,
         "the number 1e999 is too large"},
        {"status value", "proc tavro data=d;\n model time*status(1e999) = age;\nrun;\n", 1,
         "the number 1e999 is too large"},
    });
}

TEST(HostileInput, VarnamelenLimitsTheNamesOfVariables) {
    // The limit is inclusive: averylongname has 13 characters and is refused wherever it appears,
    // while eightchr has exactly 8 and passes.
    const std::string limit = "options varnamelen=8;\nproc tavro data=d;\n";
    const std::string message = "the name averylongname is longer than 8 characters (VARNAMELEN=8)";
    run_cases({
        {"program", limit + kModel + " averylongname = age;\nrun;\n", 1, message},
        {"model", limit + " model time*status(0) = age averylongname;\nrun;\n", 1, message},
        {"output", limit + kModel + " output out=o xbeta=averylongname;\nrun;\n", 1, message},
        // A name within the limit passes the statements, and the step runs.
        {"within", limit + kModel + " eightchr = age;\n output out=o xbeta=eightchr;\nrun;\n", 0,
         "The TAVRO procedure ended with return code"},
    });
}

TEST(HostileInput, FilesThatAreNotRegularAreRefused) {
    const TempFolder dir("hostile_input_special");
    fs::create_directory(dir / "adir");
    auto r = run_tavro_in(dir, "adir");
    // Status 2 means that no program could be read; a program that was read and then failed gives
    // 1, as with the pipe below.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("tavro: the program adir is not a regular file"), std::string::npos) << r.err;

    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here,
    // so a plain open would hang instead of giving the message.
    ASSERT_EQ(::mkfifo((dir / "pipe.csv").c_str(), 0600), 0);
    write_text(dir / "p.tav", "proc tavro data=pipe;\n" + kModel + "run;\n");
    r = run_tavro_in(dir, "p.tav", 20);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("pipe.csv: it is not a regular file"), std::string::npos) << r.err;

    write_text(dir / "d.csv", kData);
    write_text(dir / "r.tav", "options registry='adir';\nproc tavro data=d;\n" + kModel + "run;\n");
    r = run_tavro_in(dir, "r.tav", 20);
    EXPECT_NE(r.err.find("The registry file adir could not be read: it is not a regular file"), std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace tavro
