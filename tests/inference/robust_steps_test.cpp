// Whole steps with COVS against R's coxph(robust = TRUE) with cluster()
// (tests/reference/inference/robust.R) and statsmodels' PHReg
// (tests/reference/inference/robust_statsmodels.py): survival's rats
// (clustered by litter, per observation, with an OFFSET=), bladder2
// (Andersen-Gill; PWP with STRATA; FREQ by subject and per observation),
// cgd (with non-integer WEIGHT, by subject and per observation), colon (two
// rows per subject, STRATA) and lung with a time-dependent covariate from
// the programming statements, for TIES=BRESLOW,
// EFRON and DISCRETE (R's "exact", whose sandwich the script forms from the
// Breslow score residuals at its estimates), in every row layout that the
// data allow.
//
// Tolerances. R runs to a relative change of 1e-12 in the log likelihood,
// which leaves its estimates at the optimum to some 1e-9 of their standard
// errors for these data (statsmodels agrees with it to 1e-12); at GCONV=1e-16
// the last Newton step leaves ours there to rounding (at GCONV=1e-12 rats'
// male, whose likelihood is flat, stops 2.5e-6 standard errors short). A
// residual or a robust variance moves with the estimates by its derivative
// times that distance. Robust standard errors, the robust tests and the
// score residuals are compared at 1e-6 relative (a residual at 1e-6 of its
// column's root mean square), estimates at 1e-6 of their standard error.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fit/fit_steps_fixture.h"
#include "support/test_paths.h"
#include "support/json_lookup.h"

namespace tavro::testing_support {
namespace {

using Reference = std::map<std::string, double>;

std::size_t parameter_count(const Reference& r) {
    std::size_t p = 0;
    while (r.count("coef" + std::to_string(p)) != 0) ++p;
    return p;
}

// A table's row whose first text column (Test) reads name.
std::size_t row_named(const Json& table, const std::string& column, const std::string& name) {
    for (std::size_t i = 0; i < table["rows"].size(); ++i)
        if (text(table, i, column) == name) return i;
    ADD_FAILURE() << "no row " << name;
    return 0;
}

class RobustStepsTest : public FitStepsTest {
protected:
    RobustStepsTest() {
        const std::filesystem::path data = std::filesystem::path(TAVRO_TEST_DATA_DIR) / "inference";
        const auto over = std::filesystem::copy_options::overwrite_existing;
        for (const char* f : {"rats.csv", "bladder2.csv", "cgd.csv", "colon.csv", "lung.csv"})
            std::filesystem::copy_file(data / f, dir / f, over);
        std::filesystem::copy_file(examples_dir() / "bladder.csv", dir / "examples" / "bladder.csv", over);
    }

