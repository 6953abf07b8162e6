// TIES=DISCRETE against R's coxph(ties = "exact") and clogit
// (tests/reference/likelihood/discrete.R) at zero, the optimum and a far
// point, in both recursions (log scale and direct), with offsets, FREQ,
// strata, matched sets and (start, stop] data; and the edge cases of the
// recursion.
//
// Tolerances: those of partial_likelihood_test.cpp (ExpectNearReference).
// R, like the direct recursion, forms each time's information as the
// difference inv W_d - m m', which cancels at the size of inv W_d (the
// positive part); the log-scale recursion forms covariances that do not
// cancel, so it is held to the same bound with the direct run's positive
// part as the size of R's error. At the far point of lung_extreme the
// information is 1e-8 of the positive part and the two differ there by
// about 1e-11.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/derivative_block.h"
#include "common/records.h"
#include "data/estimation_arrays.h"
#include "host/services.h"
#include "likelihood/fixed_covariates.h"
#include "likelihood/risk_rows_fixture.h"
#include "likelihood/risk_set_pass.h"
#include "likelihood/routine_context.h"
#include "support/fit_evaluation.h"

namespace tavro {
namespace {

using testing_support::evaluate_fit_form;
using testing_support::evaluate_value_form;
using testing_support::FitEvaluation;

using testing::BuildEventRecords;
using testing::BuildRiskRows;
using testing::ExpectNearReference;
using testing::ReadReference;
using testing::ReferenceTable;
using testing::RowFields;
using testing::RunDiscrete;
using testing::RunPass;

struct DiscreteCase {
    const char* reference;
    const char* data;
    std::vector<std::string> columns;
    RowFields fields;
};

const DiscreteCase kCases[] = {
    {"lung_discrete", "lung", {"age", "sex", "ph_ecog"}, {}},
    {"lung_offset_discrete", "lung", {"age", "sex", "ph_ecog"}, {.offset = true}},
    {"ovarian_freq_discrete", "ovarian", {"age", "ecog_ps", "rx"}, {.freq = true}},
    {"bladder_strata_discrete", "bladder", {"rx", "size", "number"}, {.strata = true}},
    {"lung_extreme_discrete", "lung", {"age"}, {}},
    {"infert_discrete", "infert", {"spontaneous", "induced"}, {.strata = true}},
};

TEST(DiscreteLikelihoodTest, BothRecursionsEqualCoxphExact) {
    for (const DiscreteCase& c : kCases) {
        SCOPED_TRACE(c.reference);
        const ReferenceTable data(std::string(c.data) + ".csv", "likelihood");
        const auto rows = BuildRiskRows(data, c.columns, c.fields);
        const auto records = BuildEventRecords(rows);
        const auto points = ReadReference(c.reference);
        for (std::size_t k = 0; k < points.size(); ++k) {
            SCOPED_TRACE("point " + std::to_string(k));
            const auto direct = RunDiscrete(rows, records, points[k].beta, true);
            ExpectNearReference(direct, points, k);
            auto logScale = RunDiscrete(rows, records, points[k].beta, false);
            logScale.positive = direct.positive;  // the size of R's cancelling sums
            ExpectNearReference(logScale, points, k);
        }
    }
}

// (start, stop] data as one block per event time: heart, against coxph's
// exact counting-process fit.
TEST(DiscreteLikelihoodTest, CountingProcessBlocksEqualCoxphExact) {
    const ReferenceTable data("heart.csv", "likelihood");
    std::vector<std::int64_t> candidatesFrom;
    const auto rows = testing::BuildTimeBlocks(
        data, 4,
        [&](std::size_t i, double) {
            return std::vector<double>{data(i, "age"), data(i, "year"), data(i, "surgery"), data(i, "transplant")};
        },
        candidatesFrom, true);
    const auto points = ReadReference("heart_discrete");
    for (bool direct : {false, true})
        for (std::size_t k = 0; k < points.size(); ++k) {
            SCOPED_TRACE((direct ? "direct, point " : "log scale, point ") + std::to_string(k));
            ExpectNearReference(testing::RunDiscreteBlocks(rows, candidatesFrom, points[k].beta, direct), points, k);
        }
}

// Covariates that do not change, stored per event time, give the ordinary
// pass's numbers.
TEST(DiscreteLikelihoodTest, BlocksOfFixedCovariatesEqualTheOrdinaryPass) {
    const ReferenceTable data("lung.csv", "likelihood");
    std::vector<std::int64_t> candidatesFrom;
    const auto blocks = testing::BuildTimeBlocks(
        data, 2, [&](std::size_t i, double) { return std::vector<double>{data(i, "age"), data(i, "sex")}; },
        candidatesFrom);
    const auto rows = BuildRiskRows(data, {"age", "sex"}, {}, false);
    const std::vector<double> beta{0.03, -0.6};
    const auto want = RunDiscrete(rows, BuildEventRecords(rows), beta, false);
    const auto got = testing::RunDiscreteBlocks(blocks, candidatesFrom, beta, false);
    EXPECT_NEAR(got.logLik, want.logLik, 1e-11 * std::fabs(want.logLik));
    for (int k = 0; k < 2; ++k) EXPECT_NEAR(got.score[k], want.score[k], 1e-9);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got.information[k], want.information[k], 1e-10 * std::fabs(want.information[k]));
}

// Rows written by hand: tieCode, frequency, then x.
testing::StratumRows HandRows(const std::vector<std::vector<double>>& rows, std::int32_t p, bool freq) {
    testing::StratumRows r;
    r.layout = risk_row_layout(false, freq, false, false, false, p);
    for (const auto& row : rows) r.rows.insert(r.rows.end(), row.begin(), row.end());
    r.starts = {0, static_cast<std::int64_t>(rows.size())};
    return r;
}

// Two tied events among three members a, b, c, the first two failing:
// eta_1 + eta_2 - ln(ab + ac + bc). A lone event: Breslow's term.
TEST(DiscreteLikelihoodTest, SmallRiskSetsHaveTheirClosedForms) {
    const double x1 = 0.7, x2 = -0.4, x3 = 1.9, b = 0.8;
    const auto rows = HandRows({{-1, x1}, {1, x2}, {0, x3}}, 1, false);
    const double a = std::exp(b * x1), bb = std::exp(b * x2), c = std::exp(b * x3);
    const auto records = BuildEventRecords(rows);
    ASSERT_EQ(records[0].size(), 1u);
    EXPECT_EQ(records[0][0].rowCount, 2);
    // the third member is at risk too: the time closes at the censored row
    const std::vector<std::vector<EventTimeRecord>> withAll{{{0.0, 3, 0, 2}}};
    for (bool direct : {false, true}) {
        const auto got = RunDiscrete(rows, withAll, {b}, direct);
        EXPECT_NEAR(got.logLik, b * (x1 + x2) - std::log(a * bb + a * c + bb * c), 1e-14);
    }
    const auto lung = BuildRiskRows(ReferenceTable("ovarian.csv", "likelihood"), {"age", "rx"}, {});
    const std::vector<double> beta{0.1, -0.7};
    const auto breslow = RunPass(lung, beta, breslow_rows);
    for (bool direct : {false, true}) {
        const auto got = RunDiscrete(lung, BuildEventRecords(lung), beta, direct);
        EXPECT_NEAR(got.logLik, breslow.logLik, 1e-12 * std::fabs(breslow.logLik));
        for (int k = 0; k < 2; ++k) EXPECT_NEAR(got.score[k], breslow.score[k], 1e-10);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(got.information[k], breslow.information[k], 1e-11 * std::fabs(breslow.information[k]));
    }
}

// Large tie groups: 40 rows of frequency 1 to 3 failing among 200 new
// rows at each of three times, linear predictors spread over up to 40
// units; the log-scale recursion and the direct one, which must rescale
// through its anchor and its bound, agree.
TEST(DiscreteLikelihoodTest, RecursionsAgreeOnLargeTieGroupsAndSpreadPredictors) {
    std::vector<std::vector<double>> rows;
    for (int t = 0; t < 3; ++t)
        for (int i = 0; i < 200; ++i) {
            const double u = std::fmod(0.618033988749895 * (i + 200 * t + 1), 1.0);
            const bool event = i >= 160;
            const double code = event ? (i == 199 ? 1.0 : -1.0) : 0.0;
            rows.push_back({code, 1.0 + (i % 3), u, std::sin(i + 3.0 * t)});
        }
    const auto r = HandRows(rows, 2, true);
    const auto records = BuildEventRecords(r);
    ASSERT_EQ(records[0].size(), 3u);
    EXPECT_GT(records[0][0].maxTiedCount, 70);
    for (const std::vector<double>& beta : {std::vector<double>{0.5, -0.3}, std::vector<double>{40.0, 2.0}}) {
        const auto logScale = RunDiscrete(r, records, beta, false);
        const auto direct = RunDiscrete(r, records, beta, true);
        ASSERT_TRUE(std::isfinite(direct.logLik));
        EXPECT_NEAR(direct.logLik, logScale.logLik, 1e-10 * std::fabs(logScale.logLik));
        for (int k = 0; k < 2; ++k) EXPECT_NEAR(direct.score[k], logScale.score[k], 1e-9 * (1 + std::fabs(logScale.score[k])));
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(direct.information[k], logScale.information[k], 1e-8 * std::fabs(logScale.information[k]) + 1e-12);
    }
}

// Rows of large frequency join the sums at once (C(f, j) ways of taking j
// of their copies) in time that does not grow with f: against coxph's exact
// likelihood on the rows repeated (wide: frequencies 66 to 100, tie groups
// of 66 and 71 events) and against the closed forms of tie groups of up to
// three events beside a censored row of frequency 1e11 or 1e16 in every
// risk set (tests/reference/likelihood/discrete_copies.R), in both
// recursions and in the value and gradient modes. There the information,
// 1e-10 to 1e-15 of the terms it is the variance of, is held to 1e-8 of its
// size on the log scale; the direct recursion forms it as inv W_d - m m',
// which cancels at the size of the positive part.
TEST(DiscreteLikelihoodTest, LargeFrequenciesJoinAtOnce) {
    const ReferenceTable data("discrete_copies_data.csv", "likelihood");
    const char* const cases[] = {"wide", "huge_1e11", "huge_1e16"};
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(cases[c]);
        std::vector<std::vector<double>> rowsOfCase;
        for (std::size_t i = 0; i < data.size(); ++i)
            if (data(i, "case") == c) rowsOfCase.push_back({data(i, "code"), data(i, "f"), data(i, "x1"), data(i, "x2")});
        const auto rows = HandRows(rowsOfCase, 2, true);
        const auto records = BuildEventRecords(rows);
        const auto points = ReadReference(std::string("discrete_copies_") + cases[c]);
        for (std::size_t k = 0; k < points.size(); ++k) {
            SCOPED_TRACE("point " + std::to_string(k));
            const auto direct = RunDiscrete(rows, records, points[k].beta, true);
            ExpectNearReference(direct, points, k);
            const auto logScale = RunDiscrete(rows, records, points[k].beta, false);
            EXPECT_NEAR(logScale.logLik, points[k].logLik, 1e-12 * std::fabs(points[k].logLik));
            for (std::size_t i = 0; i < 3; ++i)
                EXPECT_NEAR(logScale.information[i], points[k].information[i], 1e-8 * std::fabs(points[k].information[i])) << i;
            const auto gradient = RunDiscrete(rows, records, points[k].beta, false, PassMode::Gradient);
            for (std::size_t i = 0; i < 2; ++i) {
                EXPECT_NEAR(logScale.score[i], points[k].score[i], 1e-9 * (1 + std::fabs(points[k].score[i]))) << i;
                EXPECT_EQ(gradient.score[i], logScale.score[i]) << i;
            }
            EXPECT_EQ(RunDiscrete(rows, records, points[k].beta, false, PassMode::Value).logLik, logScale.logLik);
        }
    }
}

