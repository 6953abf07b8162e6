// The graphs of PLOTS= for the BASELINE curves as the HTML page draws them:
// a graph per requested function and overlay group, a step path per curve
// with a step per event time, a band per curve with CL, a legend.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "fit/graph_steps_fixture.h"
#include "platform/output_render.h"
#include "support/test_paths.h"

namespace tavro::testing_support {
namespace {

// The steps of each curve path (" H" moves): one per event time after the
// curve's start at time 0.
std::vector<int> curve_steps(const std::string& svg) {
    std::vector<int> steps;
    const std::regex curve("class=\"curve\" d=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), curve); it != std::sregex_iterator(); ++it)
        steps.push_back(occurrences((*it)[1].str(), " H"));
    return steps;
}

class BaselineGraphsTest : public GraphStepsTest {
protected:
    BaselineGraphsTest() {
        const std::filesystem::path data(TAVRO_TEST_DATA_DIR);
        std::filesystem::copy_file(data / "baseline" / "lung_sets.csv", dir / "lung_sets.csv",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(data / "compete" / "mgus2.csv", dir / "mgus2.csv",
                                   std::filesystem::copy_options::overwrite_existing);
        std::ofstream(dir / "mg_sets.csv") << "age,male\n60,1\n75,0\n";
    }

    // The number of event times of each curve of BASELINE OUT= (rows after
    // each row at time 0).
    std::vector<int> events_per_curve(const char* time = "time") {
        const auto b = read_csv_columns(dir / "b.csv");
        std::vector<int> events;
        for (double t : b.at(time)) {
            if (t == 0.0) events.push_back(0);
            else ++events.back();
        }
        return events;
    }
};

// Without COVARIATES=: one graph of each function, the strata's reference
// curves overlaid with their bands, each path a step per event time.
TEST_F(BaselineGraphsTest, StrataOverlaidWithBands) {
    const auto g = runGraphs("proc tavro data=lung plots(cl)=(survival cumhaz); strata sex; model time*status(1) = age ph_ecog; "
                          "baseline out=b survival=s; run;");
    ASSERT_EQ(g.size(), 2u) << callLog();
    EXPECT_EQ(g[0].first, "SurvivalPlot");
    EXPECT_EQ(g[1].first, "CumHazPlot");
    const std::vector<int> events = events_per_curve();
    ASSERT_EQ(events.size(), 2u);
    for (const auto& [name, svg] : g) {
        SCOPED_TRACE(name);
        EXPECT_EQ(curve_steps(svg), events);
        EXPECT_EQ(occurrences(svg, "class=\"band\""), 2);
        EXPECT_NE(svg.find("sex 1"), std::string::npos) << svg.substr(0, 400);
        EXPECT_NE(svg.find("sex 2"), std::string::npos);
    }
    EXPECT_NE(g[0].second.find("Survival Functions"), std::string::npos);
    EXPECT_NE(g[1].second.find("Cumulative Hazard"), std::string::npos);
}

// With the graphs and without COVARIATES=, the ReferenceSet table gives
// each stratum's reference setting, the values OUT= carries (CLASS at its
// reference level); with COVARIATES= there is no such table.
TEST_F(BaselineGraphsTest, ReferenceSetTableWithTheGraphs) {
    auto reference_set = [&](const std::string& program) {
        Json table;
        for (const Json& item : runItems(program))
            if (item["kind"] == "table" && item["name"] == "ReferenceSet") table = item;
        return table;
    };
    const Json t = reference_set("proc tavro data=lung plots=survival; class ph_ecog; strata sex; "
                                 "model time*status(1) = age ph_ecog; baseline out=b survival=s; run;");
    ASSERT_FALSE(t.is_null()) << callLog();
    ASSERT_EQ(t["rows"].size(), 2u);
    const auto b = read_csv_columns(dir / "b.csv");
    const std::vector<int> events = events_per_curve();
    ASSERT_EQ(events.size(), 2u);
    for (std::size_t r = 0, first = 0; r < 2; first += static_cast<std::size_t>(events[r]) + 1, ++r) {
        EXPECT_EQ(text(t, r, "sex"), std::to_string(r + 1));
        EXPECT_EQ(cell(t, r, "age").get<double>(), b.at("age")[first]);
        EXPECT_EQ(cell(t, r, "ph_ecog").get<double>(), b.at("ph_ecog")[first]);
    }
    EXPECT_EQ(cell(t, 0, "ph_ecog").get<double>(), 3.0);  // the last level
    EXPECT_NE(cell(t, 0, "age").get<double>(), cell(t, 1, "age").get<double>());
    EXPECT_TRUE(reference_set("proc tavro data=lung plots=survival; model time*status(1) = age sex; "
                              "baseline out=b covariates=lung_sets survival=s; run;")
                    .is_null());
}

// PLOTS(TIMERANGE=) bounds the time axis: each curve enters the view at
// its value in force at the minimum, steps at the event times inside, and
// is carried to the maximum when it goes on past it.
TEST_F(BaselineGraphsTest, TimeRangeBoundsTheTimeAxis) {
    const double lo = 100, hi = 400;
    const auto g = runGraphs("proc tavro data=lung plots(cl timerange=(100, 400))=(survival cumhaz); strata sex; "
                          "model time*status(1) = age ph_ecog; baseline out=b survival=s; run;");
    ASSERT_EQ(g.size(), 2u) << callLog();
    const auto b = read_csv_columns(dir / "b.csv");
    std::vector<int> inside;  // event times in (lo, hi] of each curve
    for (double t : b.at("time")) {
        if (t == 0.0) inside.push_back(0);
        else if (t > lo && t <= hi) ++inside.back();
    }
    ASSERT_EQ(inside.size(), 2u);
    std::vector<int> steps = inside;
    for (int& k : steps) ++k;  // both strata go on past 400: carried to the edge
    const std::regex tick(">([0-9.]+)</text>");
    for (const auto& [name, svg] : g) {
        SCOPED_TRACE(name);
        EXPECT_EQ(curve_steps(svg), steps);
        // The first tick label is the minimum, the time ticks end at the maximum.
        std::smatch m;
        ASSERT_TRUE(std::regex_search(svg, m, tick));
        EXPECT_EQ(m[1], "100");
        EXPECT_NE(svg.find(">400</text>"), std::string::npos);
        EXPECT_EQ(svg.find(">450</text>"), std::string::npos);
        // Every path begins at the frame's left edge and stays within it.
        const std::regex path("class=\"(?:curve|band)\" d=\"M([0-9.]+),([^\"]*)\"");
        for (auto it = std::sregex_iterator(svg.begin(), svg.end(), path); it != std::sregex_iterator(); ++it) {
            EXPECT_EQ((*it)[1], "70.00");
            const std::string d = (*it)[2];
            const std::regex h(" H([0-9.]+)");
            for (auto x = std::sregex_iterator(d.begin(), d.end(), h); x != std::sregex_iterator(); ++x)
                EXPECT_LE(std::stod((*x)[1]), 620.0);
            EXPECT_NE(d.find(" H620.00"), std::string::npos);
        }
    }
}

// COVARIATES= with OVERLAY=STRATUM: a graph per stratum with a curve per
// covariate set; OVERLAY=INDIVIDUAL: a graph per set and stratum; without
// CL no band.
TEST_F(BaselineGraphsTest, OverlayModes) {
    const auto strata = runGraphs("proc tavro data=lung plots(overlay=stratum)=survival; strata inst; model time*status(1) = age sex ph_ecog ph_karno; "
                               "baseline out=b covariates=lung_sets rowid=age survival=s; run;");
    const std::vector<int> events = events_per_curve();
    // Sets 1 to 3 in each stratum: a graph per stratum with three curves.
    ASSERT_FALSE(events.empty());
    const std::size_t strataCount = events.size() / 3;
    ASSERT_EQ(strata.size(), strataCount) << callLog();
    for (std::size_t s = 0; s < strataCount; ++s) {
        const std::vector<int> steps = curve_steps(strata[s].second);
        ASSERT_EQ(steps.size(), 3u);
        for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(steps[k], events[k * strataCount + s]);
        EXPECT_EQ(occurrences(strata[s].second, "class=\"band\""), 0);
        // The legend names each curve by its set's ROWID= value.
        for (const char* age : {"age 50<", "age 65<", "age 75<"}) EXPECT_NE(strata[s].second.find(age), std::string::npos) << age;
    }

    const auto individual = runGraphs("proc tavro data=lung plots=survival; model time*status(1) = age sex ph_ecog ph_karno; "
                                   "baseline out=b covariates=lung_sets survival=s; run;");
    ASSERT_EQ(individual.size(), 3u);
    const std::vector<int> each = events_per_curve();
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(curve_steps(individual[k].second), std::vector<int>{each[k]});
        EXPECT_NE(individual[k].second.find("Covariate Set " + std::to_string(k + 1)), std::string::npos);
    }
}

// DIRADJ with GROUP=: a graph per stratum, the levels' adjusted curves
// overlaid with their bands and named in the legend.
TEST_F(BaselineGraphsTest, DirectAdjustedCurvesByStratum) {
    const auto g = runGraphs("proc tavro data=veteran plots(cl)=survival; class celltype; strata prior; "
                          "model time*status(0) = karno celltype; baseline out=b survival=s / diradj group=celltype; run;");
    const std::vector<int> events = events_per_curve();
    ASSERT_EQ(events.size(), 8u);  // two strata, four cell types each
    ASSERT_EQ(g.size(), 2u) << callLog();
    for (std::size_t s = 0; s < 2; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(curve_steps(g[s].second), std::vector<int>(events.begin() + 4 * static_cast<std::ptrdiff_t>(s),
                                                             events.begin() + 4 * static_cast<std::ptrdiff_t>(s) + 4));
        EXPECT_EQ(occurrences(g[s].second, "class=\"band\""), 4);
        for (const char* level : {"adeno", "large", "smallcell", "squamous"})
            EXPECT_NE(g[s].second.find(std::string("celltype ") + level), std::string::npos) << level;
        EXPECT_NE(g[s].second.find("Direct Adjusted Survival Functions"), std::string::npos);
    }
}

// PLOTS=CIF under EVENTCODE=: without COVARIATES= one graph, the strata's
// curves at their reference settings overlaid with their bands; with
// COVARIATES= a graph per set, without bands unless CL is asked for.
TEST_F(BaselineGraphsTest, CumulativeIncidenceCurves) {
    const auto strata = runGraphs("proc tavro data=mgus2 plots(cl)=cif; strata male; model etime*event(0) = age / eventcode=1; "
                               "baseline out=b cif; run;");
    ASSERT_EQ(strata.size(), 1u) << callLog();
    EXPECT_EQ(strata[0].first, "CIFPlot");
    const std::vector<int> events = events_per_curve("etime");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(curve_steps(strata[0].second), events);
    EXPECT_EQ(occurrences(strata[0].second, "class=\"band\""), 2);
    for (const char* text : {"male 0", "male 1", "Cumulative Incidence Functions", "Cumulative Incidence"})
        EXPECT_NE(strata[0].second.find(text), std::string::npos) << text;

    const auto sets = runGraphs("proc tavro data=mgus2 plots=cif; model etime*event(0) = age male / eventcode=1; "
                             "baseline out=b covariates=mg_sets cif; run;");
    ASSERT_EQ(sets.size(), 2u) << callLog();
    const std::vector<int> each = events_per_curve("etime");
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(sets[k].first, "CIFPlot");
        EXPECT_EQ(curve_steps(sets[k].second), std::vector<int>{each[k]});
        EXPECT_EQ(occurrences(sets[k].second, "class=\"band\""), 0);
        EXPECT_NE(sets[k].second.find("Covariate Set " + std::to_string(k + 1)), std::string::npos);
    }
}

}  // namespace
}  // namespace tavro::testing_support
