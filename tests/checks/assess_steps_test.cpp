// Whole steps with the ASSESS statement against an R implementation of
// Lin, Wei and Ying's cumulative-residual checks
// (tests/reference/checks/assess.R): the observed processes (PRINTPHANTOM,
// functional form and proportional hazards) exactly, the supremum tests'
// p-values within Monte-Carlo bounds of R's 10,000 paths, on veteran and on
// lung with STRATA; the same SEED gives the same tables, on one thread or
// four.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "fit/graph_steps_fixture.h"

namespace tavro::testing_support {
namespace {

struct AssessCase {
    const char* name;
    const char* program;  // without the ASSESS statement's options
};

const AssessCase kCases[] = {
    {"veteran", "proc tavro data=veteran; model time*status(0) = karno age trt / ties=breslow gconv=1e-16; assess var=(karno age) ph"},
    {"lung", "proc tavro data=lung; strata sex; model time*status(1) = age ph_ecog / ties=breslow gconv=1e-16; assess var=(age) ph"},
};

class AssessStepsTest : public GraphStepsTest {
protected:
    std::vector<Json> tables_named(const std::vector<Json>& items, const std::string& name) {
        std::vector<Json> out;
        for (const Json& item : items)
            if (item["kind"] == "table" && item.value("name", std::string()) == name) out.push_back(item);
        return out;
    }

