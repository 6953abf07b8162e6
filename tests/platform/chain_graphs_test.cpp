// The trace, autocorrelation and density graphs as SVG from a plot sample:
// the cells each template lays out (their kinds, their parameters and the
// canvas), the needles of the autocorrelation cells, the thinned trace, the
// smooth and the fringe when asked for.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "fit/graph_steps_fixture.h"
#include "platform/output_render.h"

namespace tavro::platform {
namespace {

using testing_support::captures;
using testing_support::occurrences;

// The d attribute of the first path of the class (found without regex,
// whose recursion a path of 10^5 characters would overflow).
std::string path_of(const std::string& svg, const std::string& cls) {
    const std::string head = "class=\"" + cls + "\" d=\"";
    const auto at = svg.find(head);
    if (at == std::string::npos) return "";
    const auto from = at + head.size();
    return svg.substr(from, svg.find('"', from) - from);
}

std::string attribute(const std::string& svg, const char* name) {
    std::smatch m;
    const std::string s = svg.substr(0, svg.find('>'));
    return std::regex_search(s, m, std::regex(std::string(name) + "=\"([^\"]*)\"")) ? m[1].str() : "";
}

// A plot sample of `draws` rows: Iteration 1001, 1002, ... and three
// parameters (an AR(1) series, its square, a constant).
struct Sample {
    OutputDocument doc;
    std::size_t data;

    explicit Sample(std::size_t draws) {
        RenderedItem t;
        t.hidden = true;
        for (const char* n : {"Iteration", "Y0", "Y1", "Y2"}) {
            RenderedColumn c;
            c.name = n;
            t.columns.push_back(c);
        }
        double z = 0.0;
        std::uint64_t state = 12345;
        for (std::size_t i = 0; i < draws; ++i) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            const double u = static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
            z = 0.7 * z + u;
            t.rows.push_back({Cell::of(1001.0 + static_cast<double>(i)), Cell::of(z), Cell::of(z * z), Cell::of(2.0)});
        }
        data = doc.add(std::move(t));
    }

    std::string draw(const char* templatePath, std::map<std::string, std::string> dynamics) {
        RenderedItem g;
        g.kind = RenderedItem::Kind::Graph;
        g.templatePath = templatePath;
        g.label = "Diagnostics";
        g.dynamics = std::move(dynamics);
        g.sources.push_back(data);
        return render_svg(g, doc);
    }
};

TEST(ChainGraphs, CellsOfEachTemplate) {
    struct Case {
        const char* templatePath;
        std::map<std::string, std::string> dynamics;
        int traces, needles, densities;  // cells of each kind drawn
        int empty;                        // cells without draws to show
        const char* width;
        const char* height;
    };
    const Case cases[] = {
        {"Stat.Tavro.Graphics.Trace", {{"_YVAR", "Y0"}, {"_YLABEL", "age"}}, 1, 0, 0, 0, "640.00", "400.00"},
        {"Stat.Tavro.Graphics.Autocorr", {{"_YVAR", "Y0"}, {"MaxLags", "20"}}, 0, 1, 0, 0, "640.00", "400.00"},
        {"Stat.Tavro.Graphics.Density", {{"_YVAR", "Y1"}}, 0, 0, 1, 0, "640.00", "400.00"},
        {"Stat.Tavro.Graphics.TraceAutocorrDensity", {{"_YVAR", "Y0"}, {"MaxLags", "20"}}, 1, 1, 1, 0, "800.00", "560.00"},
        {"Stat.Tavro.Graphics.TraceAutocorr",
         {{"_NROWS", "2"}, {"_YVAR1", "Y0"}, {"_YVAR2", "Y1"}, {"_YVAR3", ""}, {"MaxLags", "20"}}, 2, 2, 0, 0, "800.00", "560.00"},
        {"Stat.Tavro.Graphics.TraceDensity", {{"_YVAR1", "Y0"}, {"_YVAR2", "Y1"}, {"_YVAR3", "Y2"}}, 3, 0, 3, 0, "800.00", "820.00"},
        {"Stat.Tavro.Graphics.AutocorrDensity", {{"_YVAR1", "Y1"}}, 0, 1, 1, 0, "800.00", "400.00"},
        {"Stat.Tavro.Graphics.TracePanel", {{"_YVAR1", "Y0"}, {"_YVAR2", "Y1"}, {"_YVAR3", "Y2"}}, 3, 0, 0, 0, "640.00", "820.00"},
        {"Stat.Tavro.Graphics.AutoCorrPanel",
         {{"_YVAR1", "Y0"}, {"_YVAR2", "Y1"}, {"_YVAR3", "Y2"}, {"_NCOLS", "2"}, {"MaxLags", "20"}}, 0, 2, 0, 1, "800.00", "560.00"},
        {"Stat.Tavro.Graphics.DensityPanel", {{"_YVAR1", "Y0"}, {"_YVAR2", "Y1"}, {"_NCOLS", "2"}}, 0, 0, 2, 0, "800.00", "400.00"},
    };
    Sample s(400);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.templatePath);
        const std::string svg = s.draw(c.templatePath, c.dynamics);
        EXPECT_EQ(occurrences(svg, "class=\"trace\""), c.traces);
        // A constant parameter (Y2) has no autocorrelations: its cell says so.
        EXPECT_EQ(occurrences(svg, "class=\"zero\""), c.needles);
        EXPECT_EQ(occurrences(svg, "No draws"), c.empty);
        EXPECT_EQ(occurrences(svg, "class=\"density\""), c.densities);
        EXPECT_EQ(attribute(svg, "width"), c.width);
        EXPECT_EQ(attribute(svg, "height"), c.height);
        EXPECT_EQ(occurrences(svg, "No drawing"), 0);
    }
}

