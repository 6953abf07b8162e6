// The tavro command when what it writes cannot be written, when another run
// writes the same log, when it is killed while it writes, and under limits
// of memory and file size: a failure is said on standard error and ends the
// run with status 1, and the process always ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/file_output.h"
#include "support/tavro_command.h"
#include "support/test_paths.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::run_tavro_in;
using testing::Shell;
using testing::slurp;
using testing::write_text;
using testing_support::TempFolder;

// A folder with the lung data and a program that fits it.
struct LungRun {
    TempFolder dir{"tavro_command_limits"};
    LungRun() {
        fs::copy_file(fs::path(TAVRO_TEST_DATA_DIR) / "datapass" / "lung.csv", dir / "lung.csv");
        write_text(dir / "p.tav", "proc tavro data=lung;\n  model time*status(1) = age sex / ties=efron;\nrun;\n");
    }
    CommandResult run(const std::string& args, const Shell& shell = {}) const { return run_tavro_in(dir, args + " p.tav", 60, shell); }
};

TEST(CommandLimits, ALogOrListingThatCannotBeWrittenFailsTheRun) {
    const LungRun lung;
    CommandResult r = lung.run("--log /dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tavro: the log could not be written to /dev/full: No space left on device"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Analysis of Maximum Likelihood Estimates"), std::string::npos);

    r = lung.run("", Shell{"", "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tavro: the listing could not be written to standard output: No space left on device"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("NOTE: The TAVRO procedure ended with return code 0."), std::string::npos) << r.err;
}

// A log file that another run writes is refused before anything runs: the
// lines of two runs would mix in it.
TEST(CommandLimits, ALogThatAnotherRunWritesIsRefused) {
    const LungRun lung;
    const fs::path log = lung.dir / "shared.log";
    write_text(log, "the other run's line\n");
    const int held = ::open(log.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const CommandResult r = lung.run("--log shared.log");
    ::close(held);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("tavro: cannot write the log file shared.log: another run of tavro is writing it"), std::string::npos)
        << r.err;
    EXPECT_EQ(slurp(log), "the other run's line\n");
    EXPECT_EQ(r.out, "");

    // Free again, it is the run's alone.
    EXPECT_EQ(lung.run("--log shared.log").status, 0);
    EXPECT_EQ(slurp(log).find("the other run's line"), std::string::npos);
    EXPECT_NE(slurp(log).find("NOTE: The TAVRO procedure ended with return code 0."), std::string::npos);
}

// Past the file-size limit a write fails and says so; the process is not
// killed by the signal.
TEST(CommandLimits, TheFileSizeLimitIsReportedAsSuch) {
    const LungRun lung;
    const CommandResult r = lung.run("--json t.json", Shell{"ulimit -f 4"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("tavro: cannot write t.json: File too large"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(lung.dir / "t.json"));
}

// A run killed while it writes a file leaves no partial file beside it.
TEST(CommandLimits, AWriterKilledWhileItWritesLeavesNothingBehind) {
    const TempFolder dir("tavro_killed_writer");
    const std::string bytes(1 << 20, 'x');
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The file-size limit's signal kills the writer half way, as kill -9
        // would.
        ::signal(SIGXFSZ, SIG_DFL);
        const rlimit small{64 << 10, 64 << 10};
        ::setrlimit(RLIMIT_FSIZE, &small);
        platform::FileWriteError error;
        platform::replace_file(dir / "page.html", bytes, &error);
        ::_exit(0);
    }
    int raw = 0;
    ASSERT_EQ(::waitpid(child, &raw, 0), child);
    ASSERT_TRUE(WIFSIGNALED(raw));
    EXPECT_EQ(WTERMSIG(raw), SIGXFSZ);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Under an address-space limit the BLAS starts no more threads than the
// limit leaves room for (each takes a large buffer, and one that cannot have
// it waits for ever), and the run ends.
TEST(CommandLimits, UnderAMemoryLimitTheRunEnds) {
    const LungRun lung;
    const CommandResult r = lung.run("--option CPUCOUNT=8", Shell{"ulimit -v 800000"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Analysis of Maximum Likelihood Estimates"), std::string::npos);
    EXPECT_NE(r.err.find("threads rather than 8: the memory limit (ulimit -v) leaves room for no more."), std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace tavro
