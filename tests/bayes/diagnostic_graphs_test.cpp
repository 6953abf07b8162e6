// The plan of the convergence-diagnostic graphs of BAYES PLOTS=: which
// groups and graphs, with which template and template variables, for each
// combination of kinds, UNPACK and GROUPBY=, the panel layouts by the
// number of parameters, the parameters left out, and the labels of the
// piecewise and spline-baseline samples.
//
// The whole plan of a table of cases is compared with the committed
// description tests/data/bayes/diagnostic_graphs_plan.txt (read against the
// layout rules when it was written; TAVRO_WRITE_GOLDEN=1 rewrites it after
// a deliberate change); the rules that matter most are also checked here
// one by one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bayes/bayes_run.h"
#include "bayes/posterior/diagnostic_graphs.h"
#include "mcmc/posterior_draws.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "support/module_fixture.h"
#include "support/test_paths.h"
#include "support/numbered_name.h"

namespace tavro::testing_support {
namespace {

using namespace plot_bits;

constexpr std::int32_t kAll = kTrace | kAutocorr | kDensity;

DiagnosticSample sample(std::int32_t requests, std::size_t n, const std::string& skipped = "") {
    DiagnosticSample s;
    s.requests = requests;
    s.maxLags = 50;
    for (std::size_t i = 0; i < n; ++i) {
        DiagnosticParameter p;
        p.label = numbered("x", i + 1);
        p.titleLabel = p.label;
        p.skipped = skipped.find(static_cast<char>('0' + i)) != std::string::npos;
        s.parameters.push_back(p);
    }
    return s;
}

std::string value_of(const DiagnosticGraph& g, const std::string& name) {
    for (const GraphVariable& v : g.variables)
        if (v.name == name) return v.value;
    for (const GraphVariable& v : g.further)
        if (v.name == name) return v.value;
    return "<absent>";
}

// The parameters a panel graph shows.
std::vector<std::string> shown(const DiagnosticGraph& g) {
    std::vector<std::string> out;
    for (const GraphVariable& v : g.variables)
        if (v.name.rfind("_YVAR", 0) == 0 && !v.value.empty()) out.push_back(v.value);
    return out;
}

class DiagnosticPlanTest : public ModuleTest {
protected:
    DiagnosticPlanTest() { openStep(); }
};

TEST_F(DiagnosticPlanTest, NoKindDrawsNothing) {
    for (std::int32_t extra : {0, kUnpack, kByType, kSmooth, kFringe, kUnpack | kByType | kSmooth | kFringe})
        EXPECT_TRUE(plan_diagnostic_graphs(sample(extra, 3)).empty()) << extra;
}

TEST_F(DiagnosticPlanTest, AllKindsTogetherGiveOneGraphPerParameter) {
    const auto groups = plan_diagnostic_graphs(sample(kAll, 4, "2"));
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].name, "TADPanel");
    ASSERT_EQ(groups[0].graphs.size(), 3u);
    for (const DiagnosticGraph& g : groups[0].graphs) {
        EXPECT_EQ(g.templatePath, "Stat.Tavro.Graphics.TraceAutocorrDensity");
        EXPECT_EQ(value_of(g, "MaxLags"), "50");
    }
    EXPECT_EQ(value_of(groups[0].graphs[2], "_YVAR"), "Y3");
    EXPECT_EQ(groups[0].graphs[2].label, "Diagnostics for x4");
}

TEST_F(DiagnosticPlanTest, EveryParameterLeftOutLeavesAnEmptyGroup) {
    for (std::int32_t r : {kAll, kTrace, kAutocorr | kDensity, kAll | kUnpack}) {
        const auto groups = plan_diagnostic_graphs(sample(r, 3, "012"));
        ASSERT_EQ(groups.size(), 1u) << r;
        EXPECT_TRUE(groups[0].graphs.empty() && groups[0].subgroups.empty()) << r;
    }
}

