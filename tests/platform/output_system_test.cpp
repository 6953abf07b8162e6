// The output system: data objects read their bound storage at each row;
// tables render the same way in the listing, the HTML page and JSON; groups,
// factoids, footnotes, matrices, graphs, data sets and failing methods.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "host/output_keys.h"
#include "host/missing.h"
#include "host/status.h"
#include "platform/output_objects.h"
#include "platform/output_render.h"
#include "platform/shown_table.h"
#include "platform/output_templates.h"
#include "support/module_fixture.h"
#include "support/numbered_name.h"

namespace tavro {
namespace {

using testing_support::ModuleTest;

// Each test starts with an output step open and talks to the output manager as a procedure would,
// through output_call with a method key and an array of attributes. What came of it is then read
// from the host's document or from its JSON.
class OutputSystemTest : public ModuleTest {
protected:
    void SetUp() override { openOutputStep(); }

    // The new object comes back through the result cell: the call writes its address into data, so
    // the variable must be in scope for the call and holds the object once the call returns.
    OutputObject* makeData(const char* name, const char* label = "A Label") {
        OutputObject* data = nullptr;
        OutputAttr create[] = {counted_text_item(out::kDomain, "kvt"), counted_text_item(out::kObjectClass, "data"), object_cell_item(out::kResultCell, &data),
                               int_item(out::kPlacement, -1), text_handle_item(out::kName, kvttxt(name, -1)),
                               text_handle_item(out::kLabel, kvttxt(label, -1))};
        output_call(ctx->report.outputManager, out::kCreateChild, create);
        return data;
    }

    // The column is bound to the address in storage and not to the value there. The caller must
    // therefore keep the variable alive and in the same place until the last row has been added,
    // and sets it before each kAddRow.
    void addColumn(OutputObject* data, std::int32_t type, const char* name, const void* storage, std::int32_t width = 0,
                const char* label = nullptr) {
        OutputAttr items[5] = {int_item(out::kColumnType, type), text_handle_item(out::kName, kvttxt(name, -1)), address_item(out::kStorage, storage),
                               int_item(out::kWidth, width), text_handle_item(out::kLabel, label != nullptr ? kvttxt(label, -1) : nullptr)};
        // The label is the last of the five items, so passing a count of 4 leaves it out
        // altogether for a column without one.
        output_call(data, out::kAddColumn, items, label != nullptr ? 5 : 4);
    }