    // The robust results of a step against the reference: the estimates,
    // robust standard errors and their ratio to the model-based ones, the
    // robust covariance (COVB), the robust score and Wald tests.
    void expect_robust(const std::string& program, const Reference& r) {
        std::map<std::string, Json> tables;
        for (const Json& item : runItems(program))
            if (item.contains("name")) tables[item["name"].get<std::string>()] = item;
        ASSERT_EQ(tables.count("ParameterEstimates"), 1u) << callLog();
        const Json& est = tables["ParameterEstimates"];
        const std::size_t p = parameter_count(r);
        ASSERT_EQ(est["rows"].size(), p + (std::string(program).find("offset=") != std::string::npos ? 1u : 0u));
        for (std::size_t j = 0; j < p; ++j) {
            const std::string k = std::to_string(j);
            const double rse = r.at("rse" + k);
            EXPECT_NEAR(number(est, j, "Estimate"), r.at("coef" + k), 1e-6 * r.at("se" + k)) << j;
            expect_relative(number(est, j, "StdErr"), rse, 1e-6, "rse" + k);
            expect_relative(number(est, j, "StdErrRatio"), rse / r.at("se" + k), 1e-6, "ratio" + k);
        }
        ASSERT_EQ(tables.count("CovB"), 1u);
        const Json& cov = tables["CovB"];
        for (std::size_t i = 0; i < p; ++i)
            for (std::size_t j = 0; j <= i; ++j) {
                const double scale = std::sqrt(r.at("rvar" + std::to_string(i) + "_" + std::to_string(i)) *
                                               r.at("rvar" + std::to_string(j) + "_" + std::to_string(j)));
                const double want = r.at("rvar" + std::to_string(i) + "_" + std::to_string(j));
                EXPECT_NEAR(tavro::testing::row_value(cov, i, j + 1).get<double>(), want, 1e-6 * scale) << i << "," << j;
            }
        const Json& g = tables["GlobalTests"];
        const std::size_t score = row_named(g, "Test", "Score (Sandwich)");
        const std::size_t wald = row_named(g, "Test", "Wald (Sandwich)");
        expect_relative(number(g, score, "ChiSq"), r.at("rscore"), 1e-6, "robust score");
        EXPECT_EQ(number(g, score, "DF"), r.at("rscore_df"));
        expect_relative(number(g, wald, "ChiSq"), r.at("rwald"), 1e-6, "robust Wald");
        EXPECT_EQ(number(g, wald, "DF"), r.at("rwald_df"));
    }
};

struct RobustCase {
    const char* name;        // the reference's case
    const char* data;
    const char* procOptions;
    const char* statements;  // before MODEL
    const char* model;       // the MODEL statement up to its options
    const char* options;     // MODEL options besides TIES= and GCONV=
    bool discrete;           // R's exact reference exists
    bool countingProcess;    // also under PROC FAST and MULTIPASS
};

const RobustCase kCases[] = {
    {"rats", "rats", "covs(aggregate)", "id litter;", "model time*status(0) = rx male", "", true, false},
    {"rats_obs", "rats", "covs", "", "model time*status(0) = rx male", "", true, false},
    {"rats_offset", "rats", "covs(aggregate)", "id litter;", "model time*status(0) = rx male", "offset=off", false,
     false},
    {"colon", "colon", "covs(aggregate)", "id id; strata etype;",
     "model time*status(0) = rx_lev rx_lev5fu sex age obstruct nodes", "", true, false},
    {"cgd", "cgd", "covs(aggregate)", "id id;",
     "model (tstart, tstop)*status(0) = treat sex age inherit steroids propylac", "", true, true},
    {"cgd_weight", "cgd", "covs(aggregate)", "id id; weight cw;",
     "model (tstart, tstop)*status(0) = treat sex age inherit steroids propylac", "", false, true},
    {"cgd_weightobs", "cgd", "covs", "weight cw;",
     "model (tstart, tstop)*status(0) = treat sex age inherit steroids propylac", "", false, true},
    {"bladder_ag", "bladder2", "covs(aggregate)", "id id;", "model (start, stop)*event(0) = rx number size", "", false,
     true},
    {"bladder_pwp", "bladder2", "covs(aggregate)", "id id; strata enum;",
     "model (start, stop)*event(0) = rx number size", "", false, true},
    {"bladder_freq", "bladder2", "covs(aggregate)", "id id; freq f;", "model (start, stop)*event(0) = rx number size",
     "", false, true},
    {"bladder_freqobs", "bladder2", "covs", "freq f;", "model (start, stop)*event(0) = rx number size", "", false,
     true},
    {"lung_td", "lung", "covs", "agelt = age * log(time);", "model time*status(0) = sex agelt", "", false, false},
};

TEST_F(RobustStepsTest, RobustCovarianceEqualsCoxphInEveryLayout) {
    const auto rows = read_reference_csv("inference", "robust.csv");
    for (const RobustCase& c : kCases) {
        for (const std::string ties : {"breslow", "efron", "discrete"}) {
            if (ties == "discrete" && !c.discrete) continue;
            const Reference r = case_values(rows, std::string(c.name) + "_" + (ties == "discrete" ? "exact" : ties));
            ASSERT_FALSE(r.empty()) << c.name << " " << ties;
            std::vector<std::string> layouts{""};
            if (c.countingProcess || std::string(c.name) == "lung_td") layouts.push_back(" multipass");
            if (c.countingProcess && ties != "discrete") layouts.push_back(" fast");
            for (const std::string& layout : layouts) {
                SCOPED_TRACE(std::string(c.name) + " " + ties + layout);
                expect_robust("proc tavro data=" + std::string(c.data) + " " + c.procOptions + layout + "; " +
                                  c.statements + " " + c.model + " / " + c.options + " ties=" + ties +
                                  " gconv=1e-16 covb; run;",
                              r);
            }
        }
    }
}

// The score residuals of every row (OUTSCORES=, per observation) against
// residuals(fit, "score"); for lung's time-dependent covariate, against the
// sums per subject of R's residuals of the rows split at the event times.
TEST_F(RobustStepsTest, ScoreResidualsEqualCoxph) {
    struct ScoreCase {
        const char* name;
        const char* data;
        const char* statements;
        const char* model;
        std::vector<std::string> ties;
    };
    const ScoreCase cases[] = {
        {"rats", "rats", "", "model time*status(0) = rx male", {"breslow", "efron", "discrete"}},
        {"bladder_ag", "bladder2", "", "model (start, stop)*event(0) = rx number size", {"breslow", "efron"}},
        {"lung_td", "lung", "agelt = age * log(time);", "model time*status(0) = sex agelt", {"breslow", "efron"}},
    };
    for (const ScoreCase& c : cases) {
        for (const std::string& ties : c.ties) {
            SCOPED_TRACE(std::string(c.name) + " " + ties);
            const auto ref = read_reference_csv(
                "inference", "scores_" + std::string(c.name) + "_" + (ties == "discrete" ? "exact" : ties) + ".csv");
            std::filesystem::remove(dir / "sc.csv");
            runItems("proc tavro data=" + std::string(c.data) + " covs outscores=sc; " + c.statements + " " + c.model +
                     " / ties=" + ties + " gconv=1e-16; run;");
            auto ours = read_csv_columns(dir / "sc.csv");
            ASSERT_EQ(ours["Seq"].size(), ref.size()) << callLog();
            std::map<double, std::size_t> at;
            for (std::size_t i = 0; i < ours["Seq"].size(); ++i) at[ours["Seq"][i]] = i;
            for (std::size_t k = 1; ref[0].count("sr" + std::to_string(k)) != 0; ++k) {
                const std::string name = "sr" + std::to_string(k);
                double rms = 0.0;
                for (const CsvRow& row : ref) rms += std::pow(std::stod(row.at(name)), 2);
                rms = std::sqrt(rms / static_cast<double>(ref.size()));
                for (const CsvRow& row : ref) {
                    const double want = std::stod(row.at(name));
                    ASSERT_EQ(at.count(std::stod(row.at("row"))), 1u) << row.at("row");
                    const double got = ours["SR" + std::to_string(k)][at[std::stod(row.at("row"))]];
                    EXPECT_NEAR(got, want, 1e-6 * (rms + std::fabs(want))) << name << " row " << row.at("row");
                }
            }
        }
    }
}

// TIES=BRESLOW robust standard errors against statsmodels' PHReg.
TEST_F(RobustStepsTest, BreslowSandwichEqualsStatsmodels) {
    const auto rows = read_reference_csv("inference", "robust_statsmodels.csv");
    const struct {
        const char* name;
        const char* program;
    } cases[] = {
        {"rats", "proc tavro data=rats covs(aggregate); id litter; model time*status(0) = rx male"},
        {"rats_obs", "proc tavro data=rats covs; model time*status(0) = rx male"},
        {"colon", "proc tavro data=colon covs(aggregate); id id; strata etype; "
                  "model time*status(0) = rx_lev rx_lev5fu sex age obstruct nodes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reference r = case_values(rows, std::string(c.name) + "_breslow");
        auto tables = runTables(std::string(c.program) + " / ties=breslow gconv=1e-16; run;");
        const Json& est = tables["ParameterEstimates"];
        for (std::size_t j = 0; j < parameter_count(r); ++j)
            expect_relative(number(est, j, "StdErr"), r.at("rse" + std::to_string(j)), 1e-6, "rse" + std::to_string(j));
    }
}

// The robust Type 3 test of a CLASS effect is the robust Wald test of its
// columns, whatever their coding: colon's treatment (three levels) against
// R's test of its two 0/1 columns.
TEST_F(RobustStepsTest, RobustType3TestEqualsCoxph) {
    const auto rows = read_reference_csv("inference", "robust.csv");
    for (const std::string ties : {"breslow", "efron", "discrete"}) {
        SCOPED_TRACE(ties);
        const Reference r = case_values(rows, "colon_" + (ties == "discrete" ? std::string("exact") : ties));
        auto tables = runTables("proc tavro data=colon covs(aggregate); id id; strata etype; class rx;"
                                " model time*status(0) = rx sex age obstruct nodes / ties=" + ties +
                                " gconv=1e-16; run;");
        ASSERT_EQ(tables.count("ModelANOVA"), 1u) << callLog();
        const Json& t3 = tables["ModelANOVA"];
        const std::size_t rx = row_named(t3, "Effect", "rx");
        EXPECT_EQ(number(t3, rx, "DF"), 2.0);
        expect_relative(number(t3, rx, "WaldChiSq"), r.at("rwald01"), 1e-6, "rx");
    }
}

// examples/bladder.tav: the Andersen-Gill model with COVM (model-based
// estimates, then robust) and the stratified model, robust by subject. The
// example runs at the default GCONV=1e-8, which leaves the estimates within
// some 2e-3 of their standard errors of the optimum; a robust variance
// changes with the estimates by a small multiple of that distance relative
// to itself (6e-6 here), and its standard errors are compared at 1e-4
// relative, well within the printed digits.
TEST_F(RobustStepsTest, TheBladderExampleEqualsCoxph) {
    const auto rows = read_reference_csv("inference", "robust.csv");
    host.dataSets.setDataDir(dir / "examples");
    std::vector<Json> estimates;
    for (const Json& item : runItems(read_text(examples_dir() / "bladder.tav")))
        if (item.value("name", std::string()) == "ParameterEstimates") estimates.push_back(item);
    ASSERT_EQ(estimates.size(), 3u) << callLog();
    const std::pair<std::size_t, const char*> robust[] = {{1, "bladder_ag_efron"}, {2, "bladder_pwp_efron"}};
    for (const auto& [table, key] : robust) {
        SCOPED_TRACE(key);
        const Reference r = case_values(rows, key);
        for (std::size_t j = 0; j < 3; ++j) {
            const std::string k = std::to_string(j);
            EXPECT_NEAR(number(estimates[table], j, "Estimate"), r.at("coef" + k), 2e-3 * r.at("se" + k));
            expect_relative(number(estimates[table], j, "StdErr"), r.at("rse" + k), 1e-4, "rse" + k);
        }
    }
}

// ---------------------------------------------------------------- properties

// The robust covariance and the robust tests of a step, flattened.
std::vector<double> robust_results(const std::map<std::string, Json>& tables) {
    std::vector<double> v;
    for (const auto& row : tables.at("CovB")["rows"])
        for (std::size_t j = 1; j < row.size(); ++j) v.push_back(row[j].get<double>());
    const Json& g = tables.at("GlobalTests");
    for (const char* test : {"Score (Sandwich)", "Wald (Sandwich)"})
        v.push_back(number(g, row_named(g, "Test", test), "ChiSq"));
    return v;
}

void expect_same_results(const std::vector<double>& a, const std::vector<double>& b, double tolerance) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], tolerance * std::fabs(b[i])) << i;
}

