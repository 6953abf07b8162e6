// Whole steps with programming statements through the data pass and the
// risk-set builder: the fit routine that the fit rule picks, evaluated on
// the rows the builder wrote, gives R's coxph log likelihood, score and
// information at zero, the optimum and a far point. Covariates that use the
// failure time are compared with coxph on the data split at the event
// times (tests/reference/likelihood/time_dependent.R), so that each risk
// set carries the covariate at its own time.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "common/derivative_block.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "driver/driver.h"
#include "likelihood/risk_rows_fixture.h"
#include "likelihood/selectors.h"
#include "support/by_group_step.h"
#include "support/reference_csv.h"
#include "support/test_paths.h"
#include "support/fit_evaluation.h"

namespace tavro::testing_support {
namespace {

using testing_support::evaluate_fit_form;
using testing_support::evaluate_value_form;
using testing_support::FitEvaluation;

using testing::ExpectNearReference;
using testing::PassResult;
using testing::ReadReference;
using testing::ReferencePoint;

std::vector<ReferencePoint> g_points;
std::vector<PassResult> g_results;
// The value routine's log likelihood and the function/gradient/information
// routine's outputs at the same points.
std::vector<double> g_valueLogLik;
std::vector<PassResult> g_gradientResults;
std::vector<StratumRecord> g_strata;
FitMember g_member = FitMember::None;
bool g_inMemory = false;  // the stratum buffer holds the risk-set rows
// The fit slot of these tests: the fit rule's routine at every reference
// point, on the rows the data pass left.
std::int32_t evaluate_group(ProcContext* ctx, CoxFit& /*fit*/) {
    g_member = fit_member(selector_inputs(ctx));
    const FitLikelihoodFn fit = fit_routine(g_member);
    if (fit == nullptr) return 0;
    const std::int32_t p = ctx->design.parameterCount;
    const DerivativeLayout l{p};
    for (const ReferencePoint& pt : g_points) {
        if (static_cast<std::int32_t>(pt.beta.size()) != p) return 0;
        const FitEvaluation fitted = evaluate_fit_form(ctx, fit, pt.beta.data());
        const double* b = fitted.derivatives.data();
        PassResult r;
        r.logLik = fitted.logLik;
        r.score.assign(b + l.scoreOffset(), b + l.scoreOffset() + p);
        r.information.assign(b, b + l.scoreOffset());
        r.positive.assign(b + l.scratchOffset(), b + l.scratchOffset() + l.scoreOffset());
        g_results.push_back(r);
        if (const LogLikValueFn value = value_routine(value_member(selector_inputs(ctx)))) {
            g_valueLogLik.push_back(evaluate_value_form(ctx, value, pt.beta.data()));
        }
        if (const LikelihoodFn gradient = gradient_routine(gradient_member(selector_inputs(ctx)))) {
            PassResult q;
            q.score.assign(static_cast<std::size_t>(p), 0.0);
            q.information.assign(static_cast<std::size_t>(l.scoreOffset()), 0.0);
            gradient(ctx, pt.beta.data(), &q.logLik, q.score.data(), q.information.data());
            q.positive = r.positive;
            g_gradientResults.push_back(q);
        }
    }
    for (const StratumRecord* s = ctx->data.strata; s != nullptr; s = s->next) g_strata.push_back(*s);
    g_inMemory = ctx->likelihood.stratumInMemory;
    return 0;
}

class TimeDependentStepTest : public ByGroupStepTest {
protected:
    TimeDependentStepTest() : ByGroupStepTest(&evaluate_group, "likelihood", {"lung_td.csv", "heart.csv"}) {}

