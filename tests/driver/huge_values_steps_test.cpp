// Whole programs whose frequencies or constants lie near or beyond 2^53,
// where a loop that counts one by one takes for ever (beyond 2^53, x + 1
// rounds back to x): each runs through the tavro command under a time
// limit and must finish with the numbers of its closed forms.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fit/fit_steps_fixture.h"
#include "support/reference_csv.h"
#include "support/step_tables.h"
#include "support/tavro_command.h"
#include "support/temp_folder.h"
#include "support/test_paths.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::run_tavro_in;
using testing::table_cell;

// Seconds a program may take; each takes a fraction of one.
constexpr int kTimeLimit = 30;

struct HugeRun {
    testing::CommandResult command;
    std::map<std::string, Json> tables;                                    // the last table of each name
    std::map<std::string, std::map<std::string, std::vector<double>>> sets;  // output data sets by name
};

// Runs program with the data set d (data, a CSV text) in a folder of its
// own and reads back the tables and the output data sets named in sets.
HugeRun run_program(const std::string& name, const std::string& data, const std::string& program,
                    const std::vector<std::string>& sets = {}) {
    const testing_support::TempFolder dir("huge_values_" + name);
    testing::write_text(dir / "d.csv", data);
    testing::write_text(dir / "p.tav", program);
    HugeRun run;
    run.command = run_tavro_in(dir, "--json t.json p.tav", kTimeLimit);
    const std::string text = testing::slurp(dir / "t.json");
    const Json document = text.empty() ? Json::object() : Json::parse(text);
    for (const Json& item : document.value("items", Json::array()))
        if (item.contains("name") && item["name"].is_string()) run.tables[item["name"].get<std::string>()] = item;
    for (const std::string& set : sets)
        if (fs::exists(dir / (set + ".csv"))) run.sets[set] = testing_support::read_csv_columns(dir / (set + ".csv"));
    return run;
}

double number(const Json& table, std::size_t row, const std::string& column) {
    const Json cell = table_cell(table, row, column);
    return cell.is_number() ? cell.get<double>() : std::nan("");
}

// TIES=EFRON with a tie group of frequency 1e11: its 1e11 denominator terms
// come from closed forms, and the fit is the one R finds from the
// polygamma forms of the same sums (tests/reference/likelihood/
// efron_huge_group.R; the relative gradient criterion would stop at once
// against a log likelihood of 2e12, so XCONV= ends the iterations). The
// risk of the group's survivors, S0 - T0 = 4.3 beside T0 = 1e11, keeps
// about 1e-6 of its size: the estimate is within 1e-7 of R's, its standard
// error within 1e-6, -2 log L within 1e-12. The score residuals take the
// same sums: weighted by the frequencies they add up to the score at the
// estimate, 0, but for the rounding of the heavy row's residual (a few
// units in the last place of terms of size 1, 1e11 times over).
TEST(HugeValuesSteps, EfronFitOfAHugeTieGroup) {
    const std::string data = testing::slurp(fs::path(TAVRO_TEST_DATA_DIR) / "likelihood" / "efron_huge_group_data.csv");
    const HugeRun run = run_program(
        "efron", data,
        "proc tavro data=d;\n freq f;\n model t*status(0) = x / ties=efron xconv=1e-12;\n output out=o ressco=r;\nrun;\n",
        {"o"});
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    ASSERT_TRUE(run.sets.count("o")) << run.command.err;
    double score = 0.0, frequencies = 0.0;
    for (std::size_t i = 0; i < run.sets.at("o").at("r").size(); ++i) {
        score += run.sets.at("o").at("f")[i] * run.sets.at("o").at("r")[i];
        frequencies += run.sets.at("o").at("f")[i];
    }
    EXPECT_NEAR(score, 0.0, 1e-15 * frequencies);
    const auto reference = testing_support::read_reference_csv("likelihood", "efron_huge_group.csv");
    ASSERT_EQ(reference.size(), 1u);
    ASSERT_TRUE(run.tables.count("ParameterEstimates") && run.tables.count("FitStatistics")) << run.command.err;
    const double beta = std::stod(reference[0].at("beta")), se = std::stod(reference[0].at("se"));
    const double m2ll = std::stod(reference[0].at("m2ll"));
    EXPECT_NEAR(number(run.tables.at("ParameterEstimates"), 0, "Estimate"), beta, 1e-7 * std::fabs(beta));
    EXPECT_NEAR(number(run.tables.at("ParameterEstimates"), 0, "StdErr"), se, 1e-6 * se);
    EXPECT_NEAR(number(run.tables.at("FitStatistics"), 0, "WithCovariates"), m2ll, 1e-12 * m2ll);
}

