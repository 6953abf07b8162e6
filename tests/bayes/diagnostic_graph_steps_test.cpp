// The diagnostic graphs of BAYES PLOTS= from whole steps: the graphs each
// request draws over the plot sample, in their groups, and what their SVG
// shows (a trace, needles, a density per parameter), for the Cox model and
// the spline baseline.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fit/graph_steps_fixture.h"
#include "support/tavro_command.h"
#include "support/temp_folder.h"

namespace tavro::testing_support {
namespace {

struct Drawn {
    std::string name, label, group, svg;
};

class DiagnosticGraphStepsTest : public GraphStepsTest {
protected:
    std::vector<Drawn> draw(const std::string& bayes, const std::string& model = "time*status(1) = age sex ph_ecog") {
        const std::size_t before = host.output.document().items.size();
        runItems("proc tavro data=lung;\n  model " + model + ";\n  bayes seed=2 nbi=20 nmc=300 " + bayes + ";\nrun;\n");
        std::vector<Drawn> out;
        const auto& items = host.output.document().items;
        for (std::size_t i = before; i < items.size(); ++i) {
            const platform::RenderedItem& item = items[i];
            if (item.kind != platform::RenderedItem::Kind::Graph) continue;
            std::string path;
            for (const std::string& g : item.groupPath) path += (path.empty() ? "" : "/") + g;
            out.push_back({item.name, item.label, path, platform::render_svg(item, host.output.document())});
        }
        EXPECT_EQ(callLog().find("not part of this version"), std::string::npos) << callLog();
        return out;
    }
};

// Without PLOTS= every kind is drawn, one graph a coefficient.
TEST_F(DiagnosticGraphStepsTest, AllKindsByDefault) {
    const std::vector<Drawn> graphs = draw("");
    ASSERT_EQ(graphs.size(), 3u);
    EXPECT_EQ(graphs[0].name, "TADPanel");
    EXPECT_EQ(graphs[1].label, "Diagnostics for sex");
    for (const Drawn& g : graphs) {
        EXPECT_NE(g.group.find("TADPanel"), std::string::npos) << g.group;
        EXPECT_EQ(occurrences(g.svg, "class=\"trace\""), 1);
        EXPECT_EQ(occurrences(g.svg, "class=\"needle\""), 51);
        EXPECT_EQ(occurrences(g.svg, "class=\"density\""), 1);
    }
}

// Panels of three coefficients; unpacked graphs in a subgroup a coefficient.
TEST_F(DiagnosticGraphStepsTest, PanelsAndUnpackedGraphs) {
    const std::vector<Drawn> panel = draw("plots(lags=10)=(trace autocorr)");
    ASSERT_EQ(panel.size(), 1u);
    EXPECT_EQ(panel[0].name, "TAPanel");
    EXPECT_EQ(occurrences(panel[0].svg, "class=\"trace\""), 3);
    EXPECT_EQ(occurrences(panel[0].svg, "class=\"needle\""), 3 * 11);
    const std::vector<Drawn> unpacked = draw("plots(unpack)=(autocorr density)");
    ASSERT_EQ(unpacked.size(), 6u);
    EXPECT_EQ(unpacked[4].name, "AutocorrPlot");
    EXPECT_NE(unpacked[4].group.find("ADPlot/ph_ecog"), std::string::npos) << unpacked[4].group;
    EXPECT_EQ(unpacked[5].label, "Posterior Density of ph_ecog");
    EXPECT_TRUE(draw("plots=none").empty());
}

// The parameters that cannot be negative carry the bound 0 into the plot
// sample (its columns Y0, Y1, ...): the piecewise model's hazards (not its
// log hazards), Tau of Zellner's prior and the frailty variance Theta; the
// coefficients, log hazards and log frailties none. Theta's posterior on
// rats reaches 0, and its density is drawn from the axis's 0 tick.
TEST_F(DiagnosticGraphStepsTest, ParametersThatCannotBeNegativeAreBoundedAtZero) {
    host.loader.setDirectory(TAVRO_BIN_DIR);  // the frailty fit and Zellner's mode use the optimizer module
    std::filesystem::copy_file(std::filesystem::path(TAVRO_TEST_DATA_DIR) / "frailty" / "rats.csv", dir / "rats.csv",
                               std::filesystem::copy_options::overwrite_existing);
    std::string litters;  // rats' 100 log frailties, unbounded
    for (int k = 0; k < 100; ++k) litters += " -";
    struct Case {
        std::string program;
        std::string bounds;  // per column of the plot sample: 0, or - for none
    };
    const Case cases[] = {
        {"data=lung; model time*status(1) = age sex; bayes piecewise=hazard(n=3)", "0 0 0 - -"},
        {"data=lung; model time*status(1) = age sex; bayes piecewise=loghazard(n=3)", "- - - - -"},
        {"data=lung; model time*status(1) = age sex; bayes coeffprior=zellner(gamma(shape=2 iscale=1))", "- - 0"},
        {"data=rats; class litter; model time*status(0) = rx; random litter / dist=gamma;"
         " bayes dispersionprior=gamma(shape=1 iscale=1)",
         "-" + litters + " 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const std::size_t before = host.output.document().items.size();
        runItems("proc tavro " + c.program + " seed=3 nbi=20 nmc=400 plots(unpack)=density;\nrun;\n");
        const auto& items = host.output.document().items;
        std::string bounds, theta;
        for (std::size_t i = before; i < items.size(); ++i) {
            const platform::RenderedItem& item = items[i];
            if (item.name == "PlotSample")
                for (const platform::RenderedColumn& column : item.columns) {
                    if (column.name == "Iteration") continue;
                    if (!bounds.empty()) bounds += ' ';
                    bounds += column.lowerBound == 0.0 ? "0" : "-";
                }
            if (item.kind == platform::RenderedItem::Kind::Graph && item.label == "Posterior Density of Theta")
                theta = platform::render_svg(item, host.output.document());
        }
        if (c.program.find("random") != std::string::npos) {
            const std::vector<std::string> curve = captures(theta, "class=\"density\" d=\"M([0-9.]+),");
            ASSERT_EQ(curve.size(), 1u) << theta;
            EXPECT_EQ(captures(theta, "<text x=\"([0-9.]+)\" y=\"[0-9.]+\" text-anchor=\"middle\">0</text>"), curve);
        }
        EXPECT_EQ(bounds, c.bounds);
    }
}

// A column the fit cannot estimate (age2, twice age) between two others:
// the Gibbs sampler keeps it in its sample, unsampled, random-walk
// sampling leaves it out; either way the graphs are age's and sex's.
TEST_F(DiagnosticGraphStepsTest, InestimableColumnHasNoGraph) {
    for (const char* sampler : {"", "sampling=rwm "}) {
        SCOPED_TRACE(sampler);
        const std::vector<Drawn> graphs = draw(std::string(sampler) + "plots=trace", "time*status(1) = age age2 sex;\n  age2 = 2 * age");
        ASSERT_EQ(graphs.size(), 1u);
        EXPECT_EQ(occurrences(graphs[0].svg, "class=\"trace\""), 2);
    }
}

// The spline baseline (through the tavro command, which loads the
// optimizer module) draws every sampled parameter, the spline
// coefficients first, under the names of its sample.
TEST(DiagnosticGraphSpline, EveryParameterOfTheSample) {
    const TempFolder dir("spline_graphs");
    std::ofstream(dir / "p.tav") << "proc tavro data=lung;\n  model time*status(0) = age;\n"
                                    "  bayes spline(df=2) seed=2 nbi=20 nmc=300 plots(unpack)=trace;\nrun;\n";
    const testing::CommandResult run =
        testing::run_tavro_in(dir, "--data-dir " + std::string(TAVRO_TEST_DATA_DIR) + "/spline --html t.html p.tav", 300);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("not part of this version"), std::string::npos) << run.err;
    std::ifstream in(dir / "t.html");
    std::stringstream html;
    html << in.rdbuf();
    EXPECT_EQ(captures(html.str(), ">(Trace of [^<]*)</text>"),
              (std::vector<std::string>{"Trace of Gamma1", "Trace of Gamma2", "Trace of Gamma3", "Trace of age"}));
    EXPECT_EQ(occurrences(html.str(), "class=\"trace\""), 4);
}

}  // namespace
}  // namespace tavro::testing_support