// The direct recursion's anchor moves only when eta passes it by more than
// 1.0; the first row sets it.
TEST(DiscreteLikelihoodTest, DirectAnchorMovesBeyondItsMargin) {
    const auto r = HandRows({{0, 0.0}, {0, 1.0}, {0, 2.5}}, 1, false);
    const std::vector<double> beta{1.0};
    testing::DiscreteBuffers b(r.layout, beta, PassMode::Information, nullptr, 1, true);
    PassState state;
    begin_stratum(b.spec, state);
    const double expected[] = {0.0, 0.0, 2.5};
    for (int i = 0; i < 3; ++i) {
        discrete_rows(b.spec, state, r.rows.data() + i * r.layout.width, 1);
        EXPECT_EQ(state.anchor, expected[i]) << i;
    }
}


using DiscreteRoutineTest = testing::RoutineContextTest;

// The entry forms through the context's files, read whole or row by row,
// in both recursions: the fit routine leaves the pure pass's numbers and
// its scales (log scale: 1000 |I_kk|; direct: 1000 (|I_kk - Y_kk| + Y_kk));
// the value form the same log likelihood; the free-parameter form, with
// all parameters free, the same numbers, and with a subset the model of
// that subset.
TEST_F(DiscreteRoutineTest, EntryFormsReadTheFiles) {
    const ReferenceTable data("ovarian.csv", "likelihood");
    const RowFields fields{.freq = true};
    const auto rows = BuildRiskRows(data, {"age", "ecog_ps", "rx"}, fields);
    const auto records = BuildEventRecords(rows);
    const std::vector<double> beta{0.1, 0.3, -0.8};
    const DerivativeLayout l{3};
    for (bool inMemory : {true, false}) {
        Load(rows, records, true, inMemory);
        for (bool direct : {false, true}) {
            SCOPED_TRACE(direct ? "direct" : "log scale");
            ctx->model.noLogScale = direct;
            const auto want = RunDiscrete(rows, records, beta, direct);
            const FitEvaluation fitted = evaluate_fit_form(ctx.get(), tvgdisc, beta.data());
            ASSERT_EQ(fitted.status, 0);
            const double* block = fitted.derivatives.data();
            EXPECT_DOUBLE_EQ(fitted.logLik, want.logLik);
            for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(block[k], want.information[k]);
            for (int k = 0; k < 3; ++k) {
                EXPECT_DOUBLE_EQ(block[l.scoreOffset() + k], want.score[k]);
                const int kk = k * (k + 3) / 2;
                EXPECT_GE(block[l.scaleOffset() + k], 1000.0 * std::fabs(block[kk]) * (1 - 1e-15));
                if (!direct) {
                    EXPECT_DOUBLE_EQ(block[l.scaleOffset() + k], 1000.0 * std::fabs(block[kk]));
                }
            }
            EXPECT_EQ(block[l.cornerOffset()], 0.0);
        }
        const double fitLl = evaluate_fit_form(ctx.get(), tvgdisc, beta.data()).logLik;
        const double valueLl = evaluate_value_form(ctx.get(), Discrete, beta.data());
        EXPECT_NEAR(valueLl, fitLl, 1e-12 * std::fabs(fitLl));
    }
    ctx->model.noLogScale = false;
    const FitEvaluation fitted = evaluate_fit_form(ctx.get(), tvgdisc, beta.data());
    double ll = 0.0;
    std::vector<double> g(3, 0.0), h(6, 0.0);
    Discrete(ctx.get(), beta.data(), &ll, g.data(), h.data());
    EXPECT_DOUBLE_EQ(ll, fitted.logLik);
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(g[k], fitted[l.scoreOffset() + k]);
    for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(h[k], fitted[k]);
    std::int32_t positions[] = {0, 2};
    ParameterMap map{2, positions, nullptr};
    ctx->likelihood.parameterMap = &map;
    const std::vector<double> sub{0.1, -0.8};
    double subLl = 0.0;
    std::vector<double> subG(2, 0.0), subH(3, 0.0);
    Discrete(ctx.get(), sub.data(), &subLl, subG.data(), subH.data());
    ctx->likelihood.parameterMap = nullptr;
    const auto full = RunDiscrete(rows, records, {0.1, 0.0, -0.8}, false);
    EXPECT_NEAR(subLl, full.logLik, 1e-12 * std::fabs(subLl));
    EXPECT_NEAR(subG[1], full.score[2], 1e-10);
    EXPECT_NEAR(subH[2], full.information[5], 1e-10 * full.information[5]);
}

