// The graphs of PLOTS= for the BASELINE curves as the HTML page draws them:
// a graph per requested function and overlay group, a step path per curve
// with a step per event time, a band per curve with CL, a legend.
#include <gtest/gtest.h>

#include <algorithm>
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
        // Group values 1 and 1.05 lie within 0.1 of each other; one is missing.
        std::ofstream(dir / "grouped_sets.csv") << "age,ph_ecog,grp,name\n50,0,1,young\n70,1,1.05,old\n60,2,3,ill\n65,1,.,unknown\n";
        std::ofstream(dir / "group_sets.csv") << "age,sex,_GROUP_\n50,1,1\n70,1,1\n50,2,2\n70,2,2\n";
    }

    // The description of each graph, "name | subtitle | ..." (describe_graph).
    std::vector<std::string> describe(const std::string& program, int status = 0) {
        std::vector<std::string> out;
        for (const auto& [name, svg] : runGraphs(program, status)) out.push_back(name + " | " + describe_graph(svg));
        return out;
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
            if (item["kind"] == "table" && item.value("name", std::string()) == "ReferenceSet") table = item;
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

    // Without ROWID= each set is named by its values; ROWID=_OBS_ names it by
    // its observation number.
    const char* const values[] = {"For age=50 sex=1 ph_ecog=0 ph_karno=90", "For age=65 sex=2 ph_ecog=1 ph_karno=80",
                                  "For age=75 sex=1 ph_ecog=2 ph_karno=60"};
    for (const char* rowid : {"", "rowid=_obs_"}) {
        SCOPED_TRACE(rowid);
        const auto individual = runGraphs(std::string("proc tavro data=lung plots=survival; model time*status(1) = age sex ph_ecog ph_karno; "
                                                      "baseline out=b covariates=lung_sets survival=s ") +
                                          rowid + "; run;");
        ASSERT_EQ(individual.size(), 3u);
        const std::vector<int> each = events_per_curve();
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(curve_steps(individual[k].second), std::vector<int>{each[k]});
            const std::string name = *rowid == '\0' ? values[k] : "For Covariate Set " + std::to_string(k + 1);
            EXPECT_NE(individual[k].second.find(">" + name + "</text>"), std::string::npos) << name;
        }
    }

    // Overlaid by stratum without ROWID=, the legend names each set by its values.
    const auto byValues = runGraphs("proc tavro data=lung plots(overlay=stratum)=survival; strata inst; model time*status(1) = age sex ph_ecog ph_karno; "
                                    "baseline out=b covariates=lung_sets survival=s; run;");
    ASSERT_FALSE(byValues.empty());
    for (const auto& [name, svg] : byValues) {
        EXPECT_NE(describe_graph(svg).find("| legend age=50 sex=1 ph_ecog=0 ph_karno=90; age=65 sex=2 ph_ecog=1 ph_karno=80; "
                                           "age=75 sex=1 ph_ecog=2 ph_karno=60"),
                  std::string::npos)
            << describe_graph(svg);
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

    // The vertical axis fits the curves and their bands: from 0 to the
    // first tick at or above the highest upper limit, below 1.
    const auto b = read_csv_columns(dir / "b.csv");
    double top = 0;
    for (double u : b.at("UpperCIF"))
        if (u == u) top = std::max(top, u);
    EXPECT_EQ(describe_graph(strata[0].second), "- | y 0..0.3 | curves " + std::to_string(events[0]) + " " + std::to_string(events[1]) +
                                                    " | bands 2 | legend male 0; male 1");
    EXPECT_GT(top, 0.2);
    EXPECT_LE(top, 0.3);

    const auto sets = runGraphs("proc tavro data=mgus2 plots=cif; model etime*event(0) = age male / eventcode=1; "
                             "baseline out=b covariates=mg_sets cif; run;");
    ASSERT_EQ(sets.size(), 2u) << callLog();
    const std::vector<int> each = events_per_curve("etime");
    const char* const names[] = {"For age=60 male=1", "For age=75 male=0"};
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(sets[k].first, "CIFPlot");
        EXPECT_EQ(curve_steps(sets[k].second), std::vector<int>{each[k]});
        EXPECT_EQ(occurrences(sets[k].second, "class=\"band\""), 0);
        std::string label = ">";
        label += names[k];
        label += "</text>";
        EXPECT_NE(sets[k].second.find(label), std::string::npos) << names[k];
    }
}

// Every legend entry lies within the canvas: below the plot, inside the
// width (at the renderer's glyph width) and above the bottom edge.
void expect_legend_inside(const std::string& svg) {
    const std::vector<std::string> size = captures(svg, "<svg[^>]* height=\"([0-9.]+)\"");
    ASSERT_EQ(size.size(), 1u);
    const double height = std::stod(size[0]);
    const std::regex entry("<g class=\"legend\">.*?<text x=\"([0-9.]+)\" y=\"([0-9.]+)\">([^<]*)</text></g>");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), entry); it != std::sregex_iterator(); ++it) {
        const double x = std::stod((*it)[1]), y = std::stod((*it)[2]);
        EXPECT_GE(x, 0.0);
        EXPECT_LE(x + 7.2 * static_cast<double>((*it)[3].length()), 640.0) << (*it)[3];
        EXPECT_GT(y, 480.0);
        EXPECT_LE(y, height);
    }
}