std::map<std::string, Json> items_by_name(const std::vector<Json>& items) {
    std::map<std::string, Json> tables;
    for (const Json& item : items)
        if (item.contains("name") && item["name"].is_string()) tables[item["name"].get<std::string>()] = item;
    return tables;
}

// Writes lung with each subject's (0, t] split at t/2 into two rows of one
// id (the first censored); with the times made distinct (t + id/1000); and
// with a frequency, a weight and an offset.
void write_lung_variants(const std::filesystem::path& dir) {
    auto lung = read_csv_columns(dir / "lung.csv");
    std::ofstream split(dir / "lung_split.csv"), untied(dir / "lung_untied.csv"), weighted(dir / "lung_weighted.csv");
    split << "id,start,stop,status,age,sex\n";
    untied << "id,time,status,age,sex\n";
    weighted << "id,time,status,age,sex,f,w,off\n";
    for (std::size_t i = 0; i < lung["id"].size(); ++i) {
        const double id = lung["id"][i], t = lung["time"][i], age = lung["age"][i], sex = lung["sex"][i];
        const double status = lung["status"][i];
        split << id << ",0," << t / 2 << ",0," << age << "," << sex << "\n";
        split << id << "," << t / 2 << "," << t << "," << status << "," << age << "," << sex << "\n";
        untied << id << "," << t + id / 1000 << "," << status << "," << age << "," << sex << "\n";
        weighted << id << "," << t << "," << status << "," << age << "," << sex << "," << 1 + static_cast<int>(id) % 3
                 << "," << 0.5 + static_cast<int>(id) % 4 / 4.0 << "," << static_cast<int>(id) % 5 / 10.0 << "\n";
    }
}

