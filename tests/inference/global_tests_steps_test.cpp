// The GlobalTests table of whole steps against R
// (tests/reference/inference/global_tests.R): under COVS, with and without
// COVM and by subject, against coxph(robust = TRUE) with cluster(); under
// EVENTCODE=, with and without COVS(AGGREGATE), against cmprsk::crr, with
// the other uses of the Fine-Gray sandwich (Type 3, TEST, CONTRAST,
// HAZARDRATIO, the estimates' limits). Then the rows of COVS(AGGREGATE)
// whose ID value is missing, and a sandwich from too few clusters.
//
// Tolerances: R runs to a relative change of 1e-12 in the log likelihood
// (crr to a gradient of 1e-8, where its iterates stop changing), ours to
// GCONV=1e-16 (1e-12 under EVENTCODE=); chi-squares are compared at 1e-6
// relative, their p-values at the change that makes in them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fit/fit_steps_fixture.h"
#include "support/test_paths.h"

namespace tavro::testing_support {
namespace {

using Reference = std::map<std::string, double>;

class GlobalTestsStepsTest : public FitStepsTest {
protected:
    GlobalTestsStepsTest() {
        const auto over = std::filesystem::copy_options::overwrite_existing;
        std::filesystem::copy_file(examples_dir() / "mgus2.csv", dir / "mgus2.csv", over);
        std::filesystem::copy_file(std::filesystem::path(TAVRO_TEST_DATA_DIR) / "compete" / "mgus2_split.csv",
                                   dir / "mgus2_split.csv", over);
    }

    Reference reference(const std::string& name) {
        const Reference r = case_values(read_reference_csv("inference", "global_tests.csv"), name);
        EXPECT_FALSE(r.empty()) << name;
        return r;
    }

