// Loading sibling modules by name and the tavro command end to end.
#include <gtest/gtest.h>

#include "common/bridges.h"
#include "host/services.h"
#include "platform/loader.h"
#include "support/module_fixture.h"
#include "support/tavro_command.h"
#include "support/test_paths.h"

namespace tavro {
namespace {

using testing_support::ModuleTest;

// Covers loading modules by name, the BLAS thread count under a memory limit, and the tavro
// command. The loader tests search TAVRO_BIN_DIR, set in the fixture's constructor, and go from a
// name to a handle with wiloadv, from the handle to an entry with viidb2g, and from the entry to a
// method table that it puts in the caller's record. The command tests go through run_tavro, which
// prepares a folder and returns the status and captured output.
class LoaderTest : public ModuleTest {
protected:
    LoaderTest() { host.loader.setDirectory(TAVRO_BIN_DIR); }
};

TEST_F(LoaderTest, LoadsASiblingAndFetchesItsEntry) {
    void* handle = nullptr;
    ASSERT_EQ(wiloadv(&handle, "tavrotestmod", 3, 1, 0, 1), 0);
    ASSERT_NE(handle, nullptr);
    void* entry = nullptr;
    ASSERT_EQ(viidb2g(handle, &entry), 0);
    ASSERT_NE(entry, nullptr);
    struct Record {
        const BridgeMethodTable* table;
    } record{};
    std::int64_t scratch = 0;
    EXPECT_EQ(reinterpret_cast<BridgeEntryFn>(entry)(&record, &scratch), 0);
    EXPECT_EQ(scratch, 42);
    // Slot 0 holds the terminate function, which takes the record itself as its argument; slot 1
    // must read as null because the test module offers nothing there.
    auto terminate = reinterpret_cast<BridgeTerminateFn>(bridge_slot(record.table, 0));
    ASSERT_NE(terminate, nullptr);
    EXPECT_EQ(terminate(&record, 0), 1);
    EXPECT_EQ(bridge_slot(record.table, 1), nullptr);

    void* again = nullptr;
    EXPECT_EQ(wiloadv(&again, "tavrotestmod", 3, 1, 0, 1), 0);
    // A second load of the same name must give the same handle, not another instance.
    EXPECT_EQ(again, handle);
}

TEST_F(LoaderTest, RefusesMissingModulesAndPathsAsNames) {
    for (const char* name : {"nosuchmodule", "../bin/tavrotestmod", "/tmp/x", "Tavro", ""}) {
        // Starts as a non-null value, so the check for null below proves that a failed load clears
        // the handle rather than leaving it untouched.
        void* handle = reinterpret_cast<void*>(1);
        EXPECT_NE(wiloadv(&handle, name, 3, 1, 0, 1), 0) << name;
        EXPECT_EQ(handle, nullptr) << name;
    }
}

// Under an address-space limit the BLAS workers take at most half of the
// room left, a worker's buffer, arena and stack each.
TEST(BlasThreads, TheWorkersFitHalfTheRoomUnderTheLimit) {
    constexpr std::int64_t MiB = std::int64_t{1} << 20;
    struct Case {
        int asked;
        std::int64_t limit, used;
        int threads;
    };
    // In the second case the room is 1000 - 400 = 600 MiB; half of it, 300 MiB, is divided by the
    // bytes a worker needs, rounded down, and 1 is added for the calling thread. The number asked
    // for stays the upper bound.
    const Case cases[] = {
        {8, -1, 400 * MiB, 8},                                      // no limit
        {8, 1000 * MiB, 400 * MiB, 1 + 300 * MiB / platform::kBlasThreadBytes},
        {8, 1000 * MiB, 1200 * MiB, 1},                             // past the limit already
        {8, 64 * 1024 * MiB, 400 * MiB, 8},                         // room for all
        {0, 1000 * MiB, 400 * MiB, 1},                              // at least the calling thread
    };
    for (const Case& c : cases) EXPECT_EQ(platform::blas_threads_within(c.asked, c.limit, c.used), c.threads) << c.limit;
}

// Runs the tavro command on the program (when given) in the test's folder.
testing::CommandResult run_tavro(const testing_support::TempFolder& dir, const std::string& args, const std::string& program = "") {
    // Events on both sides of each other's ages, so that the fit converges.
    testing::write_text(dir / "tiny.csv", "time,status,age\n5,1,50\n3,0,60\n4,1,55\n6,1,52\n2,1,58\n");
    // Without a program no file is written and no name is added to the arguments, so calls such as
    // --help test the command line alone.
    if (!program.empty()) testing::write_text(dir / "tavro_e2e.tav", program);
    return testing::run_tavro_in(dir, args + (program.empty() ? "" : " tavro_e2e.tav"));
}

TEST(TavroCommand, ExitStatusesAndTheLog) {
    const testing_support::TempFolder dir("tavro_e2e");
    // The lambda hides the function of the same name, so the call inside must be qualified with
    // tavro:: to reach the function.
    auto run_tavro = [&dir](const std::string& args, const std::string& program = "") { return tavro::run_tavro(dir, args, program); };
    auto ok = run_tavro("", "proc tavro data=tiny;\n  model time*status(0) = age;\nrun;\n");
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_NE(ok.err.find("ended with return code 0"), std::string::npos) << ok.err;

    auto fatal = run_tavro("", "proc tavro data=tiny;\n  strata sex;\nrun;\n");
    EXPECT_EQ(fatal.status, 1);
    EXPECT_NE(fatal.err.find("ERROR: No MODEL statement"), std::string::npos) << fatal.err;

    auto help = run_tavro("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--data-dir"), std::string::npos);

    // Status 2 stands for a command line that cannot be carried out: an unknown flag, a program
    // file that does not exist, or an unknown option. An error in the program itself gave 1 above.
    EXPECT_EQ(run_tavro("--no-such-flag").status, 2);
    EXPECT_EQ(run_tavro("/no/such/program.tav").status, 2);
    EXPECT_EQ(run_tavro("--option NOSUCH=1", "proc tavro data=tiny; model t=x; run;").status, 2);

    const std::string logPath = (dir / "tavro_e2e.log").string();
    // With --log the closing note is looked for in the named file, not in the captured error
    // stream.
    auto logged = run_tavro("--log " + logPath, "proc tavro data=tiny; model time=age; run;");
    EXPECT_EQ(logged.status, 0);
    EXPECT_NE(testing::slurp(logPath).find("ended with return code 0"), std::string::npos);
}

}  // namespace
}  // namespace tavro