TEST_F(RobustStepsTest, RobustResultsKeepTheirInvariances) {
    write_lung_variants(dir);
    for (const std::string ties : {"breslow", "efron"}) {
        SCOPED_TRACE(ties);
        const std::string options = " / ties=" + ties + " gconv=1e-16 covb; run;";
        const auto run = [&](const std::string& program) {
            return robust_results(items_by_name(runItems(program + options)));
        };
        const auto perObservation = run("proc tavro data=lung covs; model time*status(0) = age sex");
        // Subjects of one row each, FREQ 1: the sums by subject are the rows.
        expect_same_results(run("proc tavro data=lung covs(aggregate); id id; model time*status(0) = age sex"),
                            perObservation, 1e-10);
        // AGGREGATE without ID sums by observation, with a note.
        expect_same_results(run("proc tavro data=lung covs(aggregate); model time*status(0) = age sex"),
                            perObservation, 1e-12);
        EXPECT_NE(callLog().find("ID statement"), std::string::npos) << callLog();
        // A subject's interval split in two: its residual is the sum of its
        // two rows' residuals.
        expect_same_results(
            run("proc tavro data=lung_split covs(aggregate); id id; model (start, stop)*status(0) = age sex"),
            perObservation, 1e-9);
        expect_same_results(
            run("proc tavro data=lung_split covs(aggregate) fast; id id; model (start, stop)*status(0) = age sex"),
            perObservation, 1e-9);
        // A covariate shifted by a constant.
        expect_same_results(run("proc tavro data=lung covs; agec = age + 1000; model time*status(0) = agec sex"),
                            perObservation, 1e-9);
    }
}

