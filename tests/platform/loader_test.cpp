// Loading sibling modules by name and the tavro command end to end.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/bridges.h"
#include "host/services.h"
#include "support/module_fixture.h"

namespace tavro {
namespace {

using testing_support::ModuleTest;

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
    auto terminate = reinterpret_cast<BridgeTerminateFn>(bridge_slot(record.table, 0));
    ASSERT_NE(terminate, nullptr);
    EXPECT_EQ(terminate(&record, 0), 1);
    EXPECT_EQ(bridge_slot(record.table, 1), nullptr);

    void* again = nullptr;
    EXPECT_EQ(wiloadv(&again, "tavrotestmod", 3, 1, 0, 1), 0);
    EXPECT_EQ(again, handle);
}

TEST_F(LoaderTest, RefusesMissingModulesAndPathsAsNames) {
    for (const char* name : {"nosuchmodule", "../bin/tavrotestmod", "/tmp/x", "Tavro", ""}) {
        void* handle = reinterpret_cast<void*>(1);
        EXPECT_NE(wiloadv(&handle, name, 3, 1, 0, 1), 0) << name;
        EXPECT_EQ(handle, nullptr) << name;
    }
}

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Outcome run_tavro(const std::string& args, const std::string& program = "") {
    const std::string dir = ::testing::TempDir();
    // Events on both sides of each other's ages, so that the fit converges.
    std::ofstream(dir + "/tiny.csv") << "time,status,age\n5,1,50\n3,0,60\n4,1,55\n6,1,52\n2,1,58\n";
    const std::string prog = dir + "/tavro_e2e.tav";
    if (!program.empty()) std::ofstream(prog) << program;
    const std::string cmd = std::string(TAVRO_BIN_DIR) + "/tavro " + args + (program.empty() ? "" : " " + prog) + " >" +
                            dir + "/tavro_e2e.out 2>" + dir + "/tavro_e2e.err";
    const int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir + "/tavro_e2e.out"), slurp(dir + "/tavro_e2e.err")};
}

TEST(TavroCommand, ExitStatusesAndTheLog) {
    Outcome ok = run_tavro("", "proc tavro data=tiny;\n  model time*status(0) = age;\nrun;\n");
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_NE(ok.err.find("ended with return code 0"), std::string::npos) << ok.err;

    Outcome fatal = run_tavro("", "proc tavro data=tiny;\n  strata sex;\nrun;\n");
    EXPECT_EQ(fatal.status, 1);
    EXPECT_NE(fatal.err.find("ERROR: No MODEL statement"), std::string::npos) << fatal.err;

    Outcome help = run_tavro("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--data-dir"), std::string::npos);

    EXPECT_EQ(run_tavro("--no-such-flag").status, 2);
    EXPECT_EQ(run_tavro("/no/such/program.tav").status, 2);
    EXPECT_EQ(run_tavro("--option NOSUCH=1", "proc tavro data=tiny; model t=x; run;").status, 2);

    const std::string logPath = ::testing::TempDir() + "/tavro_e2e.log";
    Outcome logged = run_tavro("--log " + logPath, "proc tavro data=tiny; model time=age; run;");
    EXPECT_EQ(logged.status, 0);
    EXPECT_NE(slurp(logPath).find("ended with return code 0"), std::string::npos);
}

}  // namespace
}  // namespace tavro