    // Runs the program with the reference's points: what the fit slot found
    // is left in g_results and g_strata.
    void evaluate(const std::string& reference, const std::string& program) {
        g_points = ReadReference(reference);
        g_results.clear();
        g_valueLogLik.clear();
        g_gradientResults.clear();
        g_strata.clear();
        EXPECT_EQ(run(program), 0) << callLog();
    }
};

// The programs' %1 is where MULTIPASS goes, %2 the ties method.
struct StepCase {
    const char* reference;  // without the ties suffix
    const char* program;
    bool timeDependent;     // the statements use the failure time
    bool countingProcess;   // (start, stop] input
};

const StepCase kCases[] = {
    {"td_lung_log",
     "proc tavro data=lung_td%1; agelt = age * log(time); model time*status(0) = ph_ecog agelt / ties=%2; run;", true,
     false},
    {"td_lung_step",
     "proc tavro data=lung_td%1; if time > 200 then k200 = ph_karno; else k200 = 0;"
     " model time*status(0) = age k200 / ties=%2; run;",
     true, false},
    {"td_lung_missing",
     "proc tavro data=lung_td%1; if time <= 500 then agemiss = age * log(time);"
     " model time*status(0) = ph_ecog agemiss / ties=%2; run;",
     true, false},
    {"td_lung_fixed",
     "proc tavro data=lung_td%1; age10 = age / 10; ecog2 = ph_ecog ** 2; strata sex;"
     " model time*status(0) = age10 ecog2 / ties=%2; run;",
     false, false},
    {"td_heart_log",
     "proc tavro data=heart%1; agelt = age * log(time); model (start, time)*status(0) = year surgery agelt / ties=%2;"
     " run;",
     true, true},
    {"td_heart_fixed",
     "proc tavro data=heart%1; ay = age * year; model (start, time)*status(0) = age year ay transplant / ties=%2; run;",
     false, true},
};

std::string filled(const char* program, bool multipass, const std::string& ties) {
    std::string s = program;
    s.replace(s.find("%1"), 2, multipass ? " multipass" : "");
    return s.replace(s.find("%2"), 2, ties);
}

// Each case in one pass (risk sets written per event time, or (start, stop]
// rows with fixed covariates stored once and swept) and under MULTIPASS
// (rows stored once, the statements run again at every evaluation).
TEST_F(TimeDependentStepTest, StatementCovariatesEqualCoxphOnSplitData) {
    for (const StepCase& c : kCases) {
        for (const bool multipass : {false, true}) {
            for (const std::string ties : {"breslow", "efron"}) {
                const std::string name = std::string(c.reference) + "_" + ties;
                SCOPED_TRACE(name + (multipass ? " multipass" : ""));
                evaluate(name, filled(c.program, multipass, ties));
                const bool perTime = c.timeDependent || c.countingProcess;
                const FitMember want = ties == "breslow" ? (perTime ? FitMember::BreslowTimeDependent : FitMember::Breslow)
                                                         : (perTime ? FitMember::EfronTimeDependent : FitMember::Efron);
                EXPECT_EQ(g_member, want);
                ASSERT_EQ(g_results.size(), 3u) << callLog();
                ASSERT_FALSE(g_strata.empty());
                // Risk sets are written per event time for time-dependent
                // covariates alone; fixed ones are stored once and swept.
                EXPECT_EQ(g_strata[0].riskSetRowCount > g_strata[0].observationsUsed, c.timeDependent && !multipass);
                ASSERT_EQ(g_valueLogLik.size(), 3u);
                ASSERT_EQ(g_gradientResults.size(), 3u);
                for (std::size_t k = 0; k < 3; ++k) {
                    SCOPED_TRACE("point " + std::to_string(k));
                    ExpectNearReference(g_results[k], g_points, k);
                    ExpectNearReference(g_gradientResults[k], g_points, k);
                    EXPECT_NEAR(g_valueLogLik[k], g_points[k].logLik, 1e-10 * std::fabs(g_points[k].logLik));
                }
            }
        }
    }
}

// Risk sets expanded per event time that do not fit the memory budget
// beside the files stay on file (they grow with subjects times event
// times): the in-memory stratum buffer is not had, and the rows read from
// the file give coxph's values; with room, the buffer holds them.
TEST_F(TimeDependentStepTest, ExpandedRiskSetsBeyondTheMemoryBudgetStayOnFile) {
    const char* program =
        "proc tavro data=lung_td; agelt = age * log(time); model time*status(0) = ph_ecog agelt / ties=efron; run;";
    for (const bool small : {true, false}) {
        SCOPED_TRACE(small ? "small budget" : "default budget");
        const std::int64_t saved = host.files.spillBytes();
        if (small) host.files.setSpillBytes(std::int64_t{256} << 10);
        evaluate("td_lung_log_efron", program);
        host.files.setSpillBytes(saved);
        ASSERT_EQ(g_results.size(), 3u) << callLog();
        ASSERT_EQ(g_strata.size(), 1u);
        EXPECT_GT(g_strata[0].riskSetRowCount * 3 * 8, std::int64_t{256} << 10);  // tieCode, ph_ecog, agelt
        EXPECT_EQ(g_inMemory, !small);
        for (std::size_t k = 0; k < 3; ++k) ExpectNearReference(g_results[k], g_points, k);
    }
}

// An event whose covariate is missing at its own time is counted apart
// from the events; the rows kept are every row with a time.
TEST_F(TimeDependentStepTest, EventsMissingAtTheirOwnTimeAreCountedApart) {
    evaluate("td_lung_missing_efron",
             "proc tavro data=lung_td; if time <= 500 then agemiss = age * log(time);"
             " model time*status(0) = ph_ecog agemiss; run;");
    double late = 0.0, events = 0.0;
    const auto rows = read_reference_csv("likelihood", "lung_td.csv");
    for (const CsvRow& r : rows) {
        const bool event = std::stod(r.at("status")) == 1.0;
        events += event ? 1.0 : 0.0;
        late += event && std::stod(r.at("time")) > 500.0 ? 1.0 : 0.0;
    }
    ASSERT_EQ(g_strata.size(), 1u) << callLog();
    EXPECT_GT(late, 0.0);
    EXPECT_EQ(g_strata[0].eventMissingTotal, late);
    EXPECT_EQ(g_strata[0].eventTotal, events - late);
    EXPECT_EQ(g_strata[0].observationsUsed, static_cast<std::int64_t>(rows.size()));
}

// Whole steps through the driver's fit stage: a covariate that uses the
// failure time, in one pass and under MULTIPASS, fitted to the optimum
// (GCONV=1e-16) ends at R's estimates and standard errors (coxph on the
// split data at eps = 1e-14, tests/reference/likelihood/time_dependent.R;
// coxph with tt(), veteran_tt.R).
class TimeDependentFitTest : public ModuleTest {
protected:
    TimeDependentFitTest() { host.dataSets.setDataDir(std::string(TAVRO_TEST_DATA_DIR) + "/likelihood"); }