// Per-observation sums without OUTSCORES= take each residual from the
// observation's risk-set row, with it from the observation row: the two
// give the same results, with FREQ, WEIGHT NORMALIZE and an OFFSET=.
TEST_F(RobustStepsTest, BothSourcesOfTheResidualsAgree) {
    write_lung_variants(dir);
    for (const std::string ties : {"breslow", "efron"}) {
        SCOPED_TRACE(ties);
        const auto run = [&](const std::string& procOptions) {
            return robust_results(items_by_name(runItems(
                "proc tavro data=lung_weighted covs " + procOptions +
                "; freq f; weight w / normalize; model time*status(0) = age sex / offset=off ties=" + ties +
                " gconv=1e-16 covb; run;")));
        };
        expect_same_results(run("outscores=sc"), run(""), 1e-12);
    }
}

// lung split in two intervals a subject and written 10 times over (4,560
// rows of (start, stop] data, whose residuals come from the observation
// rows): the rows' slices on the workers, their cross products joined in
// slice order, give the sums of the one-by-one run that OUTSCORES= takes.
TEST_F(RobustStepsTest, SlicesOnTheWorkersGiveTheRowByRowSums) {
    write_lung_variants(dir);
    write_copies(dir / "lung_split.csv", dir / "lung_split10.csv", 10);
    for (const std::string ties : {"breslow", "efron"}) {
        SCOPED_TRACE(ties);
        const auto run = [&](const std::string& threads, const std::string& procOptions) {
            return robust_results(items_by_name(runItems(
                "options " + threads + "; proc tavro data=lung_split10 covs " + procOptions +
                "; model (start, stop)*status(0) = age sex / ties=" + ties + " gconv=1e-16 covb; run;")));
        };
        const auto oneByOne = run("nothreads", "outscores=sc");
        expect_same_results(run("threads cpucount=4", ""), oneByOne, 1e-12);
        expect_same_results(run("nothreads", ""), oneByOne, 1e-12);
    }
}

