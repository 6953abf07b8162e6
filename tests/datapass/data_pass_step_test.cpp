// Whole steps through the data pass: the rows read, kept and their
// frequencies and events per BY group and stratum equal R's counts on lung,
// veteran and colon; bad input ends a group with its notes, never a crash.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/proc_context.h"
#include "common/records.h"
#include "driver/driver.h"
#include "support/by_group_step.h"
#include "support/json_lookup.h"
#include "driver/fit_stage.h"
#include "support/module_fixture.h"
#include "support/reference_csv.h"
#include "support/test_paths.h"

namespace tavro::testing_support {
namespace {

struct StratumCounts {
    std::int32_t group;
    std::int64_t read, used, eventTimes;
    double freq, events;
};

std::vector<StratumCounts> g_counts;
std::vector<double> g_groupRead;
// The fit slot of these tests: records what the data pass left.
std::int32_t record_group(ProcContext* ctx, CoxFit& /*fit*/) {
    for (const StratumRecord* s = ctx->data.strata; s != nullptr; s = s->next)
        g_counts.push_back({ctx->data.byGroupNumber, s->rowsRead, s->observationsUsed, s->eventTimeCount,
                            s->frequencyTotal, s->eventTotal});
    g_groupRead.push_back(ctx->data.observationsRead);
    return 0;
}

class DataPassStepTest : public ByGroupStepTest {
protected:
    DataPassStepTest()
        : ByGroupStepTest(&record_group, "datapass", {"lung.csv", "lung_by.csv", "veteran.csv", "colon_freq.csv"}) {
        g_counts.clear();
        g_groupRead.clear();
    }

    void write(const std::string& name, const std::string& text) { std::ofstream(dir / (name + ".csv")) << text; }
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
// next group goes on; a data set without rows is one group without
// observations, not analysed either (108).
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
    EXPECT_NE(log.find("No valid observations are available; the BY group is not analysed."), std::string::npos) << log;
    EXPECT_EQ(g_counts[1].used, 1);
    EXPECT_EQ(stepReturnCode(), 108);

    write("empty", "t,c,x\n");
    g_groupRead.clear();
    run("proc tavro data=empty; model t*c(0) = x; run;");
    EXPECT_TRUE(g_groupRead.empty());
    // Without a BY statement the words name the data, not a BY group.
    EXPECT_NE(callLog().find("No valid observations are available; the data are not analysed."), std::string::npos) << callLog();
    EXPECT_EQ(callLog().find("BY group"), std::string::npos) << callLog();
    EXPECT_EQ(stepReturnCode(), 108);