    // A column of the latest ParameterEstimates table.
    std::vector<double> estimateColumn(const std::string& column) const {
        std::vector<double> v;
        const nlohmann::json document = json();
        for (const nlohmann::json& t : document["items"]) {
            if (t.value("name", "") != "ParameterEstimates") continue;
            v.clear();
            for (std::size_t r = 0; r < t["rows"].size(); ++r) v.push_back(tableCell(t, r, column).get<double>());
        }
        return v;
    }
};

TEST_F(TimeDependentFitTest, StepFitEqualsCoxph) {
    struct Case {
        const char* reference;
        const char* data;
        const char* statements;
    };
    const Case cases[] = {
        {"td_fit_lung_log_efron", "lung_td",
         "agelt = age * log(time); model time*status(0) = ph_ecog agelt / gconv=1e-16 ties=efron;"},
        {"td_fit_heart_log_breslow", "heart",
         "agelt = age * log(time); model (start, time)*status(0) = year surgery agelt / gconv=1e-16 ties=breslow;"},
        // coxph with tt(karno) = karno * log(t) (veteran_tt.R).
        {"td_fit_veteran_tt_efron", "veteran",
         "karnolt = karno * log(time); model time*status(0) = karno karnolt / gconv=1e-16 ties=efron;"},
        {"td_fit_veteran_tt_breslow", "veteran",
         "karnolt = karno * log(time); model time*status(0) = karno karnolt / gconv=1e-16 ties=breslow;"},
    };
    const std::int64_t budget = host.files.spillBytes();
    for (const Case& c : cases) {
        const auto rows = read_reference_csv("likelihood", std::string(c.reference) + ".csv");
        std::map<std::string, double> want;
        for (const CsvRow& r : rows) want[r.at("name")] = std::stod(r.at("value"));
        // Each in one pass and under MULTIPASS, and in one pass with a memory
        // budget too small for the risk sets, which then stay on file.
        for (const std::string multipass : {"", " multipass", " small"}) {
            SCOPED_TRACE(std::string(c.reference) + multipass);
            const bool small = multipass == " small";
            host.files.setSpillBytes(small ? std::int64_t{64} << 10 : budget);
            const int code = run("proc tavro data=" + std::string(c.data) + (small ? "" : multipass) + "; " +
                                 c.statements + " run;");
            host.files.setSpillBytes(budget);
            ASSERT_EQ(code, 0) << callLog();
            const std::vector<double> b = estimateColumn("Estimate"), se = estimateColumn("StdErr");
            ASSERT_EQ(b.size(), se.size());
            ASSERT_EQ(want.count("coef" + std::to_string(b.size() - 1)), 1u) << callLog();
            for (std::size_t i = 0; i < b.size(); ++i) {
                const double coef = want.at("coef" + std::to_string(i)), stdErr = want.at("se" + std::to_string(i));
                EXPECT_NEAR(b[i], coef, 1e-8 * stdErr) << i;
                EXPECT_NEAR(se[i], stdErr, 1e-8 * stdErr) << i;
            }
        }
    }
}

}  // namespace
}  // namespace tavro::testing_support
