// Whole programs with BASELINE under BAYES and a piecewise-exponential
// baseline, on the rows of tests/data/bayes/posterior_baseline (case
// weights, entry times) cut at 4 and 9: every OUTSAMPLE= draw equals the
// closed form H(t | x) = exp(x'beta) sum_j lambda_j overlap_j(t), written
// out here from the OUTPOST= draw of the same iteration (lambda_j =
// exp(alpha_j) on the log-hazard scale); OUT='s CUMHAZ and SURVIVAL are the
// means of those draws (SURVIVAL the mean of exp(-H)), in the three
// response layouts. Without TIMELIST= the times are the distinct event
// times; with it, a time at a cut, between cuts and beyond the last cut each
// get their draws, and time 0 a row of survival 1 without draws. Without
// COVARIATES= the set is the reference setting, the rows' weighted means.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/reference_csv.h"
#include "support/tavro_command.h"
#include "support/temp_folder.h"

namespace tavro::testing {
namespace {

using testing_support::CsvRow;
using testing_support::read_csv_rows;

constexpr double kTolerance = 1e-10;
const double kCuts[] = {0.0, 4.0, 9.0};  // the intervals' lower ends
const std::vector<double> kSets[] = {{45.0, 0.0}, {62.5, 1.0}};

struct ProgramRun {
    CommandResult command;
    std::vector<CsvRow> out, sample, post;
};

ProgramRun run_program(const std::string& name, const std::string& model, const std::string& scale, const std::string& baseline,
                       const std::string& procOptions = "") {
    const testing_support::TempFolder dir(name);
    const std::filesystem::path data = std::filesystem::path(TAVRO_TEST_DATA_DIR) / "bayes" / "posterior_baseline";
    write_text(dir / "rows.csv", slurp(data / "rows.csv"));
    write_text(dir / "sets.csv", slurp(data / "sets.csv"));
    write_text(dir / "p.tav", "proc tavro data=rows" + procOptions + ";\n  model " + model + ";\n  weight w;\n  bayes piecewise=" + scale +
                                  "(interval=(4 9)) seed=11 nbi=50 nmc=40 outpost=\"post.csv\" statistics=none diagnostics=none;\n"
                                  "  baseline out=\"base.csv\" outsample=\"samp.csv\" survival=_all_ cumhaz=_all_" +
                                  baseline + ";\nrun;\n");
    ProgramRun run;
    run.command = run_tavro_in(dir, "--html p.html p.tav", 120);
    EXPECT_EQ(run.command.status, 0) << run.command.err;
    if (std::filesystem::exists(dir / "base.csv")) run.out = read_csv_rows((dir / "base.csv").string());
    if (std::filesystem::exists(dir / "samp.csv")) run.sample = read_csv_rows((dir / "samp.csv").string());
    if (std::filesystem::exists(dir / "post.csv")) run.post = read_csv_rows((dir / "post.csv").string());
    return run;
}

double number(const CsvRow& r, const std::string& name) {
    const std::string& v = r.at(name);
    return v.empty() || v == "." ? NAN : std::stod(v);
}

// H(t | x) at one OUTPOST= draw: the hazards (or log hazards) of the three
// intervals and the two coefficients.
double closed_form(const CsvRow& draw, bool logScale, const std::vector<double>& x, double t) {
    double H0 = 0.0;
    for (int j = 0; j < 3; ++j) {
        const double theta = number(draw, (logScale ? "Alpha" : "Lambda") + std::to_string(j + 1));
        const double upper = j < 2 ? kCuts[j + 1] : INFINITY;
        H0 += (logScale ? std::exp(theta) : theta) * std::max(0.0, std::min(t, upper) - kCuts[j]);
    }
    return std::exp(x[0] * number(draw, "x1") + x[1] * number(draw, "x2")) * H0;
}

// Every OUTSAMPLE= row against the closed form; per (set, time) the sums of
// H and exp(-H) and the count of draws.
struct DrawMeans {
    double H = 0.0, S = 0.0;
    int n = 0;
};

std::map<std::pair<int, double>, DrawMeans> check_draws(const ProgramRun& run, bool logScale,
                                                        const std::vector<std::vector<double>>& sets = {kSets[0], kSets[1]}) {
    std::map<double, const CsvRow*> draws;
    for (const CsvRow& r : run.post) draws[number(r, "Iteration")] = &r;
    std::map<std::pair<int, double>, DrawMeans> means;
    for (const CsvRow& r : run.sample) {
        const int set = r.count("_Vector_") != 0 ? static_cast<int>(number(r, "_Vector_")) : 1;
        const double t = number(r, "time"), H = number(r, "CumulativeHazard");
        const auto it = draws.find(number(r, "Iteration"));
        if (it == draws.end()) {
            ADD_FAILURE() << "no draw of iteration " << r.at("Iteration");
            continue;
        }
        const double expected = closed_form(*it->second, logScale, sets[static_cast<std::size_t>(set - 1)], t);
        EXPECT_NEAR(H, expected, kTolerance * expected) << "set " << set << " t " << t;
        EXPECT_NEAR(number(r, "Survival"), std::exp(-H), 1e-15);
        DrawMeans& m = means[{set, t}];
        m.H += H;
        m.S += std::exp(-H);
        ++m.n;
    }
    return means;
}

struct Layout {
    const char* name;
    const char* model;
    const char* scale;
};

class PiecewiseBaselineProgram : public ::testing::TestWithParam<Layout> {};

// Without TIMELIST= each set's OUT= rows are the distinct event times, no
// row at 0; each row's statistics are the means of its draws.
TEST_P(PiecewiseBaselineProgram, OutSampleIsTheClosedFormAndOutHoldsItsMeans) {
    const Layout& l = GetParam();
    const bool logScale = std::string(l.scale) == "loghazard";
    const ProgramRun run = run_program(std::string("piecewise_baseline_") + l.name, l.model, l.scale, " covariates=sets");
    ASSERT_EQ(run.post.size(), 40u);
    const auto means = check_draws(run, logScale);
    std::set<double> eventTimes;
    for (const CsvRow& o : testing_support::read_reference_csv("bayes/posterior_baseline", "rows.csv"))
        if (o.at("status") == "1") eventTimes.insert(std::stod(o.at("time")));
    ASSERT_EQ(run.out.size(), 2 * eventTimes.size());
    ASSERT_EQ(run.sample.size(), 2 * eventTimes.size() * 40);
    std::map<int, std::vector<double>> timesOfSet;
    for (const CsvRow& r : run.out) {
        const int set = number(r, "x1") == 45.0 ? 1 : 2;
        const double t = number(r, "time");
        timesOfSet[set].push_back(t);
        const auto m = means.find({set, t});
        ASSERT_NE(m, means.end()) << "set " << set << " t " << t;
        ASSERT_EQ(m->second.n, 40);
        EXPECT_NEAR(number(r, "CumHaz"), m->second.H / 40, 1e-12 * m->second.H);
        EXPECT_NEAR(number(r, "Survival"), m->second.S / 40, 1e-12);
        EXPECT_LE(number(r, "LowerSurvival"), number(r, "Survival"));
        EXPECT_GE(number(r, "UpperSurvival"), number(r, "Survival"));
    }
    const std::vector<double> expected(eventTimes.begin(), eventTimes.end());
    EXPECT_EQ(timesOfSet[1], expected);
    EXPECT_EQ(timesOfSet[2], expected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PiecewiseBaselineProgram,
                         ::testing::Values(Layout{"time", "time*status(0) = x1 x2", "loghazard"},
                                           Layout{"start_stop", "(entry, time)*status(0) = x1 x2", "hazard"},
                                           Layout{"entry_time", "time*status(0) = x1 x2 / entrytime=entry", "loghazard"}),
                         [](const auto& info) { return std::string(info.param.name); });

// TIMELIST= times at the cuts (the curve is continuous there: the hazard of
// the interval a cut opens starts at it), between them and beyond the last
// take their draws; time 0 has survival 1, nothing else and no draws. The
// graphs, which draw the curve at the event times too, add no row to OUT=
// or OUTSAMPLE=.
TEST(PiecewiseBaselineTimeList, TimesTakeTheirOwnDraws) {
    const ProgramRun run =
        run_program("piecewise_baseline_timelist", "time*status(0) = x1 x2", "hazard", " covariates=sets timelist=0 4 6.5 9 20", " plots=(survival cumhaz)");
    const auto means = check_draws(run, false);
    ASSERT_EQ(run.out.size(), 10u);
    ASSERT_EQ(run.sample.size(), 2u * 4u * 40u);
    for (const CsvRow& r : run.out) {
        const int set = number(r, "x1") == 45.0 ? 1 : 2;
        const double t = number(r, "time");
        if (t == 0.0) {
            EXPECT_EQ(number(r, "Survival"), 1.0);
            EXPECT_EQ(number(r, "CumHaz"), 0.0);
            EXPECT_TRUE(std::isnan(number(r, "StdErrSurvival")));
            EXPECT_TRUE(std::isnan(number(r, "LowerCumHaz")));
            EXPECT_EQ(means.count({set, t}), 0u);
            continue;
        }
        const auto m = means.find({set, t});
        ASSERT_NE(m, means.end()) << "set " << set << " t " << t;
        EXPECT_NEAR(number(r, "Survival"), m->second.S / m->second.n, 1e-12);
        EXPECT_NEAR(number(r, "CumHaz"), m->second.H / m->second.n, 1e-12 * m->second.H);
    }
}

// Without COVARIATES= the one set is the reference setting, the rows'
// weighted means, which OUT= shows beside its statistics.
TEST(PiecewiseBaselineReference, TheReferenceSettingIsTheWeightedMeans) {
    const ProgramRun run = run_program("piecewise_baseline_reference", "time*status(0) = x1 x2", "loghazard", " timelist=6");
    double w = 0.0, x1 = 0.0, x2 = 0.0;
    for (const CsvRow& o : testing_support::read_reference_csv("bayes/posterior_baseline", "rows.csv")) {
        w += std::stod(o.at("w"));
        x1 += std::stod(o.at("w")) * std::stod(o.at("x1"));
        x2 += std::stod(o.at("w")) * std::stod(o.at("x2"));
    }
    ASSERT_EQ(run.out.size(), 1u);
    EXPECT_NEAR(number(run.out[0], "x1"), x1 / w, 1e-12 * x1 / w);
    EXPECT_NEAR(number(run.out[0], "x2"), x2 / w, 1e-12);
    ASSERT_EQ(run.sample.size(), 40u);
    const auto means = check_draws(run, true, {{number(run.out[0], "x1"), number(run.out[0], "x2")}});
    const DrawMeans& m = means.at({1, 6.0});
    EXPECT_NEAR(number(run.out[0], "Survival"), m.S / m.n, 1e-12);
}

}  // namespace
}  // namespace tavro::testing