    write("one", "t,c,x\n4,1,2\n");
    g_counts.clear();
    EXPECT_EQ(run("proc tavro data=one; model t*c(0) = x; run;"), 0) << callLog();
    ASSERT_EQ(g_counts.size(), 1u);
    EXPECT_EQ(g_counts[0].used, 1);
    EXPECT_EQ(g_counts[0].events, 1.0);
}

// The ATRISK tables' rows, one list per table: {time, at risk, events}; the
// tables after the first skip of them (those of earlier steps).
std::vector<std::vector<std::array<double, 3>>> risk_tables(const nlohmann::json& document, std::size_t skip) {
    std::vector<std::vector<std::array<double, 3>>> tables;
    for (const nlohmann::json& item : testing::document_items(document)) {
        if (!item.contains("name") || item.value("name", std::string()) != "RiskSetInfo") continue;
        if (skip > 0) {
            --skip;
            continue;
        }
        auto& t = tables.emplace_back();
        for (const nlohmann::json& row : testing::member(item, "rows", "RiskSetInfo")) {
            const std::size_t n = row.size();
            if (n < 3) {
                ADD_FAILURE() << "a row of RiskSetInfo has " << n << " cells";
                continue;
            }
            t.push_back({row[n - 3].get<double>(), row[n - 2].get<double>(), row[n - 1].get<double>()});
        }
    }
    return tables;
}

// ATRISK: every event time of every stratum (or BY group) in ascending
// order, with the frequency-weighted numbers at risk and events of R's
// survfit.
TEST_F(DataPassStepTest, NumbersAtRiskEqualR) {
    const struct {
        const char* name;
        const char* program;
    } cases[] = {
        {"lung_sex", "proc tavro data=lung atrisk; strata sex; model time*status(1) = age ph_ecog; run;"},
        {"veteran_counting", "proc tavro data=veteran atrisk; strata trt; model (diagtime, time)*status(0) = karno; run;"},
        {"colon_freq", "proc tavro data=colon_freq atrisk; freq f; model time*status(0) = age nodes; run;"},
        {"veteran_by_trt", "proc tavro data=veteran atrisk; by trt; class celltype; model time*status(0) = celltype; run;"},
    };
    const auto reference = read_reference_csv("datapass", "atrisk.csv");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t earlier = risk_tables(json(), 0).size();
        EXPECT_EQ(run(c.program), 0) << callLog();
        const auto tables = risk_tables(json(), earlier);
        std::size_t at = 0, rows = 0;
        for (const CsvRow& r : reference) {
            if (r.at("case") != c.name) continue;
            const auto k = static_cast<std::size_t>(std::stoi(r.at("stratum")) - 1);
            ASSERT_LT(k, tables.size());
            if (k > 0 && at == 0) {
                ASSERT_EQ(rows, tables[k - 1].size());
            }
            ASSERT_LT(at, tables[k].size());
            const std::array<double, 3> want{std::stod(r.at("time")), std::stod(r.at("n_risk")), std::stod(r.at("n_event"))};
            EXPECT_EQ(tables[k][at], want) << "stratum " << k + 1 << " row " << at;
            rows = ++at;
            if (at == tables[k].size()) at = 0;
        }
        EXPECT_GT(rows, 0u);
    }
}

// Counts at an event time t: censored rows at t are at risk; FREQ counts
// and WEIGHT does not; with (start, stop] a row starting at t is not at
// risk at t, and one ending later is at risk but no event at t; with
// time-dependent covariates a row whose covariates are missing at t is
// neither.
TEST_F(DataPassStepTest, NumbersAtRiskCountFrequenciesOfTheRowsAtRisk) {
    write("risk", "t0,t,c,x,f,w\n0,5,1,1,3,0.5\n0,5,0,2,1,1\n5,8,1,3,1,1\n2,9,1,4,1,1\n");
    using Table = std::vector<std::array<double, 3>>;
    const struct {
        const char* model;
        Table want;
    } cases[] = {
        {"model t*c(0) = x", {{5, 6, 3}, {8, 2, 1}, {9, 1, 1}}},
        {"model (t0, t)*c(0) = x", {{5, 5, 3}, {8, 2, 1}, {9, 1, 1}}},
        // A time-dependent covariate missing past t = 8: nobody is at risk at 9.
        {"model t*c(0) = z; if t > 8 then z = .; else z = x", {{5, 6, 3}, {8, 2, 1}, {9, 0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        const std::size_t earlier = risk_tables(json(), 0).size();
        EXPECT_EQ(run(std::string("proc tavro data=risk atrisk; freq f; weight w; ") + c.model + "; run;"), 0) << callLog();
        const auto tables = risk_tables(json(), earlier);
        ASSERT_EQ(tables.size(), 1u) << callLog();
        EXPECT_EQ(tables[0], c.want);
    }
}

// The fit slot of the INEST= steps: the group's start values, then the
// driver's fit and its log likelihood (MAXITER=0 leaves it at the start).
std::vector<std::vector<double>> g_start;
std::vector<double> g_logLik;
std::vector<std::vector<double>> g_estimates;
std::int32_t fit_from_start(ProcContext* ctx, CoxFit& fit) {
    if (ctx->data.inestValues != nullptr) g_start.emplace_back(ctx->data.inestValues, ctx->data.inestValues + ctx->design.parameterCount);
    const std::int32_t rc = fit_stage(ctx, fit);
    g_logLik.push_back(fit.logLik);
    g_estimates.emplace_back(fit.beta, fit.beta + ctx->design.parameterCount);
    return rc;
}

TEST_F(DataPassStepTest, FitStartsFromTheInestValues) {
    for (const char* f : {"inest_lung.csv", "inest_veteran.csv"})
        std::filesystem::copy_file(std::filesystem::path(TAVRO_TEST_DATA_DIR) / "datapass" / f, dir / f,
                                   std::filesystem::copy_options::overwrite_existing);
    driver_stages().fit = &fit_from_start;
    const struct {
        const char* name;
        const char* ties;
        const char* program;
    } cases[] = {
        {"lung", "breslow", "proc tavro data=lung inest=inest_lung; model time*status(1) = age sex / maxiter=0; run;"},
        {"lung", "efron",
         "proc tavro data=lung inest=inest_lung; model time*status(1) = age sex / ties=efron maxiter=0; run;"},
        {"veteran_by_trt", "breslow",
         "proc tavro data=veteran inest=inest_veteran; by trt; model time*status(0) = karno age / maxiter=0; run;"},
    };
    const auto reference = read_reference_csv("datapass", "inest.csv");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.ties);
        g_logLik.clear();
        g_start.clear();
        EXPECT_EQ(run(c.program), 0) << callLog();
        std::vector<double> want;
        for (const CsvRow& r : reference)
            if (r.at("case") == c.name && r.at("ties") == c.ties) want.push_back(std::stod(r.at("loglik")));
        ASSERT_EQ(g_logLik.size(), want.size()) << callLog();
        for (std::size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(g_logLik[k], want[k], 1e-9 * std::fabs(want[k])) << k;
    }
    EXPECT_EQ(g_start[1], (std::vector<double>{-0.036, -0.008}));
}

// Each BY group's values by parameter name: the second group has no level
// b of k, so its parameters are k a and x. A missing value or a group
// without INEST= values leaves that group unfitted and the next goes on; a
// parameter without an INEST= variable ends the step.
TEST_F(DataPassStepTest, InestValuesPerGroupAndTheirErrors) {
    write("kd", "g,t,c,k,x\n1,5,1,a,1\n1,6,1,b,2\n1,7,0,c,3\n1,8,1,a,2\n2,4,1,a,1\n2,6,1,c,5\n2,9,1,a,2\n");
    driver_stages().fit = &fit_from_start;
    const struct {
        const char* inest;
        std::int32_t returnCode;  // 4: MAXITER=0 ends short of convergence
        std::vector<std::vector<double>> starts;
        const char* message;
    } cases[] = {
        {"g,ka,kb,x\n1,0.5,0.25,0.125\n2,0.75,9,0.375\n", 4, {{0.5, 0.25, 0.125}, {0.75, 0.375}}, ""},
        {"g,ka,kb,x\n1,0.5,0.25,0.125\n1,1,2,3\n2,0.75,9,0.375\n", 4, {{1, 2, 3}, {0.75, 0.375}}, ""},
        {"g,ka,kb,x\n1,0.5,.,0.125\n2,0.75,.,0.375\n", 108, {{0.75, 0.375}},
         "An initial value in the INEST= data set is missing"},
        {"g,ka,kb,x\n2,0.75,9,0.375\n", 108, {{0.75, 0.375}}, "has no observation for the current BY group"},
    };
    const char* program = "proc tavro data=kd inest=kest; by g; class k; model t*c(0) = k x / maxiter=0; run;";
    // How often the log holds a text.
    auto count = [this](const std::string& text) {
        std::size_t n = 0;
        for (std::size_t at = log().find(text); at != std::string::npos; at = log().find(text, at + 1)) ++n;
        return n;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inest);
        write("kest", c.inest);
        g_start.clear();
        stepReturnCode() = 0;
        const std::size_t before = *c.message != '\0' ? count(c.message) : 0;
        EXPECT_EQ(run(program), c.returnCode > 4 ? 1 : 0);
        EXPECT_EQ(codes, std::vector<int>{c.returnCode});
        EXPECT_EQ(g_start, c.starts);
        EXPECT_EQ(stepReturnCode(), c.returnCode);
        if (*c.message != '\0') {
            EXPECT_EQ(count(c.message), before + 1) << log();
        }
    }
    write("kest", "g,ka,x\n1,0.5,0.125\n");
    const std::size_t before = count("has no variable kb");
    g_start.clear();
    EXPECT_EQ(run(program), 1);
    EXPECT_EQ(codes, std::vector<int>{2000});
    EXPECT_TRUE(g_start.empty());
    EXPECT_EQ(count("has no variable kb"), before + 1);
}

// MODEL INITIAL= starts the fit as INEST= does. With lung's INEST= values
// as INITIAL= the log likelihood at the start (MAXITER=0) is coxph's at
// init= (tests/reference/datapass/inest.R); a fit from INITIAL= ends at the
// estimates of the fit from zero; under BY each group takes the values of
// its own parameters by name.
TEST_F(DataPassStepTest, FitStartsFromTheModelInitialValues) {
    driver_stages().fit = &fit_from_start;
    const auto reference = read_reference_csv("datapass", "inest.csv");
    for (const char* ties : {"breslow", "efron"}) {
        SCOPED_TRACE(ties);
        g_logLik.clear();
        g_start.clear();
        EXPECT_EQ(run(std::string("proc tavro data=lung; model time*status(1) = age sex / initial=0.011 -0.52 ties=") +
                      ties + " maxiter=0; run;"),
                  0)
            << callLog();
        ASSERT_EQ(g_logLik.size(), 1u) << callLog();
        EXPECT_EQ(g_start[0], (std::vector<double>{0.011, -0.52}));
        for (const CsvRow& r : reference)
            if (r.at("case") == "lung" && r.at("ties") == ties) {
                const double want = std::stod(r.at("loglik"));
                EXPECT_NEAR(g_logLik[0], want, 1e-9 * std::fabs(want));
            }
    }

    // Fits to GCONV=1e-20 (Newton-Raphson then ends in the rounding of the
    // estimates) from zero and from two starts.
    g_estimates.clear();
    for (const char* start : {"", " initial=0.011 -0.52", " initial=0.05 -1.5"})
        EXPECT_EQ(run(std::string("proc tavro data=lung; model time*status(1) = age sex / gconv=1e-20") + start +
                      "; run;"),
                  0)
            << callLog();
    ASSERT_EQ(g_estimates.size(), 3u);
    for (std::size_t k = 1; k < 3; ++k)
        for (std::size_t i = 0; i < 2; ++i) EXPECT_NEAR(g_estimates[k][i], g_estimates[0][i], 1e-8) << k << " " << i;

    // The second group has no level b of k: its parameters are k a and x.
    write("kd", "g,t,c,k,x\n1,5,1,a,1\n1,6,1,b,2\n1,7,0,c,3\n1,8,1,a,2\n2,4,1,a,1\n2,6,1,c,5\n2,9,1,a,2\n");
    g_start.clear();
    EXPECT_EQ(run("proc tavro data=kd; by g; class k; model t*c(0) = k x / initial=0.5 0.25 0.125 maxiter=0; run;"), 0);
    EXPECT_EQ(g_start, (std::vector<std::vector<double>>{{0.5, 0.25, 0.125}, {0.5, 0.125}}));
}

// A count of INITIAL= values other than the parameters' ends the step
// before any group is fitted; with INEST= the INITIAL= values are ignored
// with a warning.
TEST_F(DataPassStepTest, ModelInitialValuesThatCannotBeUsedAreRefusedByName) {
    driver_stages().fit = &fit_from_start;
    const struct {
        const char* options;
        const char* message;
    } cases[] = {
        {"initial=0.5", "MODEL INITIAL= gives 1 values, but the model has 2 parameters"},
        {"initial=0.5 1 2", "MODEL INITIAL= gives 3 values, but the model has 2 parameters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        g_start.clear();
        EXPECT_EQ(run(std::string("proc tavro data=lung; model time*status(1) = age sex / ") + c.options + "; run;"), 1);
        EXPECT_EQ(codes, std::vector<int>{2000});
        EXPECT_TRUE(g_start.empty());
        EXPECT_NE(callLog().find(std::string("ERROR: ") + c.message), std::string::npos) << callLog();
    }
    std::filesystem::copy_file(std::filesystem::path(TAVRO_TEST_DATA_DIR) / "datapass" / "inest_lung.csv",
                               dir / "inest_lung.csv", std::filesystem::copy_options::overwrite_existing);
    g_start.clear();
    EXPECT_EQ(run("proc tavro data=lung inest=inest_lung; model time*status(1) = age sex / initial=1 2 maxiter=0; run;"), 0);
    EXPECT_EQ(g_start, (std::vector<std::vector<double>>{{0.011, -0.52}}));
    EXPECT_NE(callLog().find("WARNING: MODEL INITIAL= is ignored: the INEST= data set gives the start values."),
              std::string::npos)
        << callLog();
}

TEST_F(DataPassStepTest, DataNotSortedByTheByVariableEndsTheStep) {
    // A fault of the data, not of a file: the code of data that a BY group
    // could not read, and no note that sends the user to the disk.
    write("unsorted", "g,t,c,x\n2,5,1,1\n1,3,1,2\n2,4,0,3\n");
    run("proc tavro data=unsorted; by g; model t*c(0) = x; run;");
    EXPECT_NE(callLog().find("is not sorted by the BY variables: observation 2 is out of order"), std::string::npos) << callLog();
    EXPECT_EQ(codes, (std::vector<int>{116}));
    EXPECT_NE(callLog().find("The data of a BY group could not be read."), std::string::npos) << callLog();
    EXPECT_NE(callLog().find("stopped with return code 116"), std::string::npos) << callLog();
    EXPECT_EQ(callLog().find("utility file"), std::string::npos) << callLog();
}

}  // namespace
}  // namespace tavro::testing_support
