// Whole programs with BASELINE and HAZARDRATIO under a spline baseline, on
// tests/data/spline/lung.csv with a column the screen leaves out (age2 =
// age, so the sample holds Gamma1 .. GammaK, age, sex): every OUTSAMPLE=
// draw equals exp(s(log t; gamma_d) + x'beta_d), the basis written out here
// from its formula at the knots of the SplineKnots table and the draw of
// OUTPOST= of the same iteration; OUT= holds the means of those draws; each
// HazardRatios row summarises exp(L'beta) over the OUTPOST= draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/reference_csv.h"
#include "support/step_tables.h"
#include "support/tavro_command.h"
#include "support/temp_folder.h"

namespace tavro::testing {
namespace {

using testing_support::CsvRow;
using testing_support::read_csv_rows;

constexpr double kDrawTolerance = 1e-10;  // relative, of one draw's H
constexpr double kMeanTolerance = 1e-12;  // relative, of a mean of draws
constexpr int kDraws = 60;

struct ProgramRun {
    CommandResult command;
    std::map<std::string, nlohmann::json> tables;
    std::vector<CsvRow> out, sample, post;
};

// The lung rows and two covariate sets; the step's model, its spline, and
// its BASELINE and further statements.
ProgramRun run_program(const std::string& name, const std::string& spline, const std::string& statements) {
    const testing_support::TempFolder dir(name);
    write_text(dir / "lung.csv", slurp(std::filesystem::path(TAVRO_TEST_DATA_DIR) / "spline" / "lung.csv"));
    write_text(dir / "sets.csv", "age,age2,sex\n50,50,1\n70,70,2\n");
    write_text(dir / "p.tav", "proc tavro data=lung;\n  model time*status(0) = age age2 sex;\n" + statements + "  bayes spline" + spline +
                                  " seed=5 nbi=50 nmc=" + std::to_string(kDraws) +
                                  " outpost='post.csv' statistics=none diagnostics=none;\nrun;\n");
    ProgramRun run;
    run.command = run_tavro_in(dir, "--json t.json p.tav", 300);
    EXPECT_EQ(run.command.status, 0) << run.command.err;
    if (std::ifstream in(dir / "t.json"); in) {
        const nlohmann::json document = nlohmann::json::parse(in);
        for (const nlohmann::json& item : document["items"])
            if (item.contains("name")) run.tables[item["name"].get<std::string>() + std::to_string(run.tables.size())] = item;
    }
    for (auto [file, rows] : {std::pair{"base.csv", &run.out}, {"samp.csv", &run.sample}, {"post.csv", &run.post}})
        if (std::filesystem::exists(dir / file)) *rows = read_csv_rows((dir / file).string());
    return run;
}

double number(const CsvRow& r, const std::string& name) {
    const std::string& v = r.at(name);
    return v.empty() || v == "." ? NAN : std::stod(v);
}

// The tables of a name, in the order printed.
std::vector<nlohmann::json> tables_named(const ProgramRun& run, const std::string& name) {
    std::vector<std::pair<int, nlohmann::json>> found;
    for (const auto& [key, table] : run.tables)
        if (key.rfind(name, 0) == 0 && key.size() > name.size() && std::isdigit(static_cast<unsigned char>(key[name.size()])))
            found.emplace_back(std::stoi(key.substr(name.size())), table);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<nlohmann::json> tables;
    for (auto& f : found) tables.push_back(std::move(f.second));
    return tables;
}

// The knots in time units, from the SplineKnots table.
std::vector<double> knot_times(const ProgramRun& run) {
    std::vector<double> knots;
    const std::vector<nlohmann::json> t = tables_named(run, "SplineKnots");
    if (t.empty()) return knots;
    for (std::size_t j = 0; j < t[0]["rows"].size(); ++j) knots.push_back(table_cell(t[0], j, "Knot").get<double>());
    return knots;
}

double cube_plus(double v) { return v > 0.0 ? v * v * v : 0.0; }

// s(u) = g0 + g1 u + sum_j g_j [(u - k_{j-1})+^3 - l_j (u - k_0)+^3 - (1 - l_j)(u - k_{K-1})+^3],
// l_j = (k_{K-1} - k_{j-1}) / (k_{K-1} - k_0), the k the log knots.
double log_baseline(double t, const std::vector<double>& knots, const std::vector<double>& gamma) {
    const double u = std::log(t);
    const std::size_t K = knots.size();
    const double k0 = std::log(knots[0]), kl = std::log(knots[K - 1]);
    double s = gamma[0] + gamma[1] * u;
    for (std::size_t j = 2; j < K; ++j) {
        const double kj = std::log(knots[j - 1]), l = (kl - kj) / (kl - k0);
        s += gamma[j] * (cube_plus(u - kj) - l * cube_plus(u - k0) - (1.0 - l) * cube_plus(u - kl));
    }
    return s;
}

struct Draw {
    std::vector<double> gamma;
    double age = 0.0, sex = 0.0;
};

std::map<double, Draw> draws_by_iteration(const ProgramRun& run, std::size_t K) {
    std::map<double, Draw> draws;
    for (const CsvRow& r : run.post) {
        Draw d;
        for (std::size_t j = 0; j < K; ++j) d.gamma.push_back(number(r, "Gamma" + std::to_string(j + 1)));
        d.age = number(r, "age");
        d.sex = number(r, "sex");
        draws[number(r, "Iteration")] = d;
    }
    return draws;
}

// The sums over the draws of one set and time: H, exp(-H), x'beta, count.
struct Sums {
    double H = 0.0, S = 0.0, xbeta = 0.0;
    int n = 0;
};

// Each OUTSAMPLE= row against the formula at the set's (age, sex); the
// sums per set and time.
std::map<std::pair<int, double>, Sums> check_draws(const ProgramRun& run, const std::map<int, std::pair<double, double>>& sets) {
    const std::vector<double> knots = knot_times(run);
    const auto draws = draws_by_iteration(run, knots.size());
    std::map<std::pair<int, double>, Sums> sums;
    for (const CsvRow& r : run.sample) {
        const int set = r.count("_Vector_") ? static_cast<int>(number(r, "_Vector_")) : 0;
        const double t = number(r, "time"), H = number(r, "CumulativeHazard");
        const auto d = draws.find(number(r, "Iteration"));
        if (d == draws.end() || !sets.count(set)) {
            ADD_FAILURE() << "no draw or set for iteration " << r.at("Iteration");
            continue;
        }
        const auto [age, sex] = sets.at(set);
        const double xbeta = age * d->second.age + sex * d->second.sex;
        const double expected = std::exp(log_baseline(t, knots, d->second.gamma) + xbeta);
        EXPECT_NEAR(H, expected, kDrawTolerance * expected) << "set " << set << " t " << t;
        EXPECT_NEAR(number(r, "Survival"), std::exp(-H), 1e-15);
        Sums& s = sums[{set, t}];
        s.H += H;
        s.S += std::exp(-H);
        s.xbeta += xbeta;
        ++s.n;
    }
    return sums;
}

void expect_relative(double value, double expected, const char* what) {
    EXPECT_NEAR(value, expected, kMeanTolerance * std::max(1.0, std::fabs(expected))) << what;
}

// The distinct event times of the data and the knots, ascending.
std::vector<double> event_and_knot_times(const std::vector<double>& knots) {
    std::vector<double> times = knots;
    for (const CsvRow& r : read_csv_rows(std::string(TAVRO_TEST_DATA_DIR) + "/spline/lung.csv"))
        if (r.at("status") == "1") times.push_back(std::stod(r.at("time")));
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    return times;
}

// Without TIMELIST= the times are the event times and the knots; with
// COVARIATES= each set's rows and draws, x'beta over the sampled columns
// alone (age2 has none).
TEST(SplinePosteriorBaseline, DrawsFollowTheSplineAtTheEventTimesAndKnotsAndOutHoldsTheirMeans) {
    const ProgramRun run = run_program("spline_baseline_sets", "(df=3)",
                                       "  baseline out='base.csv' outsample='samp.csv' covariates=sets survival=_all_ cumhaz=_all_ "
                                       "xbeta=xb;\n");
    const std::vector<double> knots = knot_times(run);
    ASSERT_EQ(knots.size(), 4u) << run.command.err;
    const std::vector<double> times = event_and_knot_times(knots);
    ASSERT_EQ(run.post.size(), static_cast<std::size_t>(kDraws));
    ASSERT_EQ(run.sample.size(), 2u * times.size() * kDraws);
    const auto sums = check_draws(run, {{1, {50.0, 1.0}}, {2, {70.0, 2.0}}});
    ASSERT_EQ(run.out.size(), 2u * times.size());
    for (std::size_t i = 0; i < run.out.size(); ++i) {
        const CsvRow& r = run.out[i];
        const int set = number(r, "age") == 50.0 ? 1 : 2;
        const double t = number(r, "time");
        EXPECT_EQ(t, times[i % times.size()]);
        const auto s = sums.find({set, t});
        ASSERT_NE(s, sums.end()) << "set " << set << " t " << t;
        expect_relative(number(r, "Survival"), s->second.S / s->second.n, "Survival");
        expect_relative(number(r, "CumHaz"), s->second.H / s->second.n, "CumHaz");
        expect_relative(number(r, "xb"), s->second.xbeta / s->second.n, "xb");
        EXPECT_LE(number(r, "LowerSurvival"), number(r, "Survival"));
        EXPECT_GE(number(r, "UpperHPDSurvival"), number(r, "LowerHPDSurvival"));
    }
}

// TIMELIST= with 0: that row has survival 1 and no draws; XBETA stays on
// every row of the reference setting, whose values OUT= shows.
TEST(SplinePosteriorBaseline, TimeZeroKeepsXbetaOnTheLaterRows) {
    const ProgramRun run = run_program("spline_baseline_timelist", "(df=1)",
                                       "  baseline out='base.csv' outsample='samp.csv' timelist=0 60 365.25 survival=_all_ cumhaz=cumhaz xbeta=xb;\n");
    ASSERT_EQ(run.out.size(), 3u) << run.command.err;
    const double age = number(run.out[0], "age"), sex = number(run.out[0], "sex");
    const auto sums = check_draws(run, {{0, {age, sex}}});
    EXPECT_EQ(run.sample.size(), 2u * kDraws);
    EXPECT_EQ(number(run.out[0], "time"), 0.0);
    EXPECT_EQ(number(run.out[0], "Survival"), 1.0);
    const double xb = number(run.out[0], "xb");
    ASSERT_FALSE(std::isnan(xb));
    for (std::size_t i = 1; i < run.out.size(); ++i) {
        const CsvRow& r = run.out[i];
        const auto s = sums.find({0, number(r, "time")});
        ASSERT_NE(s, sums.end());
        EXPECT_EQ(number(r, "xb"), xb);
        expect_relative(xb, s->second.xbeta / s->second.n, "xb");
        expect_relative(number(r, "Survival"), s->second.S / s->second.n, "Survival");
    }
}

// Each row's contrast from its E columns (age, age2, sex): exp(L'beta) per
// OUTPOST= draw, where age2 has no draws; the mean, standard deviation and
// median of those values are the row's, and its limits are among them.
TEST(SplineHazardRatios, RowsSummariseTheDrawsOfTheSampledColumns) {
    const ProgramRun run = run_program("spline_hazard_ratios", "(df=2)",
                                       "  hazardratio age / units=10 e;\n  hazardratio sex / e;\n");
    const std::vector<nlohmann::json> tables = tables_named(run, "HazardRatios");
    ASSERT_EQ(tables.size(), 2u) << run.command.err;
    ASSERT_EQ(run.post.size(), static_cast<std::size_t>(kDraws));
    for (const nlohmann::json& table : tables) {
        ASSERT_EQ(table["rows"].size(), 1u);
        const double la = table_cell(table, 0, "_Var1_").get<double>(), ls = table_cell(table, 0, "_Var3_").get<double>();
        std::vector<double> ratios;
        for (const CsvRow& r : run.post) ratios.push_back(std::exp(la * number(r, "age") + ls * number(r, "sex")));
        double mean = 0.0, ss = 0.0;
        for (double v : ratios) mean += v / kDraws;
        for (double v : ratios) ss += (v - mean) * (v - mean);
        std::sort(ratios.begin(), ratios.end());
        SCOPED_TRACE(table_cell(table, 0, "Description").get<std::string>());
        EXPECT_EQ(table_cell(table, 0, "N").get<double>(), kDraws);
        expect_relative(table_cell(table, 0, "Mean").get<double>(), mean, "Mean");
        expect_relative(table_cell(table, 0, "StdDev").get<double>(), std::sqrt(ss / (kDraws - 1)), "StdDev");
        expect_relative(table_cell(table, 0, "P50").get<double>(), 0.5 * (ratios[kDraws / 2 - 1] + ratios[kDraws / 2]), "P50");
        for (const char* c : {"CredibleLower", "CredibleUpper", "HPDLower", "HPDUpper"}) {
            const double v = table_cell(table, 0, c).get<double>();
            EXPECT_GE(v, ratios.front() * (1 - kMeanTolerance)) << c;
            EXPECT_LE(v, ratios.back() * (1 + kMeanTolerance)) << c;
        }
    }
}

}  // namespace
}  // namespace tavro::testing