    platform::OutputDocument& doc() { return host.output.document(); }
};

TEST_F(OutputSystemTest, RowsReadTheStorageAtEachAddAndKeepTheirTypes) {
    double estimate = 0.25;
    std::int32_t count = 12;
    std::int64_t big = 1234567890123;
    char text[8];
    // The eight characters fill the array with no room for a terminator, which is why they are
    // copied with memcpy and the column is given a width of 8. The padding is gone from the JSON
    // value, which is "alpha".
    std::memcpy(text, "alpha   ", 8);
    char flag = 'x';
    OutputObject* data = makeData("Things");
    addColumn(data, kColumnText, "Name", text, 8, "The Name");
    addColumn(data, kColumnDouble, "Estimate", &estimate);
    addColumn(data, kColumnInt32, "Count", &count);
    addColumn(data, kColumnInt64, "Big", &big);
    addColumn(data, kColumnChar, "control_var", &flag);
    // This closes the list of columns. It must come before the first row, and a column added after
    // it ends the step, as AFailingMethodEndsTheStepWith120 checks.
    output_call(data, out::kEndColumns);

    OutputObject* group = nullptr;
    OutputAttr open[] = {text_handle_item(out::kName, kvttxt("Outer", -1)), text_handle_item(out::kLabel, kvttxt("Outer group", -1)),
                         flag_item(435, false), object_cell_item(out::kResultCell, &group)};
    // The table is made and emitted while this group is open, and so it carries "Outer" in its
    // groupPath.
    output_call(ctx->report.outputManager, out::kOpenGroup, open);

    OutputObject* table = nullptr;
    // The same key stands twice and the type of the item tells the two apart: the cell receives
    // the new table, and the object names the data it is made from.
    OutputAttr make[] = {object_cell_item(out::kFirstItem, &table), object_item(out::kFirstItem, data), counted_text_item(out::kTemplate, "Stat.Tavro.Things")};
    output_call(ctx->report.outputManager, out::kMakeTable, make);
    output_call(data, out::kAddRow);
    // Only the variables change between the two rows, with no call to say so. The next kAddRow
    // reads them again, so the second row has null for the missing estimate and -3 for the count,
    // while big and flag, left alone, repeat their values.
    estimate = missing_value();
    count = -3;
    std::memcpy(text, "beta    ", 8);
    output_call(data, out::kAddRow);
    output_call(data, out::kEndRows);
    OutputAttr close[] = {object_item(out::kFirstItem, table)};
    output_call(ctx->report.outputManager, out::kEmitTable, close);
    output_call(group, out::kClose);

    const auto t = lastItem();
    EXPECT_EQ(t["kind"], "table");
    EXPECT_EQ(t["name"], "Things");
    EXPECT_EQ(t["label"], "A Label");
    EXPECT_EQ(t["template"], "Stat.Tavro.Things");
    EXPECT_EQ(t["groupPath"], nlohmann::json::array({"Outer"}));
    EXPECT_EQ(names(t), (std::vector<std::string>{"Name", "Estimate", "Count", "Big", "control_var"}));
    EXPECT_EQ(column(t, "Name")["type"], "text");
    EXPECT_EQ(column(t, "Name")["width"], 8);
    EXPECT_EQ(column(t, "Name")["label"], "The Name");
    EXPECT_EQ(column(t, "Estimate")["type"], "number");
    EXPECT_EQ(column(t, "Count")["type"], "integer");
    // Hidden marks the column only. Its value "x" still stands in every row of the JSON, as the
    // expected rows below show.
    EXPECT_EQ(column(t, "control_var")["hidden"], true);
    const nlohmann::json rows = {{"alpha", 0.25, 12, 1234567890123, "x"}, {"beta", nullptr, -3, 1234567890123, "x"}};
    EXPECT_EQ(t["rows"], rows);

    // A table made after the group was closed has no group path.
    OutputObject* again = nullptr;
    OutputAttr make2[] = {object_cell_item(out::kFirstItem, &again), object_item(out::kFirstItem, data), counted_text_item(out::kTemplate, "Stat.Tavro.Things")};
    // A second table from the same data object starts empty: the two rows of the first table
    // belong to that one alone.
    output_call(ctx->report.outputManager, out::kMakeTable, make2);
    OutputAttr close2[] = {object_item(out::kFirstItem, again)};
    output_call(ctx->report.outputManager, out::kEmitTable, close2);
    EXPECT_TRUE(lastItem()["groupPath"].empty());
    EXPECT_TRUE(lastItem()["rows"].empty());
}

TEST_F(OutputSystemTest, ListingHtmlAndJsonAgree) {
    std::ostringstream streamed;
    // The callback gives the line width for the streamed listing. It must be the same 100 that
    // render_listing gets below, or the two texts would be broken and centred differently.
    host.output.setListing(&streamed, [] { return 100; });
    OutputAttr title[] = {text_handle_item(out::kText, kvtmsg(msg::label::kProcedureTitle))};
    output_call(ctx->report.outputManager, out::kTitle, title);
    double values[6] = {0.0170512345, 0.00920111, 3.2e-5, 12.0, 0.0421, 147.5};
    char effect[8];
    OutputObject* data = makeData("ParameterEstimates", "Analysis of Maximum Likelihood Estimates");
    addColumn(data, kColumnText, "Parameter", effect, 8);
    addColumn(data, kColumnDouble, "Estimate", &values[0]);
    addColumn(data, kColumnDouble, "StdErr", &values[1]);
    addColumn(data, kColumnDouble, "ProbChiSq", &values[2]);
    addColumn(data, kColumnDouble, "DF", &values[3]);
    addColumn(data, kColumnDouble, "ChiSq", &values[5]);
    output_call(data, out::kEndColumns);
    OutputObject* table = nullptr;
    OutputAttr make[] = {object_cell_item(out::kFirstItem, &table), object_item(out::kFirstItem, data),
                         counted_text_item(out::kTemplate, "Stat.Tavro.ParameterEstimates")};
    output_call(ctx->report.outputManager, out::kMakeTable, make);
    std::memcpy(effect, "age     ", 8);
    output_call(data, out::kAddRow);
    std::memcpy(effect, "sex     ", 8);
    // The second row changes three of the bound values and leaves StdErr and DF, so it has a
    // negative estimate, a probability large enough to print in full and a missing chi-square.
    values[0] = -0.513;
    values[2] = 0.0421;
    values[5] = missing_value();
    output_call(data, out::kAddRow);
    output_call(data, out::kEndRows);
    OutputAttr close[] = {object_item(out::kFirstItem, table)};
    output_call(ctx->report.outputManager, out::kEmitTable, close);

    const std::string listing = platform::render_listing(doc(), 100);
    // Setting this environment variable prints the listing for reading by eye; the checks are the
    // same either way.
    if (std::getenv("TAVRO_SHOW_LISTING") != nullptr) std::cout << listing;
    // The listing written as the table was emitted is the listing of the
    // document.
    EXPECT_EQ(streamed.str(), listing);
    // The host holds the address of streamed, a local variable, so the listing is detached before
    // the test returns and the stream is gone.
    host.output.setListing(nullptr, {});
    EXPECT_NE(listing.find("The TAVRO Procedure"), std::string::npos);
    const std::string html = platform::render_html(doc());
    const auto j = json()["items"].back();
    const platform::RenderedItem& item = doc().items.back();
    // What a statistician expects to read.
    EXPECT_NE(listing.find("0.01705"), std::string::npos) << listing;
    // The first row's probability, 3.2e-5, lies below 0.0001 and prints as a bound. The second
    // row's 0.0421 prints with its four decimals.
    EXPECT_NE(listing.find("<.0001"), std::string::npos) << listing;
    EXPECT_NE(listing.find("0.0421"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Pr > ChiSq"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Analysis of Maximum Likelihood Estimates"), std::string::npos);
    // Every shown cell of the JSON rows is in the listing and the page, and
    // the JSON holds the values themselves.
    ASSERT_EQ(j["rows"].size(), item.rows.size());
    const std::vector<platform::ShownColumn> shown = platform::shown_columns(item);
    // The loops below use one index for the shown columns and for the columns of the item, which
    // holds only while no column is hidden. The ASSERT stops the test before an index could go
    // wrong.
    ASSERT_EQ(shown.size(), item.columns.size());
    for (std::size_t i = 0; i < item.rows.size(); ++i) {
        std::string line;
        for (std::size_t c = 0; c < item.columns.size(); ++c) {
            const std::string text = shown[c].texts[i];
            line += (line.empty() ? "" : " +") + text;
            // The less-than sign of the small probability is the only character in this table that
            // HTML must escape, so it is enough to handle that one text.
            std::string htmlText = text == "<.0001" ? "&lt;.0001" : text;
            EXPECT_NE(html.find("<td class=\"" + std::string(item.columns[c].kind == platform::RenderedColumn::Kind::Text ? "l" : "n") +
                                "\">" + htmlText + "</td>"),
                      std::string::npos)
                << text;
            const auto& v = j["rows"][i][c];
            // One missing value has two forms: null in the JSON, where a program reads it, and a
            // single dot in the text shown to people.
            if (item.rows[i][c].kind == platform::Cell::Kind::Missing) {
                EXPECT_TRUE(v.is_null());
                EXPECT_EQ(text, ".");
            } else if (v.is_number_float()) {
                // The comparison is exact, because the JSON must hold the number itself:
                // 0.0170512345 and not the rounded 0.01705 of the listing.
                EXPECT_EQ(v.get<double>(), item.rows[i][c].number);
            }
        }
        // The listing row holds the texts in column order.
        std::istringstream in(listing);
        bool found = false;
        for (std::string l; std::getline(in, l);) {
            // Each text is looked for from the place where the one before it was found, so a line
            // with the right texts in the wrong order does not count as the row. A text that is
            // not there gives npos, which ends the loop over the columns.
            std::size_t at = 0;
            bool all = true;
            for (std::size_t c = 0; c < item.columns.size() && all; ++c) {
                at = l.find(shown[c].texts[i], at);
                all = at != std::string::npos;
            }
            found = found || all;
        }
        EXPECT_TRUE(found) << line << "\n" << listing;
    }
}

TEST_F(OutputSystemTest, WideTablesWrapByColumnsWithinTheLine) {
    // The array has its full size from the start, so the addresses bound in the loop below stay
    // good while further columns are added.
    double v[14];
    char name[6] = {'r', 'o', 'w', '1', ' ', ' '};
    OutputObject* data = makeData("Wide");
    addColumn(data, kColumnText, "RowName", name, 6);
    for (int k = 0; k < 14; ++k) {
        v[k] = 1000.0 + k;
        const std::string n = "Column" + std::to_string(k);
        addColumn(data, kColumnDouble, n.c_str(), &v[k]);
    }
    output_call(data, out::kEndColumns);
    emitOne(data, "Stat.Tavro.Wide");
    const std::string listing = platform::render_listing_item(doc().items.back(), 64);
    std::istringstream in(listing);
    int rowLines = 0;
    for (std::string l; std::getline(in, l);) {
        // No line of any panel may pass the 64 characters asked for, headers included.
        EXPECT_LE(l.size(), 64u) << l;
        if (l.find("row1") != std::string::npos) ++rowLines;
    }
    EXPECT_GE(rowLines, 2) << listing;  // the leading text column is repeated in each panel
    // The last column holds 1000 + 13, so finding 1013 shows that the wrapping drops nothing at
    // the end.
    EXPECT_NE(listing.find("1013"), std::string::npos);
}

TEST_F(OutputSystemTest, FactoidsFootnotesTitlesAndMatrices) {
    // A factoid is a list of labelled facts. Unlike a table it needs no data object and no
    // columns: facts are added to it directly, and it is read as an item of the document after
    // kEndRows and kClose.
    OutputObject* factoid = nullptr;
    OutputAttr create[] = {counted_text_item(out::kDomain, "kvt"), counted_text_item(out::kObjectClass, "factoid"),
                           object_cell_item(out::kResultCell, &factoid), int_item(out::kPlacement, -1), text_handle_item(out::kName, kvttxt("Details", -1)),
                           text_handle_item(out::kTemplate, kvttxt("Stat.Tavro.Details", -1)),
                           text_handle_item(out::kCaption, kvttxt("Spline Details", -1))};
    output_call(ctx->report.outputManager, out::kCreateChild, create);
    // The value of a fact may be a number or a text under the same key, and it keeps its type in
    // the JSON: 4 stays a number beside the text "Equal".
    OutputAttr fact1[] = {text_handle_item(out::kLabel, kvttxt("Knots", -1)), int_item(out::kValue, 4)};
    OutputAttr fact2[] = {text_handle_item(out::kLabel, kvttxt("Method", -1)), counted_text_item(out::kValue, "Equal")};
    output_call(factoid, out::kAddFact, fact1);
    output_call(factoid, out::kAddFact, fact2);
    output_call(factoid, out::kEndRows);
    output_call(factoid, out::kClose);
    auto f = lastItem();
    EXPECT_EQ(f["kind"], "factoid");
    EXPECT_EQ(f["title"], "Spline Details");
    EXPECT_EQ(f["rows"], nlohmann::json::array({nlohmann::json::array({"Knots", 4}), nlohmann::json::array({"Method", "Equal"})}));

    OutputAttr note[] = {int_item(out::kFootnoteLine, 1), text_handle_item(out::kText, kvttxt("A footnote.", -1))};
    output_call(ctx->report.outputManager, out::kFootnote, note);
    EXPECT_EQ(lastItem()["text"], "A footnote.");
    // Texts that are not UTF-8 (a Latin-1 program or data) still render.
    OutputAttr latin1[] = {int_item(out::kFootnoteLine, 1), text_handle_item(out::kText, kvttxt("caf\xe9", -1))};
    output_call(ctx->report.outputManager, out::kFootnote, latin1);
    // The single byte E9 is no valid UTF-8, so it is replaced by the character U+FFFD, whose three
    // bytes are EF BF BD. Without that the JSON could not hold the text.
    EXPECT_EQ(lastItem()["text"], "caf\xef\xbf\xbd");

    // The element in row i and column j, counted from 0 with j not above i, stands at i(i+1)/2 +
    // j. Row 2, column 0 is thus at index 3 and holds 0.5.
    const double packed[] = {4.0, 1.0, 9.0, 0.5, 2.0, 16.0};  // lower triangle by rows
    // The labels lie end to end in cells of three characters, padded with blanks. The length 3 in
    // the last attribute tells where one ends and the next begins.
    const char rowLabels[] = "a  b  c  ";
    OutputAttr matrix[7] = {counted_text_item(out::kTemplate, "Stat.Tavro.PostCov"), text_handle_item(out::kName, kvttxt("Cov", -1)),
                            text_handle_item(out::kLabel, kvttxt("Covariance", -1)), {}, int_item(out::kMatrixRows, 3), int_item(out::kMatrixColumns, 3), {}};
    // Items 3 and 6 were left empty in the list above and are filled field by field here, each
    // with its own key, type and pointer.
    matrix[3].key = 389;
    matrix[3].type = 11;
    matrix[3].pointer = const_cast<double*>(packed);
    matrix[6].key = 408;
    matrix[6].type = kAttrVariable;
    matrix[6].pointer = const_cast<char*>(rowLabels);
    matrix[6].length = 3;
    output_call(ctx->report.outputManager, out::kMatrixTable, matrix);
    auto m = lastItem();
    EXPECT_EQ(m["kind"], "matrix");
    EXPECT_EQ(names(m), (std::vector<std::string>{"RowName", "1", "2", "3"}));
    // The full square is rebuilt from the triangle. The first row takes its last value from row 2,
    // column 0 of the packed data, so 0.5 appears both here and at the start of the third row.
    EXPECT_EQ(m["rows"][0], nlohmann::json({"a", 4.0, 1.0, 0.5}));
    EXPECT_EQ(m["rows"][2], nlohmann::json({"c", 0.5, 2.0, 16.0}));
}

TEST_F(OutputSystemTest, HiddenTablesFeedDataSetsAndRoutes) {
    double time = 0;
    OutputObject* data = makeData("Phantom");
    addColumn(data, kColumnDouble, "Time", &time);
    output_call(data, out::kEndColumns);

    // Routing the object's name to an output data set.
    const std::filesystem::path& dir = dataDir();
    std::string error;
    platform::DataSetObject* out = host.dataSets.openOutput((dir / "routed.csv").string(), true, &error);
    ASSERT_NE(out, nullptr) << error;
    // The pointer is converted to DataSet* before the reinterpret_cast, because the output system
    // gets it without its class. A reinterpret_cast straight from the derived class would leave
    // out any shift between the two addresses.
    OutputAttr route[] = {text_handle_item(out::kName, kvttxt("Phantom", -1)), text_handle_item(out::kLabel, kvttxt("Routed", -1)),
                          object_item(out::kDataSet, reinterpret_cast<OutputObject*>(static_cast<DataSet*>(out)))};
    output_call(ctx->report.outputManager, out::kRouteToDataSet, route);

    OutputAttr only[] = {counted_text_item(out::kFirstItem, "DS")};
    output_call(ctx->report.outputManager, out::kDataSetsOnly, only);
    OutputObject* table = nullptr;
    OutputObject* handle = nullptr;
    // The new table is asked for twice, through kFirstItem and through kTable, and both cells
    // receive the same pointer, as the check of handle below confirms.
    OutputAttr make[] = {object_cell_item(out::kFirstItem, &table), object_item(out::kFirstItem, data), counted_text_item(out::kTemplate, "Stat.Tavro.BaselinePhantom"),
                         flag_item(out::kHidden, true), object_cell_item(out::kTable, &handle)};
    output_call(ctx->report.outputManager, out::kMakeTable, make);
    // The loop variable is also the column's storage, so each turn adds the value it has just been
    // given: 1, 2 and 3. It ends at 4, which is never added.
    for (time = 1; time <= 3; ++time) output_call(data, out::kAddRow);
    output_call(data, out::kEndRows);
    OutputAttr close[] = {object_item(out::kFirstItem, table)};
    output_call(ctx->report.outputManager, out::kEmitTable, close);
    output_call(ctx->report.outputManager, out::kDataSetsOnly);
    EXPECT_EQ(handle, table);
    // A hidden table is still an item of the document and of its JSON. Only the listing leaves it
    // out, which the next line checks by the name of its column.
    EXPECT_TRUE(lastItem()["hidden"]);
    EXPECT_EQ(platform::render_listing(doc(), 80).find("Time"), std::string::npos);

    ASSERT_EQ(out->table.rows, 3);
    EXPECT_EQ(out->table.label, "Routed");
    EXPECT_EQ(out->table.columns[0].numbers, (platform::Column::Numbers{1, 2, 3}));
    EXPECT_TRUE(out->produced);

    // A routed table emitted without rows produces its data set all the
    // same (it is written empty); a route whose table never comes does not.
    platform::DataSetObject* empty = host.dataSets.openOutput((dir / "empty.csv").string(), true, &error);
    platform::DataSetObject* never = host.dataSets.openOutput((dir / "never.csv").string(), true, &error);
    ASSERT_NE(empty, nullptr);
    ASSERT_NE(never, nullptr);
    // Both routes are set up the same way. What sets them apart is that a table named "Nothing"
    // follows, while no object named "Absent" is ever made.
    for (auto [name, ds] : {std::pair{"Nothing", empty}, std::pair{"Absent", never}}) {
        OutputAttr to[] = {text_handle_item(out::kName, kvttxt(name, -1)), text_handle_item(out::kLabel, kvttxt(name, -1)),
                           object_item(out::kDataSet, reinterpret_cast<OutputObject*>(static_cast<DataSet*>(ds)))};
        output_call(ctx->report.outputManager, out::kRouteToDataSet, to);
    }
    OutputObject* nothing = makeData("Nothing");
    addColumn(nothing, kColumnDouble, "Time", &time);
    output_call(nothing, out::kEndColumns);
    OutputObject* emptyTable = nullptr;
    OutputAttr makeEmpty[] = {object_cell_item(out::kFirstItem, &emptyTable), object_item(out::kFirstItem, nothing),
                              counted_text_item(out::kTemplate, "Stat.Tavro.BaselinePhantom"), flag_item(out::kHidden, true)};
    output_call(ctx->report.outputManager, out::kMakeTable, makeEmpty);
    output_call(nothing, out::kEndRows);
    OutputAttr closeEmpty[] = {object_item(out::kFirstItem, emptyTable)};
    output_call(ctx->report.outputManager, out::kEmitTable, closeEmpty);
    EXPECT_EQ(empty->table.rows, 0);
    // The column reaches the data set even though no row does, so an empty result still says which
    // variables it has.
    EXPECT_EQ(empty->table.columns.size(), 1u);
    EXPECT_TRUE(empty->produced);
    EXPECT_FALSE(never->produced);

    // The table's data as a data set that the module reads back.
    DataSet* ds = nullptr;
    // The handle tells which table is wanted. The second item is a cell, filled by hand below,
    // through which the call sets ds.
    OutputAttr fetch[] = {object_item(out::kTable, handle), {}};
    fetch[1].key = 321;
    fetch[1].type = kAttrCell;
    fetch[1].pointer = &ds;
    output_call(ctx->report.outputManager, out::kTableData, fetch);
    ASSERT_NE(ds, nullptr);
    std::int32_t number = 0;
    // The data behaves like any other data set: a variable is found by its name, and the table's
    // only column has number 1.
    EXPECT_EQ(xvfind(ds, "Time", 4, &number), 0);
    EXPECT_EQ(number, 1);
    // Release takes the data set itself and not the address of the variable that holds it. The
    // next test shows that the address is refused.
    OutputAttr release[] = {object_item(out::kDataSetCell, reinterpret_cast<OutputObject*>(ds))};
    output_call(ctx->report.outputManager, out::kReleaseTableData, release);
}

// A routed table delivers its rows once, each row led by its BY group's
// values: a data object carrying the table's fetched data (318, 323) adds
// nothing more. A data set not fetched from a table is carried whole.
// Released data (494) is freed.
TEST_F(OutputSystemTest, RoutesDeliverEachTableOnceWithItsByGroup) {
    const std::filesystem::path& dir = dataDir();
    std::string error;
    platform::DataSetObject* routed = host.dataSets.openOutput((dir / "post.csv").string(), true, &error);
    ASSERT_NE(routed, nullptr) << error;
    platform::DataSetObject* other = host.dataSets.openOutput((dir / "other.csv").string(), true, &error);
    ASSERT_NE(other, nullptr) << error;
    for (auto [name, ds] : {std::pair{"Sample", routed}, std::pair{"Other", other}}) {
        OutputAttr route[] = {text_handle_item(out::kName, kvttxt(name, -1)), text_handle_item(out::kLabel, kvttxt(name, -1)),
                              object_item(out::kDataSet, reinterpret_cast<OutputObject*>(static_cast<DataSet*>(ds)))};
        output_call(ctx->report.outputManager, out::kRouteToDataSet, route);
    }
    // This makes a data object, gives it a data set as its source, passes that on and closes the
    // object again. The domain and class are spelt "KVT" and "Data" here and in small letters in
    // makeData; both spellings work.
    const auto carry = [&](DataSet* source) {
        OutputObject* carrier = nullptr;
        OutputAttr create[] = {counted_text_item(out::kDomain, "KVT"), counted_text_item(out::kObjectClass, "Data"),
                               object_cell_item(out::kResultCell, &carrier)};
        output_call(ctx->report.outputManager, out::kCreateChild, create);
        OutputAttr items[] = {address_item(out::kDataSetCell, source)};
        output_call(carrier, out::kSourceDataSet, items);
        output_call(carrier, out::kCarrySource);
        output_call(carrier, out::kClose);
    };
    // The BY variable sex as the grouped data set defines it: 15 bytes.
    const char* const groups[] = {"Male", "Female and more"};
    const auto byValue = [](const std::string& text) {
        platform::ByValue v{"sex", platform::Cell::of_text(text), text, {}};
        v.variable.name = "sex";
        v.variable.character = true;
        v.variable.length = 15;
        v.variable.label = "Sex of patient";
        v.variable.text.assign(text.begin(), text.end());
        v.variable.text.resize(15, ' ');
        return v;
    };
    for (int g = 1; g <= 2; ++g) {
        // The group stays open until endByGroup at the end of the turn, so the table made in
        // between belongs to it and its routed rows are led by the group's value.
        host.output.beginByGroup(g, {byValue(groups[g - 1])});
        double time = 0;
        OutputObject* data = makeData("Sample");
        addColumn(data, kColumnDouble, "Time", &time);
        output_call(data, out::kEndColumns);
        OutputObject* table = nullptr;
        OutputObject* handle = nullptr;
        OutputAttr make[] = {object_cell_item(out::kFirstItem, &table), object_item(out::kFirstItem, data),
                             counted_text_item(out::kTemplate, "Stat.Tavro.PosteriorSample"), flag_item(out::kHidden, true),
                             object_cell_item(out::kTable, &handle)};
        output_call(ctx->report.outputManager, out::kMakeTable, make);
        // The rows show which group they came from: 10 and 11 for the first, 20 and 21 for the
        // second.
        for (time = 10 * g; time < 10 * g + 2; ++time) output_call(data, out::kAddRow);
        output_call(data, out::kEndRows);
        OutputAttr close[] = {object_item(out::kFirstItem, table)};
        output_call(ctx->report.outputManager, out::kEmitTable, close);
        DataSet* ds = nullptr;
        OutputAttr fetch[] = {address_item(out::kTable, handle), address_item(out::kDataSetCell, &ds)};
        output_call(ctx->report.outputManager, out::kTableData, fetch);
        auto* fetched = static_cast<platform::DataSetObject*>(ds);
        ASSERT_EQ(fetched->table.columns.size(), 1u);  // the table's own columns, no BY variable
        EXPECT_EQ(fetched->table.rows, 2);
        // These rows have already gone to the routed data set when the table was emitted. Carrying
        // them once more must add nothing, which the count of four rows after the loop confirms.
        carry(ds);
        // The cell in place of the data set is refused, and nothing is
        // written through it.
        OutputAttr wrong[] = {address_item(out::kDataSetCell, &ds)};
        // The refusal ends the step through exitCode, which hands back the code and lets the test
        // go on, so it can then check that ds and the rows are untouched.
        EXPECT_EQ(exitCode([&] { output_call(ctx->report.outputManager, out::kReleaseTableData, wrong); }), kExitOutputSystem);
        EXPECT_EQ(ds, static_cast<DataSet*>(fetched));
        EXPECT_EQ(fetched->table.rows, 2);
        OutputAttr release[] = {address_item(out::kDataSetCell, ds)};
        output_call(ctx->report.outputManager, out::kReleaseTableData, release);
        // Release empties the table but leaves the object itself, so fetched can still be read
        // here and again after the second, refused release.
        EXPECT_EQ(fetched->table.rows, 0);
        // Released once, it is no longer one the output system gave.
        EXPECT_EQ(exitCode([&] { output_call(ctx->report.outputManager, out::kReleaseTableData, release); }), kExitOutputSystem);
        EXPECT_TRUE(fetched->table.columns.empty());
        host.output.endByGroup();
    }
    // Two groups of two rows make four. Had the carried data been added as well, there would be
    // eight.
    ASSERT_EQ(routed->table.rows, 4);
    ASSERT_EQ(routed->table.columns.size(), 2u);
    EXPECT_EQ(routed->table.columns[0].name, "sex");
    EXPECT_EQ(routed->table.columns[0].length, 15);  // the BY variable's own, label too
    EXPECT_EQ(routed->table.columns[0].label, "Sex of patient");
    // The stored text has the variable's full length, with "Male" padded to 15 characters, because
    // the column takes its length from the BY variable and not from the value.
    EXPECT_EQ(routed->table.columns[0].textAt(0), "Male           ");
    EXPECT_EQ(routed->table.columns[0].textAt(3), "Female and more");
    EXPECT_EQ(routed->table.columns[1].numbers, (platform::Column::Numbers{10, 11, 20, 21}));

    // A data set of another origin, named as the route says.
    platform::Table t;
    // The route was set for "Other" and the table is called "OTHER"; it still finds its way, so
    // names are matched whatever their case.
    t.name = "OTHER";
    platform::Column x;
    x.name = "x";
    x.numbers = {1.5, 2.5};
    t.columns.push_back(x);
    t.rows = 2;
    // This data set was not fetched from a table, so nothing has delivered its rows before, and
    // the same call that added nothing above now brings both of them.
    carry(host.dataSets.openTable(std::move(t)));
    ASSERT_EQ(other->table.rows, 2);
    EXPECT_EQ(other->table.columns[0].numbers, (platform::Column::Numbers{1.5, 2.5}));
}

// Plot data handed over a column at a time: a hidden table keeps the values
// by column, and its JSON rows, routed data set and table data are those of
// the same rows added one by one; a shown table gets them as rows. A table
// takes rows one way only, and only numeric columns.
TEST_F(OutputSystemTest, TablesHandedOverByColumns) {
    // The missing value stands last in y, so each way of handing over the columns must also bring
    // a missing cell through, as null in the JSON.
    const double x[] = {1, 2, 3}, y[] = {4, 5, missing_value()};
    const std::vector<const double*> values{x, y};
    // The three rows of the first `columns` of x and y, handed over to data
    // at once, or in slices of two and one rows with the room of all three
    // taken at the first, or written by the caller into room the table takes.
    auto handOver = [&](OutputObject* data, std::int64_t columns, bool sliced = false, bool room = false) {
        if (room) {
            // The pointers start as null and the call fills them in with the addresses of the
            // table's own room for three rows. The caller then writes the values there directly
            // and no second call hands them over, so a failed call must stop before the loop
            // below.
            std::vector<double*> starts(static_cast<std::size_t>(columns), nullptr);
            OutputAttr items[1] = {{}};
            items[0].key = out::kColumnValues;
            items[0].type = kAttrAddress;
            items[0].pointer = starts.data();
            items[0].length = columns;
            items[0].value = 3;
            ASSERT_EQ(output_call(data, out::kColumnRoom, items, 1), 0);
            for (std::size_t i = 0; i < 3; ++i) starts[0][i] = x[i], starts[1][i] = y[i];
            return;
        }
        // In slices the loop runs twice, with first at 0 and 2, and hands over min(2, 3 - 0) = 2
        // rows and then min(2, 3 - 2) = 1. Otherwise the first turn hands over all three rows and
        // the break ends it.
        for (std::int64_t first = 0; first < 3; first += 2) {
            const std::vector<const double*> from{x + first, y + first};
            OutputAttr items[2] = {{}, int_item(out::kRowsInAll, 3)};
            items[0].key = out::kColumnValues;
            items[0].type = kAttrAddress;
            items[0].pointer = const_cast<const double**>(sliced ? from.data() : values.data());
            items[0].length = columns;
            items[0].value = sliced ? std::min<std::int64_t>(2, 3 - first) : 3;
            // The second item, with the total of three rows, is sent only with slices, where the
            // number in one call does not tell how many are still to come.
            output_call(data, out::kAddColumnValues, items, sliced ? 2 : 1);
            if (!sliced) break;
        }
    };
    auto hiddenTable = [&](OutputObject* data) {
        OutputObject* table = nullptr;
        OutputAttr make[] = {object_cell_item(out::kFirstItem, &table), object_item(out::kFirstItem, data),
                             counted_text_item(out::kTemplate, "Stat.Tavro.Phantom"), flag_item(out::kHidden, true)};
        output_call(ctx->report.outputManager, out::kMakeTable, make);
    };
    // This makes a table from start to end in the way asked for and returns it, so that its data
    // can be fetched later. The bound variables a and b are local, which is enough because every
    // row is in before the function returns.
    auto plot = [&](const char* name, bool hidden, bool byColumns, bool sliced = false, bool room = false) {
        double a = 0, b = 0;
        OutputObject* data = makeData(name);
        addColumn(data, kColumnDouble, "X", &a);
        addColumn(data, kColumnDouble, "Y", &b);
        output_call(data, out::kEndColumns);
        OutputObject* table = nullptr;
        OutputAttr make[] = {object_cell_item(out::kFirstItem, &table), object_item(out::kFirstItem, data),
                             counted_text_item(out::kTemplate, "Stat.Tavro.Phantom"), flag_item(out::kHidden, hidden)};
        output_call(ctx->report.outputManager, out::kMakeTable, make);
        if (byColumns) {
            handOver(data, 2, sliced, room);
        } else {
            // Both variables are set before the row is added, all in one statement joined by
            // commas, so each row reads a matching pair.
            for (int i = 0; i < 3; ++i) a = x[i], b = y[i], output_call(data, out::kAddRow);
        }
        output_call(data, out::kEndRows);
        OutputAttr close[] = {object_item(out::kFirstItem, table)};
        output_call(ctx->report.outputManager, out::kEmitTable, close);
        return table;
    };
    plot("Rows", true, false);
    // The table filled row by row gives the rows that the three ways by columns are compared with,
    // so a difference points to the handing over and not to the JSON.
    const nlohmann::json byRows = lastItem()["rows"];
    EXPECT_EQ(byRows, nlohmann::json::parse("[[1,4],[2,5],[3,null]]"));
    plot("Sliced", true, true, true);
    EXPECT_EQ(lastItem()["rows"], byRows);
    plot("Room", true, true, false, true);
    EXPECT_EQ(lastItem()["rows"], byRows);
    OutputObject* hidden = plot("Columns", true, true);
    EXPECT_EQ(lastItem()["rows"], byRows);
    const platform::RenderedItem& kept = doc().items.back();
    // A hidden table filled by columns leaves rows empty and keeps the numbers by column. Code
    // that reads such an item must therefore use row_count and number_at, which takes the row
    // first: row 1, column 1 is y[1] = 5.
    EXPECT_TRUE(kept.rows.empty());
    ASSERT_EQ(kept.row_count(), 3u);
    EXPECT_EQ(kept.number_at(1, 1), 5.0);
    // A missing number is a NaN and equals nothing, not even itself, so it is tested with isnan.
    EXPECT_TRUE(std::isnan(kept.number_at(2, 1)));
    DataSet* ds = nullptr;
    OutputAttr fetch[] = {object_item(out::kTable, hidden), {}};
    fetch[1].key = out::kDataSetCell;
    fetch[1].type = kAttrCell;
    fetch[1].pointer = &ds;
    output_call(ctx->report.outputManager, out::kTableData, fetch);
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(dataset_observation_count(ds), 3);
    OutputAttr release[] = {object_item(out::kDataSetCell, reinterpret_cast<OutputObject*>(ds))};
    output_call(ctx->report.outputManager, out::kReleaseTableData, release);
    plot("Shown", false, true);
    // A shown table is the reverse: the columns are turned into rows of cells on the way in and
    // columnValues stays empty.
    ASSERT_EQ(doc().items.back().rows.size(), 3u);
    EXPECT_TRUE(doc().items.back().columnValues.empty());
    EXPECT_EQ(doc().items.back().rows[1][1].number, 5.0);

    // Rows one by one after rows by columns; a text column.
    double a = 0;
    OutputObject* data = makeData("Mixed");
    addColumn(data, kColumnDouble, "X", &a);
    output_call(data, out::kEndColumns);
    hiddenTable(data);
    // With one column only x is read, although the list of pointers has two. From here on the
    // table has its rows by columns, so the single row added next is refused.
    handOver(data, 1);
    EXPECT_EQ(exitCode([&] { output_call(data, out::kAddRow); }), kExitOutputSystem);
    char text[4] = "abc";
    OutputObject* named = makeData("Named");
    addColumn(named, kColumnText, "Name", text, 3);
    output_call(named, out::kEndColumns);
    hiddenTable(named);
    // Values by columns come as pointers to double, which a text column cannot take, so the step
    // ends before any text is made from numbers.
    EXPECT_EQ(exitCode([&] { handOver(named, 1); }), kExitOutputSystem);
}

TEST_F(OutputSystemTest, AFailingMethodEndsTheStepWith120) {
    double x = 0;
    OutputObject* data = makeData("Closed");
    addColumn(data, kColumnDouble, "X", &x);
    output_call(data, out::kEndColumns);
    // A column after the end of the columns, a key no class has, a table
    // from a data object that is not one.
    EXPECT_EQ(exitCode([&] { addColumn(data, kColumnDouble, "Y", &x); }), kExitOutputSystem);
    EXPECT_EQ(exitCode([&] { output_call(data, 9999); }), kExitOutputSystem);
    EXPECT_NE(callLog().find("no method"), std::string::npos);
    OutputObject* table = nullptr;
    OutputAttr make[] = {object_cell_item(out::kFirstItem, &table), object_item(out::kFirstItem, ctx->report.outputManager)};
    // The manager is a valid output object but not a data object, so the table must check the
    // class of what it is given and not just that it is there.
    EXPECT_EQ(exitCode([&] { output_call(ctx->report.outputManager, out::kMakeTable, make); }), kExitOutputSystem);
}

TEST_F(OutputSystemTest, TemplatesGiveHeadersFormatsAndHiddenColumns) {
    const platform::TemplateRegistry& r = platform::TemplateRegistry::standard();
    platform::RenderedItem item;
    item.templatePath = "Stat.Tavro.ConvergenceStatus";
    item.label = "Convergence Status";
    item.columns.resize(2);
    item.columns[0].name = "Reason";
    item.columns[0].kind = platform::RenderedColumn::Kind::Text;
    item.columns[1].name = "Status";
    item.columns[1].kind = platform::RenderedColumn::Kind::Integer;
    // The call changes the item in place. The title comes from the item's label, and the template
    // decides that Status is hidden and Reason stays in view, aligned to the left.
    r.style(item);
    EXPECT_EQ(item.title, "Convergence Status");
    EXPECT_FALSE(item.columns[0].hidden);
    EXPECT_TRUE(item.columns[1].hidden);
    EXPECT_EQ(item.columns[0].align, platform::Align::Left);
    EXPECT_EQ(r.find("stat.Tavro.convergencestatus"), r.find("Stat.Tavro.ConvergenceStatus"));

    // The design values of ClassLevelInfo take the format the table passes.
    platform::RenderedItem levels;
    levels.templatePath = "Stat.Tavro.ClassLevelInfo";
    // The format is not fixed in the template: it is passed with the table under this name, and
    // the column finds it by its generic name "designvar", whatever the column itself is called.
    levels.dynamics["designfmt"] = "D6.";
    levels.columns.resize(1);
    levels.columns[0].name = "X1";
    levels.columns[0].generic = "designvar";
    r.style(levels);
    // The format asks for six characters, and "-0.707" is just that long with its sign and its
    // point.
    EXPECT_EQ(platform::cell_text(platform::Cell::of(-0.7071067), levels.columns[0]), "-0.707");
    // Styling the same item again replaces the format of the first time, so 1.0 prints as "1"
    // without decimals.
    levels.dynamics["designfmt"] = "2.0";
    r.style(levels);
    EXPECT_EQ(platform::cell_text(platform::Cell::of(1.0), levels.columns[0]), "1");

    struct Case {
        const char* name;
        double value;
        const char* shown;
    };
    // The format here hangs on the column's name alone. Estimate and StdErr keep about four
    // significant digits, so 123.4567 gives 123.5 and -0.0170512 gives -0.01705, while ChiSq keeps
    // four decimals. A missing value shows as a dot in place of a number.
    const Case cases[] = {
        {"ProbChiSq", 0.00009, "<.0001"}, {"ProbChiSq", 0.04567, "0.0457"}, {"Estimate", -0.0170512, "-0.01705"},
        {"StdErr", 123.4567, "123.5"},    {"Total", 228, "228"},             {"DF", 1, "1"},
        {"ChiSq", 12.34567, "12.3457"},   {"PctCens", 27.63, "27.63"},       {"Estimate", missing_value(), "."},
    };
    for (const Case& c : cases) {
        platform::RenderedColumn col;
        col.name = c.name;
        col.format = platform::default_column_format(c.name);
        EXPECT_EQ(platform::cell_text(platform::Cell::of(c.value), col), c.shown) << c.name;
    }
}

// The BY line goes above the first shown item of each BY group and again
// under a procedure title shown anew; items outside BY groups have none;
// the group of a later step is a new group, whatever its values. The
// listing and the HTML page agree.
TEST(OutputHeadings, ByLinesMarkEachGroupAndFollowNewTitles) {
    // The second number sets the step apart: first and later have the same group number and the
    // same values and differ only there.
    const platform::ByGroup first{1, 1, {{"g", platform::Cell::of(1.0), "1", {}}}};
    const platform::ByGroup later{1, 2, first.values};  // a later step's only group
    platform::OutputDocument doc;
    auto add = [&](const char* title, const platform::ByGroup& group, const char* text, bool hidden = false) {
        platform::RenderedItem item;
        item.kind = platform::RenderedItem::Kind::Note;
        item.procTitle = title;
        item.byGroup = group;
        item.text = text;
        item.hidden = hidden;
        doc.add(std::move(item));
    };
    // The hidden item comes first on purpose: it must not use up the title and the BY line, which
    // are expected above "one".
    add("A", first, "unseen", true);
    add("A", first, "one");
    add("A", first, "two");
    add("B", first, "three");
    // An item outside BY groups gets no line of its own. The title "B" does not change for it, so
    // it follows "three" directly.
    add("B", {}, "four");
    add("B", later, "five");
    // The line fills the width of 20: " g=1 " takes 5 characters, and the other 15 are dashes, 7
    // before it and 8 after. The title is centred in the same way, with 9 blanks before a single
    // letter.
    const std::string line = "\n------- g=1 --------\n";
    EXPECT_EQ(platform::render_listing(doc, 20),
              "\n         A\n" + line + "one\ntwo\n\n         B\n" + line + "three\nfour\n" + line + "five\n");

    const std::string html = platform::render_html(doc);
    std::string shown;  // headings and notes in page order
    const std::regex part("<h1>(.*)</h1>|<h2 class=\"by\">(.*)</h2>|<p class=\"note\">(.*)</p>");
    // Only one of the three alternatives takes part in each match and the other two give empty
    // strings, so adding all three yields just the text that was found.
    for (std::sregex_iterator m(html.begin(), html.end(), part), end; m != end; ++m) shown += m->str(1) + m->str(2) + m->str(3) + ";";
    EXPECT_EQ(shown, "A;g=1;one;two;B;g=1;three;four;g=1;five;");
}

// A table whose shown columns have only blank headers (a list of
// descriptions and values) gets no header row on the page; a table with
// one header, even over a single column, keeps it.
TEST(OutputHeadings, TablesWithoutHeadersShowNoHeaderRow) {
    // The page holds one table with a column for each header given and a single row of "x", so the
    // headers are all that differs between the two calls.
    auto page = [](std::vector<std::string> headers) {
        platform::OutputDocument doc;
        platform::RenderedItem item;
        item.kind = platform::RenderedItem::Kind::Table;
        for (const std::string& h : headers) {
            platform::RenderedColumn c;
            // The name is made before the column is added, so the number in it is the column's
            // position counted from 0.
            c.name = testing_support::numbered("c", static_cast<std::int64_t>(item.columns.size()));
            c.header = h;
            c.kind = platform::RenderedColumn::Kind::Text;
            c.width = 4;
            item.columns.push_back(c);
        }
        item.rows.push_back(std::vector<platform::Cell>(headers.size(), platform::Cell::of_text("x")));
        doc.add(std::move(item));
        return platform::render_html(doc);
    };
    EXPECT_EQ(page({" ", " "}).find("<thead>"), std::string::npos);
    // Once one header has a text the whole row is written, and the blank one keeps its own cell so
    // that "Value" stands over the second column.
    EXPECT_NE(page({" ", "Value"}).find("<thead><tr><th> </th><th>Value</th></tr></thead>"), std::string::npos);
}

}  // namespace
}  // namespace tavro
