// What the listing, the page and the JSON file show of a table: Dw.p
// columns with one count of decimals, widths in characters, labels that
// repeat their row, page headings, and whole numbers written as integers.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/missing.h"
#include "platform/formats.h"
#include "platform/output_render.h"
#include "platform/output_templates.h"
#include "platform/shown_table.h"

namespace tavro::platform {
namespace {

TEST(ShownTable, DigitsColumnsShareTheirDecimals) {
    struct Case {
        const char* format;
        std::vector<double> values;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        // Four significant digits of the smallest value set the decimals;
        // a rounded 1.000 needs none of its own.
        {"D10.4", {-0.0240261, -0.0032914, 1.14321, 0.4169}, {"-0.024026", "-0.003291", "1.143210", "0.416900"}},
        {"D10.4", {1.000249, 0.7436248, 0.0}, {"1.0002", "0.7436", "0.0000"}},
        {"D10.4", {60.3125, 57.1875, missing_value()}, {"60.31", "57.19", "."}},
        {"D10.4", {-0.0, 12.0}, {"0", "12"}},
        // Values that cannot share decimals within the width are formatted
        // one by one.
        {"D10.4", {12345.67, 0.00001234}, {"12346", "0.00001234"}},
        {"D10.4", {1.5e-12, 2.0}, {"1.5E-12", "2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format + std::string(" ") + std::to_string(c.values[0]));
        FormatSpec f;
        ASSERT_TRUE(parse_format(c.format, &f));
        EXPECT_EQ(format_digits_column(c.values, f), c.texts);
    }
}

// A table of estimates as the module passes it: a parameter, its CLASS
// value (UTF-8 text among them), an estimate, a hazard ratio and a label.
RenderedItem estimates() {
    RenderedItem item;
    item.kind = RenderedItem::Kind::Table;
    item.name = "ParameterEstimates";
    item.templatePath = "Stat.Tavro.ParameterEstimates";
    auto column = [&](const char* name, RenderedColumn::Kind kind, const char* generic = "") {
        RenderedColumn c;
        c.name = name;
        c.kind = kind;
        c.generic = generic;
        item.columns.push_back(c);
    };
    column("Parameter", RenderedColumn::Kind::Text);
    column("ClassVal0", RenderedColumn::Kind::Text, "GenericClassValue");
    column("DF", RenderedColumn::Kind::Number);
    column("Estimate", RenderedColumn::Kind::Number);
    column("HazardRatio", RenderedColumn::Kind::Number);
    column("Label", RenderedColumn::Kind::Text);
    auto row = [&](const char* p, const char* v, double estimate, double ratio, const char* label) {
        item.rows.push_back({Cell::of_text(p), Cell::of_text(v), Cell::of(1.0), Cell::of(estimate), Cell::of(ratio), Cell::of_text(label)});
    };
    row("karno", "", -0.0240261, 0.9763, "");
    row("celltype", "Adéno", 1.14321, missing_value(), "celltype Adéno");
    row("karno*celltype", "large", -0.0131558, missing_value(), "celltype large * karno");
    TemplateRegistry::standard().style(item);
    return item;
}

// The character position of the last '.' of a line.
std::size_t last_point(const std::string& line) {
    const std::size_t at = line.rfind('.');
    return at == std::string::npos ? at : text_width(line.substr(0, at));
}

TEST(ShownTable, ListingColumnsLineUpOnTheirPointsAndCountCharacters) {
    RenderedItem item = estimates();
    item.columns[4].hidden = true;  // the estimate is the last column shown
    const std::string listing = render_listing_item(item, 80);
    std::istringstream in(listing);
    std::vector<std::size_t> points, widths;
    for (std::string line; std::getline(in, line);) {
        if (line.find("karno") == std::string::npos && line.find("celltype") == std::string::npos) continue;
        points.push_back(last_point(line));
        widths.push_back(text_width(line));
    }
    ASSERT_EQ(points.size(), 3u) << listing;
    EXPECT_EQ(points[1], points[0]) << listing;
    EXPECT_EQ(points[2], points[0]) << listing;
    EXPECT_EQ(widths[1], widths[0]) << listing;
    EXPECT_EQ(widths[2], widths[0]) << listing;
    EXPECT_NE(listing.find("Adéno"), std::string::npos);
    // The labels only repeat the parameters: the column is not shown.
    EXPECT_EQ(listing.find("Label"), std::string::npos) << listing;

    // A label of its own shows, and the repeated ones beside it are empty.
    item.rows[0][5] = Cell::of_text("Karnofsky score");
    item.columns[5].hidden = false;
    TemplateRegistry::standard().style(item);
    const std::vector<ShownColumn> shown = shown_columns(item);
    ASSERT_EQ(shown.back().column, 5u);
    EXPECT_EQ(shown.back().texts, (std::vector<std::string>{"Karnofsky score", "", ""}));
}

TEST(ShownTable, PageHeadingsAndHeaders) {
    OutputDocument doc;
    RenderedItem item = estimates();
    item.procTitle = "The TAVRO Procedure";
    item.title = "Analysis of Maximum Likelihood Estimates";
    auto add = [&](const char* titleLines, std::vector<std::string> groups) {
        RenderedItem next = item;
        next.procTitle = titleLines;
        next.groupLabels = groups;
        next.groupPath = groups;
        doc.add(next);
    };
    add("The TAVRO Procedure", {});
    add("The TAVRO Procedure\nA note on the next table.", {"Selection", "Step 1"});
    add("The TAVRO Procedure", {"Selection", "Step 1"});
    add("The TAVRO Procedure", {"Selection", "Step 2"});
    const std::string html = render_html(doc);
    std::string shown;  // headings in page order
    const std::regex part("<h1>([^<]*)</h1>|<p class=\"subtitle\">([^<]*)</p>|<div class=\"path\">([^<]*)</div>|<h2>([^<]*)</h2>");
    for (std::sregex_iterator m(html.begin(), html.end(), part), end; m != end; ++m)
        shown += m->str(1) + m->str(2) + m->str(3) + (m->length(4) > 0 ? "table" : "") + ";";
    EXPECT_EQ(shown,
              "The TAVRO Procedure;table;Selection / Step 1;A note on the next table.;table;table;Selection / Step 2;table;");
    // The CLASS value column comes under the parameter's header; a missing
    // hazard ratio is an empty cell; the label column is not shown.
    EXPECT_NE(html.find("<tr><th colspan=\"2\">Parameter</th><th>DF</th>"), std::string::npos) << html;
    EXPECT_NE(html.find("<td class=\"l\">celltype</td><td class=\"l\">Adéno</td><td class=\"n\">1</td><td class=\"n\">1.14321</td><td "
                        "class=\"n\"></td></tr>"),
              std::string::npos)
        << html;
    EXPECT_EQ(html.find("Label"), std::string::npos);
}

// A table too wide for the page however its texts are broken (a column per
// litter, as the frailty model's initial values have) is split into
// tables of whole columns that each fit, each starting with the text column
// that names the row, as the listing splits it; every column shows once, in
// order. The estimates, narrower than the page, stay one table.
TEST(ShownTable, PageSplitsATableWiderThanThePage) {
    RenderedItem wide;
    wide.kind = RenderedItem::Kind::Table;
    wide.name = "InitialValues";
    std::vector<std::string> names = {"Chain", "rx", "male"};
    for (int k = 1; k <= 100; ++k) names.push_back(std::to_string(k));
    names.push_back("Theta");
    std::vector<Cell> row;
    for (const std::string& n : names) {
        RenderedColumn c;
        c.name = c.header = n;
        c.kind = n == "Chain" ? RenderedColumn::Kind::Text : RenderedColumn::Kind::Number;
        wide.columns.push_back(c);
        row.push_back(n == "Chain" ? Cell::of_text("1") : Cell::of(0.25));
    }
    wide.rows.push_back(row);
    OutputDocument doc;
    doc.add(estimates());
    doc.add(wide);
    const std::string html = render_html(doc);
    const std::string page = html.substr(html.find("data-name=\"InitialValues\""));
    EXPECT_EQ(html.substr(0, html.find("data-name=\"InitialValues\"")).find("<table", html.find("<table") + 1), std::string::npos)
        << "the estimates were split";
    std::vector<std::string> shown;
    std::size_t tables = 0;
    for (auto at = page.find("<table"); at != std::string::npos; at = page.find("<table", at + 1)) {
        ++tables;
        const std::string table = page.substr(at, page.find("</table>", at) - at);
        std::vector<std::string> headers;
        const std::regex header("<th>([^<]*)</th>");
        for (std::sregex_iterator m(table.begin(), table.end(), header), end; m != end; ++m) headers.push_back(m->str(1));
        ASSERT_FALSE(headers.empty());
        EXPECT_EQ(headers.front(), "Chain");
        // A column takes its widest text (a header, or the cell's 0.25) and
        // 3.2 characters of padding: at most 140 characters across, what a
        // window 1,200 pixels wide shows.
        double width = 0;
        for (const std::string& h : headers) width += static_cast<double>(std::max<std::size_t>(h.size(), 4)) + 3.2;
        EXPECT_LE(width, 140.0) << table;
        std::size_t cells = 0;
        for (auto c = table.find("<td class=\"n\">0.25</td>"); c != std::string::npos; c = table.find("<td class=\"n\">0.25</td>", c + 1)) ++cells;
        EXPECT_EQ(cells, headers.size() - 1);
        shown.insert(shown.end(), headers.begin() + (shown.empty() ? 0 : 1), headers.end());
    }
    EXPECT_GE(tables, 3u);
    EXPECT_EQ(shown, names);
}

TEST(ShownTable, JsonWritesWholeNumbersAsIntegersUnderTheRun) {
    OutputDocument doc;
    RenderedItem item;
    item.kind = RenderedItem::Kind::Table;
    item.name = "T";
    auto column = [&](const char* name, const char* format) {
        RenderedColumn c;
        c.name = name;
        c.kind = RenderedColumn::Kind::Number;
        parse_format(format, &c.format);
        item.columns.push_back(c);
    };
    column("DF", "BEST6.");
    column("Event", "BEST10.");
    column("X1", "2.0");
    column("Estimate", "D10.4");
    column("DF2", "8.2");
    column("Freq", "BEST10.");
    item.rows = {{Cell::of(1.0), Cell::of(151.0), Cell::of(0.0), Cell::of(2.0), Cell::of(3.0), Cell::of(2.5)},
                 {Cell::of(3.0), Cell::missing(), Cell::of(1.0), Cell::of(0.5), Cell::of(4.0), Cell::of(1.0)}};
    doc.add(item);
    const nlohmann::json j = nlohmann::json::parse(render_json(doc, {"lung.tav", "2026-01-02T03:04:05+01:00"}));
    EXPECT_EQ(j["producer"], "tavro");
    EXPECT_EQ(j["version"], TAVRO_VERSION);
    EXPECT_EQ(j["program"], "lung.tav");
    EXPECT_EQ(j["time"], "2026-01-02T03:04:05+01:00");
    const nlohmann::json& t = j["items"][0];
    const char* types[] = {"integer", "integer", "integer", "number", "number", "number"};
    for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(t["columns"][k]["type"], types[k]) << k;
    EXPECT_EQ(t["rows"][0].dump(), "[1,151,0,2.0,3.0,2.5]");
    EXPECT_EQ(t["rows"][1].dump(), "[3,null,1,0.5,4.0,1.0]");
    EXPECT_TRUE(std::regex_match(run_time_text(0), std::regex(R"(1970-01-0[12]T\d\d:\d\d:\d\d[+-]\d\d:\d\d)"))) << run_time_text(0);
}

}  // namespace
}  // namespace tavro::platform