// Panels of k parameters: the rows, the graphs and who is in them.
TEST_F(DiagnosticPlanTest, PanelLayouts) {
    struct Case {
        std::int32_t requests;
        std::size_t n;
        const char* skipped;
        std::vector<std::vector<std::string>> graphs;
        const char* rows;
        const char* columns;
        std::vector<std::string> plots;  // "_NPLOTS" of each graph
    };
    const Case cases[] = {
        {kTrace, 4, "", {{"Y0", "Y1"}, {"Y2", "Y3"}}, "2", "1", {"2", "2"}},
        {kTrace, 5, "", {{"Y0", "Y1", "Y2"}, {"Y3", "Y4"}}, "3", "1", {"3", "2"}},
        {kTrace, 7, "3", {{"Y0", "Y1", "Y2"}, {"Y4", "Y5", "Y6"}}, "3", "1", {"3", "3"}},
        {kDensity, 7, "", {{"Y0", "Y1", "Y2", "Y3"}, {"Y4", "Y5", "Y6"}}, "2", "2", {"4", "3"}},
        {kDensity, 9, "", {{"Y0", "Y1", "Y2", "Y3", "Y4", "Y5"}, {"Y6", "Y7", "Y8"}}, "3", "2", {"6", "3"}},
        {kAutocorr, 2, "", {{"Y0", "Y1"}}, "1", "2", {"2"}},
        {kTrace | kAutocorr, 5, "", {{"Y0", "Y1", "Y2"}, {"Y3", "Y4"}}, "3", "1", {"3", "2"}},
        {kTrace | kDensity, 5, "", {{"Y0", "Y1", "Y2"}, {"Y3", "Y4"}}, "3", "2", {"6", "4"}},
        {kAutocorr | kDensity, 4, "", {{"Y0", "Y1"}, {"Y2", "Y3"}}, "2", "2", {"4", "4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("requests " + std::to_string(c.requests) + ", n " + std::to_string(c.n));
        const auto groups = plan_diagnostic_graphs(sample(c.requests, c.n, c.skipped));
        ASSERT_EQ(groups.size(), 1u);
        ASSERT_EQ(groups[0].graphs.size(), c.graphs.size());
        for (std::size_t k = 0; k < c.graphs.size(); ++k) {
            const DiagnosticGraph& g = groups[0].graphs[k];
            EXPECT_EQ(shown(g), c.graphs[k]);
            EXPECT_EQ(value_of(g, "_NROWS"), c.rows);
            EXPECT_EQ(value_of(g, "_NCOLS"), c.columns);
            EXPECT_EQ(value_of(g, "_NPLOTS"), c.plots[k]);
            EXPECT_EQ(g.description, "Panel " + std::to_string(k + 1));
        }
    }
}

TEST_F(DiagnosticPlanTest, AutocorrelationPanelsOfOneAndTwoParameters) {
    const auto two = plan_diagnostic_graphs(sample(kAutocorr, 2));
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(two[0].style, GroupStyle::Panel);
    EXPECT_EQ(value_of(two[0].graphs[0], "HeightVal"), "360");
    // The slots come before the layout in the autocorrelation panels.
    EXPECT_EQ(two[0].graphs[0].variables.front().name, "_YVAR1");
    const auto one = plan_diagnostic_graphs(sample(kAutocorr, 1));
    ASSERT_EQ(one[0].graphs.size(), 1u);
    EXPECT_EQ(one[0].graphs[0].templatePath, "Stat.Tavro.Graphics.AutoCorr");
    EXPECT_EQ(value_of(one[0].graphs[0], "_YVAR"), "Y0");
    EXPECT_EQ(value_of(one[0].graphs[0], "_YLABEL"), "x1");
    EXPECT_EQ(value_of(one[0].graphs[0], "_YVAR1"), "<absent>");
    // The two-kind panels keep their numbered slots and template at n = 1.
    const auto pair = plan_diagnostic_graphs(sample(kTrace | kDensity, 1));
    EXPECT_EQ(pair[0].graphs[0].templatePath, "Stat.Tavro.Graphics.TraceDensity");
    EXPECT_EQ(value_of(pair[0].graphs[0], "_YVAR1"), "Y0");
}

TEST_F(DiagnosticPlanTest, UnpackedGraphs) {
    // Several kinds: a subgroup per parameter, a graph per kind, each with
    // every further variable of the call (the trace also gets plotFringe).
    const auto groups = plan_diagnostic_graphs(sample(kTrace | kDensity | kUnpack | kFringe, 2));
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].name, "TDPlot");
    ASSERT_EQ(groups[0].subgroups.size(), 2u);
    const DiagnosticGroup& x2 = groups[0].subgroups[1];
    EXPECT_EQ(x2.name, "x2");
    ASSERT_EQ(x2.graphs.size(), 2u);
    EXPECT_EQ(x2.graphs[0].templatePath, "Stat.Tavro.Graphics.Trace");
    EXPECT_EQ(x2.graphs[0].description, "Trace");
    EXPECT_EQ(value_of(x2.graphs[0], "plotFringe"), "1");
    EXPECT_EQ(x2.graphs[1].label, "Posterior Density of x2");
    // GROUPBY=TYPE: a group per kind, one graph per parameter, the
    // parameter's label as second label.
    const auto apart = plan_diagnostic_graphs(sample(kAll | kUnpack | kByType, 2));
    ASSERT_EQ(apart.size(), 3u);
    EXPECT_EQ(apart[1].name, "AutocorrPlot");
    ASSERT_EQ(apart[1].graphs.size(), 2u);
    EXPECT_EQ(apart[1].graphs[0].description, "x1");
    EXPECT_EQ(value_of(apart[1].graphs[0], "MaxLags"), "50");
    EXPECT_EQ(value_of(apart[0].graphs[0], "MaxLags"), "<absent>");
}

