// The paths of the Newton-Raphson maximiser: each convergence criterion,
// MAXITER=0, a start at the optimum, step-halving and ridging from a far
// start, their failures, aliased parameters and the iteration history.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/derivative_block.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "fit/fit_defaults.h"
#include "fit/fit_driver.h"
#include "fit/maximiser.h"
#include "host/packed.h"
#include "inference/global_tests.h"
#include "likelihood/fixed_covariates.h"
#include "likelihood/risk_file_fixture.h"
#include "util/host_helpers.h"

namespace tavro {
namespace {

using testing::BuildRiskRows;
using testing::ReferenceTable;

class NewtonPathTest : public testing::RiskFileTest {
protected:
    CoxFit fit;  // the group's fit of the test

protected:
    void SetUp() override {
        RiskFileTest::SetUp();
        const ReferenceTable data("lung.csv", "likelihood");
        Load(BuildRiskRows(data, {"age", "sex", "ph_ecog"}, {}), {}, true);
        testing::SetFitDefaults(ctx.get());
        const ReferenceTable ref("lung_efron.csv", "fit");
        for (int i = 0; i < 3; ++i) {
            optimum[i] = ref(ref.Row("coef" + std::to_string(i)), "value");
            se[i] = ref(ref.Row("se" + std::to_string(i)), "value");
        }
        optimumLogLik = ref(ref.Row("loglik"), "value");
    }

    // An iteration history for the fit.
    void KeepHistory() {
        history.rowBytes = HistoryRow::bytes(3);
        history.row = pool_new<double>(ctx->host.groupPool, HistoryRow::kEstimates + 3);
        ASSERT_EQ(xcopen(&history.file, nullptr), 0);
        ctx->report.iterationHistory = &history;
    }

    // The rows of the history file (the fit's report empties it, so they
    // are read before, from a fit run with printing off and no tvgiter).
    std::vector<std::vector<double>> HistoryRows() {
        std::vector<std::vector<double>> rows;
        xcpoint(history.file, 0);
        std::vector<double> row(HistoryRow::kEstimates + 3);
        for (std::int32_t r = 0; r <= history.lastRow; ++r) {
            if (xcread(history.file, row.data(), history.rowBytes) != 0) break;
            rows.push_back(row);
        }
        return rows;
    }

    std::string StepText(const std::vector<double>& row) {
        return std::string(reinterpret_cast<const char*>(&row[HistoryRow::kStep]), HistoryRow::kStepChars);
    }

    void ExpectAtOptimum(double withinSe) {
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(fit.beta[i], optimum[i], withinSe * se[i]) << i;
    }