    // The tables and matrices of a run, by name.
    std::map<std::string, Json> tables(const std::string& program, int status = 0) {
        std::map<std::string, Json> t;
        for (const Json& item : runItems(program, status))
            if (item.contains("name") && item["name"].is_string()) t[item["name"].get<std::string>()] = item;
        return t;
    }
};

// One row of the table: its Test text and the reference's name of the test.
struct TestRow {
    const char* test;
    const char* key;
};

// The whole GlobalTests table: its rows in order, each chi-square, DF and
// p-value.
void expect_global_tests(const Json& g, const Reference& r, const std::vector<TestRow>& rows) {
    ASSERT_EQ(g["rows"].size(), rows.size()) << g.dump();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string key = rows[i].key;
        SCOPED_TRACE(key);
        EXPECT_EQ(text(g, i, "Test"), rows[i].test);
        const double chi = r.at(key);
        expect_relative(number(g, i, "ChiSq"), chi, 1e-6, "chi-square");
        EXPECT_EQ(number(g, i, "DF"), r.at(key + "_df"));
        const double p = r.at(key + "_p");
        EXPECT_NEAR(number(g, i, "ProbChiSq"), p, 1e-6 * chi * p) << "p-value";
    }
}

const std::vector<TestRow> kCovsRows = {{"Likelihood Ratio", "lr"},
                                        {"Score (Model-Based)", "score"},
                                        {"Score (Sandwich)", "rscore"},
                                        {"Wald (Model-Based)", "wald"},
                                        {"Wald (Sandwich)", "rwald"}};
const std::vector<TestRow> kEventCodeRows = {{"Wald", "wald"}};

// Under COVS the five rows, COVS alone as COVS COVM; by subject (lung's
// inst, one row of it missing and kept as a cluster of its own). Under
// EVENTCODE= one Wald row, beta' V^-1 beta with V crr's sandwich, with and
// without COVS(AGGREGATE); by subject on the split data, whose subjects
// are crr's unsplit rows.
TEST_F(GlobalTestsStepsTest, TheTableEqualsR) {
    const struct {
        const char* name;
        const char* program;
        const std::vector<TestRow>& rows;
    } cases[] = {
        {"colon_covs", "proc tavro data=colon covs; class rx(ref='Obs');"
                       " model time*status(0) = age rx nodes / ties=efron gconv=1e-16; run;", kCovsRows},
        {"colon_covs", "proc tavro data=colon covs covm; class rx(ref='Obs');"
                       " model time*status(0) = age rx nodes / ties=efron gconv=1e-16; run;", kCovsRows},
        {"lung_inst", "proc tavro data=lung covs(aggregate); id inst;"
                      " model time*status(1) = age sex / ties=breslow gconv=1e-16; run;", kCovsRows},
        {"mgus2_fg", "proc tavro data=mgus2; male = (sex = 'M');"
                     " model etime*event(0) = age male hgb / eventcode=1 gconv=1e-12; run;", kEventCodeRows},
        {"mgus2_fg", "proc tavro data=mgus2 covs(aggregate); id id; male = (sex = 'M');"
                     " model etime*event(0) = age male hgb / eventcode=1 gconv=1e-12; run;", kEventCodeRows},
        {"mgus2_split_fg", "proc tavro data=mgus2_split covs(aggregate); id id;"
                           " model (start, stop)*event(0) = age male / eventcode=1 gconv=1e-12; run;", kEventCodeRows},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        auto t = tables(c.program);
        ASSERT_EQ(t.count("GlobalTests"), 1u) << callLog();
        expect_global_tests(t["GlobalTests"], reference(c.name), c.rows);
    }
}

// Every other test and limit under EVENTCODE= rests on the sandwich too:
// Type 3, TEST, CONTRAST, HAZARDRATIO and the estimates' limits.
TEST_F(GlobalTestsStepsTest, EveryLaterUseUnderEventCodeTakesTheSandwich) {
    const Reference r = reference("mgus2_fg");
    const double b[] = {r.at("coef0"), r.at("coef1"), r.at("coef2")};
    const auto v = [&](int i, int j) { return r.at("var" + std::to_string(std::max(i, j)) + "_" + std::to_string(std::min(i, j))); };
    auto t = tables("proc tavro data=mgus2; male = (sex = 'M');"
                    " model etime*event(0) = age male hgb / eventcode=1 gconv=1e-12 type3 risklimits;"
                    " test age = 0, male = 0, hgb = 0;"
                    " contrast 'age and male' age 1, male 1;"
                    " hazardratio age / cl=wald; run;");
    const double z = 1.959963984540054;
    const double se0 = std::sqrt(v(0, 0));
    // Type 3 and the estimates: one parameter each.
    for (int j = 0; j < 3; ++j) {
        SCOPED_TRACE(j);
        const auto k = static_cast<std::size_t>(j);
        expect_relative(number(t.at("ModelANOVA"), k, "WaldChiSq"), b[j] * b[j] / v(j, j), 1e-6, "type 3");
        const Json& est = t.at("ParameterEstimates");
        expect_relative(number(est, k, "StdErr"), std::sqrt(v(j, j)), 1e-6, "standard error");
        expect_relative(number(est, k, "HRLowerCL"), std::exp(b[j] - z * std::sqrt(v(j, j))), 1e-6, "lower limit");
    }
    // TEST of all three: the global Wald test.
    expect_relative(number(t.at("TestStmts"), 0, "WaldChiSq"), r.at("wald"), 1e-6, "TEST");
    // CONTRAST of age and male: the Wald test of the first two.
    const double det = v(0, 0) * v(1, 1) - v(0, 1) * v(0, 1);
    const double am = (b[0] * b[0] * v(1, 1) - 2 * b[0] * b[1] * v(0, 1) + b[1] * b[1] * v(0, 0)) / det;
    expect_relative(number(t.at("ContrastTest"), 0, "WaldChiSq"), am, 1e-6, "CONTRAST");
    // HAZARDRATIO age: Wald limits with the sandwich's standard error.
    const Json& hr = t.at("HazardRatios");
    expect_relative(number(hr, 0, "WaldLower"), std::exp(b[0] - z * se0), 1e-6, "HR lower");
    expect_relative(number(hr, 0, "WaldUpper"), std::exp(b[0] + z * se0), 1e-6, "HR upper");
}

// Writes lung with cluster columns g1 (1 in every row), g2 and g3 (the
// row's number modulo 2 and 3); and inst2 and inst99, which both give the row whose inst is
// missing the value 99, inst2 making the rows of inst 1 missing instead.
void write_lung_clusters(const std::filesystem::path& dir) {
    auto lung = read_csv_columns(dir / "lung.csv");
    std::ofstream out(dir / "lung_clusters.csv");
    out << "time,status,sex,age,g1,g2,g3,inst2,inst99\n";
    for (std::size_t i = 0; i < lung["time"].size(); ++i) {
        const double inst = lung["inst"][i];
        out << lung["time"][i] << "," << lung["status"][i] << "," << lung["sex"][i] << "," << lung["age"][i] << ",1,"
            << i % 2 << "," << i % 3 << ",";
        if (std::isnan(inst)) out << "99,99\n";
        else if (inst == 1) out << ",1\n";
        else out << inst << "," << inst << "\n";
    }
}

// COVS(AGGREGATE) keeps the rows whose ID is missing, every missing value
// one value, so that they form one cluster, and the log says how many there
// were.
TEST_F(GlobalTestsStepsTest, RowsWithAMissingIdFormOneClusterAndAreCounted) {
    write_lung_clusters(dir);
    const auto lung = read_csv_columns(dir / "lung.csv");
    const auto inst1 = static_cast<long long>(std::count(lung.at("inst").begin(), lung.at("inst").end(), 1.0));
    const std::string step = " model time*status(1) = age sex / ties=breslow gconv=1e-16 covb; run;";
    auto missing = tables("proc tavro data=lung_clusters covs(aggregate); id inst2;" + step);
    EXPECT_NE(callLog().find(std::to_string(inst1) + " observations of the fit have a missing ID value"), std::string::npos)
        << callLog();
    auto named = tables("proc tavro data=lung_clusters covs(aggregate); id inst99;" + step);
    EXPECT_EQ(callLog().find("missing ID value"), std::string::npos) << callLog();
    for (const char* table : {"CovB", "GlobalTests"}) EXPECT_EQ(missing[table]["rows"], named[table]["rows"]) << table;
}

// A sandwich from C clusters has rank at most C - 1: with C not above the
// number of estimated parameters (2 here) it is singular. A warning, and
// every robust result missing: the standard errors, the robust tests, the
// covariance, TEST and CONTRAST, the hazard ratios' limits and BASELINE's
// robust standard errors; the model-based Wald test stays.
TEST_F(GlobalTestsStepsTest, ASandwichFromTooFewClustersIsMissing) {
    write_lung_clusters(dir);
    for (const std::string id : {"g1", "g2", "g3"}) {
        SCOPED_TRACE(id);
        const bool degenerate = id != "g3";
        std::filesystem::remove(dir / "b.csv");
        auto t = tables("proc tavro data=lung_clusters covs(aggregate); id " + id +
                            "; model time*status(1) = age sex / ties=breslow covb; hazardratio age / cl=wald;"
                            " test age = 0; contrast 'a' age 1 / estimate=parm;"
                            " baseline out=b survival=s stderr=se; run;",
                        degenerate ? run_status_any : 0);
        EXPECT_EQ(callLog().find("The sandwich covariance needs more clusters than estimated parameters (clusters: " +
                                 std::to_string(id.back() - '0') + "; estimated parameters: 2)") != std::string::npos,
                  degenerate)
            << callLog();
        const Json& g = t.at("GlobalTests");
        EXPECT_EQ(std::isnan(number(g, 2, "ChiSq")), degenerate) << g.dump();
        EXPECT_EQ(std::isnan(number(g, 4, "ChiSq")), degenerate) << g.dump();
        EXPECT_FALSE(std::isnan(number(g, 3, "ChiSq")));
        EXPECT_EQ(std::isnan(number(t.at("ParameterEstimates"), 0, "StdErr")), degenerate);
        EXPECT_EQ(std::isnan(number(t.at("CovB"), 0, "age")), degenerate);
        EXPECT_EQ(std::isnan(number(t.at("HazardRatios"), 0, "RobustWaldLower")), degenerate);
        EXPECT_EQ(std::isnan(number(t.at("TestStmts"), 0, "WaldChiSq")), degenerate);
        EXPECT_EQ(std::isnan(number(t.at("ContrastTest"), 0, "WaldChiSq")), degenerate);
        EXPECT_EQ(std::isnan(number(t.at("ContrastEstimate"), 0, "StdErr")), degenerate);
        const auto b = read_csv_columns(dir / "b.csv");
        ASSERT_GT(b.at("se").size(), 2u);
        EXPECT_EQ(std::isnan(b.at("se")[2]), degenerate);
    }
}

// Every fit of a BY group from too few clusters has a singular sandwich,
// but the log warns once per group: a forward selection fits three models
// in each of the two halves of lung here (one cluster each).
TEST_F(GlobalTestsStepsTest, TooFewClustersAreWarnedOncePerGroup) {
    {
        const auto lung = read_csv_columns(dir / "lung.csv");
        std::ofstream out(dir / "lung_halves.csv");
        out << "time,status,sex,age,half,one\n";
        const std::size_t n = lung.at("time").size();
        for (std::size_t i = 0; i < n; ++i)
            out << lung.at("time")[i] << "," << lung.at("status")[i] << "," << lung.at("sex")[i] << "," << lung.at("age")[i] << ","
                << (2 * i < n ? 0 : 1) << ",1\n";
    }
    tables("proc tavro data=lung_halves covs(aggregate); id one; by half;"
           " model time*status(1) = age sex / ties=breslow selection=forward slentry=0.99; run;",
           run_status_any);
    const std::string log = callLog();
    std::size_t warnings = 0;
    for (std::size_t at = log.find("needs more clusters"); at != std::string::npos; at = log.find("needs more clusters", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 2u) << log;
    EXPECT_NE(log.find("(clusters: 1; estimated parameters: 1)"), std::string::npos) << log;
    EXPECT_NE(log.find("satisfied in step 2"), std::string::npos) << log;  // the selection did refit
}

// Under EVENTCODE= the sandwich is every covariance of the fit: from one
// cluster every standard error, test and limit is missing, STDXBETA= and
// BASELINE's STDCIF= too, with the warning.
TEST_F(GlobalTestsStepsTest, AFineGraySandwichFromOneClusterIsMissing) {
    {
        std::ifstream in(dir / "mgus2.csv");
        std::ofstream out(dir / "mgus2_one.csv");
        std::string line;
        std::getline(in, line);
        out << line << ",one\n";
        while (std::getline(in, line)) out << line << ",1\n";
    }
    auto t = tables("proc tavro data=mgus2_one covs(aggregate); id one;"
                    " model etime*event(0) = age mspike / eventcode=1 risklimits;"
                    " output out=o xbeta=xb stdxbeta=sxb; baseline out=b cif=c stdcif=sc; run;",
                    run_status_any);
    EXPECT_NE(callLog().find("needs more clusters than estimated parameters (clusters: 1; estimated parameters: 2)"),
              std::string::npos)
        << callLog();
    EXPECT_TRUE(std::isnan(number(t.at("GlobalTests"), 0, "ChiSq")));
    const Json& est = t.at("ParameterEstimates");
    for (const char* column : {"StdErr", "ChiSq", "HRLowerCL"}) EXPECT_TRUE(std::isnan(number(est, 0, column))) << column;
    EXPECT_FALSE(std::isnan(number(est, 0, "Estimate")));
    const auto o = read_csv_columns(dir / "o.csv");
    EXPECT_FALSE(std::isnan(o.at("xb")[0]));
    EXPECT_TRUE(std::isnan(o.at("sxb")[0]));
    const auto b = read_csv_columns(dir / "b.csv");
    ASSERT_GT(b.at("c").size(), 2u);
    EXPECT_FALSE(std::isnan(b.at("c")[2]));
    EXPECT_TRUE(std::isnan(b.at("sc")[2]));
}

}  // namespace
}  // namespace tavro::testing_support