    // The table's rows as (column a, column b) pairs, rows with a missing a
    // left out.
    static std::vector<std::pair<double, double>> pairs(const Json& t, const char* a, const char* b) {
        std::vector<std::pair<double, double>> out;
        for (std::size_t i = 0; i < t["rows"].size(); ++i)
            if (!std::isnan(number(t, i, a))) out.emplace_back(number(t, i, a), number(t, i, b));
        return out;
    }
};

// The observed processes at every covariate value and event time equal R's.
TEST_F(AssessStepsTest, ObservedProcessesEqualR) {
    const std::vector<CsvRow> ref = read_reference_csv("checks", "assess_observed.csv");
    for (const AssessCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto items = runItems(std::string(c.program) + " / npaths=1 printphantom; run;");
        const std::vector<Json> ff = tables_named(items, "Phantom"), ph = tables_named(items, "PHPhantom");
        std::vector<std::string> ffNames, phNames;
        for (const CsvRow& r : ref) {
            if (r.at("case") != c.name) continue;
            auto& names = r.at("check") == "ff" ? ffNames : phNames;
            if (names.empty() || names.back() != r.at("parameter")) names.push_back(r.at("parameter"));
        }
        ASSERT_EQ(ff.size(), ffNames.size());
        ASSERT_EQ(ph.size(), phNames.size());
        for (const auto& [tables, names, check, x, y] :
             {std::tuple{&ff, &ffNames, "ff", "Xvalue", "RResid"}, std::tuple{&ph, &phNames, "ph", "Time0", "Score"}}) {
            for (std::size_t k = 0; k < names->size(); ++k) {
                SCOPED_TRACE((*names)[k] + " " + check);
                const auto ours = pairs((*tables)[k], x, y);
                std::vector<std::pair<double, double>> theirs;
                for (const CsvRow& r : ref)
                    if (r.at("case") == c.name && r.at("check") == check && r.at("parameter") == (*names)[k])
                        theirs.emplace_back(std::stod(r.at("at")), std::stod(r.at("value")));
                ASSERT_EQ(ours.size(), theirs.size());
                for (std::size_t i = 0; i < ours.size(); ++i) {
                    EXPECT_NEAR(ours[i].first, theirs[i].first, 1e-9 * (1 + std::fabs(theirs[i].first))) << i;
                    EXPECT_NEAR(ours[i].second, theirs[i].second, 1e-7 * (1 + std::fabs(theirs[i].second))) << i;
                }
            }
        }
    }
}

// The supremum tests: the observed suprema equal R's, the p-values lie within
// four standard errors of R's (ours from 2,000 paths, R's from 10,000).
TEST_F(AssessStepsTest, SupremumTestsWithinMonteCarloBounds) {
    const std::vector<CsvRow> ref = read_reference_csv("checks", "assess_sup.csv");
    const double paths = 2000;
    for (const AssessCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto items = runItems(std::string(c.program) + " / resample=2000 seed=4711; run;");
        for (const auto& [name, check] : {std::pair{"FunctionalFormSupTest", "ff"}, std::pair{"ProportionalHazardsSupTest", "ph"}}) {
            const std::vector<Json> t = tables_named(items, name);
            ASSERT_EQ(t.size(), 1u) << name;
            std::size_t row = 0;
            for (const CsvRow& r : ref) {
                if (r.at("case") != c.name || r.at("check") != check) continue;
                ASSERT_LT(row, t[0]["rows"].size());
                EXPECT_EQ(text(t[0], row, "Variable"), r.at("parameter"));
                const double sup = std::stod(r.at("sup")), p = std::stod(r.at("p"));
                EXPECT_NEAR(number(t[0], row, "MaxAbsValue"), sup, 1e-7 * sup);
                EXPECT_EQ(number(t[0], row, "Replications"), paths);
                EXPECT_EQ(number(t[0], row, "Seed"), 4711.0);
                const double se = std::sqrt(std::max(p * (1 - p), 1e-4) * (1 / paths + 1 / 10000.0));
                EXPECT_NEAR(number(t[0], row, "pvalue"), p, 4 * se + 1e-3) << r.at("parameter");
                ++row;
            }
            EXPECT_EQ(row, t[0]["rows"].size());
        }
    }
}

// A FREQ of k is k copies of the row: veteran with FREQ trt (1 or 2) gives
// the observed suprema of its rows written out trt times each, and with the
// same SEED the same p-values, each copy's multiplier being one of the k
// variates whose sum is the row's.
TEST_F(AssessStepsTest, FrequenciesGiveTheTestsOfCopies) {
    const std::size_t trtColumn = 0;  // trt,celltype,time,status,...
    write_expanded(dir / "veteran.csv", dir / "vet_copies.csv",
                   [&](const std::vector<std::string>& cells) { return std::stoi(cells.at(trtColumn)); });
    const std::string model = "model time*status(0) = karno age / ties=breslow gconv=1e-16; "
                              "assess var=(karno age) ph / resample=500 seed=321; run;";
    const auto withFreq = runItems("proc tavro data=veteran; freq trt; " + model);
    const auto written = runItems("proc tavro data=vet_copies; " + model);
    for (const char* name : {"FunctionalFormSupTest", "ProportionalHazardsSupTest"}) {
        SCOPED_TRACE(name);
        const std::vector<Json> a = tables_named(withFreq, name), b = tables_named(written, name);
        ASSERT_EQ(a.size(), 1u);
        ASSERT_EQ(b.size(), 1u);
        ASSERT_EQ(a[0]["rows"].size(), b[0]["rows"].size());
        ASSERT_GT(a[0]["rows"].size(), 1u);
        for (std::size_t row = 0; row < a[0]["rows"].size(); ++row) {
            SCOPED_TRACE(text(b[0], row, "Variable"));
            const double sup = number(b[0], row, "MaxAbsValue");
            EXPECT_NEAR(number(a[0], row, "MaxAbsValue"), sup, 1e-9 * sup);
            EXPECT_EQ(number(a[0], row, "pvalue"), number(b[0], row, "pvalue"));
        }
    }
}

// The same SEED gives the same tables, whether the paths run on one thread
// or on four workers.
TEST_F(AssessStepsTest, SameSeedSameTablesOnAnyThreadCount) {
    const std::string program = std::string(kCases[1].program) + " / resample=300 seed=99; run;";
    const auto one = runTables("options nothreads; " + program);
    EXPECT_NE(callLog().find("on 1 threads"), std::string::npos);
    const auto again = runTables(program);
    const auto four = runTables("options threads cpucount=4; " + program);
    EXPECT_NE(callLog().find("on 4 threads"), std::string::npos);
    for (const char* name : {"FunctionalFormSupTest", "ProportionalHazardsSupTest"}) {
        ASSERT_EQ(one.count(name), 1u);
        EXPECT_EQ(one.at(name)["rows"], again.at(name)["rows"]) << name;
        EXPECT_EQ(one.at(name)["rows"], four.at(name)["rows"]) << name;
    }
}

// The graphs: per VAR= column a cumulative-residual graph, per parameter a
// score-process graph, each the observed process (a step per distinct value
// of the covariate, in the functional form) over NPATHS simulated paths,
// with the supremum test's p-value in the caption under RESAMPLE (none
// without); PLOTS=NONE without RESAMPLE skips
// ASSESS with a note.
TEST_F(AssessStepsTest, GraphsOfObservedAndSimulatedPaths) {
    const std::string program = kCases[1].program;
    struct Case {
        const char* options;
        int graphs, paths;
        bool caption;
        const char* note;
    };
    const Case cases[] = {{" / npaths=7 resample=200 seed=5 printphantom; run;", 3, 7, true, nullptr},
                          {" / npaths=1 printphantom; run;", 3, 1, false, nullptr},
                          {"; run;", 0, 0, false, "add RESAMPLE for the supremum tests"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string step = c.graphs == 0 ? "proc tavro data=lung plots=none" + program.substr(program.find(';')) : program;
        const auto graphs = runGraphs(step + c.options);
        ASSERT_EQ(static_cast<int>(graphs.size()), c.graphs) << callLog();
        if (c.note != nullptr) {
            EXPECT_NE(callLog().find(c.note), std::string::npos);
        }
        if (c.graphs == 0) continue;
        const auto items = json()["items"];
        std::vector<Json> all(items.begin(), items.end());
        const std::vector<Json> phantom = tables_named(all, "Phantom");
        ASSERT_FALSE(phantom.empty());
        const auto values = static_cast<int>(phantom.back()["rows"].size());
        const char* names[] = {"CumulativeResiduals", "ScoreProcess", "ScoreProcess"};
        const char* titles[] = {"Checking Functional Form for age<", "Checking Proportional Hazards Assumption for age<",
                                "Checking Proportional Hazards Assumption for ph_ecog<"};
        const std::vector<Json> sup = tables_named(all, "ProportionalHazardsSupTest");
        for (int k = 0; k < c.graphs; ++k) {
            const std::string& svg = graphs[static_cast<std::size_t>(k)].second;
            EXPECT_EQ(graphs[static_cast<std::size_t>(k)].first, names[k]);
            EXPECT_NE(svg.find(titles[k]), std::string::npos) << k;
            EXPECT_EQ(occurrences(svg, "class=\"path\""), c.paths) << k;
            EXPECT_EQ(occurrences(svg, "class=\"observed\""), 1) << k;
            EXPECT_EQ(occurrences(svg, "class=\"caption\""), c.caption ? 1 : 0) << k;
            if (k == 0) {
                const std::string observed = svg.substr(svg.find("class=\"observed\""));
                EXPECT_EQ(occurrences(observed.substr(0, observed.find("/>")), " L") + 1, 2 * values - 1);
            }
            if (c.caption && k > 0) {
                char p[32];
                std::snprintf(p, sizeof p, "MaxAbsVal: %.4f", number(sup.back(), static_cast<std::size_t>(k - 1), "pvalue"));
                EXPECT_NE(svg.find(p), std::string::npos) << p;
            }
        }
    }
}

// CRPANEL: before each functional-form graph a panel whose cells each draw
// the observed process over two of the first eight paths (as many cells as
// those paths fill), on a canvas of its own; the score processes get none.
TEST_F(AssessStepsTest, PanelOfTheFirstEightPaths) {
    const std::string program = kCases[1].program;
    struct Case {
        const char* options;
        int cells, paths;
        const char* title2;
    };
    const Case cases[] = {{" / npaths=10 resample=20 seed=3 crpanel; run;", 4, 8, "Observed Path and First 8 Simulated Paths"},
                          {" / npaths=3 crpanel; run;", 2, 3, "Observed Path and 3 Simulated Paths"},
                          {" / npaths=1 resample=5 crpanel; run;", 1, 1, "Observed Path and First Simulated Path"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const auto graphs = runGraphs(program + c.options);
        ASSERT_EQ(graphs.size(), 4u) << callLog();
        EXPECT_EQ(graphs[0].first, "CumResidPanel");
        EXPECT_EQ(graphs[1].first, "CumulativeResiduals");
        EXPECT_EQ(graphs[2].first, "ScoreProcess");
        const std::string& panel = graphs[0].second;
        EXPECT_NE(panel.find("width=\"800.00\" height=\"600.00\""), std::string::npos);
        EXPECT_NE(panel.find("Checking Functional Form for age<"), std::string::npos);
        EXPECT_NE(panel.find(c.title2), std::string::npos);
        EXPECT_EQ(occurrences(panel, "<g class=\"cell\">"), c.cells);
        EXPECT_EQ(occurrences(panel, "class=\"observed\""), c.cells);
        EXPECT_EQ(occurrences(panel, "class=\"path\""), c.paths);
        EXPECT_EQ(occurrences(panel, "<rect "), c.cells);
        EXPECT_EQ(occurrences(panel, "class=\"caption\""), 0);
        // Each cell holds its own two paths: the second cell's first path is
        // the third of the graph of every path.
        if (c.cells > 1) {
            const std::string second = panel.substr(panel.find("<g class=\"cell\">", panel.find("<g class=\"cell\">") + 1));
            EXPECT_EQ(occurrences(second.substr(0, second.find("</g>")), "class=\"path\""), std::min(2, c.paths - 2));
        }
        EXPECT_EQ(callLog().find("CRPANEL"), std::string::npos);
    }
}

}  // namespace
}  // namespace tavro::testing_support