// A stratum whose one event time takes every row is passed over; a group
// without events leaves the log likelihood and the whole block at 0.
TEST_F(DiscreteRoutineTest, WholeSetStrataAndGroupsWithoutEvents) {
    auto rows = HandRows({{-1, 1.0, 0.3}, {-1, 2.0, 1.7}, {1, 1.0, -0.4}}, 1, true);
    const std::vector<double> beta{0.9};
    Load(rows, BuildEventRecords(rows), true, true);
    const FitEvaluation none = evaluate_fit_form(ctx.get(), tvgdisc, beta.data());
    EXPECT_EQ(none.logLik, 0.0);
    const DerivativeLayout l{1};
    for (std::int64_t k = 0; k < l.totalDoubles(); ++k) EXPECT_EQ(none[k], 0.0) << k;
    rows = HandRows({{0, 1.0, 0.3}, {0, 2.0, 1.7}}, 1, true);
    Load(rows, BuildEventRecords(rows), true, true);
    for (int direct : {0, 1}) {
        ctx->model.noLogScale = direct;
        const FitEvaluation noEvents = evaluate_fit_form(ctx.get(), tvgdisc, beta.data());
        EXPECT_EQ(noEvents.logLik, 0.0);
        for (std::int64_t k = 0; k < l.totalDoubles(); ++k) EXPECT_EQ(noEvents[k], 0.0) << k;
    }
}