// TIES=DISCRETE with a censored row of frequency 1e11: its copies join the
// subset sums at once, and the fit is R's by Newton steps on the closed
// forms (tests/reference/likelihood/discrete_copies.R). An event row of
// that frequency would make a tie group of 1e11 events, whose subset sums
// of every size no memory holds: the BY group is refused, the log naming
// the variable, the time, the tie and the limit.
TEST(HugeValuesSteps, DiscreteTiesWithAHugeFrequency) {
    const std::string program = "proc tavro data=d;\n freq f;\n model time*status(0) = x1 x2 / ties=discrete xconv=1e-12;\nrun;\n";
    const HugeRun run = run_program(
        "discrete", testing::slurp(fs::path(TAVRO_TEST_DATA_DIR) / "likelihood" / "discrete_copies_fit_data.csv"), program);
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    ASSERT_TRUE(run.tables.count("ParameterEstimates") && run.tables.count("FitStatistics")) << run.command.err;
    const auto reference = testing_support::read_reference_csv("likelihood", "discrete_copies_fit.csv");
    ASSERT_EQ(reference.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const double beta = std::stod(reference[i].at("beta")), se = std::stod(reference[i].at("se"));
        EXPECT_NEAR(number(run.tables.at("ParameterEstimates"), i, "Estimate"), beta, 1e-8 * std::fabs(beta)) << i;
        EXPECT_NEAR(number(run.tables.at("ParameterEstimates"), i, "StdErr"), se, 1e-8 * se) << i;
    }
    const double m2ll = std::stod(reference[0].at("m2ll"));
    EXPECT_NEAR(number(run.tables.at("FitStatistics"), 0, "WithCovariates"), m2ll, 1e-12 * m2ll);

    const HugeRun refused =
        run_program("discrete_event", "time,status,x1,x2,f\n1,1,0.5,1,1\n2,1,0.3,0,1e11\n2,1,1.1,1,2\n3,1,1.2,1,1\n4,0,0.1,0,1\n",
                    program);
    EXPECT_EQ(refused.command.status, 1) << refused.command.err;
    EXPECT_NE(refused.command.err.find("ERROR: TIES=DISCRETE sums over the subsets of the events tied at a time, and the "
                                       "frequencies (f) of the events at time 2 add up to 100000000002, more than the "
                                       "100000 that it takes; the data are not analyzed."),
              std::string::npos)
        << refused.command.err;
}

// GCONV= divides by the log likelihood, here -2.5e12 from a tie group of
// frequency 1e11: it holds at the start values, where the next Newton step
// still moves the estimate by 1.4 standard errors (to -0.489, where coxph's
// default relative test stops with these weights too). A note says so;
// XCONV= carries the fit to the maximum (the score's root in 60-digit
// arithmetic, tests/reference/likelihood/breslow_huge_group.py), with no
// note; nor is there one for a fit of ordinary size that GCONV= ends.
TEST(HugeValuesSteps, AGconvStopShortOfTheMaximumIsNoted) {
    const std::string data = testing::slurp(fs::path(TAVRO_TEST_DATA_DIR) / "likelihood" / "efron_huge_group_data.csv");
    const std::string note = "GCONV= compares the gradient with the log likelihood, ";
    struct Case {
        std::string data, options, noted;
        double estimate;  // the estimate printed, or NaN
    };
    const double unchecked = std::nan("");
    const double maximum =
        std::stod(testing_support::read_reference_csv("likelihood", "breslow_huge_group.csv").at(0).at("beta"));
    const Case cases[] = {
        {data, "", "-2.53284e+12 here, and against one this large it was met while one more Newton step would still move x by -0.489463, "
         "1.4 standard errors", unchecked},
        {data, " xconv=1e-12", "", maximum},
        {"t,status,x,f\n1,1,0,1\n1,1,1,3\n2,1,1,1\n2,0,0,2\n3,1,0,1\n3,1,1,2\n4,0,1,1\n", "", "", unchecked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options + (c.noted.empty() ? "" : ", noted"));
        const HugeRun run = run_program("gconv", c.data,
                                        "proc tavro data=d;\n freq f;\n model t*status(0) = x / ties=breslow" + c.options +
                                            ";\nrun;\n");
        ASSERT_EQ(run.command.status, 0) << run.command.err;
        EXPECT_EQ(run.command.err.find(note) != std::string::npos, !c.noted.empty()) << run.command.err;
        if (!c.noted.empty()) {
            EXPECT_NE(run.command.err.find(note + c.noted), std::string::npos) << run.command.err;
        }
        if (!std::isnan(c.estimate)) {
            ASSERT_TRUE(run.tables.count("ParameterEstimates")) << run.command.err;
            EXPECT_NEAR(number(run.tables.at("ParameterEstimates"), 0, "Estimate"), c.estimate, 1e-12);
        }
    }
}