// Needles at lags 0 to MaxLags; the first reaches 1 (the top of the axis).
TEST(ChainGraphs, AutocorrelationNeedles) {
    Sample s(400);
    const std::string svg = s.draw("Stat.Tavro.Graphics.Autocorr", {{"_YVAR", "Y0"}, {"MaxLags", "25"}});
    EXPECT_EQ(occurrences(svg, "class=\"needle\""), 26);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(svg, m, std::regex("class=\"needle\" x1=\"[0-9.]+\" y1=\"[0-9.]+\" x2=\"[0-9.]+\" y2=\"([0-9.]+)\"")));
    EXPECT_EQ(m[1].str(), "68.00");  // the plot area's top: 40 of title, 28 of cell heading
}

// A trace of 100,000 draws keeps at most four points per pixel column; the
// smooth and the fringe come only when asked for; a panel heads each cell
// with its parameter's label.
TEST(ChainGraphs, TraceSmoothFringeAndHeadings) {
    Sample s(100000);
    const std::string plain = s.draw("Stat.Tavro.Graphics.TraceDensity", {{"_YVAR1", "Y0"}, {"_YLABEL1", "age"}, {"_YVAR2", "Y1"}});
    const std::string trace = path_of(plain, "trace");
    ASSERT_FALSE(trace.empty());
    EXPECT_LE(occurrences(trace, " L") + 1, 4 * 800);
    EXPECT_EQ(occurrences(plain, "class=\"smooth\""), 0);
    EXPECT_EQ(occurrences(plain, "class=\"fringe\""), 0);
    EXPECT_EQ(occurrences(plain, "class=\"heading\""), 4);
    EXPECT_NE(plain.find(">age</text>"), std::string::npos);
    const std::string asked = s.draw("Stat.Tavro.Graphics.TraceDensity",
                                     {{"_YVAR1", "Y0"}, {"X_for_Smooth", "Iteration"}, {"plotFringe", "1"}});
    EXPECT_EQ(occurrences(asked, "class=\"smooth\""), 1);
    EXPECT_EQ(occurrences(path_of(asked, "fringe"), "M"), 5000);
}

