// The residual graphs as SVG from their plot data: the scatter of residuals
// with its smooth and band (thinned to a readable number of points, the
// caption saying so), and the observed process over simulated paths, wide
// (a column per path) or long (a path number per row), each path thinned to
// at most four points per pixel column.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "platform/output_render.h"

namespace tavro::platform {
namespace {

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The points of each path of the class, in order.
std::vector<int> path_points(const std::string& svg, const std::string& cls) {
    std::vector<int> points;
    const std::regex path("class=\"" + cls + "\" d=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), path); it != std::sregex_iterator(); ++it) {
        const std::string d = (*it)[1].str();
        points.push_back(count(d, "M") + count(d, " L"));
    }
    return points;
}

struct Document {
    OutputDocument doc;

    // A data table of the columns and rows, then a graph over it.
    std::string draw(const std::vector<std::string>& names, const std::vector<std::vector<double>>& rows, const char* templatePath,
                     std::map<std::string, std::string> dynamics) {
        RenderedItem data;
        data.hidden = true;
        for (const std::string& n : names) {
            RenderedColumn c;
            c.name = n;
            data.columns.push_back(c);
        }
        for (const auto& r : rows) {
            std::vector<Cell> cells;
            for (double v : r) cells.push_back(Cell::of(v));
            data.rows.push_back(cells);
        }
        RenderedItem graph;
        graph.kind = RenderedItem::Kind::Graph;
        graph.templatePath = templatePath;
        graph.title = "A graph";
        graph.dynamics = std::move(dynamics);
        graph.sources.push_back(doc.add(std::move(data)));
        return render_svg(graph, doc);
    }
};

// A point per residual up to 5,000 (more are thinned evenly and the caption
// says how many are shown); the smooth and its band through 100 points for
// SPLINE and LOESS, neither for FIT=NONE; a missing residual is left out.
TEST(ResidualGraphs, ScatterWithSmooth) {
    struct Case {
        std::size_t n;
        const char* fit;  // graph variable set to 1, or none
        int points, smooths;
        const char* caption;
    };
    const Case cases[] = {{40, "plotSpline", 39, 1, nullptr},
                          {40, "plotLoess", 39, 1, nullptr},
                          {40, nullptr, 39, 0, nullptr},
                          {12001, "plotSpline", 5000, 1, "5,000 of 12,000 residuals shown"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " " + (c.fit != nullptr ? c.fit : "none"));
        std::vector<std::vector<double>> rows;
        for (std::size_t i = 0; i < c.n; ++i) {
            const double t = static_cast<double>(i) / static_cast<double>(c.n);
            rows.push_back({t * 100, i == 3 ? NAN : std::sin(6 * t) + 0.3 * std::cos(97.0 * static_cast<double>(i)), t});
        }
        std::map<std::string, std::string> dynamics{{"xVar", "KM"}, {"yVar", "karno"}, {"alpha", "0.05"}};
        if (c.fit != nullptr) dynamics[c.fit] = "1";
        Document d;
        const std::string svg = d.draw({"time", "karno", "KM"}, rows, "Stat.Tavro.Graphics.zphPlot", dynamics);
        EXPECT_EQ(count(svg, "class=\"point\""), c.points);
        EXPECT_EQ(path_points(svg, "smooth"), std::vector<int>(static_cast<std::size_t>(c.smooths), 100));
        EXPECT_EQ(count(svg, "class=\"band\""), c.smooths);
        EXPECT_EQ(count(svg, "class=\"caption\""), c.caption != nullptr ? 1 : 0);
        if (c.caption != nullptr) {
            EXPECT_NE(svg.find(c.caption), std::string::npos);
        }
        EXPECT_NE(svg.find("Beta(t) for karno"), std::string::npos);
    }
}

// Wide paths (Sim1, Sim2, ... beside the observed column) and long ones (a
// path number per row, the observed rows at Sim 0 with their own time
// column): a grey path each under the observed one, a step each; a path of
// 100,000 steps keeps at most four points per pixel column; the p-value in
// the caption with RESAMPLE.
TEST(ResidualGraphs, ObservedOverSimulatedPaths) {
    {
        std::vector<std::vector<double>> rows;
        for (int k = 0; k < 10; ++k) rows.push_back({static_cast<double>(k), 0.1 * k, -0.2 * k, 0.3 * k});
        Document d;
        const std::string svg = d.draw({"Xvalue", "RResid", "Sim1", "Sim2"}, rows, "Stat.Tavro.Graphics.CResidual",
                                       {{"Var", "age"}, {"Resample", "1000"}, {"pvalue", "0.123"}});
        EXPECT_EQ(path_points(svg, "path"), (std::vector<int>{19, 19}));
        EXPECT_EQ(path_points(svg, "observed"), std::vector<int>{19});
        EXPECT_NE(svg.find("Pr &gt; MaxAbsVal: 0.1230 (1000 simulations)"), std::string::npos);
        EXPECT_NE(svg.find(">age</text>"), std::string::npos);
    }
    {
        std::vector<std::vector<double>> rows;
        const int times = 100000;
        for (int k = 0; k < times; ++k) rows.push_back({static_cast<double>(k), NAN, std::sin(k * 0.001) + (k % 2) * 0.01, 0});
        for (int g = 1; g <= 3; ++g)
            for (int k = 0; k < 5; ++k) rows.push_back({NAN, k * 20000.0, 0.1 * g * k, static_cast<double>(g)});
        Document d;
        const std::string svg = d.draw({"Time0", "Time", "Score", "Sim"}, rows, "Stat.Tavro.Graphics.ScoreProcess", {});
        EXPECT_EQ(path_points(svg, "path"), (std::vector<int>{9, 9, 9}));
        const std::vector<int> observed = path_points(svg, "observed");
        ASSERT_EQ(observed.size(), 1u);
        EXPECT_LE(observed[0], 4 * 551);
        EXPECT_GE(observed[0], 550);
        EXPECT_EQ(count(svg, "class=\"caption\""), 0);
    }
}

}  // namespace
}  // namespace tavro::platform