// The baseline curves of five rows, one of frequency 1e16, without
// covariates: Breslow's (the default, which used to form the
// Fleming-Harrington sum as well) and Fleming's, whose 1e16 terms come
// from closed forms (tests/reference/baseline/huge_frequency.R), in
// BASELINE OUT= and in OUTPUT OUT=; every value to 1e-13 of its size.
TEST(HugeValuesSteps, SurvivalCurvesOfAHugeFrequency) {
    const std::string data = testing::slurp(fs::path(TAVRO_TEST_DATA_DIR) / "baseline" / "huge_frequency_data.csv");
    const auto reference = testing_support::read_reference_csv("baseline", "huge_frequency.csv");
    for (const char* method : {"breslow", "fleming"}) {
        SCOPED_TRACE(method);
        const std::string m = method;
        const HugeRun run = run_program(
            m, data,
            "proc tavro data=d;\n freq f;\n model t*c(0) = ;\n"
            " baseline out=b survival=s stderr=se cumhaz=h / method=" + m + ";\n"
            " output out=o survival=s / method=" + m + ";\nrun;\n",
            {"b", "o"});
        ASSERT_EQ(run.command.status, 0) << run.command.err;
        ASSERT_TRUE(run.sets.count("b") && run.sets.count("o")) << run.command.err;
        const auto& b = run.sets.at("b");
        const auto& o = run.sets.at("o");
        std::map<double, double> survival;  // by time, from the reference
        std::size_t compared = 0;
        for (const auto& row : reference) {
            if (row.at("method") != m) continue;
            const double t = std::stod(row.at("time"));
            survival[t] = std::stod(row.at("survival"));
            for (std::size_t i = 0; i < b.at("t").size(); ++i) {
                if (b.at("t")[i] != t) continue;
                for (const auto& [ours, theirs] : {std::pair{"s", "survival"}, {"se", "stderr"}, {"h", "cumhaz"}}) {
                    const double want = std::stod(row.at(theirs));
                    EXPECT_NEAR(b.at(ours)[i], want, 1e-13 * want) << ours << " at " << t;
                }
                ++compared;
            }
        }
        EXPECT_EQ(compared, 3u);
        // Each row's survival at its own time (the last event time at or
        // before it: 3 for the row at 4).
        for (std::size_t i = 0; i < o.at("t").size(); ++i) {
            const double t = std::min(o.at("t")[i], 3.0);
            EXPECT_NEAR(o.at("s")[i], survival.at(t), 1e-13 * survival.at(t)) << "row " << i;
        }
    }
}

// Direct adjustment and ASSESS over the same rows, with a covariate: they
// finish, with numbers.
TEST(HugeValuesSteps, OtherCurvesOfAHugeFrequencyFinish) {
    const HugeRun run = run_program("diradj", "t,c,x,f\n1,1,0,10000000000000000\n2,1,1,1\n2,0,0,1\n3,1,1,2\n4,0,0,1\n",
                                    "proc tavro data=d;\n freq f;\n model t*c(0) = x;\n baseline out=a / diradj;\n"
                                    " assess ph / resample=20 seed=5;\nrun;\n",
                                    {"a"});
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    ASSERT_TRUE(run.sets.count("a")) << run.command.err;
    for (double s : run.sets.at("a").at("Survival")) EXPECT_TRUE(s >= 0.0 && s <= 1.0) << s;
    ASSERT_TRUE(run.tables.count("ProportionalHazardsSupTest")) << run.command.err;
    EXPECT_TRUE(std::isfinite(number(run.tables.at("ProportionalHazardsSupTest"), 0, "pvalue")));
}

// A range of whole numbers in an IN list beyond 2^53 holds the whole
// numbers that a double can be there, 1e16 and 1e16 + 2, and no other.
TEST(HugeValuesSteps, InRangesBeyondTwoToThe53) {
    const HugeRun run = run_program("in_range",
                                    "t,c,x\n5,1,10000000000000000\n3,0,10000000000000002\n8,1,10000000000000004\n"
                                    "6,1,10000000000000002\n2,1,0\n",
                                    "proc tavro data=d;\n model t*c(0) = ;\n if x in (1e16:10000000000000002);\nrun;\n");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    ASSERT_TRUE(run.tables.count("NObs")) << run.command.err;
    EXPECT_EQ(number(run.tables.at("NObs"), 0, "NObsUsed"), 3.0);
}

}  // namespace
}  // namespace tavro
