// Whole steps with the PROC option ZPH against the formulas of R's survival
// package before 3.0, recomputed from its scaled Schoenfeld residuals
// (tests/reference/checks/zph.R): the test table for every transform, with
// the global test, on veteran (CLASS), lung (STRATA, rows with missing
// covariates), ovarian (FREQ against the rows repeated), TIES=BRESLOW and
// EFRON; OUT= row by row; and the cases that have no finite statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "fit/graph_steps_fixture.h"

namespace tavro::testing_support {
namespace {

struct ZphCase {
    const char* name;
    const char* data;
    const char* statements;
    const char* model;
};

const ZphCase kCases[] = {
    {"veteran_efron", "veteran", "class celltype(ref='squamous');", "model time*status(0) = karno age celltype / ties=efron"},
    {"veteran_breslow", "veteran", "", "model time*status(0) = karno age trt / ties=breslow"},
    {"lung_breslow", "lung", "strata sex;", "model time*status(1) = age ph_ecog / ties=breslow"},
    {"lung_efron", "lung", "", "model time*status(1) = age sex ph_ecog ph_karno / ties=efron"},
    {"ovarian_efron", "ovarian", "strata rx; freq freq;", "model time*status(0) = age ecog_ps / ties=efron"},
    {"ovarian_breslow", "ovarian", "freq freq;", "model time*status(0) = age ecog_ps / ties=breslow"},
};

const char* const kTransforms[] = {"identity", "log", "rank", "km"};

class ZphStepsTest : public GraphStepsTest {
protected:
    Json zph_table(const ZphCase& c, const std::string& options) {
        const auto tables = runTables(std::string("proc tavro data=") + c.data + " zph(" + options + "); " + c.statements + " " +
                                      c.model + " gconv=1e-16; run;");
        EXPECT_EQ(tables.count("zphTest"), 1u);
        return tables.count("zphTest") != 0 ? tables.at("zphTest") : Json();
    }
};

// Per case and transform, every parameter's five statistics and the global
// test equal R's at 1e-7 (the fits agree to about 1e-10).
TEST_F(ZphStepsTest, TestsEqualOlderCoxZphFormulas) {
    const std::vector<CsvRow> ref = read_reference_csv("checks", "zph_tests.csv");
    const char* const columns[][2] = {{"Correlation", "correlation"}, {"ChiSquare", "chisq"}, {"pValue", "p"},
                                      {"tValue", "t"},                {"Probt", "probt"}};
    for (const ZphCase& c : kCases) {
        for (const char* transform : kTransforms) {
            SCOPED_TRACE(std::string(c.name) + " " + transform);
            const Json table = zph_table(c, std::string("transform=") + transform + " global noplot");
            std::vector<const CsvRow*> rows;
            for (const CsvRow& r : ref)
                if (r.at("case") == c.name && r.at("transform") == transform) rows.push_back(&r);
            // The parameters in order, then the global row (parameter 0).
            std::stable_sort(rows.begin(), rows.end(),
                             [](const CsvRow* a, const CsvRow* b) { return a->at("parameter") != "0" && b->at("parameter") == "0"; });
            ASSERT_EQ(table["rows"].size(), rows.size());
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const std::string want = std::string(transform) == "km" ? "1-KM" : transform;
                std::string upper = want;
                std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
                EXPECT_EQ(text(table, i, "Transform"), upper);
                if (i + 1 == rows.size()) {
                    EXPECT_EQ(text(table, i, "Predictor"), "_Global_");
                }
                for (const auto& col : columns) {
                    const std::string& cellText = rows[i]->at(col[1]);
                    const double got = number(table, i, col[0]);
                    if (cellText.empty()) {
                        EXPECT_TRUE(std::isnan(got)) << col[0] << " row " << i;
                        continue;
                    }
                    const double want_v = std::stod(cellText);
                    EXPECT_NEAR(got, want_v, 1e-7 * (std::fabs(want_v) + 1e-3)) << col[0] << " row " << i;
                }
            }
        }
    }
}

// veteran written 40 times over (5,480 rows: the residual run's two slices
// on the workers, their failures joined): each copy of a
// failure has the scaled residuals of the one row, so every correlation
// with the time's transform is the reference's for veteran itself, on one
// thread and on four.
TEST_F(ZphStepsTest, ManySlicesGiveTheCorrelationsOfOneCopy) {
    write_copies(dir / "veteran.csv", dir / "veteran40.csv", 40);
    const std::vector<CsvRow> ref = read_reference_csv("checks", "zph_tests.csv");
    for (const char* threads : {"nothreads", "threads cpucount=4"}) {
        for (const char* transform : {"identity", "km"}) {
            SCOPED_TRACE(std::string(threads) + " " + transform);
            const auto tables = runTables(std::string("options ") + threads + "; proc tavro data=veteran40 zph(transform=" +
                                          transform + " noplot); model time*status(0) = karno age trt / ties=breslow " +
                                          "gconv=1e-16; run;");
            ASSERT_EQ(tables.count("zphTest"), 1u);
            const Json& table = tables.at("zphTest");
            std::size_t i = 0;
            for (const CsvRow& r : ref) {
                if (r.at("case") != "veteran_breslow" || r.at("transform") != transform || r.at("parameter") == "0") continue;
                const double want = std::stod(r.at("correlation"));
                EXPECT_NEAR(number(table, i, "Correlation"), want, 1e-9) << "parameter " << r.at("parameter");
                ++i;
            }
            EXPECT_EQ(i, 3u);
        }
    }
}

// OUT= holds one row per event observation: the time, s + b per parameter
// and the transformed time (1 - KM, in ascending order; the rank among the
// event times of all strata, ties at their mean rank, from 1 up); compared
// with R's rows both sorted by time and first residual. The rank is not
// seen by the tests of the table, which a constant shift leaves alone.
TEST_F(ZphStepsTest, OutDataSetEqualsScaledResiduals) {
    for (const ZphCase& c : kCases) {
        if (std::string(c.name).rfind("ovarian", 0) == 0) continue;
        for (const auto& [transform, column, refColumn] :
             {std::tuple{"km", "KM", "km"}, std::tuple{"rank", "Rank", "rank"}}) {
            SCOPED_TRACE(std::string(c.name) + " " + transform);
            std::filesystem::remove(dir / "z.csv");
            zph_table(c, std::string("transform=") + transform + " out=z noplot");
            auto ours = read_csv_columns(dir / "z.csv");
            const std::vector<CsvRow> ref = read_reference_csv("checks", std::string("zph_") + c.name + ".csv");
            const std::size_t p = ref.front().size() - 3;  // but time, km and rank
            ASSERT_EQ(ours.size(), p + 2) << "time, the parameters and the transformed time";
            const std::vector<double>& g = ours.at(column);
            ASSERT_EQ(g.size(), ref.size());
            EXPECT_TRUE(std::is_sorted(g.begin(), g.end()));
            // Our columns in data-set order are time, the parameters, the
            // transformed time: read them from the file's header.
            std::ifstream in(dir / "z.csv");
            std::string header;
            std::getline(in, header);
            std::vector<std::string> order;
            std::stringstream hs(header);
            for (std::string cellName; std::getline(hs, cellName, ',');) order.push_back(cellName);
            ASSERT_EQ(order.size(), p + 2);
            EXPECT_EQ(order.back(), column);
            auto rows_of = [&](auto value_at, std::size_t n) {
                std::vector<std::vector<double>> rows(n, std::vector<double>(p + 2));
                for (std::size_t i = 0; i < n; ++i)
                    for (std::size_t k = 0; k < p + 2; ++k) rows[i][k] = value_at(i, k);
                std::sort(rows.begin(), rows.end());
                return rows;
            };
            const auto mine = rows_of([&](std::size_t i, std::size_t k) { return ours.at(order[k])[i]; }, g.size());
            const char* refNames[] = {"time", "s1", "s2", "s3", "s4", "s5"};
            const auto theirs = rows_of(
                [&](std::size_t i, std::size_t k) { return std::stod(ref[i].at(k == p + 1 ? refColumn : refNames[k])); },
                ref.size());
            for (std::size_t i = 0; i < mine.size(); ++i)
                for (std::size_t k = 0; k < p + 2; ++k)
                    EXPECT_NEAR(mine[i][k], theirs[i][k], 1e-7 * (std::fabs(theirs[i][k]) + 1.0)) << "row " << i << " column " << k;
        }
    }
}

// veteran copied 300 times (38,400 event rows, three jobs of the scaling
// and three sorted runs merged on the workers):
// under TIES=BRESLOW each copy's residuals are the original's and D V is
// unchanged, so OUT= holds each original row 300 times, every tie of times
// in observation order (copy after copy); the same file with threads off
// and on four workers.
TEST_F(ZphStepsTest, CopiedDataGiveTheOriginalResidualsOnAnyThreadCount) {
    constexpr int kCopies = 300;
    std::ifstream in(dir / "veteran.csv");
    std::string header, line, body;
    std::getline(in, header);
    while (std::getline(in, line)) body += line + "\n";
    std::ofstream copied(dir / "copied.csv");
    copied << header << "\n";
    for (int c = 0; c < kCopies; ++c) copied << body;
    copied.close();
    const std::string model = " noprint zph(transform=identity noplot out=z); model time*status(0) = karno age trt / ties=breslow gconv=1e-16; run;";
    auto out_of = [&](const std::string& program) {
        std::filesystem::remove(dir / "z.csv");
        runTables(program);
        std::ifstream f(dir / "z.csv");
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    out_of("proc tavro data=veteran" + model);
    const auto once = read_csv_columns(dir / "z.csv");
    const std::string one = out_of("options nothreads; proc tavro data=copied" + model);
    const auto many = read_csv_columns(dir / "z.csv");
    // (Compared as a whole: a printed difference of two 3 MB texts takes minutes.)
    EXPECT_TRUE(out_of("options threads cpucount=4; proc tavro data=copied" + model) == one) << "OUT= differs on four workers";
    const std::vector<double>& t = once.at("time");
    ASSERT_EQ(many.at("time").size(), t.size() * kCopies);
    std::size_t row = 0;
    for (std::size_t first = 0, last = 0; first < t.size(); first = last) {
        while (last < t.size() && t[last] == t[first]) ++last;
        for (int c = 0; c < kCopies; ++c)
            for (std::size_t i = first; i < last; ++i, ++row)
                for (const auto& [name, column] : once)
                    ASSERT_NEAR(many.at(name)[row], column[i], 1e-9 * (std::fabs(column[i]) + 1.0)) << name << " row " << row;
    }
}

// Every event at one time: Sgg = 0 leaves each statistic missing (no
// infinities or NaNs reach the table).
TEST_F(ZphStepsTest, StatisticsWithoutFiniteValueAreMissing) {
    std::ofstream(dir / "onetime.csv") << "t,s,x\n5,1,1\n5,1,0\n5,1,2\n7,0,1\n8,0,0\n9,0,3\n3,0,1\n";
    const auto tables = runTables("proc tavro data=onetime zph(global transform=identity); model t*s(0) = x; run;");
    ASSERT_EQ(tables.count("zphTest"), 1u);
    const Json& t = tables.at("zphTest");
    ASSERT_EQ(t["rows"].size(), 2u);
    for (std::size_t i = 0; i < 2; ++i)
        for (const char* col : {"Correlation", "ChiSquare", "pValue", "tValue", "Probt"})
            EXPECT_TRUE(std::isnan(number(t, i, col))) << col << " row " << i;
}

// The graphs: one per estimated parameter, titled by it, a point per event
// observation (FREQ counted once) against the transformed time, and the
// smooth of FIT= with its band (SPLINE by default, LOESS, none), the x axis
// named by the transform (RANK by default; IDENTITY the time variable); NOPLOT and
// PLOTS=NONE draw none. Every event at one time still draws its points,
// with no smooth.
TEST_F(ZphStepsTest, GraphsPerEstimatedParameter) {
    std::ofstream(dir / "onetime.csv") << "t,s,x\n5,1,1\n5,1,0\n5,1,2\n7,0,1\n8,0,0\n9,0,3\n3,0,1\n";
    struct Case {
        const char* program;
        std::vector<std::string> parameters;
        int points, smooths;
        const char* xLabel;
    };
    const std::vector<std::string> veteran{"karno", "age", "celltypeadeno", "celltypelarge", "celltypesmallcell"};
    const std::string model = " class celltype(ref='squamous'); model time*status(0) = karno age celltype; run;";
    const Case cases[] = {
        {"proc tavro data=veteran zph(transform=km)", veteran, 128, 1, ">KM<"},
        {"proc tavro data=veteran zph(transform=rank fit=loess)", veteran, 128, 1, ">Rank<"},
        {"proc tavro data=veteran zph(transform=identity fit=none)", veteran, 128, 0, ">time<"},
        {"proc tavro data=veteran zph(noplot out=r)", {}, 0, 0, nullptr},
        {"proc tavro data=veteran plots=none zph(transform=log)", {}, 0, 0, nullptr},
        {"proc tavro data=ovarian zph(transform=log); freq freq; model time*status(0) = age ecog_ps; run;", {"age", "ecog_ps"}, 12, 1,
         ">logTime<"},
        {"proc tavro data=onetime zph; model t*s(0) = x; run;", {"x"}, 3, 0, ">Rank<"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        std::string program = c.program;
        if (program.find("model") == std::string::npos) program += ";" + model;
        const auto graphs = runGraphs(program);
        ASSERT_EQ(graphs.size(), c.parameters.size()) << callLog();
        for (std::size_t k = 0; k < graphs.size(); ++k) {
            const std::string& svg = graphs[k].second;
            EXPECT_EQ(graphs[k].first, "zphPlot");
            EXPECT_NE(svg.find("Scaled Schoenfeld Residuals for " + c.parameters[k] + "<"), std::string::npos) << k;
            EXPECT_EQ(occurrences(svg, "class=\"point\""), c.points) << k;
            EXPECT_EQ(occurrences(svg, "class=\"smooth\""), c.smooths) << k;
            EXPECT_EQ(occurrences(svg, "class=\"band\""), c.smooths) << k;
            EXPECT_NE(svg.find(c.xLabel), std::string::npos) << k;
        }
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "r.csv"));
}

// The plot data is made only for a reader: when neither a page nor a JSON
// file reads the document, the hidden plot table is emitted without rows,
// and still a graph per estimated parameter (the listing names each). OUT=
// is the same file whether the document is read or not, one row per event
// (128) with the plot table's label: the plot rows do not go to it as well.
TEST_F(ZphStepsTest, PlotDataOnlyWhenItHasAReader) {
    const std::string model = "; class celltype(ref='squamous'); model time*status(0) = karno age celltype; run;";
    struct Case {
        const char* options;
        bool documentRead;
        std::size_t rows;
    };
    const Case cases[] = {
        {"transform=km", true, 128}, {"transform=km", false, 0}, {"transform=km out=z", true, 128}, {"transform=km out=z", false, 0},
    };
    std::string outRead;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + (c.documentRead ? " read" : " not read"));
        host.output.documentRead = c.documentRead;
        std::filesystem::remove(dir / "z.csv");
        std::size_t graphs = 0, tables = 0;
        for (const Json& item : runItems(std::string("proc tavro data=veteran zph(") + c.options + ")" + model)) {
            if (item["kind"] == "graph") ++graphs;
            if (item["kind"] == "table" && item.value("name", std::string()) == "ScaledSchoenfeldResiduals") {
                ++tables;
                EXPECT_EQ(item["rows"].size(), c.rows);
            }
        }
        EXPECT_EQ(graphs, 5u);
        EXPECT_EQ(tables, 1u);
        if (std::string(c.options).find("out=") == std::string::npos) continue;
        const std::string out = read_text(dir / "z.csv");
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 129);
        EXPECT_NE(read_text(dir / "z.schema.json").find("\"label\": \"Scaled Schoenfeld Residuals\""), std::string::npos);
        if (c.documentRead) outRead = out;
        else EXPECT_EQ(out, outRead);
    }
    host.output.documentRead = true;
}

}  // namespace
}  // namespace tavro::testing_support
