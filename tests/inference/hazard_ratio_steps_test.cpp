// Whole steps with HAZARDRATIO statements and RISKLIMITS=PL against R's coxph
// (tests/reference/inference/hazard_ratios.R): exp(L'b) with Wald limits
// from the model-based and the robust covariance, and profile-likelihood
// limits found by offset refits and uniroot. Data: lung (a continuous
// variable per 10 and 5 years), veteran (the cell type as a CLASS variable
// under DIFF=REF, ALL and PAIRWISE and the three codings; treatment times
// Karnofsky score at its mean, at its weighted mean over strata and at AT
// values), colon (rx crossed with sex, AT for the
// interacting variable), ovarian (the profile limits of a small data set,
// where they are far from the Wald limits).
//
// Tolerances: estimates at GCONV=1e-16 agree with R's to some 1e-9 of
// their standard errors, so ratios and Wald limits are compared at 1e-7
// relative. The profile limits converge to max(|d|, v'H^-1 v) <= PLCONV,
// which leaves the limit within about sqrt(PLCONV) standard errors times the
// curvature's change: 1e-4 on the log scale at the default PLCONV=1e-4,
// 1e-6 with PLCONV=1e-9.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "fit/fit_steps_fixture.h"
#include "inference/hazard_ratio_reference.h"