BayesRecord record(std::uint8_t logHazards) {
    BayesRecord b{};
    b.plots = kTrace;
    b.plotLags = 50;
    b.logHazardScale = logHazards;
    return b;
}

BayesRun sampled(std::int32_t total) {
    BayesRun run{};
    run.parameterTotal = run.sampledTotal = total;
    return run;
}

TEST_F(DiagnosticPlanTest, PiecewiseAndSplineLabels) {
    const std::string a = "age", longName = "a_name_longer_than_the_buffer_of_32";
    const ParameterName names[] = {{0, static_cast<std::int64_t>(a.size()), a.c_str()},
                                   {0, static_cast<std::int64_t>(longName.size()), longName.c_str()}};
    // The draws leave the second hazard out: it alone is skipped.
    PosteriorDraws draws;
    draws.leftOut = {0, 1, 0, 0, 0};
    for (std::uint8_t logHazards : {0, 1}) {
        const DiagnosticSample s = cox_diagnostic_sample(record(logHazards), sampled(5), 3, draws, names, 32);
        ASSERT_EQ(s.parameters.size(), 5u);
        const std::string stem = logHazards != 0 ? "Alpha" : "Lambda";
        for (int i = 0; i < 3; ++i) EXPECT_EQ(s.parameters[static_cast<std::size_t>(i)].label, stem + std::to_string(i + 1));
        for (int i = 0; i < 5; ++i) EXPECT_EQ(s.parameters[static_cast<std::size_t>(i)].skipped, i == 1) << i;
        EXPECT_EQ(s.parameters[3].label, "age");
        EXPECT_EQ(s.parameters[4].label, longName);
        EXPECT_EQ(s.parameters[4].titleLabel, longName.substr(0, 32));
    }
    // The spline sample: every parameter, named from the first entry on,
    // whatever the piece count says.
    const DiagnosticSample spline = spline_diagnostic_sample(record(0), sampled(2), names);
    ASSERT_EQ(spline.parameters.size(), 2u);
    EXPECT_EQ(spline.parameters[0].label, "age");
    EXPECT_FALSE(spline.parameters[0].skipped);
    EXPECT_EQ(spline.parameters[1].titleLabel, longName);
}

// The whole plan of every dispatch and layout case against the committed
// description.
TEST_F(DiagnosticPlanTest, PlansMatchTheCommittedDescription) {
    struct Case {
        const char* name;
        std::int32_t requests;
        std::size_t n;
        const char* skipped;
    };
    const Case cases[] = {
        {"T", kTrace, 1, ""},
        {"T n=5", kTrace, 5, ""},
        {"A n=1", kAutocorr, 1, ""},
        {"A n=7", kAutocorr, 7, "3"},
        {"D n=2 fringe", kDensity | kFringe, 2, ""},
        {"D n=9", kDensity, 9, ""},
        {"TA n=1 smooth", kTrace | kAutocorr | kSmooth, 1, ""},
        {"TD n=4 fringe smooth", kTrace | kDensity | kFringe | kSmooth, 4, ""},
        {"AD n=1", kAutocorr | kDensity, 1, ""},
        {"TAD n=3 skip 1 smooth fringe", kAll | kSmooth | kFringe, 3, "1"},
        {"TAD bytype n=2", kAll | kByType, 2, ""},
        {"TD bytype n=2", kTrace | kDensity | kByType, 2, ""},
        {"TAD unpack n=2", kAll | kUnpack | kSmooth, 2, ""},
        {"AD unpack bytype n=2 fringe", kAutocorr | kDensity | kUnpack | kByType | kFringe, 2, ""},
        {"D unpack n=2 skip 0", kDensity | kUnpack, 2, "0"},
    };
    std::string text;
    for (const Case& c : cases) text += "== " + std::string(c.name) + "\n" + describe_diagnostic_graphs(plan_diagnostic_graphs(sample(c.requests, c.n, c.skipped)));
    const std::string path = std::string(TAVRO_TEST_DATA_DIR) + "/bayes/diagnostic_graphs_plan.txt";
    if (const char* write = std::getenv("TAVRO_WRITE_GOLDEN"); write != nullptr && std::string(write) == "1") std::ofstream(path) << text;
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::stringstream committed;
    committed << in.rdbuf();
    EXPECT_EQ(text, committed.str());
}

}  // namespace
}  // namespace tavro::testing_support