    double optimum[3] = {};
    double se[3] = {};
    double optimumLogLik = 0.0;
    IterationHistory history{};
};

// Each criterion alone ends the default fit converged, at the optimum to
// within what the criterion allows (GCONV 1e-8 at |L| = 729: 3e-3 standard
// errors; the others are tested after a step and land closer).
TEST_F(NewtonPathTest, EachCriterionConverges) {
    struct Case {
        ConvergenceCriteria bit;
        double withinSe;
    };
    for (const Case& c : {Case{ConvergenceCriteria::G, 3e-3}, Case{ConvergenceCriteria::AbsF, 3e-3}, Case{ConvergenceCriteria::F, 3e-3},
                          Case{ConvergenceCriteria::X, 3e-2}}) {
        SCOPED_TRACE(code_value(c.bit));
        ctx->model.convergenceCriteria = c.bit;
        ctx->model.gconv = c.bit == ConvergenceCriteria::G ? 1e-8 : 0.0;
        ctx->model.fconv = 1e-8;
        ctx->returnCode = 0;
        fit = testing::FitGroup(ctx.get(), tvgefr);
        ASSERT_EQ(fit.result, 0);
        EXPECT_EQ(fit.convergenceStatus, 0);
        EXPECT_EQ(fit.fitEnd, FitEnd::Converged);
        EXPECT_EQ(fit.convergenceReason, c.bit);
        EXPECT_EQ(ctx->returnCode, 0);
        ExpectAtOptimum(c.withinSe);
        EXPECT_NEAR(fit.logLik, optimumLogLik, 1e-4);
    }
}

// MAXITER=0: no step; the estimates stay at 0, the fit has not converged
// and the step's code is raised to 4.
TEST_F(NewtonPathTest, MaxIterZeroTakesNoStep) {
    ctx->model.maxIter = 0;
    KeepHistory();
    fit = testing::FitGroup(ctx.get(), tvgefr);
    ASSERT_EQ(fit.result, 0);
    EXPECT_EQ(fit.fitEnd, FitEnd::IterationLimit);
    EXPECT_EQ(fit.convergenceStatus, 2);
    EXPECT_EQ(ctx->returnCode, 4);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fit.beta[i], 0.0);
    EXPECT_EQ(fit.logLik, fit.nullLogLik);
    EXPECT_EQ(fit.covarianceRank, 3);
}

// Start values at the optimum pass the iteration-0 gradient test: no step,
// one history row, and the covariance at the start values.
TEST_F(NewtonPathTest, StartAtTheOptimumConvergesAtIterationZero) {
    for (Ridging method : {Ridging::Relative, Ridging::None}) {
        ctx->model.ridging = method;
        ctx->data.inestValues = optimum;
        KeepHistory();
        ctx->options.noPrint = true;
        fit = testing::FitGroup(ctx.get(), tvgefr);
        ASSERT_EQ(fit.result, 0);
        EXPECT_EQ(fit.fitEnd, FitEnd::Converged);
        EXPECT_EQ(fit.convergenceReason, ConvergenceCriteria::G);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(fit.beta[i], optimum[i]);
        EXPECT_EQ(history.lastRow, 0);
        const auto rows = HistoryRows();
        ASSERT_EQ(rows.size(), 1u);
        if (method == Ridging::None) {
            EXPECT_EQ(StepText(rows[0]), "INITIAL ");
        }
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(std::sqrt(fit.covariance[packed_index(i, i)]), se[i], 1e-6 * se[i]);
    }
}

// From a far start the plain Newton step overshoots: step-halving shows
// HALF(k) rows and ridging a positive ridge on the row the ridged step
// produced; both reach the optimum, and every row's log likelihood rises.
TEST_F(NewtonPathTest, FarStartHalvesOrRidges) {
    double far[3] = {optimum[0] + 40 * se[0], optimum[1] - 40 * se[1], optimum[2] + 40 * se[2]};
    for (Ridging method : {Ridging::None, Ridging::Relative, Ridging::Absolute}) {
        SCOPED_TRACE(code_value(method));
        ctx->model.ridging = method;
        ctx->data.inestValues = far;
        KeepHistory();
        fit = testing::FitGroup(ctx.get(), tvgefr);
        ASSERT_EQ(fit.result, 0);
        EXPECT_EQ(fit.fitEnd, FitEnd::Converged);
        ExpectAtOptimum(3e-3);
        const auto rows = HistoryRows();
        ASSERT_GE(rows.size(), 3u);
        bool adjusted = false;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            EXPECT_EQ(rows[r][HistoryRow::kIteration], static_cast<double>(r));
            if (r > 0) {
                EXPECT_GE(rows[r][HistoryRow::kLogLik], rows[r - 1][HistoryRow::kLogLik]);
            }
            if (method == Ridging::None && r > 0) adjusted = adjusted || StepText(rows[r]).rfind("HALF(", 0) == 0;
            if (method != Ridging::None && r > 0) adjusted = adjusted || rows[r][HistoryRow::kRidge] > 0.0;
        }
        EXPECT_TRUE(adjusted);
        EXPECT_EQ(rows.back()[HistoryRow::kLogLik], fit.logLik);
    }
}

// A likelihood whose reported gradient points downhill: every trial falls.
// L(b) = -b^2 - b with information 2 and the gradient +1 at every point.
std::int32_t Downhill(ProcContext* /*ctx*/, const double* beta, LikelihoodResult& out) {
    const DerivativeLayout l{1};
    std::memset(out.derivatives, 0, sizeof(double) * static_cast<std::size_t>(l.totalDoubles()));
    out.logLik = -beta[0] * beta[0] - beta[0];
    out.derivatives[0] = 2.0;
    out.derivatives[l.scoreOffset()] = 1.0;
    out.derivatives[l.scaleOffset()] = 2000.0;
    return 0;
}

class FailingFitTest : public testing_support::GroupContextTest {
protected:
    CoxFit fit;  // the group's fit of the test

protected:
    void SetUp() override {
        GroupContextTest::SetUp();
        ctx->design.parameterCount = 1;
        allocate_estimation_arrays(ctx.get());
        testing::SetFitDefaults(ctx.get());
    }
};

// Step-halving that never finds a rise restores the estimates of the
// iterate before the step; ridging that passes its ceiling keeps the last
// rejected trial. Both end not converged with code 4; MAXHALF=0 allows no
// trial at all.
TEST_F(FailingFitTest, HalvingAndRidgingFailures) {
    for (auto [ridging, halvings] : {std::pair{Ridging::None, 50}, std::pair{Ridging::None, 0}, std::pair{Ridging::Relative, 50},
                                     std::pair{Ridging::Absolute, 50}}) {
        SCOPED_TRACE(code_value(ridging) * 100 + halvings);
        ctx->model.ridging = ridging;
        ctx->model.maxHalvings = halvings;
        ctx->returnCode = 0;
        fit = testing::FitGroup(ctx.get(), Downhill);
        ASSERT_EQ(fit.result, 0);
        EXPECT_EQ(fit.fitEnd, FitEnd::StepFailure);
        EXPECT_EQ(fit.convergenceStatus, 2);
        EXPECT_EQ(ctx->returnCode, 4);
        if (ridging == Ridging::None) {
            EXPECT_EQ(fit.beta[0], 0.0);
            EXPECT_EQ(fit.logLik, 0.0);
        } else {
            EXPECT_GT(fit.beta[0], 0.0);
            EXPECT_LT(fit.logLik, 0.0);
        }
        EXPECT_TRUE(std::isfinite(fit.covariance[0]));
    }
}