namespace tavro::testing_support {
namespace {

using Reference = std::map<std::string, double>;

Reference reference(const std::string& name) { return hazard_ratio_reference(name); }

class HazardRatioStepsTest : public FitStepsTest {
protected:
    // The tables of a run by name; the HazardRatios tables in order.
    struct Run {
        std::map<std::string, Json> tables;
        std::vector<Json> ratios;
    };
    Run runHazardRatios(const std::string& program) {
        Run r;
        for (const Json& item : runItems(program)) {
            if (item["kind"] != "table") continue;
            r.tables[item["name"].get<std::string>()] = item;
            if (item.value("name", std::string()) == "HazardRatios") r.ratios.push_back(item);
        }
        return r;
    }
};

// Row k (from 0) of a table against hr<k+1>, w?<k+1> and friends.
void expect_row(const Json& table, std::size_t k, const Reference& ref, bool wald, bool robust, double plTolerance) {
    const std::string n = std::to_string(k + 1);
    SCOPED_TRACE("row " + n + " " + text(table, k, "Description"));
    expect_relative(number(table, k, "HazardRatio"), ref.at("hr" + n), 1e-7, "ratio");
    if (wald) {
        expect_relative(number(table, k, "WaldLower"), ref.at("wl" + n), 1e-7, "Wald lower");
        expect_relative(number(table, k, "WaldUpper"), ref.at("wu" + n), 1e-7, "Wald upper");
    }
    if (robust) {
        expect_relative(number(table, k, "RobustWaldLower"), ref.at("rl" + n), 1e-7, "robust lower");
        expect_relative(number(table, k, "RobustWaldUpper"), ref.at("ru" + n), 1e-7, "robust upper");
    }
    if (plTolerance > 0.0) {
        EXPECT_NEAR(std::log(number(table, k, "PLLower")), std::log(ref.at("pl" + n)), plTolerance) << "PL lower";
        EXPECT_NEAR(std::log(number(table, k, "PLUpper")), std::log(ref.at("pu" + n)), plTolerance) << "PL upper";
    }
}

// The ratio of trt (row 0 of the table) at karno's default value, the
// reference's karno_mean, which the description names.
void expect_at_mean(const Json& table, const Reference& ref) {
    expect_row(table, 0, ref, true, false, 0.0);
    const std::string description = text(table, 0, "Description");
    const std::string prefix = "trt Unit=1 At karno=";
    ASSERT_EQ(description.substr(0, prefix.size()), prefix);
    EXPECT_NEAR(std::stod(description.substr(prefix.size())), ref.at("karno_mean"), 1e-4);
}

// The estimates table's profile limits of parameter j (from 0) against
// plb<j+1> and pub<j+1>, on the log scale.
void expect_parameter_limits(const Json& estimates, std::size_t rows, const Reference& ref, const std::string& prefix,
                             double tolerance) {
    for (std::size_t j = 0; j < rows; ++j) {
        const std::string n = std::to_string(j + 1);
        SCOPED_TRACE("parameter " + n);
        EXPECT_NEAR(std::log(number(estimates, j, "HRLowerPLCL")), std::log(ref.at("plb" + prefix + n)), tolerance);
        EXPECT_NEAR(std::log(number(estimates, j, "HRUpperPLCL")), std::log(ref.at("pub" + prefix + n)), tolerance);
    }
}

TEST_F(HazardRatioStepsTest, ContinuousVariableWithUnitsAndProfileLimits) {
    const Reference ref = reference("lung");
    for (const char* plconv : {"", " plconv=1e-9"}) {
        SCOPED_TRACE(plconv);
        const double tolerance = *plconv == '\0' ? 1e-4 : 1e-6;
        const Run r = runHazardRatios(std::string("proc tavro data=lung; model time*status(1) = age sex ph_ecog / "
                                                  "ties=breslow gconv=1e-16 risklimits=pl") +
                                      plconv + "; hazardratio 'Age' age / units=10 5 cl=both" + plconv + "; run;");
        ASSERT_EQ(r.ratios.size(), 1u) << callLog();
        const Json& t = r.ratios[0];
        ASSERT_EQ(t["rows"].size(), 2u);
        EXPECT_EQ(text(t, 0, "Description"), "age Unit=10");
        EXPECT_EQ(text(t, 1, "Description"), "age Unit=5");
        EXPECT_EQ(text(t, 0, "Label"), "Age");
        for (std::size_t k = 0; k < 2; ++k) expect_row(t, k, ref, true, false, tolerance);
        expect_parameter_limits(r.tables.at("ParameterEstimates"), 3, ref, "", tolerance);
    }
}

TEST_F(HazardRatioStepsTest, ProfileLimitsAtTheModelAlpha) {
    const Run r = runHazardRatios("proc tavro data=lung; model time*status(1) = age sex ph_ecog / ties=breslow "
                                  "gconv=1e-16 risklimits=pl alpha=0.1 plconv=1e-9; run;");
    expect_parameter_limits(r.tables.at("ParameterEstimates"), 3, reference("lung"), "90_", 1e-6);
}

TEST_F(HazardRatioStepsTest, SmallDataProfileLimits) {
    const Run r = runHazardRatios("proc tavro data=ovarian; model time*status(0) = age ecog_ps rx / ties=breslow "
                                  "gconv=1e-16 risklimits=pl plconv=1e-9; run;");
    expect_parameter_limits(r.tables.at("ParameterEstimates"), 3, reference("ovarian"), "", 1e-6);
}

TEST_F(HazardRatioStepsTest, RobustLimitsAloneUnderCovs) {
    const Run r = runHazardRatios("proc tavro data=lung covs; model time*status(1) = age sex ph_ecog / ties=breslow "
                                  "gconv=1e-16; hazardratio age / units=10; run;");
    ASSERT_EQ(r.ratios.size(), 1u) << callLog();
    const Json& t = r.ratios[0];
    EXPECT_TRUE(cell(t, 0, "RobustWaldLower").is_number());
    for (const Json& c : t["columns"]) EXPECT_NE(c["name"], "WaldLower");
    expect_row(t, 0, reference("lung"), false, true, 0.0);
}

// The level differences are estimable under every coding: the GLM coding's
// aliased last level and the effect coding's row of -1s give the reference
// coding's ratios and limits.
TEST_F(HazardRatioStepsTest, ClassLevelDifferences) {
    struct Case {
        const char* diff;
        std::size_t rows;
        const char* coding;
    };
    const Case cases[] = {{"ref", 3, ""},
                          {"all", 6, ""},
                          {"pairwise", 12, ""},
                          {"ref", 3, " / param=glm"},
                          {"pairwise", 12, " / param=glm"},
                          {"ref", 3, " / param=effect"},
                          {"all", 6, " / param=effect"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.diff) + c.coding);
        const Run r = runHazardRatios(std::string("proc tavro data=veteran covs covm; class celltype") + c.coding +
                                      "; model time*status(0) = celltype trt karno / ties=efron gconv=1e-16 "
                                      "risklimits=pl; hazardratio celltype / cl=both diff=" +
                                      c.diff + "; run;");
        ASSERT_EQ(r.ratios.size(), 1u) << callLog();
        const Json& t = r.ratios[0];
        ASSERT_EQ(t["rows"].size(), c.rows);
        const Reference ref = reference(std::string("veteran_") + c.diff);
        for (std::size_t k = 0; k < c.rows; ++k) expect_row(t, k, ref, true, true, 1e-4);
        // The estimates' ratios of the cell types are those of each level
        // against the reference level, squamous, under the reference and
        // the effect coding (whose column of a level is not that ratio).
        if (std::string(c.coding) != " / param=glm") {
            const Reference levels = reference("veteran_ref");
            const Json& estimates = r.tables.at("ParameterEstimates");
            for (std::size_t j = 0; j < 3; ++j) {
                const std::string n = std::to_string(j + 1);
                EXPECT_NEAR(std::log(number(estimates, j, "HRLowerPLCL")), std::log(levels.at("pl" + n)), 1e-4) << n;
                EXPECT_NEAR(std::log(number(estimates, j, "HRUpperPLCL")), std::log(levels.at("pu" + n)), 1e-4) << n;
            }
        }
        if (std::string(c.diff) == "pairwise") {
            EXPECT_EQ(text(t, 0, "Description"), "celltype adeno vs large");
            EXPECT_EQ(text(t, 1, "Description"), "celltype large vs adeno");
            // The reversed row's profile limits are the reciprocals of its pair's.
            EXPECT_DOUBLE_EQ(number(t, 1, "PLLower"), 1.0 / number(t, 0, "PLUpper"));
        }
    }
}

TEST_F(HazardRatioStepsTest, InteractingVariableAtItsMeanAndAtValues) {
    const Run r = runHazardRatios("proc tavro data=veteran; model time*status(0) = trt karno trt*karno / ties=efron "
                                  "gconv=1e-16; hazardratio trt; hazardratio trt / at(karno=50 80); run;");
    ASSERT_EQ(r.ratios.size(), 2u) << callLog();
    expect_at_mean(r.ratios[0], reference("trt_mean"));
    const Json& at = r.ratios[1];
    ASSERT_EQ(at["rows"].size(), 2u);
    expect_row(at, 0, reference("trt_at"), true, false, 0.0);
    expect_row(at, 1, reference("trt_at"), true, false, 0.0);
    EXPECT_EQ(text(at, 1, "Description"), "trt Unit=1 At karno=80");
}

// Under STRATA with a WEIGHT that is not whole, karno is held at its mean
// weighted by the WEIGHT over all rows used, whatever the strata's sizes.
TEST_F(HazardRatioStepsTest, InteractingVariableAtItsWeightedMeanOverStrata) {
    write_with_weight(dir / "veteran.csv", dir / "veteran_w.csv", "diagtime");
    const Run r = runHazardRatios("proc tavro data=veteran_w; strata prior; weight w; "
                                  "model time*status(0) = trt karno trt*karno / ties=efron gconv=1e-16; "
                                  "hazardratio trt; run;");
    ASSERT_EQ(r.ratios.size(), 1u) << callLog();
    expect_at_mean(r.ratios[0], reference("trt_wmean"));
}

TEST_F(HazardRatioStepsTest, CrossedClassAndContinuousVariables) {
    const Run r = runHazardRatios("proc tavro data=colon; class rx; model time*status(0) = rx sex rx*sex / ties=breslow "
                                  "gconv=1e-16; hazardratio rx / diff=ref at(sex=0 1) cl=both; hazardratio sex; run;");
    ASSERT_EQ(r.ratios.size(), 2u) << callLog();
    const Json& rx = r.ratios[0];
    ASSERT_EQ(rx["rows"].size(), 4u);
    const Reference ref = reference("colon_rx");
    for (std::size_t k = 0; k < 4; ++k) expect_row(rx, k, ref, true, false, 1e-4);
    EXPECT_EQ(text(rx, 3, "Description"), "rx Lev+5FU vs Obs At sex=1");
    const Json& sex = r.ratios[1];
    ASSERT_EQ(sex["rows"].size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) expect_row(sex, k, reference("colon_sex"), true, false, 0.0);
    EXPECT_EQ(text(sex, 0, "Description"), "sex Unit=1 At rx=Lev");
}

// Requests the model cannot answer end the step before any BY group, with
// the variable's name in the log.
// After FORWARD selection the hazard ratios are those of the selected model
// (sex and ph_ecog of five candidates), printed once, after the summary.
TEST_F(HazardRatioStepsTest, AfterSelection) {
    const std::vector<Json> items =
        runItems("proc tavro data=lung; model time*status(1) = age sex ph_ecog ph_karno wt_loss / selection=forward "
                 "ties=efron gconv=1e-16; hazardratio sex / cl=both; run;");
    std::vector<std::string> order;
    const Json* ratios = nullptr;
    for (const Json& item : items) {
        if (item["kind"] != "table") continue;
        order.push_back(item["name"].get<std::string>());
        if (item.value("name", std::string()) == "HazardRatios") ratios = &item;
    }
    ASSERT_NE(ratios, nullptr) << callLog();
    EXPECT_EQ(std::count(order.begin(), order.end(), "HazardRatios"), 1);
    EXPECT_EQ(order.back(), "HazardRatios");
    EXPECT_EQ(order[order.size() - 2], "ModelBuildingSummary");  // the summary of the steps
    expect_row(*ratios, 0, reference("forward_sex"), true, false, 1e-4);
}

TEST_F(HazardRatioStepsTest, RequestsTheModelCannotAnswer) {
    struct Case {
        const char* statement;
        const char* message;
    };
    const Case cases[] = {
        {"hazardratio wt_loss;", "The HAZARDRATIO variable wt_loss is not a variable of the model."},
        {"hazardratio age / at(inst=1);", "The AT variable inst of a HAZARDRATIO statement is not a variable of the model."},
        {"hazardratio age / at(sex=ALL);", "The AT variable sex is not a CLASS variable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        const std::vector<Json> items = runItems(
            std::string("proc tavro data=lung; model time*status(1) = age sex / ties=breslow; ") + c.statement + " run;",
            run_status_any);
        EXPECT_NE(callLog().find(c.message), std::string::npos) << callLog();
        for (const Json& item : items) EXPECT_NE(item["name"], "ParameterEstimates");
    }
}

}  // namespace
}  // namespace tavro::testing_support
