// Whole programs with BASELINE under BAYES on the rows of tests/data/bayes/
// posterior_baseline (two strata, tied times, case weights, entry times):
// every OUTSAMPLE= draw of H(t | x) equals Breslow's formula, written out
// directly, at the coefficients of the OUTPOST= draw of the same iteration;
// OUT='s CUMHAZ and SURVIVAL are the means of those draws (SURVIVAL the mean
// of exp(-H), not exp(-CUMHAZ)), in the three response layouts (a time,
// (start, stop), ENTRYTIME=). TIMELIST= times take the row of the last
// event time at or before them, a time before a stratum's first event (a
// negative one too) has survival 1 and no draws, and a time past the
// stratum's last observed time has no row, as in the classical BASELINE.
// The data sets are the same bytes on any thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "bayes/breslow_direct.h"
#include "support/reference_csv.h"
#include "support/tavro_command.h"
#include "support/temp_folder.h"

namespace tavro::testing {
namespace {

using testing_support::CsvRow;
using testing_support::read_csv_rows;

constexpr double kTolerance = 1e-9;

struct ProgramRun {
    CommandResult command;
    std::vector<CsvRow> out, sample, post;
    std::string html;
    std::string bytes;  // OUT= and OUTSAMPLE= as written
};

ProgramRun run_program(const std::string& name, const std::string& model, const std::string& baseline, const std::string& more = "",
                       const std::string& options = "", int draws = 40) {
    const testing_support::TempFolder dir(name);
    const std::filesystem::path data = std::filesystem::path(TAVRO_TEST_DATA_DIR) / "bayes" / "posterior_baseline";
    write_text(dir / "rows.csv", slurp(data / "rows.csv"));
    write_text(dir / "sets.csv", slurp(data / "sets.csv"));
    write_text(dir / "p.tav", "proc tavro data=rows" + more + ";\n  model " + model + ";\n  strata g;\n  weight w;\n" +
                                  "  bayes seed=11 nbi=50 nmc=" + std::to_string(draws) +
                                  " outpost=\"post.csv\" statistics=none diagnostics=none;\n  baseline " +
                                  baseline + ";\nrun;\n");
    ProgramRun run;
    run.command = run_tavro_in(dir, options + " --html p.html p.tav", 120);
    EXPECT_EQ(run.command.status, 0) << run.command.err;
    if (std::filesystem::exists(dir / "base.csv")) run.out = read_csv_rows((dir / "base.csv").string());
    if (std::filesystem::exists(dir / "samp.csv")) run.sample = read_csv_rows((dir / "samp.csv").string());
    if (std::filesystem::exists(dir / "post.csv")) run.post = read_csv_rows((dir / "post.csv").string());
    if (std::filesystem::exists(dir / "p.html")) run.html = slurp(dir / "p.html");
    for (const char* file : {"base.csv", "samp.csv"})
        if (std::filesystem::exists(dir / file)) run.bytes += slurp(dir / file);
    return run;
}

double number(const CsvRow& r, const std::string& name) {
    const std::string& v = r.at(name);
    return v.empty() || v == "." ? NAN : std::stod(v);
}

// The stratum's rows of the data, with or without their entry times.
std::vector<DirectRow> stratum_rows(int g, bool entries) {
    std::vector<DirectRow> rows;
    for (const auto& o : testing_support::read_reference_csv("bayes/posterior_baseline", "rows.csv"))
        if (std::stoi(o.at("g")) == g)
            rows.push_back({entries ? std::stod(o.at("entry")) : -1.0, std::stod(o.at("time")), std::stod(o.at("w")), o.at("status") == "1",
                            {std::stod(o.at("x1")), std::stod(o.at("x2"))}});
    return rows;
}

std::map<double, std::vector<double>> draws_by_iteration(const ProgramRun& run) {
    std::map<double, std::vector<double>> draws;
    for (const auto& r : run.post) draws[number(r, "Iteration")] = {number(r, "x1"), number(r, "x2")};
    return draws;
}

const std::vector<double> kSets[] = {{45.0, 0.0}, {62.5, 1.0}};

// Every OUTSAMPLE= row against the formula; the means of its draws per
// stratum, set and time, (sum of H, sum of exp(-H), count).
std::map<std::tuple<int, int, double>, std::tuple<double, double, int>> check_draws(const ProgramRun& run, bool entries) {
    const auto draws = draws_by_iteration(run);
    std::map<std::tuple<int, int, double>, std::tuple<double, double, int>> means;
    for (const auto& r : run.sample) {
        const int g = static_cast<int>(number(r, "_Stratum_")), set = static_cast<int>(number(r, "_Vector_"));
        const double t = number(r, "time"), H = number(r, "CumulativeHazard");
        const auto it = draws.find(number(r, "Iteration"));
        if (it == draws.end()) {
            ADD_FAILURE() << "no draw of iteration " << r.at("Iteration");
            continue;
        }
        const double expected = direct_cumhaz(stratum_rows(g, entries), it->second, kSets[set - 1], t);
        EXPECT_NEAR(H, expected, kTolerance * expected) << "stratum " << g << " set " << set << " t " << t;
        EXPECT_NEAR(number(r, "Survival"), std::exp(-H), 1e-15);
        auto& m = means[{g, set, t}];
        std::get<0>(m) += H;
        std::get<1>(m) += std::exp(-H);
        std::get<2>(m) += 1;
    }
    return means;
}

struct Layout {
    const char* name;
    const char* model;
    bool entries;
};

TEST(PosteriorBaselineProgram, OutSampleFollowsBreslowAndOutHoldsItsMeansInEveryLayout) {
    const Layout layouts[] = {{"time", "time*status(0) = x1 x2", false},
                              {"start_stop", "(entry, time)*status(0) = x1 x2", true},
                              {"entry_time", "time*status(0) = x1 x2 / entrytime=entry", true}};
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        const ProgramRun run = run_program(std::string("posterior_baseline_") + l.name, l.model,
                                    "out=\"base.csv\" outsample=\"samp.csv\" covariates=sets survival=_all_ cumhaz=_all_");
        ASSERT_EQ(run.post.size(), 40u);
        const auto means = check_draws(run, l.entries);
        ASSERT_FALSE(means.empty());
        std::size_t zeros = 0, matched = 0;
        std::map<int, int> setOfRow;
        for (const auto& r : run.out) {
            const double t = number(r, "time");
            // The covariate set of the row from its values.
            const int set = number(r, "x1") == 45.0 ? 1 : 2;
            if (t == 0.0) {
                EXPECT_EQ(number(r, "Survival"), 1.0);
                EXPECT_EQ(number(r, "CumHaz"), 0.0);
                EXPECT_TRUE(std::isnan(number(r, "StdErrSurvival")));
                ++zeros;
                continue;
            }
            const int g = static_cast<int>(number(r, "g"));
            const auto m = means.find({g, set, t});
            ASSERT_NE(m, means.end()) << "no draws at stratum " << g << " set " << set << " t " << t;
            const auto [H, S, n] = m->second;
            EXPECT_EQ(n, 40);
            EXPECT_NEAR(number(r, "CumHaz"), H / n, 1e-12 * H / n);
            EXPECT_NEAR(number(r, "Survival"), S / n, 1e-12);
            // The mean of exp(-H) lies above exp(-mean H) where H spreads.
            if (number(r, "CumHaz") > 0.1) {
                EXPECT_GT(number(r, "Survival"), std::exp(-number(r, "CumHaz")));
            }
            EXPECT_LE(number(r, "LowerSurvival"), number(r, "Survival"));
            EXPECT_LE(number(r, "LowerHPDSurvival"), number(r, "UpperHPDSurvival"));
            EXPECT_LE(number(r, "LowerHPDCumHaz"), number(r, "UpperHPDCumHaz"));
            EXPECT_GE(number(r, "UpperCumHaz"), number(r, "CumHaz"));
            ++matched;
        }
        EXPECT_EQ(zeros, 4u);  // two sets in two strata
        EXPECT_EQ(matched, means.size());
    }
}

// The strata's last observed times are 14 and 15: 14.5 has rows in
// stratum 2 alone and 100 in neither, in OUT= and OUTSAMPLE= as in the
// classical BASELINE's OUT= of the same step without BAYES, and the same
// note names them.
TEST(PosteriorBaselineProgram, TimeListTakesTheLastEventTimeAtOrBefore) {
    const std::string model = "time*status(0) = x1 x2";
    const std::string common = "out=\"base.csv\" outsample=\"samp.csv\" covariates=sets survival=_all_ cumhaz=_all_";
    const std::string list = " timelist=-1 0.5 6.5 14.5 100";
    const ProgramRun all = run_program("posterior_baseline_all", model, common);
    const ProgramRun listed = run_program("posterior_baseline_list", model, common + list);
    ASSERT_FALSE(all.out.empty());
    ASSERT_FALSE(listed.out.empty());
    // The same seed gives the same draws, so each listed row is a row of the
    // full curve.
    std::map<std::tuple<int, int>, std::vector<const CsvRow*>> curves;
    for (const auto& r : all.out) curves[{static_cast<int>(number(r, "g")), number(r, "x1") == 45.0 ? 1 : 2}].push_back(&r);
    std::size_t before = 0;
    for (const auto& r : listed.out) {
        const double t = number(r, "time");
        const auto& curve = curves[{static_cast<int>(number(r, "g")), number(r, "x1") == 45.0 ? 1 : 2}];
        // Before the origin the row at time 0.
        const CsvRow* at = curve.front();
        for (const CsvRow* c : curve)
            if (number(*c, "time") <= t) at = c;
        if (number(*at, "time") == 0.0) {
            EXPECT_EQ(number(r, "Survival"), 1.0) << t;
            EXPECT_EQ(number(r, "CumHaz"), 0.0) << t;
            EXPECT_TRUE(std::isnan(number(r, "UpperHPDSurvival"))) << t;
            ++before;
            continue;
        }
        for (const char* column : {"Survival", "StdErrSurvival", "LowerSurvival", "UpperHPDSurvival", "CumHaz", "LowerHPDCumHaz"})
            EXPECT_EQ(number(r, column), number(*at, column)) << column << " at " << t;
    }
    EXPECT_GE(before, 8u);  // -1 and 0.5 in both strata for both sets
    EXPECT_EQ(listed.out.size(), 14u);  // 3 times in stratum 1 and 4 in stratum 2, for two sets
    for (const auto& r : listed.sample) EXPECT_GT(number(r, "time"), 1.0);
    EXPECT_EQ(listed.sample.size(), 3u * 2u * 40u);  // 6.5 in both strata and 14.5 in stratum 2, two sets
    std::multiset<std::tuple<int, double, double>> bayes, classical;
    for (const auto& r : listed.out) bayes.insert({static_cast<int>(number(r, "g")), number(r, "x1"), number(r, "time")});
    for (const auto& r : listed.sample) EXPECT_LT(number(r, "time"), number(r, "_Stratum_") == 1 ? 14.0 : 15.0);
    const std::string note = "NOTE: TIMELIST= times past the last observed time of their stratum are left out of ";
    const std::string times = ": 14.5 and 100 in stratum 1; 100 in stratum 2.";
    EXPECT_NE(listed.command.err.find(note + "the BASELINE OUT= and OUTSAMPLE= data sets" + times), std::string::npos)
        << listed.command.err;

    const testing_support::TempFolder dir("posterior_baseline_classical");
    const std::filesystem::path data = std::filesystem::path(TAVRO_TEST_DATA_DIR) / "bayes" / "posterior_baseline";
    write_text(dir / "rows.csv", slurp(data / "rows.csv"));
    write_text(dir / "sets.csv", slurp(data / "sets.csv"));
    write_text(dir / "p.tav", "proc tavro data=rows;\n  model " + model + ";\n  strata g;\n  weight w;\n  baseline out=\"base.csv\" "
                                  "covariates=sets survival=s" + list + ";\nrun;\n");
    const CommandResult run = run_tavro_in(dir, "p.tav", 120);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const auto& r : read_csv_rows((dir / "base.csv").string()))
        classical.insert({static_cast<int>(number(r, "g")), number(r, "x1"), number(r, "time")});
    EXPECT_EQ(bayes, classical);
    EXPECT_NE(run.err.find(note + "the BASELINE OUT= data set" + times), std::string::npos) << run.err;
}

