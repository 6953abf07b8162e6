// docs/guide.md stays true: every program in its tavro blocks runs on the
// examples' data sets without an error or a warning, and its statement
// reference is what grammarref makes of the grammar today.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/tavro_command.h"
#include "support/test_paths.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using testing::run_tavro_in;
using testing::slurp;
using testing::write_text;

const fs::path kRoot = fs::path(TAVRO_TEST_DATA_DIR) / ".." / "..";

// The texts of the guide's fenced blocks of the language.
std::vector<std::string> programs(const std::string& guide) {
    const std::string open = "```tavro\n", close = "```\n";
    std::vector<std::string> out;
    for (std::size_t at = guide.find(open); at != std::string::npos; at = guide.find(open, at)) {
        at += open.size();
        const std::size_t end = guide.find(close, at);
        if (end == std::string::npos) break;
        out.push_back(guide.substr(at, end - at));
        at = end + close.size();
    }
    return out;
}

TEST(Guide, EveryProgramRunsOnTheExamplesData) {
    const std::string guide = slurp(kRoot / "docs" / "guide.md");
    const std::vector<std::string> all = programs(guide);
    ASSERT_GE(all.size(), 8u);
    const testing_support::TempFolder dir("tavro_guide");
    for (const char* data : {"lung.csv", "veteran.csv", "bladder.csv", "mgus2.csv", "rats.csv"})
        fs::copy_file(kRoot / "examples" / data, dir / data);
    for (const std::string& program : all) {
        SCOPED_TRACE(program);
        write_text(dir / "p.tav", program);
        const auto r = run_tavro_in(dir, "p.tav", 120);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("Analysis of Maximum Likelihood Estimates"), std::string::npos);
    }
}

// The table of R and lifelines calls names each call a user of R looks for.
TEST(Guide, TheTableOfRCallsCoversTheCommonAnalyses) {
    const std::string guide = slurp(kRoot / "docs" / "guide.md");
    const std::size_t table = guide.find("## From R and lifelines to TAVRO");
    ASSERT_NE(table, std::string::npos);
    const std::string rows = guide.substr(table, guide.find("\n## ", table + 1) - table);
    for (const char* call : {"survfit(fit, newdata", "Kaplan-Meier", "predict(fit, type = \"lp\")", "residuals(fit",
                             "cox.zph(", "crr(", "finegray()", "frailty(", "linearHypothesis(", "survdiff("}) {
        EXPECT_NE(rows.find(call), std::string::npos) << call;
    }
}

// The README is a page a newcomer reads in minutes, and every document it
// points to is there.
TEST(Guide, TheReadmeIsShortAndItsLinksHold) {
    const std::string readme = slurp(kRoot / "README.md");
    EXPECT_LT(std::count(readme.begin(), readme.end(), '\n'), 150);
    std::size_t links = 0;
    for (std::size_t at = readme.find("](docs/"); at != std::string::npos; at = readme.find("](docs/", at + 1)) {
        const std::string target = readme.substr(at + 2, readme.find(')', at) - at - 2);
        EXPECT_TRUE(fs::exists(kRoot / target)) << target;
        ++links;
    }
    EXPECT_GE(links, 4u);
    // Every example the README runs is there.
    for (std::size_t at = readme.find("examples/"); at != std::string::npos; at = readme.find("examples/", at + 1)) {
        const std::size_t end = readme.find_first_of("` \n)", at);
        const std::string path = readme.substr(at, end - at);
        if (path.size() > 4 && path.substr(path.size() - 4) == ".tav") {
            EXPECT_TRUE(fs::exists(kRoot / path)) << path;
        }
    }
}

TEST(Guide, TheStatementReferenceIsTheGrammars) {
    const testing_support::TempFolder dir("tavro_guide");
    fs::copy_file(kRoot / "docs" / "guide.md", dir / "guide.md");
    const std::string cmd = std::string(TAVRO_BIN_DIR) + "/grammarref " + TAVRO_GRAMMAR_DIR + "/tavro.grammar '" +
                            (dir / "guide.md").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(slurp(dir / "guide.md"), slurp(kRoot / "docs" / "guide.md"))
        << "docs/guide.md is out of date: run build/bin/grammarref src/driver/grammar/tavro.grammar docs/guide.md";
}

}  // namespace
}  // namespace tavro