// GROUP= (no OVERLAY=): a graph per stratum and distinct group value, in
// ascending order with the missing value first, each overlaying the sets
// whose value lies within 0.1 of it, so that the close values 1 and 1.05
// give two graphs of the same two sets. Each curve steps at each of its
// stratum's event times.
TEST_F(BaselineGraphsTest, GroupOverlayGraphsPerStratumAndValue) {
    const auto g = describe("proc tavro data=lung plots=survival; strata sex; model time*status(1) = age ph_ecog; "
                            "baseline out=b covariates=grouped_sets rowid=name group=grp survival=s; run;");
    // OUT= holds each set in stratum 1, then in stratum 2: 98 and 51 event
    // times.
    EXPECT_EQ(events_per_curve(), (std::vector<int>{98, 51, 98, 51, 98, 51, 98, 51})) << callLog();
    EXPECT_EQ(g, (std::vector<std::string>{
                     "SurvivalPlot | For grp=., At sex=1 | y 0..1 | curves 98 | bands 0",
                     "SurvivalPlot | For grp=1, At sex=1 | y 0..1 | curves 98 98 | bands 0 | legend name young; name old",
                     "SurvivalPlot | For grp=1.05, At sex=1 | y 0..1 | curves 98 98 | bands 0 | legend name young; name old",
                     "SurvivalPlot | For grp=3, At sex=1 | y 0..1 | curves 98 | bands 0",
                     "SurvivalPlot | For grp=., At sex=2 | y 0..1 | curves 51 | bands 0",
                     "SurvivalPlot | For grp=1, At sex=2 | y 0..1 | curves 51 51 | bands 0 | legend name young; name old",
                     "SurvivalPlot | For grp=1.05, At sex=2 | y 0..1 | curves 51 51 | bands 0 | legend name young; name old",
                     "SurvivalPlot | For grp=3, At sex=2 | y 0..1 | curves 51 | bands 0",
                 }));
}

// A _GROUP_ variable in COVARIATES= groups the sets by itself, as
// OVERLAY=BYGROUP does; without ROWID= the curves are named by their
// covariate values. Without COVARIATES= there is nothing to group: the
// step ends with a message that says so.
TEST_F(BaselineGraphsTest, GroupVariableOfTheCovariatesAndItsRefusal) {
    const std::vector<std::string> want{
        "SurvivalPlot | For Group=1 | y 0..1 | curves 139 139 | bands 2 | legend age=50 sex=1; age=70 sex=1",
        "CumHazPlot | For Group=1 | y 0..6 | curves 139 139 | bands 2 | legend age=50 sex=1; age=70 sex=1",
        "SurvivalPlot | For Group=2 | y 0..1 | curves 139 139 | bands 2 | legend age=50 sex=2; age=70 sex=2",
        "CumHazPlot | For Group=2 | y 0..4 | curves 139 139 | bands 2 | legend age=50 sex=2; age=70 sex=2",
    };
    for (const char* overlay : {"", "(overlay=bygroup cl)", "(overlay cl)"}) {
        SCOPED_TRACE(overlay);
        const std::string cl = std::string(overlay).empty() ? "(cl)" : overlay;
        const auto graphs = runGraphs("proc tavro data=lung plots" + cl + "=(survival cumhaz); model time*status(1) = age sex; "
                                      "baseline out=b covariates=group_sets survival=s; run;");
        std::vector<std::string> got;
        for (const auto& [name, svg] : graphs) {
            got.push_back(name + " | " + describe_graph(svg));
            expect_legend_inside(svg);
        }
        EXPECT_EQ(got, want) << callLog();
    }

    runItems("proc tavro data=lung plots(overlay=bygroup)=survival; model time*status(1) = age sex; run;", 1);
    EXPECT_NE(callLog().find("PLOTS(OVERLAY=BYGROUP) overlays the covariate sets of the BASELINE COVARIATES= data set"), std::string::npos)
        << callLog();
    EXPECT_EQ(callLog().find("not part of this version"), std::string::npos);
}

// DIRADJ with OVERLAY=BYGROUP: a graph per GROUP= level, the strata's
// adjusted curves overlaid and named in the legend.
TEST_F(BaselineGraphsTest, DirectAdjustedStrataOverlaidPerLevel) {
    const auto g = describe("proc tavro data=veteran plots(overlay=bygroup)=survival; class celltype; strata prior; "
                            "model time*status(0) = karno celltype; baseline out=b survival=s / diradj group=celltype; run;");
    EXPECT_EQ(g, (std::vector<std::string>{
                     "SurvivalPlot | celltype=adeno | y 0..1 | curves 72 35 | bands 0 | legend prior 0; prior 10",
                     "SurvivalPlot | celltype=large | y 0..1 | curves 72 35 | bands 0 | legend prior 0; prior 10",
                     "SurvivalPlot | celltype=smallcell | y 0..1 | curves 72 35 | bands 0 | legend prior 0; prior 10",
                     "SurvivalPlot | celltype=squamous | y 0..1 | curves 72 35 | bands 0 | legend prior 0; prior 10",
                 }))
        << callLog();
}

// Two steps on one HTML page: the second step's output begins under a
// divider, headed by the procedure's title again.
TEST_F(BaselineGraphsTest, SecondStepUnderADivider) {
    runItems("proc tavro data=lung; model time*status(1) = age; run; proc tavro data=lung; model time*status(1) = sex; run;");
    const std::string html = platform::render_html(host.output.document());
    EXPECT_EQ(occurrences(html, "<hr class=\"step\">"), 1);
    const auto divider = html.find("<hr class=\"step\">");
    ASSERT_NE(divider, std::string::npos);
    EXPECT_NE(html.find("<h1>", divider), std::string::npos);
    EXPECT_EQ(occurrences(html.substr(0, divider), "<h1>"), 1);
    // The first step's estimates before it, the second's after it.
    EXPECT_LT(html.find(">age</td>"), divider);
    EXPECT_GT(html.find(">sex</td>"), divider);
}

}  // namespace
}  // namespace tavro::testing_support
