// Whole steps through the data pass: the rows read, kept and their
// frequencies and events per BY group and stratum equal R's counts on lung,
// veteran and colon; bad input ends a group with its notes, never a crash.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/proc_context.h"
#include "common/records.h"
#include "driver/driver.h"
#include "support/module_fixture.h"
#include "support/reference_csv.h"

namespace tavro::testing_support {
namespace {

struct StratumCounts {
    std::int32_t group;
    std::int64_t read, used, eventTimes;
    double freq, events;
};

std::vector<StratumCounts> g_counts;
std::vector<double> g_groupRead;
std::int32_t g_returnCode = 0;
EndOfTaskFn g_hook = nullptr;
std::int32_t (*g_register)(EndOfTaskFn) = nullptr;

// The fit slot of these tests: records what the data pass left.
std::int32_t record_group(ProcContext* ctx) {
    for (const StratumRecord* s = ctx->strata; s != nullptr; s = s->next)
        g_counts.push_back({ctx->byGroupNumber, s->rowsRead, s->observationsUsed, s->eventTimeCount,
                            s->frequencyTotal, s->eventTotal});
    g_groupRead.push_back(ctx->observationsRead);
    return 0;
}

// At the end of the step: the return code that the BY groups left.
std::int32_t by_groups_hook() {
    ProcContext* ctx = current_context();
    if (ctx != nullptr && ctx->rowBuffer != nullptr) g_returnCode = ctx->returnCode;
    return g_hook();
}

class DataPassStepTest : public ModuleTest {
public:
    ~DataPassStepTest() override { driver_stages().fit = savedFit_; }


protected:
    DataPassStepTest() {
        g_counts.clear();
        g_groupRead.clear();
        savedFit_ = driver_stages().fit;
        driver_stages().fit = &record_group;
        g_register = host.anchor()->loader.xytexit;
        host.anchor()->loader.xytexit = [](EndOfTaskFn routine) {
            g_hook = routine;
            return g_register(&by_groups_hook);
        };
        dir = std::filesystem::path(::testing::TempDir()) / ("tavro_data_pass_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        for (const char* f : {"lung.csv", "lung_by.csv", "veteran.csv", "colon_freq.csv"})
            std::filesystem::copy_file(std::filesystem::path(TAVRO_TEST_DATA_DIR) / "datapass" / f, dir / f,
                                       std::filesystem::copy_options::overwrite_existing);
        host.dataSets.setDataDir(dir);
    }

    void write(const std::string& name, const std::string& text) { std::ofstream(dir / (name + ".csv")) << text; }

    std::filesystem::path dir;
    GroupStageFn savedFit_ = nullptr;
};

struct StepCase {
    const char* name;
    const char* program;
    bool eventTimes;  // the pass keeps event-time records (counting process)
};

const StepCase kCases[] = {
    {"lung_by_inst", "proc tavro data=lung_by; class sex; model time*status(1) = age sex; by inst; run;", false},
    {"lung_strata", "proc tavro data=lung; strata ph_ecog; model time*status(1) = age wt_loss; run;", false},
    {"lung_cuts", "proc tavro data=lung; strata age(60 70); class sex; model time*status(1) = sex; run;", false},
    {"veteran_strata",
     "proc tavro data=veteran; class celltype; strata trt; model time*status(0) = karno celltype; run;", false},
    {"veteran_counting", "proc tavro data=veteran; model (diagtime, time)*status(0) = karno; run;", true},
    {"colon_freq",
     "proc tavro data=colon_freq; class rx; strata sex; freq f; model time*status(0) = age nodes rx; run;", false},
};

TEST_F(DataPassStepTest, CountsPerGroupAndStratumEqualR) {
    const auto reference = read_reference_csv("datapass", "steps.csv");
    for (const StepCase& c : kCases) {
        SCOPED_TRACE(c.name);
        g_counts.clear();
        EXPECT_EQ(run(c.program), 0) << callLog();
        std::vector<CsvRow> want;
        for (const CsvRow& r : reference)
            if (r.at("case") == c.name) want.push_back(r);
        ASSERT_EQ(g_counts.size(), want.size()) << callLog();
        for (std::size_t i = 0; i < want.size(); ++i) {
            const StratumCounts& got = g_counts[i];
            EXPECT_EQ(got.read, std::stoll(want[i].at("read"))) << i;
            EXPECT_EQ(got.used, std::stoll(want[i].at("used"))) << i;
            EXPECT_EQ(got.freq, std::stod(want[i].at("freq"))) << i;
            EXPECT_EQ(got.events, std::stod(want[i].at("events"))) << i;
            if (c.eventTimes) {
                EXPECT_EQ(got.eventTimes, std::stoll(want[i].at("event_times"))) << i;
            }
        }
    }
}

// Strata notes: the missing ph_ecog is dropped and counted; the rows with a
// missing wt_loss are reported per stratum with its ordinal.
TEST_F(DataPassStepTest, NotesOfDroppedObservations) {
    EXPECT_EQ(run("proc tavro data=lung; strata ph_ecog; model time*status(1) = age wt_loss; run;"), 0);
    const std::string log = callLog();
    EXPECT_NE(log.find("1 observations with missing STRATA values were not used"), std::string::npos) << log;
    EXPECT_NE(log.find("2 observations in the 1st stratum were not used"), std::string::npos) << log;
    EXPECT_NE(log.find("7 observations in the 2nd stratum"), std::string::npos) << log;
    EXPECT_NE(log.find("5 observations in the 3rd stratum"), std::string::npos) << log;
    EXPECT_NE(json().dump().find("Number of Observations"), std::string::npos);
}

// Bad input: times below zero, entry after exit, FREQ below 1 are left out
// and counted; a group with every value missing is not analysed (108), the
// next group goes on; a data set without rows runs no group.
TEST_F(DataPassStepTest, BadInputIsCountedAndTheNextGroupGoesOn) {
    write("bad", "g,t0,t,c,x,f\n1,0,-3,1,1,1\n1,5,4,1,2,1\n1,0,6,1,3,0.5\n1,0,7,0,4,2\n1,0,9,1,5,1\n"
                 "2,.,.,.,.,.\n2,.,.,.,.,.\n3,0,2,1,1,1\n");
    run("proc tavro data=bad; by g; freq f; model (t0, t)*c(0) = x; run;");
    const std::string log = callLog();
    ASSERT_EQ(g_groupRead.size(), 2u) << log;  // groups 1 and 3
    EXPECT_EQ(g_groupRead[0], 5.0);
    EXPECT_EQ(g_counts[0].used, 2);
    EXPECT_EQ(g_counts[0].freq, 3.0);
    EXPECT_NE(log.find("3 observations were not used"), std::string::npos) << log;
    EXPECT_NE(log.find("No valid observations are available"), std::string::npos) << log;
    EXPECT_EQ(g_counts[1].used, 1);
    EXPECT_EQ(g_returnCode, 108);

    write("empty", "t,c,x\n");
    g_groupRead.clear();
    EXPECT_EQ(run("proc tavro data=empty; model t*c(0) = x; run;"), 0) << callLog();
    EXPECT_TRUE(g_groupRead.empty());

    write("one", "t,c,x\n4,1,2\n");
    g_counts.clear();
    EXPECT_EQ(run("proc tavro data=one; model t*c(0) = x; run;"), 0) << callLog();
    ASSERT_EQ(g_counts.size(), 1u);
    EXPECT_EQ(g_counts[0].used, 1);
    EXPECT_EQ(g_counts[0].events, 1.0);
}

TEST_F(DataPassStepTest, DataNotSortedByTheByVariableEndsTheStep) {
    write("unsorted", "g,t,c,x\n2,5,1,1\n1,3,1,2\n2,4,0,3\n");
    run("proc tavro data=unsorted; by g; model t*c(0) = x; run;");
    EXPECT_NE(callLog().find("ERROR"), std::string::npos) << callLog();
}

}  // namespace
}  // namespace tavro::testing_support
