// Graphs: a survival step plot with confidence bands from a hidden plot-data
// table, drawn as SVG inside the HTML page.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "host/output_keys.h"
#include "host/missing.h"
#include "platform/output_render.h"
#include "support/module_fixture.h"

namespace tavro {
namespace {

using testing_support::ModuleTest;

// Builds a small survival data set through the output calls, asks for a graph of it, and checks
// the graph as recorded item, SVG and HTML. The fixture binds table columns to its own cells,
// fills them row by row, closes the rows, emits the table hidden, and then makes a graph that
// names this table as its source. Two tests compare the curve paths of the step form and the
// joined form. The last one puts a visible table ahead of the graph and checks what the whole page
// shows.
int count(const std::string& text, const std::string& what) {
    int n = 0;
    // The search resumes one character past the last match, so overlapping matches count too: "aa"
    // in "aaa" gives 2.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Holds the cells that the columns point to and the helpers that must run in order: plotData once,
// then addRow for each row, then the closing calls in drawSurvival.
class SurvivalGraphTest : public ModuleTest {
protected:
    void SetUp() override { openOutputStep(); }

    // A plot-data object like the baseline one: stratum, time, survival and
    // its limits; two strata of product-limit steps.
    OutputObject* plotData() {
        // Filled in by the create call through the address in kResultCell; the column calls below
        // need it.
        OutputObject* data = nullptr;
        OutputAttr create[] = {counted_text_item(out::kDomain, "kvt"), counted_text_item(out::kObjectClass, "data"), object_cell_item(out::kResultCell, &data),
                               int_item(out::kPlacement, -1), text_handle_item(out::kName, kvttxt("BaseplotPhantom", -1)),
                               text_handle_item(out::kLabel, kvttxt("Phantom Data for Baseline Survival", -1))};
        output_call(ctx->report.outputManager, out::kCreateChild, create);
        const char* names[] = {"_Stratum_", "Time", "Survival", "LowerSurvival", "UpperSurvival"};
        // The names stand in the order in which addRow fills the cells: column k reads cells[k],
        // so changing one order without the other would swap values silently.
        for (int k = 0; k < 5; ++k) {
            OutputAttr col[] = {int_item(out::kColumnType, kColumnDouble), text_handle_item(out::kName, kvttxt(names[k], -1)),
                                address_item(out::kStorage, &cells[k])};
            output_call(data, out::kAddColumn, col);
        }
        output_call(data, out::kEndColumns);
        return data;
    }

    // The add-row call carries no values. The row comes from the bound cells, so all five must be
    // set before it.
    void addRow(OutputObject* data, double stratum, double time, double s, double lo, double hi) {
        cells[0] = stratum;
        cells[1] = time;
        cells[2] = s;
        cells[3] = lo;
        cells[4] = hi;
        output_call(data, out::kAddRow);
    }

    // joined: the graph's "joined" dynamic (curves of a continuous baseline).
    std::string drawSurvival(bool joined = false) {
        OutputObject* data = plotData();
        OutputObject* table = nullptr;
        // The same key serves twice: as a cell that receives the new table, and as the data object
        // the table is made from.
        OutputAttr make[] = {object_cell_item(out::kFirstItem, &table), object_item(out::kFirstItem, data),
                             counted_text_item(out::kTemplate, "Stat.Tavro.BaselinePhantom"), flag_item(out::kHidden, true)};
        output_call(ctx->report.outputManager, out::kMakeTable, make);
        // Two strata: S(t) = prod(1 - d/n) over small samples, with limits.
        const double t1[] = {0, 5, 11, 12, 20, 31, 45};
        const double s1[] = {1, 0.9, 0.8, 0.7, 0.55, 0.4, 0.25};
        const double t2[] = {0, 8, 15, 27, 39, 52};
        const double s2[] = {1, 0.95, 0.85, 0.8, 0.7, 0.65};
        // The limits are factors of S, with the upper one cut at 1: S = 0.9 gives 0.675 and 1
        // (from 1.08), S = 0.8 gives 0.6 and 0.96. At time 0 both limits are 1, so the band starts
        // as a point.
        for (int i = 0; i < 7; ++i) addRow(data, 1, t1[i], s1[i], i == 0 ? 1 : s1[i] * 0.75, i == 0 ? 1 : std::min(1.0, s1[i] * 1.2));
        for (int i = 0; i < 6; ++i) addRow(data, 2, t2[i], s2[i], i == 0 ? 1 : s2[i] * 0.8, i == 0 ? 1 : std::min(1.0, s2[i] * 1.15));
        addRow(data, 2, 60, missing_value(), missing_value(), missing_value());  // no estimate: not drawn
        OutputAttr end[] = {int_item(300, 1)};
        output_call(data, out::kEndRows, end);
        OutputAttr close[] = {object_item(out::kFirstItem, table)};
        output_call(ctx->report.outputManager, out::kEmitTable, close);

        // The source and dynamic lists hold pointers to these local arrays, which therefore have
        // to live until the graph call below.
        OutputObject* sources[1] = {table};
        OutputAttr sourceList{};
        sourceList.key = 2829;
        sourceList.type = kAttrObjectArray;
        sourceList.pointer = sources;
        sourceList.length = 1;
        OutputAttr more[] = {counted_text_item(out::kVariableName, "plotCL"), int_item(out::kValue, 1),
                             counted_text_item(out::kVariableName, "joined"), int_item(out::kValue, 1)};
        OutputAttr dynamicList{};
        dynamicList.key = 174;
        dynamicList.type = kAttrItemArray;
        dynamicList.pointer = more;
        // Each dynamic takes two items, a name and its value, so 2 passes plotCL alone and 4 adds
        // joined.
        dynamicList.length = joined ? 4 : 2;
        OutputAttr graph[] = {text_handle_item(out::kName, kvttxt("SurvivalPlot", -1)),
                              text_handle_item(out::kLabel, kvttxt("Survival Function", -1)),
                              text_handle_item(out::kDescription, kvttxt("Survival Plot", -1)),
                              counted_text_item(out::kTemplate, "Stat.Tavro.Graphics.Survival"),
                              sourceList,
                              dynamicList,
                              counted_text_item(out::kVariableName, "title1"),
                              text_handle_item(out::kValue, kvttxt("Survival Functions by Stratum", -1))};
        output_call(ctx->report.outputManager, out::kGraph, graph);
        // The graph has just been added, so it is the last item of the document; an item emitted
        // in between would be rendered in its place.
        return platform::render_svg(host.output.document().items.back(), host.output.document());
    }

    // Storage of the plot-data columns, bound by address in plotData and overwritten by each
    // addRow.
    double cells[5] = {};
};

TEST_F(SurvivalGraphTest, StepCurvesWithBandsPerStratum) {
    const std::string svg = drawSurvival();
    const auto g = lastItem();
    EXPECT_EQ(g["kind"], "graph");
    EXPECT_EQ(g["template"], "Stat.Tavro.Graphics.Survival");
    EXPECT_EQ(g["title"], "Survival Functions by Stratum");
    // The dynamic was passed as the integer 1 but is recorded as text.
    EXPECT_EQ(g["dynamics"]["plotCL"], "1");
    EXPECT_EQ(g["sources"].size(), 1u);
    // A source is recorded as an index into the document's items; following it must lead to the
    // hidden table.
    EXPECT_TRUE(json()["items"][g["sources"][0].get<std::size_t>()]["hidden"]);

    EXPECT_EQ(count(svg, "class=\"curve\""), 2);
    EXPECT_EQ(count(svg, "class=\"band\""), 2);
    EXPECT_NE(svg.find("Survival Functions by Stratum"), std::string::npos);
    EXPECT_NE(svg.find("Survival Probability"), std::string::npos);
    // Curves start at S = 1 (the top of the frame) at time 0 (its left edge)
    // and only move horizontally, then vertically: steps.
    std::smatch m;
    // The search stops at the first curve, that of stratum 1. The closing quote ties the two
    // groups to the path's last step, and the repeated group admits nothing but H and V pairs.
    const std::regex curve("class=\"curve\" d=\"M70\\.00,50\\.00(?: H[0-9.]+ V[0-9.]+)* H([0-9.]+) V([0-9.]+)\"");
    ASSERT_TRUE(std::regex_search(svg, m, curve)) << svg;
    // The first stratum ends at its last time, 45 on an axis of 0 to 52
    // drawn over 550 points from 70, at S = 0.25.
    EXPECT_EQ(m[1], "545.96");
    // S = 1 lies at 50 and the scale is 370 points, so 50 + 0.75 * 370 = 327.50. Across, 70 + 45 /
    // 52 * 550 = 545.96; had the missing row at time 60 stretched the axis, the end would lie
    // further left.
    EXPECT_EQ(m[2], "327.50");
    // Legend: one entry per stratum.
    EXPECT_NE(svg.find("_Stratum_ 1"), std::string::npos);
    EXPECT_NE(svg.find("_Stratum_ 2"), std::string::npos);
    EXPECT_EQ(platform::render_listing(host.output.document(), 80).find("BaseplotPhantom"), std::string::npos);
}

// With "joined" the same points are joined by straight lines, bands too.
TEST_F(SurvivalGraphTest, JoinedCurvesAreLines) {
    const std::string svg = drawSurvival(true);
    std::smatch m;
    const std::regex curve("class=\"curve\" d=\"M70\\.00,50\\.00(?: L[0-9.]+,[0-9.]+)* L([0-9.]+),([0-9.]+)\"");
    ASSERT_TRUE(std::regex_search(svg, m, curve)) << svg;
    EXPECT_EQ(m[1], "545.96");
    EXPECT_EQ(m[2], "327.50");
    // Searches the whole SVG, so a horizontal step left in a band would fail here as well as one
    // in a curve.
    EXPECT_EQ(svg.find(" H"), std::string::npos);
    EXPECT_EQ(count(svg, "class=\"band\""), 2);
}

TEST_F(SurvivalGraphTest, HtmlPageWithATableAndTheGraph) {
    // A table before the graph.
    double values[3] = {0.0170512, 0.0092011, 0.0641};
    char name[8];
    // Exactly eight bytes, padded with blanks and without a terminating zero, to match the column
    // width of 8 below.
    std::memcpy(name, "age     ", 8);
    OutputObject* data = nullptr;
    OutputAttr create[] = {counted_text_item(out::kDomain, "kvt"), counted_text_item(out::kObjectClass, "data"), object_cell_item(out::kResultCell, &data),
                           int_item(out::kPlacement, -1), text_handle_item(out::kName, kvttxt("ParameterEstimates", -1)),
                           text_handle_item(out::kLabel, kvtmsg(msg::label::kParameterEstimatesTitle))};
    output_call(ctx->report.outputManager, out::kCreateChild, create);
    OutputAttr c0[] = {int_item(out::kColumnType, kColumnText), text_handle_item(out::kName, kvttxt("Parameter", -1)), int_item(out::kWidth, 8),
                       address_item(out::kStorage, name)};
    output_call(data, out::kAddColumn, c0);
    const char* names[] = {"Estimate", "StdErr", "ProbChiSq"};
    for (int k = 0; k < 3; ++k) {
        OutputAttr c[] = {int_item(out::kColumnType, kColumnDouble), text_handle_item(out::kName, kvttxt(names[k], -1)), address_item(out::kStorage, &values[k])};
        output_call(data, out::kAddColumn, c);
    }
    output_call(data, out::kEndColumns);
    emitOne(data, "Stat.Tavro.ParameterEstimates");
    // Called for the graph it adds to the document; the returned SVG is not needed.
    drawSurvival();

    const std::string html = platform::render_html(host.output.document());
    // Searching backwards from position 0 can match only at the very start, so this tests a
    // prefix.
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_EQ(count(html, "<svg"), 1);
    EXPECT_EQ(count(html, "<table"), 1);  // the hidden plot data is not shown
    EXPECT_NE(html.find("<h2>Analysis of Maximum Likelihood Estimates</h2>"), std::string::npos);
    // The estimate 0.0170512 appears rounded to five decimals in its cell.
    EXPECT_NE(html.find(">0.01705</td>"), std::string::npos);
}

}  // namespace
}  // namespace tavro