// 300 draws are five jobs of the per-draw pass: on four workers the data
// sets are the same bytes as without threads.
TEST(PosteriorBaselineProgram, SameBytesOnAnyThreadCount) {
    const std::string model = "(entry, time)*status(0) = x1 x2";
    const std::string baseline = "out=\"base.csv\" outsample=\"samp.csv\" covariates=sets survival=_all_ cumhaz=_all_";
    const ProgramRun off = run_program("posterior_baseline_nothreads", model, baseline, "", "--option nothreads", 300);
    const ProgramRun on = run_program("posterior_baseline_threads", model, baseline, "", "--option threads --option cpucount=4", 300);
    ASSERT_EQ(off.post.size(), 300u);
    EXPECT_FALSE(off.bytes.empty());
    EXPECT_TRUE(off.bytes == on.bytes);
}

TEST(PosteriorBaselineProgram, ReferenceSettingAndGraphs) {
    const ProgramRun run = run_program("posterior_baseline_reference", "time*status(0) = x1 x2",
                                       "out=\"base.csv\" outsample=\"samp.csv\" survival=_all_ cumhaz=_all_ xbeta=xb stdxbeta=sxb",
                                       " plots(cl)=(survival cumhaz)");  // CL under BAYES: HPD bands
    ASSERT_FALSE(run.out.empty());
    const auto draws = draws_by_iteration(run);
    // Each stratum's reference setting (the means of its rows, which OUT=
    // shows) is one covariate set for every row of the stratum.
    for (int g = 1; g <= 2; ++g) {
        std::vector<double> x;
        for (const auto& r : run.out) {
            if (static_cast<int>(number(r, "g")) != g) continue;
            if (x.empty()) x = {number(r, "x1"), number(r, "x2")};
            EXPECT_EQ(number(r, "x1"), x[0]);
            EXPECT_EQ(number(r, "x2"), x[1]);
            double mean = 0;
            for (const auto& [iteration, beta] : draws) mean += (beta[0] * x[0] + beta[1] * x[1]) / static_cast<double>(draws.size());
            EXPECT_NEAR(number(r, "xb"), mean, 1e-10 * std::fabs(mean));
            EXPECT_GT(number(r, "sxb"), 0.0);
        }
        ASSERT_EQ(x.size(), 2u);
        EXPECT_GT(x[0], 30.0);
        EXPECT_LT(x[0], 70.0);
        std::size_t checked = 0;
        for (const auto& r : run.sample) {
            if (static_cast<int>(number(r, "_Stratum_")) != g) continue;
            const double expected = direct_cumhaz(stratum_rows(g, false), draws.at(number(r, "Iteration")), x, number(r, "time"));
            EXPECT_NEAR(number(r, "CumulativeHazard"), expected, kTolerance * expected);
            ++checked;
        }
        EXPECT_GT(checked, 0u);
    }
    EXPECT_NE(run.html.find("<svg"), std::string::npos);
    EXPECT_NE(run.html.find("class=\"band\""), std::string::npos);
    EXPECT_NE(run.html.find("Reference Set"), std::string::npos);
}

// Without survival graphs the reference setting of OUT= still has its table.
TEST(PosteriorBaselineProgram, ReferenceSetWithOutAlone) {
    const ProgramRun run = run_program("posterior_baseline_reference_out", "time*status(0) = x1 x2", "out=\"base.csv\" timelist=5");
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.html.find("Survival Function"), std::string::npos);
    EXPECT_NE(run.html.find("Reference Set of Covariates for Plotting"), std::string::npos);
}

}  // namespace
}  // namespace tavro::testing