// A linear predictor that is not a number (two covariate values of 1e308
// make the column's mean infinite) gives missing robust results with a
// warning that names an observation, never the capped exponential.
TEST_F(RobustStepsTest, AResidualThatIsNotANumberMakesTheResultsMissing) {
    {
        std::ofstream data(dir / "huge.csv");
        data << "time,status,x,z\n";
        for (int i = 1; i <= 30; ++i)
            data << i << "," << (i % 3 != 0 ? 1 : 0) << "," << (i == 3 || i == 7 ? "1e308" : std::to_string(i % 4))
                 << "," << (i * 7) % 5 << "\n";
    }
    auto tables = items_by_name(
        runItems("proc tavro data=huge covs; model time*status(0) = x z / covb; run;", run_status_any));
    EXPECT_NE(callLog().find("is not a number"), std::string::npos) << callLog();
    const Json& g = tables["GlobalTests"];
    EXPECT_TRUE(std::isnan(number(g, row_named(g, "Test", "Score (Sandwich)"), "ChiSq")));
    for (const auto& row : tables["CovB"]["rows"])
        for (std::size_t j = 1; j < row.size(); ++j) EXPECT_TRUE(row[j].is_null()) << row;
}

// Without tied event times every TIES= fits the same model; EXACT and
// DISCRETE take the Breslow residuals.
TEST_F(RobustStepsTest, EveryTiesMethodAgreesWithoutTies) {
    write_lung_variants(dir);
    const auto run = [&](const std::string& ties) {
        return robust_results(items_by_name(
            runItems("proc tavro data=lung_untied covs; model time*status(0) = age sex / ties=" + ties +
                     " gconv=1e-16 covb; run;")));
    };
    const auto breslow = run("breslow");
    for (const std::string ties : {"efron", "discrete", "exact"}) {
        SCOPED_TRACE(ties);
        expect_same_results(run(ties), breslow, 1e-8);
    }
}

// In the add-and-remove layout a row that leaves the risk sets takes its
// exact contribution off the sums: a row of weight 3e12 that leaves early
// leaves nothing of its size in the risk-set sums of the earlier event
// times (where its rounding would otherwise stay, some 1e-5 of S0), so the
// robust score test (at beta = 0; MAXITER=0 keeps the fit there) is the
// expanded layout's.
TEST_F(RobustStepsTest, TheAddAndRemoveLayoutLeavesNoTraceOfARowThatLeft) {
    {
        std::ofstream data(dir / "leaver.csv");
        data << "start,stop,status,x,z,w\n";
        data.precision(17);
        for (int i = 1; i <= 60; ++i)
            data << (i % 4) << "," << i + 4 << "," << (i % 3 != 0 ? 1 : 0) << "," << std::sin(i) << "," << (i % 5)
                 << "," << 1 + 0.1 * (i % 7) << "\n";
        data << "50.5,51.5,0,0.3,1," << 1e13 / 3 << "\n";
    }
    const auto score = [&](const std::string& layout) {
        auto tables = runTables("proc tavro data=leaver covs" + layout +
                                "; weight w; model (start, stop)*status(0) = x z / ties=efron maxiter=0; run;");
        const Json& g = tables["GlobalTests"];
        return number(g, row_named(g, "Test", "Score (Sandwich)"), "ChiSq");
    };
    const double expanded = score("");
    EXPECT_NEAR(score(" fast"), expanded, 1e-10 * expanded);
}

