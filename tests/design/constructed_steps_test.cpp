// Whole steps set up their constructed effects: percentile knots read from
// the sorted data (with and without FREQ) against R's quantile(type = 2),
// polynomial standardization by moments against mean and sd, and knot
// lists that do not fit the data ending the step
// (tests/reference/design/constructed.R).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/current_step.h"
#include "common/model_spec.h"
#include "common/proc_context.h"
#include "constructed_fixture.h"
#include "support/end_of_task_hook.h"
#include "support/module_fixture.h"
#include "support/test_paths.h"

namespace tavro {
namespace {

using testing_support::DesignTable;
using testing_support::ModuleTest;

// What the master model's constructed effects hold at the end of the step.
struct ConstructedSnapshot {
    bool taken = false;
    std::int32_t specReturnCode = 0;
    std::vector<std::vector<double>> knots;  // per record, the first variable's knot array
    std::vector<std::int32_t> columns;       // per record
    std::vector<double> centres;             // of the first polynomial
    std::vector<double> scales;
};

ConstructedSnapshot g_constructed;

void snapshot_constructed() {
    const ModelSpec* spec = current_context()->levelBlock.masterModelSpec;
    g_constructed = ConstructedSnapshot{};
    if (spec == nullptr) return;
    g_constructed.taken = true;
    g_constructed.specReturnCode = spec->specReturnCode;
    for (std::int32_t r = 0; r < spec->constructedCount; ++r) {
        const ConstructedEffect& e = spec->constructedEffects[r];
        g_constructed.columns.push_back(e.columnCount);
        std::vector<double> k;
        if (e.splineSpec != nullptr && e.splineSpec->knotArrays != nullptr && e.splineSpec->knotArrays[0] != nullptr) {
            k.assign(e.splineSpec->knotArrays[0], e.splineSpec->knotArrays[0] + e.splineSpec->knotCounts[0]);
        }
        g_constructed.knots.push_back(k);
        const PolynomialSpec* p = e.polySpec;
        if (p != nullptr && g_constructed.centres.empty() && p->centres != nullptr && p->scales != nullptr) {
            g_constructed.centres.assign(p->centres, p->centres + p->varCount);
            g_constructed.scales.assign(p->scales, p->scales + p->varCount);
        }
    }
}

class ConstructedStepTest : public ModuleTest {
protected:
    ConstructedStepTest() {
        testing_support::inspect_at_end_of_task(host.anchor(), &snapshot_constructed);
        host.dataSets.setDataDir(std::string(TAVRO_TEST_DATA_DIR) + "/design");
    }
    int step(const std::string& statements) {
        g_constructed = ConstructedSnapshot{};
        run("proc tavro data=lung_steps; " + statements + " run;");
        return codes.empty() ? -1 : codes.back();
    }
};

std::vector<double> step_knots(const std::string& name) {
    const DesignTable t("step_knots.csv");
    std::vector<double> knots;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t.text(i, "case") == name) knots.push_back(t.number(i, "knot"));
    }
    return knots;
}

