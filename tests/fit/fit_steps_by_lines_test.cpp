// Whole steps with and without BY on the examples' veteran data: each BY
// group's output is labelled in the listing (a BY line before the group's
// first table), on the HTML page (a heading) and in JSON (every item of the
// group carries its BY values and a group of its own in the group path).
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fit/fit_steps_fixture.h"
#include "platform/output_render.h"

namespace tavro::testing_support {
namespace {

// The example's step without its BY statement.
std::string without_by(std::string program) {
    const std::string by = "   by trt;\n";
    const auto at = program.find(by);
    EXPECT_NE(at, std::string::npos);
    return at == std::string::npos ? program : program.erase(at, by.size());
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The first line from pos on that is not blank, without its blanks.
std::string next_text(const std::string& text, std::size_t pos) {
    const auto first = text.find_first_not_of(" \n", pos);
    if (first == std::string::npos) return {};
    const auto end = text.find('\n', first);
    return text.substr(first, text.find_last_not_of(' ', end - 1) - first + 1);
}

class ByLinesTest : public FitStepsTest {
protected:
    // Runs the program with the listing written as items are emitted; the
    // listing.
    std::string runListed(const std::string& program) {
        std::ostringstream listing;
        host.output.setListing(&listing, [this] { return host.options.lineSize(); });
        EXPECT_EQ(run(program), 0) << callLog();
        host.output.setListing(nullptr, {});
        return listing.str();
    }

    std::string veteran = read_text(examples_dir() / "veteran.tav");
};

TEST_F(ByLinesTest, EachGroupsFirstTableFollowsItsByLineInTheListingAndTheHtml) {
    const std::string listing = runListed(veteran);
    // LINESIZE=100: " trt=1 " centred in 93 dashes, 46 on the left.
    const std::string dashes(46, '-');
    for (const char* value : {"1", "2"}) {
        const std::string line = dashes + " trt=" + value + " " + dashes + "-\n";
        EXPECT_EQ(count(listing, line), 1u) << value << "\n" << listing;
        // The group's first table comes next.
        const auto at = listing.find(line);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(next_text(listing, at + line.size()), "Model Information") << value;
    }
    EXPECT_LT(listing.find("trt=1"), listing.find("trt=2"));
    EXPECT_EQ(count(listing, "The TAVRO Procedure"), 1u);
    // The listing of the whole document is the listing written item by item.
    EXPECT_EQ(platform::render_listing(host.output.document(), host.options.lineSize()), listing);

    const std::string html = platform::render_html(host.output.document());
    for (const char* value : {"1", "2"}) {
        const std::string heading = std::string("<h2 class=\"by\">trt=") + value + "</h2>\n";
        EXPECT_EQ(count(html, heading), 1u) << value;
        EXPECT_EQ(html.find(heading) + heading.size(), html.find("<section data-name=\"ModelInfo\">", html.find(heading)));
    }
    // The heading stands for the BY group: the items show no group path of it.
    EXPECT_EQ(html.find("<div class=\"path\">trt="), std::string::npos);
}

TEST_F(ByLinesTest, EveryJsonItemOfAGroupCarriesTheGroup) {
    const std::vector<Json> items = runItems(veteran);
    int group = 0;
    std::size_t tables = 0;
    for (const Json& item : items) {
        if (item["kind"] == "table" && item.value("name", std::string()) == "ModelInfo") ++group;
        ASSERT_GE(group, 1) << item.dump();
        const std::string label = "trt=" + std::to_string(group);
        ASSERT_TRUE(item.contains("byGroup")) << item.dump();
        EXPECT_EQ(item["byGroup"], Json::parse(R"([{"name": "trt", "value": )" + std::to_string(group) +
                                               R"(, "formatted": ")" + std::to_string(group) + "\"}]"));
        ASSERT_FALSE(item["groupPath"].empty()) << item.dump();
        EXPECT_EQ(item["groupPath"][0], "ByGroup" + std::to_string(group));
        EXPECT_EQ(item["groupLabels"][0], label);
        EXPECT_EQ(item["groupPath"].size(), item["groupLabels"].size());
        tables += item["kind"] == "table" ? 1 : 0;
    }
    EXPECT_EQ(group, 2);
    EXPECT_GT(tables, 10u);
}

// A group whose fit does not converge adds a title line for the rest of its
// output: the BY line follows the titles shown anew, and the next group is
// under the procedure's title alone.
TEST_F(ByLinesTest, AGroupsOwnTitleLineRepeatsItsByLineAndEndsWithIt) {
    // Group 1: the event has the smaller x of the two, so the estimate
    // diverges to minus infinity; group 2 converges.
    std::ofstream(dir / "twogroups.csv") << "g,t,s,x\n1,10,1,1\n1,20,0,2\n2,5,1,3\n2,8,1,1\n2,9,0,2\n2,12,1,4\n2,15,1,2\n";
    const std::string listing = runListed("proc tavro data=twogroups; by g; model t*s(0) = x; run;");
    std::vector<std::string> headings;
    const std::regex heading("^ *(The TAVRO Procedure|The fit did not converge.*|-+ (g=\\d) -+)$", std::regex::multiline);
    for (std::sregex_iterator m(listing.begin(), listing.end(), heading), end; m != end; ++m)
        headings.push_back(m->str(2).empty() ? m->str(1) : m->str(2));
    const std::string procedure = "The TAVRO Procedure";
    const std::string diverged = "The fit did not converge: the results below may not be reliable.";
    EXPECT_EQ(headings, (std::vector<std::string>{procedure, "g=1", procedure, diverged, "g=1", procedure, "g=2"})) << listing;

    // The page heads itself with the procedure's title once; the added line
    // shows in plain text within group 1, above the output it speaks of.
    const std::string html = platform::render_html(host.output.document());
    EXPECT_EQ(count(html, "<h1>"), 1u) << html;
    EXPECT_EQ(count(html, "<h1>" + procedure + "</h1>\n<h2 class=\"by\">g=1</h2>"), 1u) << html;
    const std::size_t note = html.find("<p class=\"subtitle\">" + diverged + "</p>");
    ASSERT_NE(note, std::string::npos) << html;
    EXPECT_EQ(count(html, diverged), 1u) << html;
    EXPECT_LT(note, html.find("<h2 class=\"by\">g=2</h2>"));
    EXPECT_NE(html.find("Analysis of Maximum Likelihood Estimates", note), std::string::npos);
}

// Under full-rank coding an interaction with a CLASS variable is tested
// jointly: the joint tests' table stands under its own second title line,
// which ends with it; the estimates after it are under the procedure's title.
TEST_F(ByLinesTest, TheJointTestsTitleBelongsToItsTableAlone) {
    const std::string listing =
        runListed("proc tavro data=veteran; by trt; class celltype; model time*status(0) = karno celltype karno*celltype; run;");
    std::vector<std::string> headings;
    const std::regex heading("^ *(The TAVRO Procedure|Under full-rank coding.*|-+ (trt=\\d) -+|Joint Tests|Analysis of Maximum.*)$",
                             std::regex::multiline);
    for (std::sregex_iterator m(listing.begin(), listing.end(), heading), end; m != end; ++m)
        headings.push_back(m->str(2).empty() ? m->str(1).substr(0, 14) : m->str(2));
    const std::string procedure = "The TAVRO Proc", joint = "Under full-ran", estimates = "Analysis of Ma";
    // The second group starts under the title that the first ended with.
    std::vector<std::string> expected{procedure};
    for (const char* group : {"trt=1", "trt=2"})
        expected.insert(expected.end(), {group, procedure, joint, group, "Joint Tests", procedure, group, estimates});
    EXPECT_EQ(headings, expected) << listing;
    EXPECT_EQ(count(callLog(), "tested jointly"), 1u) << callLog();
}

TEST_F(ByLinesTest, AStepWithoutByIsNotLabelled) {
    const std::string listing = runListed(without_by(veteran));
    EXPECT_FALSE(std::regex_search(listing, std::regex("--- \\S+=\\S* ---"))) << listing;
    EXPECT_EQ(platform::render_html(host.output.document()).find("class=\"by\""), std::string::npos);
    const Json items = json()["items"];
    ASSERT_GT(items.size(), 10u);
    for (const Json& item : items) {
        EXPECT_FALSE(item.contains("byGroup")) << item.dump();
        for (const Json& g : item["groupPath"]) EXPECT_NE(g.get<std::string>().rfind("ByGroup", 0), 0u) << item.dump();
    }
}

}  // namespace
}  // namespace tavro::testing_support
