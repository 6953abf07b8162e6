// Firth's penalised fit: the Newton-Raphson fit with FIRTH on the Breslow
// likelihood ends where R's optim finds the maximum of l + 1/2 log det I
// (tests/reference/fit/firth_optim.R: BFGS from 0, confirmed by
// Nelder-Mead), on ovarian and on data whose unpenalised likelihood is
// monotone in one coefficient (its estimate would run off to infinity).
//
// Tolerances: optim stops when the penalised value no longer changes by
// 1e-15 relative; near the maximum a coefficient error e changes the value
// by only about e^2 I / 2, so with I of order 1 to 1e3 the coefficients are
// good to a few 1e-7 (optim's numeric gradient and stopping rule): 1e-6
// absolute. The penalised value is flat at the maximum: 1e-9.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/model_spec.h"
#include "common/proc_context.h"
#include "fit/fit_defaults.h"
#include "fit/fit_driver.h"
#include "likelihood/fixed_covariates.h"
#include "likelihood/risk_file_fixture.h"
#include "support/reference_csv.h"
#include "support/step_tables.h"

namespace tavro {
namespace {

using testing::BuildRiskRows;
using testing::ReferenceTable;

struct FirthFitCase {
    const char* name;
    const char* data;
    std::vector<std::string> columns;
};

const FirthFitCase kCases[] = {
    {"ovarian", "ovarian.csv", {"age", "ecog_ps", "rx"}},
    {"monotone", "monotone.csv", {"x", "z"}},
};

using FirthFitTest = testing::RiskFileTest;

TEST_F(FirthFitTest, EstimatesEqualOptimOnThePenalisedLikelihood) {
    for (const FirthFitCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const ReferenceTable data(c.data, "likelihood");
        Load(BuildRiskRows(data, c.columns, {}), {}, true);
        testing::SetFitDefaults(ctx.get());
        ctx->model.gconv = 1e-16;
        ctx->model.ties = Ties::Breslow;
        ctx->model.firth = true;
        for (std::size_t i = 0; i < data.size(); ++i) ctx->data.groupEventTotal += data(i, "status");
        const auto p = static_cast<std::int32_t>(c.columns.size());
        std::vector<ModelEffect> effects(static_cast<std::size_t>(p));
        for (std::int32_t i = 0; i < p; ++i) {
            effects[static_cast<std::size_t>(i)].name = c.columns[static_cast<std::size_t>(i)].c_str();
            effects[static_cast<std::size_t>(i)].firstColumn = i;
            effects[static_cast<std::size_t>(i)].columnCount = 1;
        }
        ModelSpec spec{};
        spec.effectCount = p;
        spec.effects = effects.data();
        ctx->levelBlock.modelSpec = &spec;

        const CoxFit fit = testing::FitGroup(ctx.get(), tvglik);
        ASSERT_EQ(fit.result, 0);
        EXPECT_EQ(fit.convergenceStatus, 0);
        const ReferenceTable ref(std::string("firth_") + c.name + ".csv", "fit");
        for (std::int32_t i = 0; i < p; ++i)
            EXPECT_NEAR(fit.beta[i], ref(ref.Row("coef" + std::to_string(i)), "value"), 1e-6) << i;
        EXPECT_NEAR(fit.logLik, ref(ref.Row("penalised_loglik"), "value"), 1e-9);
    }
}

// A whole FIRTH step on veteran (karno + age, Breslow) against the closed
// form of tests/reference/fit/firth_veteran.R: the fit statistics show the
// null -2 log L without the penalty (R's null -2 log L) beside the penalised
// value at the estimates, and the likelihood-ratio test is their
// difference; the score test is the penalised score at zero in the
// information's metric, the Wald test b' I(b) b.
//
// Tolerances: with GCONV=1e-16 the estimates are within rounding of the
// root of the penalised score (g' I^-1 g below 1e-16 |log L| puts them
// within 3e-7 standard errors): the estimates to 1e-6 standard errors; the
// null value is exact arithmetic and the penalised value flat at the
// estimates: 1e-10 relative; the tests and standard errors: 1e-7 relative.
TEST(FirthStep, NullWithoutPenaltyAndTestsMatchTheClosedForm) {
    const auto ref = testing_support::read_name_values("fit", "firth_veteran.csv");
    const auto value = [&](const char* name) { return std::stod(ref.at(name)); };
    const testing::StepRun run = testing::run_step_tables(
        "firth_veteran", "proc tavro data=glm_veteran;\n   model time*status(0) = karno age / firth gconv=1e-16;\nrun;\n", "fit");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    ASSERT_TRUE(run.tables.count("FitStatistics") && run.tables.count("GlobalTests") && run.tables.count("ParameterEstimates"));
    const auto near = [](double got, double want, double rel) { EXPECT_NEAR(got, want, rel * std::fabs(want)); };
    const auto& fit = run.tables.at("FitStatistics");
    for (std::size_t r = 0; r < 3; ++r) near(testing::table_cell(fit, r, "WithoutCovariates").get<double>(), value("null_m2logl"), 1e-10);
    near(testing::table_cell(fit, 0, "WithCovariates").get<double>(), value("m2logl"), 1e-10);
    near(testing::table_cell(fit, 1, "WithCovariates").get<double>(), value("aic"), 1e-10);
    near(testing::table_cell(fit, 2, "WithCovariates").get<double>(), value("sbc"), 1e-10);
    const auto& tests = run.tables.at("GlobalTests");
    near(testing::table_cell(tests, 0, "ChiSq").get<double>(), value("lr"), 1e-7);
    near(testing::table_cell(tests, 1, "ChiSq").get<double>(), value("score"), 1e-7);
    near(testing::table_cell(tests, 2, "ChiSq").get<double>(), value("wald"), 1e-7);
    for (std::size_t r = 0; r < 3; ++r) EXPECT_EQ(testing::table_cell(tests, r, "DF").get<double>(), 2.0);
    const auto& pe = run.tables.at("ParameterEstimates");
    for (std::size_t j = 0; j < 2; ++j) {
        const double se = value(("se" + std::to_string(j)).c_str());
        EXPECT_NEAR(testing::table_cell(pe, j, "Estimate").get<double>(), value(("coef" + std::to_string(j)).c_str()), 1e-6 * se);
        near(testing::table_cell(pe, j, "StdErr").get<double>(), se, 1e-7);
    }
}

}  // namespace
}  // namespace tavro
