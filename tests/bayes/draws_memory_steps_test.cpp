// The memory of the kept draws: the size check asks the host what the step
// can still take (faked here, small or large), and memory that runs out
// while the draws are kept ends the step with an error that names NMC= and
// THIN=, not the host's bare out-of-memory report.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "host/status.h"
#include "support/module_fixture.h"

namespace tavro::testing_support {
namespace {

constexpr const char* kTiny = "t,s,x\n1,1,0.5\n2,1,-0.3\n3,0,1.2\n4,1,0.1\n5,1,-1.0\n6,0,0.7\n7,1,0.2\n8,1,-0.6\n9,1,1.5\n10,0,-0.2\n";

// The host's figures as the fakes give them: a machine of 8 GB with 300 kB,
// or a petabyte, left for the step.
RealMemory little_left() { return RealMemory{8e9, 3e5}; }
RealMemory little_more_left() { return RealMemory{8e9, 1.5e6}; }
RealMemory plenty_left() { return RealMemory{8e9, 1e15}; }

class DrawsMemoryTest : public ModuleTest {
protected:
    DrawsMemoryTest() { std::ofstream(dataDir() / "small.csv") << kTiny; }

    int runBayes(const std::string& options) {
        return run("proc tavro data=small noprint; model t*s(0) = x; bayes seed=1 nbi=0 plots=none " + options + "; run;");
    }
};

// 20000 kept draws of one parameter (640 kB and more with their copies)
// are refused before any draw is made when 300 kB are left, with the
// figures and what to change; THIN=20 keeps 1000 of them, which fit.
TEST_F(DrawsMemoryTest, TheCheckTakesTheHostsFigure) {
    host.anchor()->memory.wmrlmem = &little_left;
    for (const char* sampler : {"", "sampling=rwm"}) {
        SCOPED_TRACE(sampler);
        runBayes(std::string("nmc=20000 ") + sampler);
        ASSERT_EQ(codes.size(), 1u);
        EXPECT_EQ(codes[0], kExitGroupUnfit) << callLog();
        EXPECT_NE(callLog().find("ERROR: The 20000 kept draws of 1 parameters would take 0.00"), std::string::npos) << callLog();
        EXPECT_NE(callLog().find("more than the 0.0003 GB of memory the step can still take"), std::string::npos) << callLog();
        EXPECT_NE(callLog().find("raise THIN= or lower NMC="), std::string::npos) << callLog();

        runBayes(std::string("nmc=20000 thin=20 ") + sampler);
        ASSERT_EQ(codes.size(), 1u);
        EXPECT_EQ(codes[0], 0) << callLog();
    }
}

// The summaries hold a parameter's draws of the first chain, a work copy
// and the draws kept aside while huge ones are scaled: with 1.5 MB left,
// the 20000 draws of a random walk (640 kB, and as much in the
// PosteriorSample table) and those columns (480 kB) do not fit, and the
// step says so before it samples; 10000 draws do.
TEST_F(DrawsMemoryTest, TheCheckCountsTheSummariesColumns) {
    host.anchor()->memory.wmrlmem = &little_more_left;
    const std::string step = "proc tavro data=small; model t*s(0) = x; bayes seed=1 nbi=0 plots=none sampling=rwm ";
    run(step + "nmc=20000; run;");
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0], kExitGroupUnfit) << callLog();
    EXPECT_NE(callLog().find("ERROR: The 20000 kept draws of 1 parameters would take 0.00176 GB"), std::string::npos)
        << callLog();
    run(step + "nmc=10000; run;");
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0], 0) << callLog();
}

// Memory that runs out once the draws are kept, while they are summarised
// (the summaries' arrays are as long as the chain, 16 MB for a million
// draws; the pools are capped at 8 MB): the same error, not the host's bare
// report.
TEST_F(DrawsMemoryTest, MemoryThatRunsOutWhileDrawsAreSummarisedNamesNmcAndThin) {
    host.anchor()->memory.wmrlmem = &plenty_left;
    host.pools.setCap(std::int64_t{8} << 20);
    run("proc tavro data=small; model t*s(0) = x; bayes seed=1 nbi=0 plots=none sampling=rwm nmc=1000000; run;");
    host.pools.setCap(0);
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0], kExitMemory) << callLog();
    EXPECT_NE(callLog().find("ERROR: Out of memory while the Bayesian analysis kept its draws: NMC=1000000 with THIN=1 "
                             "keeps 1000000 draws a chain; raise THIN= or lower NMC="),
              std::string::npos)
        << callLog();
    EXPECT_EQ(callLog().find("a request for"), std::string::npos) << callLog();
}

// An address-space limit 2 GB above what the test process holds, while the
// host's figure admits the draws: keeping 1e9 draws (32 GB) fails at once,
// and the error names NMC= and THIN= (code 1016). The limit is the
// process's own, put back before the test ends.
TEST_F(DrawsMemoryTest, MemoryThatRunsOutWhileDrawsAreKeptNamesNmcAndThin) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit leaves";
#endif
    host.anchor()->memory.wmrlmem = &plenty_left;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &saved), 0);
    std::ifstream statm("/proc/self/statm");
    double pages = 0;
    ASSERT_TRUE(static_cast<bool>(statm >> pages));
    const double used = pages * static_cast<double>(::sysconf(_SC_PAGESIZE));
    rlimit limited = saved;
    limited.rlim_cur = static_cast<rlim_t>(used + 2e9);
    if (saved.rlim_cur != RLIM_INFINITY && saved.rlim_cur < limited.rlim_cur) limited.rlim_cur = saved.rlim_cur;
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &limited), 0);
    runBayes("nmc=1000000000");
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &saved), 0);
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0], kExitMemory) << callLog();
    EXPECT_NE(callLog().find("ERROR: Out of memory while the Bayesian analysis kept its draws: NMC=1000000000 with THIN=1 "
                             "keeps 1000000000 draws a chain; raise THIN= or lower NMC="),
              std::string::npos)
        << callLog();
}

}  // namespace
}  // namespace tavro::testing_support
