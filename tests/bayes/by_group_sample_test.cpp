// OUTPOST= of a BAYES step whose BY groups have parameters of their own:
// the shared-frailty model whose groups hold different clusters, and the
// Cox model whose groups hold different CLASS levels. The data are
// survival's rats (tests/data/frailty/rats.csv) in two BY groups that
// share some litters: group A the litters 1-30, group C the litters 21-50,
// with a CLASS variable lvl whose levels are 0-2 in group A and 1-3 in
// group C. The sample data set has the union of the groups' columns, in an
// order that keeps each group's, each group's in its own rows and the
// others' empty there; the first group's
// rows are the draws of that group run alone, bit for bit; the later
// group's draws continue the step's random stream, so they are compared
// with that group run alone by their means, within 4 combined Monte Carlo
// standard errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "bayes/bayes_sample.h"
#include "support/reference_csv.h"
#include "support/tavro_command.h"
#include "support/temp_folder.h"

namespace tavro::testing {
namespace {

using testing_support::CsvRow;

constexpr double kMcseTolerance = 4.0;

// The rats rows of the groups given (A, C or both), with grp and lvl.
std::string grouped_rats(const std::set<std::string>& groups) {
    const auto rats = testing_support::read_reference_csv("frailty", "rats.csv");
    std::string text = "grp,litter,rx,time,status,lvl\n";
    for (const char* g : {"A", "C"}) {
        if (groups.count(g) == 0) continue;
        const int first = g[0] == 'A' ? 1 : 21;
        for (const CsvRow& r : rats) {
            const int litter = std::stoi(r.at("litter"));
            if (litter < first || litter > first + 29) continue;
            const int level = litter % 3 + (g[0] == 'A' ? 0 : 1);
            text += std::string(g) + "," + r.at("litter") + "," + r.at("rx") + "," + r.at("time") + "," + r.at("status") +
                    "," + std::to_string(level) + "\n";
        }
    }
    return text;
}

struct Sample {
    CommandResult command;
    std::vector<std::string> header;
    std::vector<CsvRow> rows;
};

// The step on the groups given; its OUTPOST= header and rows.
Sample run_groups(const std::string& name, const std::string& step, const std::set<std::string>& groups) {
    const testing_support::TempFolder dir(name);
    write_text(dir / "g.csv", grouped_rats(groups));
    write_text(dir / "p.tav", "proc tavro data=g;\n  by grp;\n" + step + " outpost=post;\nrun;\n");
    Sample s;
    s.command = run_tavro_in(dir, "p.tav", 300);
    if (!std::filesystem::exists(dir / "post.csv")) return s;
    std::ifstream in(dir / "post.csv");
    std::string line;
    std::getline(in, line);
    s.header = testing_support::split_csv_line(line);
    s.rows = testing_support::read_csv_rows((dir / "post.csv").string());
    return s;
}

std::vector<CsvRow> rows_of(const Sample& s, const std::string& group) {
    std::vector<CsvRow> out;
    for (const CsvRow& r : s.rows)
        if (r.at("grp") == group) out.push_back(r);
    return out;
}

std::vector<double> column(const std::vector<CsvRow>& rows, const std::string& name) {
    std::vector<double> v;
    for (const CsvRow& r : rows) v.push_back(std::stod(r.at(name)));
    return v;
}

struct ByCase {
    const char* name;
    const char* step;                        // the MODEL, RANDOM and BAYES statements
    std::vector<std::string> onlyFirst;      // columns of group A alone
    std::vector<std::string> onlyLater;      // columns of group C alone
    std::vector<std::string> compared;       // group C's columns compared by their means
};

void check_case(const ByCase& c) {
    SCOPED_TRACE(c.name);
    const Sample both = run_groups(std::string(c.name) + "_both", c.step, {"A", "C"});
    const Sample first = run_groups(std::string(c.name) + "_a", c.step, {"A"});
    const Sample later = run_groups(std::string(c.name) + "_c", c.step, {"C"});
    for (const Sample* s : {&both, &first, &later}) ASSERT_EQ(s->command.status, 0) << s->command.err;
    // The columns: the union, each group's own where the group alone has it.
    const std::set<std::string> columns(both.header.begin(), both.header.end());
    EXPECT_EQ(columns.size(), both.header.size());
    for (const Sample* s : {&first, &later})
        for (const std::string& name : s->header) EXPECT_EQ(columns.count(name), 1u) << name;
    EXPECT_EQ(both.header.size(), first.header.size() + c.onlyLater.size());
    EXPECT_EQ(both.header.size(), later.header.size() + c.onlyFirst.size());
    // In an order that keeps each group's: a group's columns stand in the
    // union as they stand in its data set alone (a later group's new
    // columns after the column that comes before them there).
    for (const Sample* s : {&first, &later}) {
        auto at = both.header.begin();
        for (const std::string& name : s->header) {
            at = std::find(at, both.header.end(), name);
            ASSERT_NE(at, both.header.end()) << name << " out of the order of a group alone";
        }
    }
    const std::vector<CsvRow> a = rows_of(both, "A"), cRows = rows_of(both, "C");
    ASSERT_EQ(a.size(), first.rows.size());
    ASSERT_EQ(cRows.size(), later.rows.size());
    // Group A: its rows as run alone, empty in group C's own columns.
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (const auto& [name, cell] : first.rows[i]) ASSERT_EQ(a[i].at(name), cell) << "row " << i << ", " << name;
        for (const std::string& name : c.onlyLater) ASSERT_EQ(a[i].at(name), "") << "row " << i << ", " << name;
    }
    // Group C: every cell of its own, none of group A's own.
    for (std::size_t i = 0; i < cRows.size(); ++i) {
        for (const std::string& name : later.header) ASSERT_NE(cRows[i].at(name), "") << "row " << i << ", " << name;
        for (const std::string& name : c.onlyFirst) ASSERT_EQ(cRows[i].at(name), "") << "row " << i << ", " << name;
    }
    for (const std::string& name : c.compared) {
        const Estimate ours = sample_mean(column(cRows, name)), alone = sample_mean(column(later.rows, name));
        EXPECT_NEAR(ours.value, alone.value, kMcseTolerance * std::hypot(ours.mcse, alone.mcse)) << name;
    }
}

TEST(ByGroupSample, FrailtiesOfClustersThatDifferByGroup) {
    std::vector<std::string> onlyFirst, onlyLater;
    for (int k = 1; k <= 20; ++k) onlyFirst.push_back(std::to_string(k));
    for (int k = 31; k <= 50; ++k) onlyLater.push_back(std::to_string(k));
    check_case({"frailty",
                "  class litter;\n  model time*status(0) = rx;\n  random litter / dist=lognormal;\n"
                "  bayes seed=3 nbi=200 nmc=2000 plots=none statistics=none diagnostics=none"
                " dispersionprior=igamma(shape=2 scale=1)",
                onlyFirst, onlyLater, {"rx", "Theta", "21", "50"}});
}

TEST(ByGroupSample, CoefficientsOfClassLevelsThatDifferByGroup) {
    check_case({"cox",
                "  class lvl;\n  model time*status(0) = rx lvl;\n"
                "  bayes seed=3 nbi=200 nmc=2000 plots=none statistics=none diagnostics=none coeffprior=normal(var=4)",
                {"lvl0"}, {"lvl2"}, {"rx", "lvl1", "lvl2"}});
}

// BY values that are special missing values (._, .A, .Z) tell their groups'
// draws apart in OUTPOST= as they do in OUTEST=: the BY variable is copied
// from the input data set, its label and format with it, and each row holds
// its group's value as stored.
TEST(ByGroupSample, SpecialMissingByValuesAreWrittenAsStored) {
    const testing_support::TempFolder dir("special_by");
    const auto rats = testing_support::read_reference_csv("frailty", "rats.csv");
    const char* const codes[] = {"._", ".A", ".Z", "1"};
    std::string text = "v,rx,time,status\n";
    for (const CsvRow& r : rats) {
        const int litter = std::stoi(r.at("litter"));
        text += std::string(codes[std::min(3, (litter - 1) / 10)]) + "," + r.at("rx") + "," + r.at("time") + "," + r.at("status") + "\n";
    }
    write_text(dir / "g.csv", text);
    write_text(dir / "g.schema.json",
               R"({"variables": [{"name": "v", "type": "numeric", "label": "Visit code", "format": "4."},)"
               R"( {"name": "rx", "type": "numeric"}, {"name": "time", "type": "numeric"}, {"name": "status", "type": "numeric"}]})");
    write_text(dir / "p.tav", "proc tavro data=g outest=est;\n  by v;\n  model time*status(0) = rx;\n"
                              "  bayes seed=1 nbi=10 nmc=20 plots=none coeffprior=normal(var=4) outpost=post;\nrun;\n");
    const CommandResult run = run_tavro_in(dir, "p.tav", 300);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> postGroups, estGroups;
    for (const CsvRow& r : testing_support::read_csv_rows((dir / "post.csv").string()))
        if (postGroups.empty() || postGroups.back() != r.at("v")) postGroups.push_back(r.at("v"));
    for (const CsvRow& r : testing_support::read_csv_rows((dir / "est.csv").string())) estGroups.push_back(r.at("v"));
    const std::vector<std::string> expected(std::begin(codes), std::end(codes));
    EXPECT_EQ(postGroups, expected);
    EXPECT_EQ(estGroups, expected);
    const std::string schema = slurp(dir / "post.schema.json");
    EXPECT_NE(schema.find("\"label\": \"Visit code\""), std::string::npos) << schema;
    EXPECT_NE(schema.find("\"format\": \"4.\""), std::string::npos) << schema;
}

}  // namespace
}  // namespace tavro::testing
