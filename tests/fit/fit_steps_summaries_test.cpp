// The printed data summaries of whole steps with BY, STRATA, CLASS and
// SIMPLE against R's counts (tests/reference/fit/step_summaries.R): per BY
// group the observations read and used and the CLASS levels, per stratum the
// events and censored values, the SIMPLE statistics and level frequencies.
// Counts are exact; means and standard deviations agree to 1e-12 relative
// (one-pass sums of a few hundred values of up to three digits).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fit/fit_steps_fixture.h"

namespace tavro::testing_support {
namespace {

// case -> group -> stratum -> table -> key -> value, groups in data order.
struct GroupReference {
    std::string group;
    // Stratum 0 holds what belongs to the whole group (nobs, levels); the strata above 0 hold
    // events, simple and freq. Values stay text because CLASS levels are compared as text; numbers
    // are converted where they are compared.
    std::map<int, std::map<std::string, std::map<std::string, std::string>>> strata;
};

// Keeps the rows of one case and opens a new group whenever the group column differs from that of
// the row kept before. The rows of a group must therefore be adjacent: a sequence 1, 1, 2, 1 would
// give three groups. A case without rows gives an empty vector.
std::vector<GroupReference> summaries_of(const std::string& name) {
    std::vector<GroupReference> groups;
    for (const CsvRow& row : read_reference_csv("fit_steps", "summaries.csv")) {
        if (row.at("case") != name) continue;
        if (groups.empty() || groups.back().group != row.at("group")) groups.push_back({row.at("group"), {}});
        groups.back().strata[std::stoi(row.at("stratum"))][row.at("table")][row.at("key")] = row.at("value");
    }
    return groups;
}

// Takes the tables of one group in any order and picks them by name, ignoring the others.
// References are looked up with at(), so a printed stratum, variable or level that R does not list
// throws and fails the test.
void check_group(const std::vector<Json>& tables, const GroupReference& want) {
    const auto& whole = want.strata.at(0);
    std::size_t simpleTables = 0, freqTables = 0;
    for (const Json& t : tables) {
        const std::string name = t["name"];
        if (name == "NObs") {
            EXPECT_EQ(number(t, 0, "NObsRead"), std::stod(whole.at("nobs").at("read")));
            EXPECT_EQ(number(t, 0, "NObsUsed"), std::stod(whole.at("nobs").at("used")));
        } else if (name == "ClassLevelInfo") {
            const auto& levels = whole.at("levels");
            // Stops here on a wrong row count, before the loop reads rows that may not exist; the
            // caller still goes on to the next group.
            ASSERT_EQ(t["rows"].size(), levels.size()) << t.dump();
            // The keys count from 1, so row 0 is compared with key "1". Looking each key up avoids
            // the map's text order, in which "10" comes before "2".
            for (std::size_t k = 0; k < levels.size(); ++k)
                EXPECT_EQ(text(t, k, "Value"), levels.at(std::to_string(k + 1)));
        } else if (name == "CensoredSummary") {
            for (std::size_t i = 0; i < t["rows"].size(); ++i) {
                const double k = number(t, i, "Stratum");
                // Must come before the cast below, since converting NaN to int is undefined.
                if (std::isnan(k)) continue;  // the total row
                const auto& e = want.strata.at(static_cast<int>(k)).at("events");
                EXPECT_EQ(number(t, i, "Total"), std::stod(e.at("total"))) << k;
                EXPECT_EQ(number(t, i, "Event"), std::stod(e.at("event"))) << k;
                EXPECT_EQ(number(t, i, "Censored"), std::stod(e.at("censored"))) << k;
            }
        } else if (name == "SimpleStatistics") {
            ++simpleTables;
            for (std::size_t i = 0; i < t["rows"].size(); ++i) {
                const auto& s = want.strata.at(static_cast<int>(number(t, i, "Stratum"))).at("simple");
                const std::string v = text(t, i, "Variable");
                EXPECT_EQ(number(t, i, "N"), std::stod(s.at(v + "_n"))) << v;
                for (const auto& [column, key] : {std::pair{"Mean", "_mean"}, {"StdDev", "_sd"}, {"Minimum", "_min"},
                                                  {"Maximum", "_max"}}) {
                    // A statistic without a reference key has to be missing in the table as well,
                    // which reads as NaN.
                    if (s.count(v + key) == 0) {
                        EXPECT_TRUE(std::isnan(number(t, i, column))) << v << column;
                        continue;
                    }
                    const double x = std::stod(s.at(v + key));
                    // The tolerance scales with the reference: 62 allows 6.2e-11, while 0 demands
                    // equality.
                    EXPECT_NEAR(number(t, i, column), x, 1e-12 * std::fabs(x)) << v << column;
                }
            }
        } else if (name == "ClassLevelFreq") {
            ++freqTables;
            for (std::size_t i = 0; i < t["rows"].size(); ++i) {
                const auto& f = want.strata.at(static_cast<int>(number(t, i, "Stratum"))).at("freq");
                const std::string level = text(t, i, "Value");
                EXPECT_EQ(number(t, i, "Freq"), std::stod(f.at(level))) << level;
            }
        }
    }
    // Strata without observations should print neither table: totals of 12, 0 and 7 call for two
    // of each. Testing k > 0 first keeps stratum 0 from being asked for events.
    std::size_t strataUsed = 0;
    for (const auto& [k, s] : want.strata)
        if (k > 0 && std::stod(s.at("events").at("total")) > 0) ++strataUsed;
    EXPECT_EQ(simpleTables, strataUsed);
    EXPECT_EQ(freqTables, strataUsed);
}

TEST_F(FitStepsTest, SummariesPerByGroupAndStratumEqualR) {
    struct Case {
        const char* name;
        std::string program;
        std::filesystem::path data;
    };
    const Case cases[] = {
        {"lung_by",
         "proc tavro data=lung_by simple; by inst; strata sex; class ph_ecog; model time*status(1) = age ph_ecog; run;",
         dir},
        {"veteran", read_text(examples_dir() / "veteran.tav"), dir / "examples"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases run on the same host, so the directory is set anew before each program.
        host.dataSets.setDataDir(c.data);
        const auto want = summaries_of(c.name);
        const auto groups = by_groups(runItems(c.program, run_status_any));
        // Groups are paired by position, so the counts must agree before indexing.
        ASSERT_EQ(groups.size(), want.size()) << callLog();
        for (std::size_t g = 0; g < want.size(); ++g) {
            SCOPED_TRACE("group " + want[g].group);
            check_group(groups[g], want[g]);
        }
    }
}

}  // namespace
}  // namespace tavro::testing_support
