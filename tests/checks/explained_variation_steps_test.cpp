// Whole steps with the PROC option EV against Schemper and Henderson's
// formulas written out in R (tests/reference/checks/ev.R): veteran with
// TIES=BRESLOW and EFRON (one row, no STRATA columns), lung with STRATA
// (a row per stratum and the weighted total), ovarian with STRATA and FREQ.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fit/fit_steps_fixture.h"

namespace tavro::testing_support {
namespace {

class ExplainedVariationStepsTest : public FitStepsTest {};

TEST_F(ExplainedVariationStepsTest, TableEqualsSchemperHenderson) {
    struct Case {
        const char* name;
        const char* program;
    };
    const Case cases[] = {
        {"veteran_breslow", "proc tavro data=veteran ev; model time*status(0) = karno age trt / ties=breslow gconv=1e-16; run;"},
        {"veteran_efron", "proc tavro data=veteran ev; model time*status(0) = karno age trt / ties=efron gconv=1e-16; run;"},
        {"lung_efron", "proc tavro data=lung ev; strata sex; model time*status(1) = age ph_ecog / ties=efron gconv=1e-16; run;"},
        {"ovarian_breslow",
         "proc tavro data=ovarian ev; strata rx; freq freq; model time*status(0) = age ecog_ps / ties=breslow gconv=1e-16; run;"},
    };
    const std::vector<CsvRow> ref = read_reference_csv("checks", "ev.csv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tables = runTables(c.program);
        ASSERT_EQ(tables.count("ExplainedVariation"), 1u);
        const Json& t = tables.at("ExplainedVariation");
        std::vector<const CsvRow*> rows;
        for (const CsvRow& r : ref)
            if (r.at("case") == c.name) rows.push_back(&r);
        ASSERT_EQ(t["rows"].size(), rows.size());
        const bool strata = rows.size() > 1;
        EXPECT_EQ(t["columns"].size(), strata ? 7u : 3u);  // Stratum, control_var, the STRATA variable, Weight
        for (std::size_t i = 0; i < rows.size(); ++i) {
            for (const char* col : {"D", "Dx", "V"}) {
                const double want = std::stod(rows[i]->at(col));
                EXPECT_NEAR(number(t, i, col), want, 1e-8 * std::fabs(want)) << col << " row " << i;
            }
            if (!strata) continue;
            const double weight = std::stod(rows[i]->at("weight"));
            EXPECT_NEAR(number(t, i, "Weight"), weight, 1e-10 * weight);
            if (rows[i]->at("stratum") == "total") {
                EXPECT_TRUE(std::isnan(number(t, i, "Stratum")));
                EXPECT_EQ(cell(t, i, "control_var").get<std::string>(), "-");
            } else {
                EXPECT_EQ(number(t, i, "Stratum"), std::stod(rows[i]->at("stratum")));
            }
        }
    }
}

// EV is dropped with a warning for (start, stop] data, and the step goes on.
TEST_F(ExplainedVariationStepsTest, CountingProcessDropsTheRequest) {
    const auto tables = runTables("proc tavro data=heart ev; model (start, time)*status(0) = age surgery; run;");
    EXPECT_EQ(tables.count("ExplainedVariation"), 0u);
    EXPECT_EQ(tables.count("ParameterEstimates"), 1u);
    EXPECT_NE(callLog().find("counting-process"), std::string::npos);
}

}  // namespace
}  // namespace tavro::testing_support
