// Whole Bayesian steps whose posterior would be improper, or whose centre
// double precision cannot hold: a covariate that separates the events
// (events ordered by a continuous one, or every row of one value an event
// and every other censored) under a flat prior stops the BY group with
// code 112 in every model and under either sampler, and is sampled under a
// normal prior; a spline coefficient that the data do not determine (knots
// beyond the times) is refused alike; and times scaled by 2^-1000 give the
// piecewise and spline models the fit of the unscaled times, moved only
// where the unit of time enters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/step_tables.h"
#include "support/tavro_command.h"
#include "support/temp_folder.h"

namespace tavro::testing {
namespace {

// Events in the order of x, none censored, clusters g alternating: the
// Cox partial likelihood rises to 0 as the coefficient of x grows.
constexpr const char* kOrdered = "time,status,x,g\n1,1,7,2\n2,1,6,1\n3,1,5,2\n4,1,4,1\n5,1,3,2\n6,1,2,1\n7,1,1,2\n8,1,0,1\n";
// Every row with b = 1 an event, every row with b = 0 censored: the full
// likelihood too rises with b.
constexpr const char* kSplit = "time,status,b\n1,1,1\n2,1,1\n3,1,1\n4,1,1\n5,0,0\n6,1,1\n7,0,0\n8,0,0\n9,1,1\n";

struct StepResult {
    CommandResult command;
    std::vector<nlohmann::json> items;
    std::map<std::string, nlohmann::json> tables;
};

// Runs program beside the data sets (name -> CSV text) in a folder of its own.
StepResult run_program(const std::string& name, const std::map<std::string, std::string>& data, const std::string& program) {
    const testing_support::TempFolder dir(name);
    for (const auto& [file, text] : data) write_text(dir / (file + ".csv"), text);
    write_text(dir / "p.tav", program);
    StepResult run;
    run.command = run_tavro_in(dir, "--json t.json p.tav", 300);
    run.items = named_items(dir / "t.json");
    for (const nlohmann::json& item : run.items) run.tables[item["name"].get<std::string>()] = item;
    return run;
}

std::string lung() { return slurp(std::filesystem::path(TAVRO_TEST_DATA_DIR) / "bayes" / "lung.csv"); }

// lung with every time multiplied by factor (a power of two: exact).
std::string lung_times_scaled(double factor) {
    std::istringstream in(lung());
    std::string line, out;
    std::getline(in, line);
    out = line + "\n";
    while (std::getline(in, line)) {
        const auto comma = line.find(',');
        char time[40];
        std::snprintf(time, sizeof time, "%.17g", std::stod(line.substr(0, comma)) * factor);
        out += time + line.substr(comma) + "\n";
    }
    return out;
}

std::size_t count_items(const StepResult& run, const std::string& name) {
    std::size_t n = 0;
    for (const nlohmann::json& item : run.items) n += item.value("name", std::string()) == name ? 1 : 0;
    return n;
}

struct ImproperCase {
    const char* name;
    const char* data;  // the CSV text, or "lung"
    const char* statements;
    const char* bayes;
    const char* error;  // the log's error, or nullptr when the posterior is proper and sampled
};

class ImproperPosterior : public ::testing::TestWithParam<ImproperCase> {};

TEST_P(ImproperPosterior, StopsUnderAFlatPriorAndSamplesUnderAProperOne) {
    const ImproperCase& c = GetParam();
    const std::string data = std::string(c.data) == "lung" ? lung() : c.data;
    const StepResult run = run_program(c.name, {{"d", data}},
                                std::string("proc tavro data=d;\n  ") + c.statements + "\n  bayes seed=3 nbi=50 nmc=300 " + c.bayes +
                                    ";\nrun;\n");
    if (c.error != nullptr) {
        EXPECT_NE(run.command.status, 0) << run.command.err;
        EXPECT_NE(run.command.err.find(c.error), std::string::npos) << run.command.err;
        EXPECT_NE(run.command.err.find("return code 112"), std::string::npos) << run.command.err;
        EXPECT_EQ(count_items(run, "PostSumInt"), 0u);
    } else {
        EXPECT_EQ(run.command.status, 0) << run.command.err;
        EXPECT_EQ(count_items(run, "PostSumInt"), 1u) << run.command.err;
    }
}

constexpr const char* kFlatX = "The estimate of x may be infinite (the data separate it); under a flat prior its posterior is improper";
constexpr const char* kFlatB = "The estimate of b may be infinite (the data separate it); under a flat prior its posterior is improper";
constexpr const char* kFrailty = "class g;\n  model time*status(0) = x;\n  random g;";

INSTANTIATE_TEST_SUITE_P(
    Cases, ImproperPosterior,
    ::testing::Values(
        ImproperCase{"cox_gibbs", kOrdered, "model time*status(0) = x;", "", kFlatX},
        ImproperCase{"cox_rwm", kOrdered, "model time*status(0) = x;", "sampling=rwm", kFlatX},
        ImproperCase{"cox_normal", kOrdered, "model time*status(0) = x;", "coeffprior=normal(var=10)", nullptr},
        ImproperCase{"cox_binary", kSplit, "model time*status(0) = b;", "", kFlatB},
        ImproperCase{"piecewise", kOrdered, "model time*status(0) = x;", "piecewise=loghazard(n=8)", kFlatX},
        ImproperCase{"spline", kSplit, "model time*status(0) = b;", "spline", kFlatB},
        ImproperCase{"spline_normal", kSplit, "model time*status(0) = b;", "spline coeffprior=normal(var=10)", nullptr},
        ImproperCase{"frailty", kOrdered, kFrailty, "", kFlatX},
        ImproperCase{"frailty_normal", kOrdered, kFrailty, "coeffprior=normal(var=10)", nullptr},
        ImproperCase{"knots_flat", "lung", "model time*status(0) = age;", "spline(knots=(5000 6000 7000))",
                     "The data do not determine Gamma3"},
        ImproperCase{"knots_relvar", "lung", "model time*status(0) = age;", "spline(knots=(5000 6000 7000) prior=normal(relvar=1))",
                     "NORMAL(RELVAR=) has no variance to scale its prior by"},
        ImproperCase{"knots_normal", "lung", "model time*status(0) = age;", "spline(knots=(5000 6000 7000) prior=normal(var=100))",
                     nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Each BY group is judged on its own: the separated group A stops, group B
// is sampled, in the Cox model (A's events ordered by x) and the spline
// model (A's rows with x = 1 the events: its full likelihood is bounded on
// the ordered rows).
TEST(ImproperPosteriorSteps, EachByGroupIsJudgedOnItsOwn) {
    const std::string mixed = "B,1,1,3\nB,2,0,7\nB,3,1,1\nB,4,1,5\nB,5,0,0\nB,6,1,6\nB,7,1,2\nB,8,1,4\n";
    const std::string ordered = "A,1,1,7\nA,2,1,6\nA,3,1,5\nA,4,1,4\nA,5,1,3\nA,6,1,2\nA,7,1,1\nA,8,1,0\n";
    const std::string split = "A,1,1,1\nA,2,1,1\nA,3,1,1\nA,4,1,1\nA,5,0,0\nA,6,1,1\nA,7,0,0\nA,8,0,0\nA,9,1,1\n";
    // The classical fit of the ordered rows runs out of iterations (its log
    // likelihood rises to 0) and says why; the spline model's optimizer stops.
    struct ByCase {
        const char* model;
        const std::string& separated;
        const char* warning;
    };
    const ByCase cases[] = {{"", ordered, "x may be infinite: its Newton steps had not begun to shrink when the iterations ran out"},
                            {"spline", split, "x may be infinite: its Newton steps did not shrink while the log likelihood converged"}};
    for (const ByCase& c : cases) {
        const auto& [model, separated, warning] = c;
        SCOPED_TRACE(model);
        const StepResult run =
            run_program("by_groups", {{"d", "grp,time,status,x\n" + separated + mixed}},
                        std::string("proc tavro data=d;\n  by grp;\n  model time*status(0) = x;\n  bayes seed=3 nbi=50 nmc=300 ") +
                            model + ";\nrun;\n");
        EXPECT_NE(run.command.err.find(warning), std::string::npos) << run.command.err;
        EXPECT_NE(run.command.err.find(kFlatX), std::string::npos) << run.command.err;
        EXPECT_NE(run.command.err.find("return code 112"), std::string::npos) << run.command.err;
        EXPECT_EQ(count_items(run, "PostSumInt"), 1u) << run.command.err;
    }
}

double cell(const nlohmann::json& table, std::size_t row, const char* column) {
    return table_cell(table, row, column).get<double>();
}

// Times near 1e-300 (lung's times times 2^-1000): the piecewise model's
// coefficient keeps its estimate and standard error, each log hazard moves
// by 1000 log 2, nothing is left out, and the chain starts at that
// estimate. On the hazard scale the hazards' variances (near 1e-600) cannot
// be held: the step says so, naming the times.
TEST(ImproperPosteriorSteps, PiecewiseFitDoesNotDependOnTheUnitOfTime) {
    const double shift = 1000.0 * std::log(2.0);
    const auto fit = [](const std::string& data, const char* piecewise) {
        return run_program("piecewise_scaled", {{"d", data}},
                           std::string("proc tavro data=d;\n  model time*status(0) = age;\n  bayes seed=3 nbi=20 nmc=100 ") + piecewise +
                               ";\nrun;\n");
    };
    const StepResult plain = fit(lung(), "piecewise=loghazard(n=4)");
    const StepResult scaled = fit(lung_times_scaled(std::ldexp(1.0, -1000)), "piecewise=loghazard(n=4)");
    ASSERT_EQ(scaled.command.status, 0) << scaled.command.err;
    EXPECT_EQ(scaled.command.err.find("WARNING"), std::string::npos) << scaled.command.err;
    const nlohmann::json& a = plain.tables.at("ParameterEstimates");
    const nlohmann::json& b = scaled.tables.at("ParameterEstimates");
    ASSERT_EQ(a["rows"].size(), 5u);
    for (std::size_t r = 0; r < 4; ++r) EXPECT_NEAR(cell(b, r, "Estimate"), cell(a, r, "Estimate") + shift, 1e-8) << r;
    for (const char* column : {"DF", "Estimate", "StdErr"})
        EXPECT_NEAR(cell(b, 4, column), cell(a, 4, column), 1e-9 * std::fabs(cell(a, 4, column))) << column;
    EXPECT_EQ(cell(scaled.tables.at("InitialValues"), 0, "age"), cell(b, 4, "Estimate"));

    const StepResult hazards = fit(lung_times_scaled(std::ldexp(1.0, -1000)), "piecewise=hazard(n=4)");
    EXPECT_NE(hazards.command.status, 0);
    EXPECT_NE(hazards.command.err.find("its times are too small or too large for the hazard and its variance to be held in double "
                                       "precision. Rescale the time variable or give PIECEWISE=LOGHAZARD"),
              std::string::npos)
        << hazards.command.err;
    EXPECT_EQ(count_items(hazards, "PostSumInt"), 0u);
}

// Times below 1e-154 (lung's times times 2^-1000) in the spline model: the
// same estimates but Gamma1, which moves by Gamma2 x 1000 log 2 (log time
// moves by -1000 log 2 and the default knots with it).
TEST(ImproperPosteriorSteps, SplineFitDoesNotDependOnTheUnitOfTime) {
    const auto fit = [](const std::string& data) {
        return run_program("spline_scaled", {{"d", data}},
                           "proc tavro data=d;\n  model time*status(0) = age;\n  bayes seed=3 nbi=20 nmc=100 spline;\nrun;\n");
    };
    const StepResult plain = fit(lung());
    const StepResult scaled = fit(lung_times_scaled(std::ldexp(1.0, -1000)));
    ASSERT_EQ(scaled.command.status, 0) << scaled.command.err;
    const nlohmann::json& a = plain.tables.at("ParameterEstimates");
    const nlohmann::json& b = scaled.tables.at("ParameterEstimates");
    ASSERT_EQ(a["rows"].size(), 4u);
    // The optimizer stops each fit within its criterion: 1e-4 standard
    // errors apart.
    const double gamma1 = cell(a, 0, "Estimate") + cell(a, 1, "Estimate") * 1000.0 * std::log(2.0);
    EXPECT_NEAR(cell(b, 0, "Estimate"), gamma1, 1e-4 * cell(b, 0, "StdErr"));
    for (std::size_t r = 1; r < 4; ++r) {
        EXPECT_NEAR(cell(b, r, "Estimate"), cell(a, r, "Estimate"), 1e-4 * cell(a, r, "StdErr")) << r;
        EXPECT_NEAR(cell(b, r, "StdErr"), cell(a, r, "StdErr"), 1e-4 * cell(a, r, "StdErr")) << r;
    }
}

}  // namespace
}  // namespace tavro::testing