// A column that cannot be negative (the squares, Y1) has its density drawn
// from its bound: the curve starts on the axis's 0 tick, where without the
// bound it starts left of it (the estimate spills below 0).
TEST(ChainGraphs, DensityOfABoundedColumnStartsAtItsBound) {
    Sample s(400);
    // The x of the curve's first point and of the axis's 0 tick.
    const auto start_and_zero = [&] {
        const std::string svg = s.draw("Stat.Tavro.Graphics.Density", {{"_YVAR", "Y1"}});
        const std::string curve = path_of(svg, "density");
        const std::vector<std::string> zero = captures(svg, "<text x=\"([0-9.]+)\" y=\"[0-9.]+\" text-anchor=\"middle\">0</text>");
        EXPECT_EQ(zero.size(), 1u) << svg;
        return std::make_pair(std::stod(curve.substr(1, curve.find(',') - 1)), zero.empty() ? NAN : std::stod(zero[0]));
    };
    const auto [start, zero] = start_and_zero();
    EXPECT_GT(zero, start + 1.0);
    s.doc.items[s.data].columns[2].lowerBound = 0.0;
    const auto [boundedStart, boundedZero] = start_and_zero();
    EXPECT_EQ(boundedStart, boundedZero);
}

// The width of a tick label in the graphs' 12-pixel DejaVu Sans, from the
// font's advances (digits 0.636 em, the point 0.318, minus 0.361, e 0.615,
// plus 0.838).
double label_width(const std::string& text) {
    double em = 0;
    for (const char c : text) em += c == '.' ? 0.318 : c == '-' ? 0.361 : c == 'e' ? 0.615 : c == '+' ? 0.838 : 0.636;
    return 12 * em;
}

// In every cell, the y axis's title (rotated, its descenders some 3 pixels
// right of its baseline, its ascenders some 10 left) stands 8 pixels clear
// of the widest tick label and inside the cell, for draws whose tick labels are
// long (small values, 0.00012; large ones, 100500): the trace, the
// autocorrelation and the density cells, alone and in panels.
TEST(ChainGraphs, YAxisTitleClearOfTheTickLabels) {
    const std::regex tick("<text x=\"([0-9.]+)\" y=\"[0-9.]+\" text-anchor=\"end\">([^<]*)</text>");
    const std::regex title("<text transform=\"translate\\(([0-9.-]+),[0-9.]+\\) rotate\\(-90\\)\"");
    for (const auto& [scale, shift] : {std::pair{1e-4, 0.0}, {200.0, 100000.0}, {1.0, 0.0}}) {
        Sample s(400);
        for (std::vector<Cell>& row : s.doc.items[s.data].rows) row[1] = Cell::of(row[1].number * scale + shift);
        for (const char* templatePath :
             {"Stat.Tavro.Graphics.Trace", "Stat.Tavro.Graphics.Density", "Stat.Tavro.Graphics.TraceAutocorrDensity"}) {
            SCOPED_TRACE(std::string(templatePath) + " at scale " + std::to_string(scale));
            const std::string svg = s.draw(templatePath, {{"_YVAR", "Y0"}, {"MaxLags", "20"}});
            int cells = 0;
            for (std::size_t at = svg.find("<g class=\"cell\">"); at != std::string::npos; at = svg.find("<g class=\"cell\">", at + 1)) {
                const std::string cell = svg.substr(at, svg.find("</g>", at) - at);
                double labelsLeft = 1e9;
                for (auto m = std::sregex_iterator(cell.begin(), cell.end(), tick); m != std::sregex_iterator(); ++m)
                    labelsLeft = std::min(labelsLeft, std::stod((*m)[1].str()) - label_width((*m)[2].str()));
                std::smatch t;
                ASSERT_TRUE(std::regex_search(cell, t, title)) << "cell " << cells;
                // Coordinates are written to two decimals.
                const double x = std::stod(t[1].str());
                EXPECT_LE(x + 3 + 8, labelsLeft + 0.01) << "cell " << cells;
                // The TraceAutocorrDensity layout puts its density cell at
                // half the width; the others' cells start at 0.
                EXPECT_GE(x - 10, cells == 2 ? 400.0 : 0.0) << "cell " << cells;
                ++cells;
            }
            EXPECT_GE(cells, 1);
        }
    }
}

}  // namespace
}  // namespace tavro::platform