// A run of the statements that fails while the residuals recompute a
// time-dependent covariate ends the step with the host's error, rather
// than taking whatever the variables held.
TEST_F(RobustStepsTest, AStatementRunThatFailsEndsTheStep) {
    {
        auto lung = read_csv_columns(dir / "lung.csv");
        std::ofstream data(dir / "lung_t0.csv");
        data << "time,t0,status,age,sex\n";
        for (std::size_t i = 0; i < lung["id"].size(); ++i)
            data << lung["time"][i] << "," << lung["time"][i] << "," << lung["status"][i] << "," << lung["age"][i]
                 << "," << lung["sex"][i] << "\n";
    }
    const std::string program =
        "proc tavro data=lung_t0 covs; array v{2} age sex; if time < t0 - 300 then k = v{3}; else k = 0;"
        " agelt = age * log(time) + k; model time*status(0) = sex agelt; run;";
    const auto tables = items_by_name(runItems(program, run_status_any));
    EXPECT_EQ(tables.count("ParameterEstimates"), 0u);
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0], 4);
    EXPECT_NE(callLog().find("subscript"), std::string::npos) << callLog();
}

// BY groups: each group's robust results are those of its rows fitted
// alone (the work areas, the risk-set mean file and the robust score
// record are the group's own).
TEST_F(RobustStepsTest, EachByGroupHasItsOwnRobustResults) {
    {
        auto lung = read_csv_columns(dir / "lung.csv");
        std::ofstream all(dir / "lung_by.csv"), men(dir / "lung_0.csv"), women(dir / "lung_1.csv");
        for (std::ofstream* f : {&all, &men, &women}) *f << "id,time,status,age,sex,g\n";
        for (int g : {0, 1})
            for (std::size_t i = 0; i < lung["id"].size(); ++i) {
                if (static_cast<int>(lung["sex"][i]) != g) continue;
                std::ostringstream row;
                row << lung["id"][i] << "," << lung["time"][i] << "," << lung["status"][i] << "," << lung["age"][i]
                    << "," << lung["sex"][i] << "," << static_cast<int>(lung["id"][i]) % 40 << "\n";
                all << row.str();
                (g == 0 ? men : women) << row.str();
            }
    }
    const std::string step = " covs(aggregate); id g; model time*status(0) = age / ties=efron gconv=1e-16 covb; run;";
    // The items of each group, matrices too, from its ModelInfo table on.
    std::vector<std::vector<Json>> groups;
    for (const Json& item : runItems("proc tavro data=lung_by" + step.substr(0, step.find(';') + 1) + " by sex;" +
                                     step.substr(step.find(';') + 1))) {
        if (item.value("name", std::string()) == "ModelInfo") groups.emplace_back();
        if (!groups.empty()) groups.back().push_back(item);
    }
    ASSERT_EQ(groups.size(), 2u) << callLog();
    for (int g : {0, 1}) {
        SCOPED_TRACE(g);
        const auto byGroup = items_by_name(groups[static_cast<std::size_t>(g)]);
        const auto alone = robust_results(items_by_name(runItems("proc tavro data=lung_" + std::to_string(g) + step)));
        expect_same_results(robust_results(byGroup), alone, 1e-12);
    }
}

}  // namespace
}  // namespace tavro::testing_support