// Per event time through the files: tvgtdis leaves the pure pass's
// numbers; a column without information (all zero) gets the scale 1 on the
// log scale and 1000 (|I_kk| + Y_kk) = 0 directly.
TEST_F(DiscreteRoutineTest, PerEventTimeFitThroughTheFiles) {
    const ReferenceTable data("heart.csv", "likelihood");
    std::vector<std::int64_t> candidatesFrom;
    const auto blocks = testing::BuildTimeBlocks(
        data, 2, [&](std::size_t i, double) { return std::vector<double>{data(i, "age"), 0.0}; }, candidatesFrom,
        true);
    const std::vector<double> beta{0.03, 0.5};
    const std::vector<testing::PassResult> want{testing::RunDiscreteBlocks(blocks, candidatesFrom, beta, false),
                                                testing::RunDiscreteBlocks(blocks, candidatesFrom, beta, true)};
    LoadBlocks(blocks, candidatesFrom);
    const DerivativeLayout l{2};
    for (int direct : {0, 1}) {
        ctx->model.noLogScale = direct;
        const FitEvaluation fitted = evaluate_fit_form(ctx.get(), tvgtdis, beta.data());
        ASSERT_EQ(fitted.status, 0);
        EXPECT_DOUBLE_EQ(fitted.logLik, want[direct].logLik);
        EXPECT_DOUBLE_EQ(fitted[l.scoreOffset()], want[direct].score[0]);
        EXPECT_DOUBLE_EQ(fitted[0], want[direct].information[0]);
        EXPECT_EQ(fitted[l.scaleOffset() + 1], direct ? 0.0 : 1.0);
    }
    const double valueLl = evaluate_value_form(ctx.get(), tDiscrete, beta.data());
    EXPECT_NEAR(valueLl, want[0].logLik, 1e-12 * std::fabs(want[0].logLik));
}

}  // namespace
}  // namespace tavro
