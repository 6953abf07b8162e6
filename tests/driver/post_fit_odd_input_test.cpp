// Whole steps on odd input to the post-fit stages that used to end in a
// quiet wrong answer or an unnamed choice: a level of 0 for the limits, a
// proportional-hazards check with one event time, an EVENTCODE= value that
// no observation has, output names that are taken, a ROWID= that names
// nothing, an overflowing contrast standard error, and a hazard ratio of a
// parameter that cannot be estimated. Each case says in the log what it
// did; the data are the NCCTG lung data of R's survival package.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "fit/fit_steps_fixture.h"
#include "support/tavro_command.h"
#include "support/temp_folder.h"

namespace tavro {
namespace {

using testing_support::FitStepsTest;
using testing_support::Json;
using testing_support::number;

class PostFitOddInput : public FitStepsTest {
protected:
    void expectLogged(const std::string& text) { EXPECT_NE(callLog().find(text), std::string::npos) << callLog(); }

    static const Json* table(const std::vector<Json>& items, const std::string& name) {
        for (const Json& item : items)
            if (item["kind"] == "table" && item.value("name", std::string()) == name) return &item;
        return nullptr;
    }
};

// ALPHA=0 in HAZARDRATIO and BASELINE takes the floor of 0.0001, as PROC,
// MODEL and CONTRAST do, with a note: the limits are those of
// ALPHA=0.0001, not the estimate itself (the profile limits) or limits of
// a normal quantile at infinity (BASELINE).
TEST_F(PostFitOddInput, AlphaZeroTakesTheFloor) {
    const auto program = [](const char* alpha) {
        return std::string("proc tavro data=lung;\n model time*status(1) = age;\n hazardratio age / cl=both alpha=") + alpha +
               ";\n baseline out=b survival=s lower=lo upper=up / alpha=" + alpha + ";\nrun;\n";
    };
    const auto floor = runItems(program("0.0001"));
    const auto floorCurves = testing_support::read_csv_columns(dir / "b.csv");
    EXPECT_EQ(callLog().find("below 0.0001"), std::string::npos) << callLog();
    const auto zero = runItems(program("0"));
    expectLogged("NOTE: ALPHA=0 of the HAZARDRATIO statement is below 0.0001, where the limits would be infinite; "
                 "0.0001 is used.");
    expectLogged("NOTE: ALPHA=0 of the BASELINE statement is below 0.0001, where the limits would be infinite; "
                 "0.0001 is used.");
    const Json* want = table(floor, "HazardRatios");
    const Json* have = table(zero, "HazardRatios");
    ASSERT_TRUE(want != nullptr && have != nullptr);
    EXPECT_EQ((*have)["rows"], (*want)["rows"]);
    EXPECT_EQ((*have)["columns"], (*want)["columns"]);
    EXPECT_LT(number(*have, 0, "PLLower"), number(*have, 0, "HazardRatio"));
    EXPECT_GT(number(*have, 0, "PLUpper"), number(*have, 0, "HazardRatio"));
    const auto curves = testing_support::read_csv_columns(dir / "b.csv");
    for (const char* column : {"lo", "up"}) {
        ASSERT_EQ(curves.at(column).size(), floorCurves.at(column).size());
        for (std::size_t i = 0; i < curves.at(column).size(); ++i)
            if (!std::isnan(floorCurves.at(column)[i])) {
                EXPECT_EQ(curves.at(column)[i], floorCurves.at(column)[i]) << i;
            }
    }
}

// Every event at one time: the score process of ASSESS PH has that one
// point, the score at the estimate, which under TIES=BRESLOW is 0. Its
// supremum is 0 and its p-value 1, whatever the seed, and the log says
// why; under TIES=EFRON the point is not the fit's score, but the check
// has nothing to test either.
TEST_F(PostFitOddInput, AssessWithOneEventTime) {
    std::ofstream(dir / "one.csv") << "t,c,x\n1,1,0.5\n1,1,1.5\n1,1,-0.5\n2,0,2.5\n3,0,0.2\n4,0,1.1\n1,1,0.9\n5,0,-1\n";
    for (const char* ties : {"breslow", "efron"}) {
        for (const char* seed : {"1", "77"}) {
            SCOPED_TRACE(std::string(ties) + " seed=" + seed);
            const auto items = runItems(std::string("proc tavro data=one;\n model t*c(0) = x / ties=") + ties +
                                        ";\n assess ph / resample=200 seed=" + seed + ";\nrun;\n");
            expectLogged("NOTE: Every event is at time 1, so the score process of ASSESS PH has that one point, the "
                         "score at the estimate (0 under TIES=BRESLOW), and no course over time to check: its p-values "
                         "are 1.");
            const Json* sup = table(items, "ProportionalHazardsSupTest");
            ASSERT_NE(sup, nullptr);
            EXPECT_EQ(number(*sup, 0, "pvalue"), 1.0);
            if (std::string(ties) == "breslow") {
                EXPECT_EQ(number(*sup, 0, "MaxAbsValue"), 0.0);
            }
        }
    }
}

// EVENTCODE= of a value that no observation has: the warning names the
// value and the values found, not missing or invalid values.
TEST_F(PostFitOddInput, EventCodeThatNoObservationHas) {
    runItems("proc tavro data=lung;\n model time*status(0) = age / eventcode=3;\nrun;\n", 1);
    expectLogged("WARNING: No observation has the EVENTCODE= value 3 of status (its values are 1, 2), so there is no "
                 "event of interest; the data are not analysed.");
    EXPECT_EQ(callLog().find("missing or invalid values"), std::string::npos) << callLog();
}

// A name given to a statistic that is taken in the OUT= data set (by an
// input variable, a covariate or an earlier statistic) is changed by a
// numbered suffix, and the log names the new name.
TEST_F(PostFitOddInput, TakenOutputNamesAreRenamedInTheLog) {
    runItems("proc tavro data=lung;\n model time*status(1) = age;\n output out=o xbeta=age resmart=r survival=r;\n"
             " baseline out=b survival=s lower=s;\nrun;\n");
    expectLogged("NOTE: The name age that the OUTPUT statement gives is taken in its OUT= data set: the variable is named "
                 "age1.");
    expectLogged("NOTE: The name r that the OUTPUT statement gives is taken in its OUT= data set: the variable is named "
                 "r1.");
    expectLogged("NOTE: The name s that the BASELINE statement gives is taken in its OUT= data set: the variable is named "
                 "s1.");
    const auto o = testing_support::read_csv_columns(dir / "o.csv");
    EXPECT_TRUE(o.count("age1") && o.count("r1")) << callLog();
}

// ROWID= names a variable of COVARIATES= whether or not graphs use it:
// another name ends the step; without COVARIATES= it is ignored, with a
// note.
TEST_F(PostFitOddInput, RowIdThatNamesNoVariable) {
    std::ofstream(dir / "sets.csv") << "age,id\n50,a\n70,b\n";
    runItems("proc tavro data=lung;\n model time*status(1) = age;\n"
             " baseline covariates=sets out=b survival=s / rowid=nosuch;\nrun;\n",
             1);
    expectLogged("ERROR: The ROWID= variable nosuch was not found in the COVARIATES= data set.");
    runItems("proc tavro data=lung;\n model time*status(1) = age;\n baseline out=b survival=s / rowid=id;\nrun;\n");
    expectLogged("NOTE: ROWID=id is ignored: it names a variable of the COVARIATES= data set, which the BASELINE "
                 "statement does not give.");
    runItems("proc tavro data=lung;\n model time*status(1) = age;\n"
             " baseline covariates=sets out=b survival=s / rowid=id;\nrun;\n");
    EXPECT_EQ(callLog().find("ROWID"), std::string::npos) << callLog();
}

// exp(L beta) finite but its standard error exp(L beta) se beyond the
// largest double: the standard error is missing (as the upper limit is),
// alike in the listing, the HTML page and JSON, where an infinity showed
// as "inf" in the first two and as null in the third.
TEST(PostFitOddInputCommand, ContrastStandardErrorThatOverflowsIsMissing) {
    const testing_support::TempFolder dir("contrast_overflow");
    tavro::testing::write_text(dir / "p.tav", "proc tavro data=lung;\n model time*status(1) = age;\n"
                                              " contrast 'big' age 37900 / estimate=exp;\nrun;\n");
    const auto run = tavro::testing::run_tavro_in(
        dir, "--data-dir " + std::string(TAVRO_TEST_DATA_DIR) + "/datapass --html t.html --json t.json p.tav");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string row = run.out.substr(run.out.find(" big       EXP"));
    EXPECT_EQ(row.substr(0, row.find('\n')).find("inf"), std::string::npos) << row;
    EXPECT_EQ(tavro::testing::slurp(dir / "t.html").find(">inf<"), std::string::npos);
    const Json document = Json::parse(tavro::testing::slurp(dir / "t.json"));
    for (const Json& item : document["items"]) {
        if (item.value("name", Json()) != "ContrastEstimate") continue;
        EXPECT_GT(number(item, 0, "Estimate"), 1e300);
        EXPECT_TRUE(testing_support::cell(item, 0, "StdErr").is_null()) << item.dump();
    }
}

// A hazard ratio with profile limits of a covariate that is constant: no
// parameter can be estimated; the step says so and goes on without a
// crash (the profile's factorisation of order 0 has no storage).
TEST_F(PostFitOddInput, HazardRatioOfAParameterThatCannotBeEstimated) {
    std::ofstream(dir / "two.csv") << "t,c,x\n1,1,2\n2,1,2\n";
    runItems("proc tavro data=two;\n model t*c(0) = x;\n hazardratio x / cl=pl;\nrun;\n", testing_support::FitStepsTest::run_status_any);
    expectLogged("x has no information");
}

}  // namespace
}  // namespace tavro
