// Whole steps through the driver, rendered three ways: the listing, the HTML
// page and the JSON document show the same tables in the same order under
// the same titles, and every shown cell of the listing and of the page is the
// text of the JSON value formatted by the format that the JSON gives its
// column (a missing value shows as ".", a text as itself, an integer in
// full, a number in a text column as its shortest exact form, the numbers
// of a Dw.p column with one count of decimals; a label that only repeats
// its row's other texts shows empty).
//
// The listing is read the way a reader reads it: from the table's title on,
// each panel of columns ends its headers with a line of dashes, one run per
// column, and then has one line per row; a panel after the first repeats a
// leading text column. A row's line must hold the expected cell texts in
// order, separated and surrounded by blanks only, so a digit too many or
// too few fails. Lines between tables (titles of the procedure, BY-group
// lines) are passed over.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fit/fit_steps_fixture.h"
#include "host/whole_value.h"
#include "platform/formats.h"
#include "platform/output_render.h"
#include "support/json_lookup.h"

namespace tavro::testing_support {
namespace {

using Rows = std::vector<std::vector<std::string>>;

std::string trimmed(const std::string& s) {
    const auto a = s.find_first_not_of(' ');
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

bool shown(const Json& item) {
    const std::string kind = item["kind"];
    return (kind == "table" || kind == "factoid" || kind == "matrix") && !item["hidden"].get<bool>();
}

std::vector<std::size_t> shown_columns(const Json& table) {
    std::vector<std::size_t> columns;
    for (std::size_t j = 0; j < table["columns"].size(); ++j)
        if (!table["columns"][j]["hidden"].get<bool>()) columns.push_back(j);
    return columns;
}

// The text a JSON value prints as in its column.
std::string expected_text(const Json& value, const Json& column) {
    if (value.is_null()) return column.value("blankMissing", false) ? "" : ".";
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    if (column["type"] == "text") return exact_number_text(value.get<double>());
    platform::FormatSpec format;
    if (!column.contains("format") || !platform::parse_format(column["format"].get<std::string>(), &format)) {
        ADD_FAILURE() << "no format for the number column " << column.dump();
        return {};
    }
    return trimmed(platform::format_number(value.get<double>(), format));
}

// The words of a text, split at blanks and "*", sorted.
std::multiset<std::string> words(std::string text) {
    for (char& c : text)
        if (c == '*') c = ' ';
    std::istringstream in(text);
    std::multiset<std::string> out;
    for (std::string w; in >> w;) out.insert(w);
    return out;
}

// The expected texts of the table's shown cells, row by row.
Rows expected_rows(const Json& table) {
    Rows rows;
    const std::vector<std::size_t> columns = shown_columns(table);
    const Json& rowsIn = table["rows"];
    for (const Json& row : rowsIn) {
        std::vector<std::string> cells;
        for (std::size_t j : columns) cells.push_back(j < row.size() ? expected_text(row[j], table["columns"][j]) : ".");
        rows.push_back(std::move(cells));
    }
    for (std::size_t k = 0; k < columns.size(); ++k) {
        const Json& column = table["columns"][columns[k]];
        platform::FormatSpec format;
        // The numbers of a Dw.p column, formatted together.
        if (column["type"] == "number" && platform::parse_format(column["format"].get<std::string>(), &format) &&
            format.kind == platform::FormatSpec::Kind::Digits) {
            std::vector<double> values;
            std::vector<std::size_t> at;
            for (std::size_t i = 0; i < rowsIn.size(); ++i) {
                if (columns[k] < rowsIn[i].size() && rowsIn[i][columns[k]].is_number()) {
                    values.push_back(rowsIn[i][columns[k]].get<double>());
                    at.push_back(i);
                }
            }
            const std::vector<std::string> texts = platform::format_digits_column(values, format);
            for (std::size_t v = 0; v < at.size(); ++v) rows[at[v]][k] = texts[v];
        }
        // A label of the words of its row's other texts.
        if (column["name"] == "Label" && column["type"] == "text") {
            for (std::vector<std::string>& cells : rows) {
                std::string others;
                for (std::size_t o = 0; o < columns.size(); ++o)
                    if (o != k && table["columns"][columns[o]]["type"] == "text") others += " " + cells[o];
                if (words(cells[k]) == words(others)) cells[k].clear();
            }
        }
    }
    return rows;
}

// ------------------------------------------------------------ the page

struct PageTable {
    std::string name;
    std::string title;
    Rows rows;
};

std::string unescaped(std::string s) {
    const std::pair<const char*, const char*> entities[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
    for (const auto& [entity, c] : entities)
        for (auto at = s.find(entity); at != std::string::npos; at = s.find(entity, at + 1)) s.replace(at, std::string(entity).size(), c);
    return s;
}

// The text between the first open after `from` and the close after it;
// empty when that open is not before `to`.
std::string between(const std::string& s, const std::string& open, const std::string& close, std::size_t from, std::size_t to) {
    const auto a = s.find(open, from);
    if (a == std::string::npos || a >= to) return {};
    const auto b = s.find(close, a + open.size());
    return s.substr(a + open.size(), b - a - open.size());
}

// The page's sections that hold a table: name, title and the cells of the
// table body.
std::vector<PageTable> page_tables(const std::string& html) {
    std::vector<PageTable> tables;
    for (auto at = html.find("<section data-name=\""); at != std::string::npos; at = html.find("<section data-name=\"", at + 1)) {
        const auto close = html.find("</section>", at);
        PageTable t;
        t.name = unescaped(between(html, "data-name=\"", "\"", at, close));
        if (html.find("<table", at) > close) continue;
        t.title = unescaped(between(html, "<h2>", "</h2>", at, close));
        const std::string body = between(html, "<tbody>", "</tbody>", at, close);
        for (auto row = body.find("<tr>"); row != std::string::npos; row = body.find("<tr>", row + 1)) {
            const auto rowEnd = body.find("</tr>", row);
            std::vector<std::string> cells;
            for (std::size_t c = body.find("<td", row); c < rowEnd; c = body.find("<td", c + 1))
                cells.push_back(unescaped(between(body, ">", "</td>", c, rowEnd)));
            t.rows.push_back(std::move(cells));
        }
        tables.push_back(std::move(t));
    }
    return tables;
}

// ------------------------------------------------------------ the listing

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// The runs of dashes of a line made of dashes and blanks only; 0 for any
// other line.
std::size_t dash_runs(const std::string& line) {
    if (line.find('-') == std::string::npos || line.find_first_not_of("- ") != std::string::npos) return 0;
    std::size_t runs = 0;
    for (std::size_t i = 0; i < line.size(); ++i) runs += line[i] == '-' && (i == 0 || line[i - 1] == ' ') ? 1 : 0;
    return runs;
}

// Whether the line holds the texts in order with blanks only around them.
bool holds_in_order(const std::string& line, const std::vector<std::string>& texts) {
    std::size_t at = 0;
    for (const std::string& raw : texts) {
        const std::string t = trimmed(raw);
        if (t.empty()) continue;
        at = line.find_first_not_of(' ', at);
        if (at == std::string::npos || line.compare(at, t.size(), t) != 0) return false;
        at += t.size();
        if (at < line.size() && line[at] != ' ') return false;
    }
    return line.find_first_not_of(' ', at) == std::string::npos;
}

// Reads the table from line `at` on, panel by panel; leaves `at` after its
// last row.
void expect_listing_table(const std::vector<std::string>& lines, std::size_t& at, const Json& table, const Rows& rows) {
    const std::string title = table["title"];
    const std::string what = table["name"].get<std::string>() + " \"" + title + "\"";
    if (!title.empty()) {
        while (at < lines.size() && trimmed(lines[at]) != title) ++at;
        ASSERT_LT(at, lines.size()) << "no title of " << what;
        ++at;
    }
    const std::vector<std::size_t> columns = shown_columns(table);
    bool headers = false;
    for (std::size_t j : columns) headers = headers || !trimmed(table["columns"][j]["header"]).empty();
    headers = headers && table["kind"] != "factoid";
    // Every panel after the first repeats the leading text columns (the
    // steps' key columns are narrow).
    std::size_t keys = 0;
    while (keys + 1 < columns.size() && table["columns"][columns[keys]]["type"] == "text") ++keys;
    std::size_t done = 0;
    for (std::size_t panel = 0; done < columns.size(); ++panel) {
        std::size_t count = columns.size() - done;
        if (headers) {
            while (at < lines.size() && dash_runs(lines[at]) == 0) ++at;
            ASSERT_LT(at, lines.size()) << "no column dashes of " << what << " panel " << panel;
            count = dash_runs(lines[at++]);
        } else {
            while (at < lines.size() && trimmed(lines[at]).empty()) ++at;
        }
        const std::size_t repeated = panel > 0 ? keys : 0;
        ASSERT_GT(count, repeated) << what << " panel " << panel;
        const std::size_t added = count - repeated;
        ASSERT_LE(done + added, columns.size()) << what << " panel " << panel;
        for (std::size_t i = 0; i < rows.size(); ++i, ++at) {
            ASSERT_LT(at, lines.size()) << what << " row " << i;
            std::vector<std::string> texts(rows[i].begin() + static_cast<std::ptrdiff_t>(done),
                                           rows[i].begin() + static_cast<std::ptrdiff_t>(done + added));
            texts.insert(texts.begin(), rows[i].begin(), rows[i].begin() + static_cast<std::ptrdiff_t>(repeated));
            std::string want;
            for (const std::string& t : texts) want += "[" + t + "]";
            EXPECT_TRUE(holds_in_order(lines[at], texts)) << what << " row " << i << "\n listing: " << lines[at] << "\n JSON:    " << want;
        }
        done += added;
    }
}

// ------------------------------------------------------------ the steps

struct Step {
    const char* name;
    const char* program;  // null: examples/veteran.tav
    std::set<std::string> tables;  // among the tables the step shows
};

const Step kSteps[] = {
    {"lung", "proc tavro data=lung; model time*status(1) = age sex / ties=efron risklimits itprint type1 covb corrb; run;",
     {"IterHistory", "LastGradient", "FitStatistics", "GlobalTests", "ParameterEstimates", "Type1", "CovB", "CorrB"}},
    {"veteran CLASS", "proc tavro data=veteran; class celltype; model time*status(0) = karno celltype; run;",
     {"ClassLevelInfo", "ModelANOVA", "ParameterEstimates"}},
    {"bladder STRATA", "proc tavro data=bladder; strata stratum; model time*status(0) = rx size number / type1; run;",
     {"CensoredSummary", "ParameterEstimates", "Type1"}},
    {"lung STEPWISE", "proc tavro data=lung; class ph_ecog; model time*status(1) = age sex ph_ecog ph_karno wt_loss"
                      " / selection=stepwise details slentry=0.3 slstay=0.2; run;",
     {"EffectsToEnter", "EffectsToRemove", "ResidualChiSq", "ModelBuildingSummary"}},
    {"lung SCORE", "proc tavro data=lung; model time*status(1) = age sex ph_ecog ph_karno / selection=score best=2; run;",
     {"BestSubsets"}},
    {"veteran ATRISK", "proc tavro data=veteran atrisk; model time*status(0) = karno / ties=discrete; run;", {"RiskSetInfo"}},
    // BY groups, a listing of 100 columns that wraps the estimates.
    {"examples/veteran.tav", nullptr, {"SimpleStatistics", "ClassLevelFreq", "ModelANOVA", "ParameterEstimates"}},
};

// The iteration history prints the log likelihood in the format of the fit
// statistics, and its last row is the fitted model's.
void expect_history_in_full(const std::vector<Json>& items) {
    const Json* history = nullptr;
    const Json* fit = nullptr;
    for (const Json& item : items) {
        if (item.value("name", "") == "IterHistory") history = &item;
        if (item.value("name", "") == "FitStatistics") fit = &item;
    }
    ASSERT_TRUE(history != nullptr && fit != nullptr);
    auto at = [](const Json& t, const char* name) {
        for (std::size_t k = 0; k < t["columns"].size(); ++k)
            if (t["columns"][k]["name"] == name) return k;
        ADD_FAILURE() << name;
        return std::size_t{0};
    };
    const std::size_t logLik = at(*history, "LogLikelihood"), with = at(*fit, "WithCovariates");
    EXPECT_EQ((*history)["columns"][logLik]["format"], (*fit)["columns"][with]["format"]);
    const double last = (*history)["rows"].back()[logLik].get<double>();
    EXPECT_NEAR(-2.0 * last, tavro::testing::row_value((*fit), 0, with).get<double>(), 1e-8);
}

TEST_F(FitStepsTest, ListingPageAndJsonShowTheSameTablesAndNumbers) {
    std::ostringstream listing;
    host.output.setListing(&listing, [this] { return host.options.lineSize(); });
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.name);
        listing.str({});
        if (step.program == nullptr) host.dataSets.setDataDir(dir / "examples");
        const std::size_t pageBefore = page_tables(platform::render_html(host.output.document())).size();
        const std::vector<Json> items = runItems(step.program != nullptr ? step.program : read_text(examples_dir() / "veteran.tav"));
        const std::vector<PageTable> page = page_tables(platform::render_html(host.output.document()));
        const std::vector<std::string> lines = lines_of(listing.str());

        std::size_t section = pageBefore, line = 0;
        std::set<std::string> tables;
        for (const Json& item : items) {
            if (!shown(item)) continue;
            tables.insert(item["name"].get<std::string>());
            // The total row of the event summary shows no stratum number.
            if (item.value("name", std::string()) == "CensoredSummary")
                for (const Json& c : item["columns"]) {
                    if (c["name"] == "Stratum") {
                        EXPECT_TRUE(c.value("blankMissing", false));
                    }
                }
            const Rows rows = expected_rows(item);
            const std::string name = item["name"];
            ASSERT_LT(section, page.size()) << "the page ends before " << name;
            const PageTable& p = page[section++];
            EXPECT_EQ(p.name, name);
            EXPECT_EQ(p.title, item["title"].get<std::string>()) << name;
            EXPECT_EQ(p.rows, rows) << name;
            expect_listing_table(lines, line, item, rows);
        }
        EXPECT_EQ(section, page.size()) << "the page has more tables than the JSON";
        if (step.tables.count("IterHistory") != 0) expect_history_in_full(items);
        for (const std::string& t : step.tables) EXPECT_EQ(tables.count(t), 1u) << t << callLog();
    }
    host.output.setListing(nullptr, {});
}

}  // namespace
}  // namespace tavro::testing_support