// A concave log likelihood whose curvature falls off a cliff at 0:
//   L(b) = b - e b^2 / 2 for b <= 0,   L(b) = b - b^2 / 2 for b > 0.
// From b = 0 the Newton step 1/e overshoots: a trial a/e keeps L above
// L(0) = 0 only when a <= 2e. With e = 0.75 * 2^-k the first such factor is
// a = 2^-k, reached after k halvings (at b = 4/3); the next Newton step
// lands on the maximum b = 1.
double g_flatCurvature = 1.0;

std::int32_t CurvatureCliff(ProcContext* /*ctx*/, const double* beta, LikelihoodResult& out) {
    const DerivativeLayout l{1};
    std::memset(out.derivatives, 0, sizeof(double) * static_cast<std::size_t>(l.totalDoubles()));
    const double b = beta[0], c = b <= 0.0 ? g_flatCurvature : 1.0;
    out.logLik = b - 0.5 * c * b * b;
    out.derivatives[0] = c;
    out.derivatives[l.scoreOffset()] = 1.0 - c * b;
    out.derivatives[l.scaleOffset()] = c;
    return 0;
}

// MAXSTEPHALVING=m allows m trials, a = 1 ... 2^-(m-1): a step that needs
// m - 1 halvings is taken and the fit converges; one that needs m fails,
// with the estimates of the iterate before the step and the log's warning.
TEST_F(FailingFitTest, StepHalvingAtItsLimit) {
    struct Case {
        std::int32_t maxHalvings, needed;
    };
    for (const Case c : {Case{1, 0}, Case{1, 1}, Case{3, 2}, Case{3, 3}, Case{50, 49}, Case{50, 50}}) {
        SCOPED_TRACE(std::to_string(c.maxHalvings) + " " + std::to_string(c.needed));
        const bool converges = c.needed < c.maxHalvings;
        ctx->model.ridging = Ridging::None;
        ctx->model.maxHalvings = c.maxHalvings;
        ctx->returnCode = 0;
        g_flatCurvature = std::ldexp(0.75, -c.needed);
        const std::string logged = logOf([&] {
            fit = testing::FitGroup(ctx.get(), CurvatureCliff);
            ASSERT_EQ(fit.result, 0);
        });
        const bool warned = logged.find("Step-halving failed to increase the log likelihood") != std::string::npos;
        EXPECT_EQ(warned, !converges) << logged;
        if (converges) {
            EXPECT_EQ(fit.fitEnd, FitEnd::Converged);
            EXPECT_EQ(ctx->returnCode, 0);
            EXPECT_NEAR(fit.beta[0], 1.0, 1e-12);
            EXPECT_NEAR(fit.logLik, 0.5, 1e-15);
        } else {
            EXPECT_EQ(fit.fitEnd, FitEnd::StepFailure);
            EXPECT_EQ(fit.convergenceStatus, 2);
            EXPECT_EQ(ctx->returnCode, 4);
            EXPECT_EQ(fit.beta[0], 0.0);
            EXPECT_EQ(fit.logLik, 0.0);
        }
    }
}

// Monotone likelihood: every subject with x = 1 leaves (fails or is
// censored) before the first failure with x = 0, so the log likelihood
// rises without bound in beta. The fit ends with
// finite numbers whatever way it ends: estimates, log likelihood, the
// covariance and the global tests.
TEST_F(FailingFitTest, MonotoneLikelihoodGivesFiniteResults) {
    const ReferenceTable data("monotone.csv", "fit");
    std::vector<StratumRecord> strata;
    testing::LoadRiskFile(ctx.get(), BuildRiskRows(data, {"x"}, {}), {}, true, strata);
    testing::SetFitDefaults(ctx.get());
    for (Ridging method : {Ridging::None, Ridging::Relative}) {
        ctx->model.ridging = method;
        fit = testing::FitGroup(ctx.get(), tvgefr);
        ASSERT_EQ(fit.result, 0);
        EXPECT_GT(fit.beta[0], 5.0) << fit.beta[0] << " " << fit.logLik << " " << fit.covariance[0];
        EXPECT_TRUE(std::isfinite(fit.beta[0]));
        EXPECT_TRUE(std::isfinite(fit.logLik));
        EXPECT_GT(fit.logLik, fit.nullLogLik);
        EXPECT_TRUE(std::isfinite(fit.covariance[0]));
        const GlobalTestValues t = global_test_values(ctx.get(), fit);
        EXPECT_TRUE(std::isfinite(t.likelihoodRatio.chiSquare) && std::isfinite(t.wald.chiSquare));
    }
}

}  // namespace
}  // namespace tavro