// The interior knots of a B-spline of degree 3 (after its 3 left knots)
// over meal.cal, present in 181 of the 228 rows: those rows alone count,
// and FREQ sex repeats each value by its frequency.
TEST_F(ConstructedStepTest, PercentileKnotsOfWholeSteps) {
    struct Case {
        const char* name;
        const char* method;
        const char* freq;
    };
    const Case cases[] = {{"percentiles", "percentiles(4)", ""},
                          {"percentilelist", "percentilelist(5 33.3 50 90)", ""},
                          {"freq_percentiles", "percentiles(4)", "freq sex;"},
                          {"freq_percentilelist", "percentilelist(5 33.3 50 90)", "freq sex;"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        step(std::string(c.freq) + " effect s = spline(meal_cal / knotmethod=" + c.method +
             "); model time*status(1) = s;");
        ASSERT_TRUE(g_constructed.taken) << callLog();
        ASSERT_EQ(g_constructed.knots.size(), 1u);
        const std::vector<double>& k = g_constructed.knots[0];
        const std::vector<double> want = step_knots(c.name);
        ASSERT_EQ(k.size(), 3 + want.size() + 3);
        EXPECT_EQ(std::vector<double>(k.begin() + 3, k.begin() + 3 + static_cast<long>(want.size())), want);
        EXPECT_EQ(g_constructed.columns[0], static_cast<std::int32_t>(want.size()) + 4);
    }
}

// Frequencies are floored: 0.7 drops the observation, 2.9 counts twice; a
// weight of 0 drops it. When no observation is left the set-up fails and
// the step ends with 1008.
TEST_F(ConstructedStepTest, FrequenciesAndWeightsOfThePercentilePass) {
    const std::string path = (dataDir() / "constructed_freq.csv").string();
    std::ofstream(path) << "t,c,x,f,w\n5,1,1,1,0\n3,0,2,0.7,0\n8,1,3,2.9,0\n4,1,4,1,0\n6,0,5,1,0\n";
    g_constructed = ConstructedSnapshot{};
    run("proc tavro data=\"" + path + "\"; freq f; effect s = spline(x / knotmethod=percentilelist(20 40 60 80 100)); "
        "model t*c(0) = s; run;");
    ASSERT_TRUE(g_constructed.taken) << callLog();
    const std::vector<double>& k = g_constructed.knots.at(0);
    ASSERT_EQ(k.size(), 11u);
    EXPECT_EQ(std::vector<double>(k.begin() + 3, k.begin() + 8), (std::vector<double>{2, 3, 3.5, 4.5, 5}));
    run("proc tavro data=\"" + path + "\"; weight w; effect s = spline(x / knotmethod=percentiles(2)); "
        "model t*c(0) = s; run;");
    EXPECT_EQ(codes.empty() ? -1 : codes.back(), 1008);
    EXPECT_EQ(callLog().find("knot"), std::string::npos) << callLog();
}

// The column counts of the other constructed effects in a step: a
// COLLECTION of age and the two-level sex under reference coding, the
// union of the levels of sex (1, 2) and ph_ecog (0 to 3), a polynomial
// kept whole, a natural cubic spline at percentiles.
TEST_F(ConstructedStepTest, ColumnCountsOfAStep) {
    step("class sex ph_ecog; effect c = collection(age sex); effect m = mm(sex ph_ecog); "
         "effect p = poly(age wt_loss / degree=2 noseparate); "
         "effect n = spline(meal_cal / naturalcubic knotmethod=percentiles(5)); model time*status(1) = c m p n;");
    ASSERT_TRUE(g_constructed.taken) << callLog();
    EXPECT_EQ(g_constructed.columns, (std::vector<std::int32_t>{2, 4, 5, 5})) << callLog();
}

// STANDARDIZE(METHOD=MOMENTS) of age and wt.loss over the rows where both
// are present: R's mean and sd.
TEST_F(ConstructedStepTest, MomentStandardizationOfAWholeStep) {
    step("effect p = poly(age wt_loss / degree=2 standardize(method=moments)); model time*status(1) = p;");
    ASSERT_TRUE(g_constructed.taken) << callLog();
    const DesignTable t("scalings.csv");
    ASSERT_EQ(g_constructed.centres.size(), 2u) << callLog();
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_NEAR(g_constructed.centres[k], t.number(2 + k, "centre"), 1e-12 * std::fabs(t.number(2 + k, "centre")));
        EXPECT_NEAR(g_constructed.scales[k], t.number(2 + k, "scale"), 1e-12 * t.number(2 + k, "scale"));
    }
}

// A knot list outside the data ends the step: message, return code 112
// on the model, step code 1008.
TEST_F(ConstructedStepTest, KnotListOutsideTheDataEndsTheStep) {
    EXPECT_EQ(step("effect s = spline(age / knotmethod=list(10 50)); model time*status(1) = s;"), 1008);
    EXPECT_NE(callLog().find("A knot of the LIST for variable age lies outside the range of its values"),
              std::string::npos)
        << callLog();
    EXPECT_EQ(g_constructed.specReturnCode, 112);
}

// Bases too large to hold end the step with a message, not a crash.
TEST_F(ConstructedStepTest, HugeBasisRequestsEndTheStep) {
    for (const char* options : {"knotmethod=equal(2000000000)", "degree=1000000000", "basis=tpf degree=2000000000"}) {
        SCOPED_TRACE(options);
        EXPECT_EQ(step(std::string("effect s = spline(age / ") + options + "); model time*status(1) = s;"), 1008);
        EXPECT_NE(callLog().find("more than can be held"), std::string::npos) << callLog();
    }
}

}  // namespace
}  // namespace tavro
