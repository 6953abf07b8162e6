// The entry forms of the Breslow and Efron likelihoods through a context:
// the risk-set file read whole or row by row, the DerivativeBlock's parts,
// the free-parameter forms and the value forms, the rows held across a
// fit's evaluations; and the edge cases of the pass (the anchor, lone
// events, shifted predictors).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "common/derivative_block.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "data/estimation_arrays.h"
#include "host/services.h"
#include "likelihood/fixed_covariates.h"
#include "likelihood/risk_file_fixture.h"
#include "likelihood/risk_rows_fixture.h"
#include "support/fit_evaluation.h"

namespace tavro {
namespace {

using testing_support::evaluate_fit_form;
using testing_support::evaluate_value_form;
using testing_support::FitEvaluation;

using testing::BuildRiskRows;
using testing::ReferenceTable;
using testing::RowFields;
using testing::RunPass;
using testing::StratumRows;

using LikelihoodRoutineTest = testing::RiskFileTest;

const RowFields kAllFields{.freq = true, .weight = true, .offset = true, .strata = true};

StratumRows Bladder() {
    const ReferenceTable data("bladder.csv", "likelihood");
    return BuildRiskRows(data, {"rx", "size", "number"}, kAllFields);
}

// The fit routines leave the pure pass's numbers in the block, the same
// whether the strata are read whole or row by row: information (N + D) at
// 0, score at P, a zero corner, the scales 1000 (|N_kk| + D_kk) and D.
TEST_F(LikelihoodRoutineTest, FitRoutinesFillTheBlockFromTheFile) {
    const StratumRows rows = Bladder();
    const std::vector<double> beta{-0.4, 0.1, 0.2};
    for (bool inMemory : {true, false}) {
        Load(rows, kAllFields, inMemory);
        EXPECT_EQ(ctx->likelihood.stratumInMemory, inMemory);
        for (auto [fn, rowsFn] : {std::pair{&tvgefr, &efron_rows}, std::pair{&tvglik, &breslow_rows}}) {
            const auto want = RunPass(rows, beta, rowsFn);
            const DerivativeLayout l{3};
            const FitEvaluation fitted = evaluate_fit_form(ctx.get(), fn, beta.data());  // the record starts at -1
            ASSERT_EQ(fitted.status, 0);
            const double* block = fitted.derivatives.data();
            EXPECT_DOUBLE_EQ(fitted.logLik, want.logLik);
            EXPECT_EQ(block[l.cornerOffset()], 0.0);
            for (int k = 0; k < 6; ++k) {
                EXPECT_DOUBLE_EQ(block[k], want.information[k]);
                EXPECT_DOUBLE_EQ(block[l.scratchOffset() + k], want.positive[k]);
            }
            for (int k = 0; k < 3; ++k) {
                EXPECT_DOUBLE_EQ(block[l.scoreOffset() + k], want.score[k]);
                const int kk = k * (k + 3) / 2;
                EXPECT_DOUBLE_EQ(block[l.scaleOffset() + k],
                                 1000.0 * (std::fabs(want.information[kk] - want.positive[kk]) + want.positive[kk]));
                EXPECT_GE(block[l.scaleOffset() + k], 1000.0 * std::fabs(block[kk]));
            }
        }
    }
}

// The free-parameter forms: with every parameter free they give the fit
// routine's numbers; with a gradient buffer alone, the same value and
// gradient; with a subset, the model of that subset alone; with no buffers
// the value alone, which the W value form also gives.
TEST_F(LikelihoodRoutineTest, FreeParameterFormsMatchTheFitRoutines) {
    const StratumRows rows = Bladder();
    Load(rows, kAllFields, true);
    const std::vector<double> beta{-0.4, 0.1, 0.2};
    for (auto [fit, free, value] : {std::tuple{&tvgefr, &Efron, &EfronW}, std::tuple{&tvglik, &Breslow, &BreslowW}}) {
        const FitEvaluation fitted = evaluate_fit_form(ctx.get(), fit, beta.data());
        double ll = 0.0;
        std::vector<double> g(3, 0.0), h(6, 0.0);
        free(ctx.get(), beta.data(), &ll, g.data(), h.data());
        EXPECT_NEAR(ll, fitted.logLik, 1e-12 * std::fabs(ll));
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(g[k], fitted[6 + k], 1e-9);
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(h[k], fitted[k], 1e-9 * std::fabs(h[k]));
        double gradientLl = 0.0;
        std::vector<double> gOnly(3, 0.0);
        free(ctx.get(), beta.data(), &gradientLl, gOnly.data(), nullptr);
        EXPECT_DOUBLE_EQ(gradientLl, ll);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(gOnly[k], g[k], 1e-12 * std::fabs(g[k]) + 1e-12);
        double valueOnly = 0.0;
        free(ctx.get(), beta.data(), &valueOnly, nullptr, nullptr);
        EXPECT_DOUBLE_EQ(valueOnly, evaluate_value_form(ctx.get(), value, beta.data()));
        EXPECT_NEAR(valueOnly, ll, 1e-12 * std::fabs(ll));

        // Parameters 0 and 2 free: the model without column 1.
        std::int32_t positions[] = {0, 2};
        ParameterMap map{2, positions, nullptr};
        ctx->likelihood.parameterMap = &map;
        const std::vector<double> sub{-0.4, 0.2};
        double subLl = 0.0;
        std::vector<double> subG(2, 0.0), subH(3, 0.0);
        free(ctx.get(), sub.data(), &subLl, subG.data(), subH.data());
        ctx->likelihood.parameterMap = nullptr;
        CovariateSelection sel{2, positions};
        const auto want = RunPass(rows, sub, fit == &tvgefr ? efron_rows : breslow_rows, PassMode::Information, &sel);
        const auto full = RunPass(rows, {-0.4, 0.0, 0.2}, fit == &tvgefr ? efron_rows : breslow_rows);
        EXPECT_DOUBLE_EQ(subLl, want.logLik);
        EXPECT_NEAR(subLl, full.logLik, 1e-12 * std::fabs(subLl));
        EXPECT_NEAR(subG[1], full.score[2], 1e-9);
        EXPECT_NEAR(subH[2], full.information[5], 1e-9 * full.information[5]);
    }
}

// Without weights the X and W value forms agree; with weights X reads
// none, as if every weight were 1 (the rows differ only by their centring,
// which moves every predictor of a stratum by one constant).
TEST_F(LikelihoodRoutineTest, ValueFormsWithAndWithoutWeights) {
    const ReferenceTable data("lung.csv", "likelihood");
    const std::vector<double> beta{0.01, -0.5, 0.4};
    const RowFields weighted{.weight = true};
    Load(BuildRiskRows(data, {"age", "sex", "ph_ecog"}, weighted), weighted, true);
    const double xValue = evaluate_value_form(ctx.get(), EfronX, beta.data());
    EXPECT_NE(evaluate_value_form(ctx.get(), EfronW, beta.data()), xValue);
    const RowFields plain{};
    Load(BuildRiskRows(data, {"age", "sex", "ph_ecog"}, plain), plain, true);
    EXPECT_NEAR(evaluate_value_form(ctx.get(), EfronW, beta.data()), xValue,
                1e-13 * std::fabs(xValue));  // centred at other means
    const double bx = evaluate_value_form(ctx.get(), BreslowX, beta.data());
    EXPECT_DOUBLE_EQ(evaluate_value_form(ctx.get(), BreslowW, beta.data()), bx);
}

// The derivative block and log likelihood that a fit routine returns.
std::vector<double> FitBlock(ProcContext* ctx, FitLikelihoodFn fn, const std::vector<double>& beta) {
    FitEvaluation fitted = evaluate_fit_form(ctx, fn, beta.data());
    EXPECT_EQ(fitted.status, 0);
    fitted.derivatives.push_back(fitted.logLik);
    return fitted.derivatives;
}

// Under a fit's hold the rows of the stratum the buffer holds are not read
// again: with several strata each pass still gives the numbers of passes
// without the hold, to the last bit (the buffer takes each stratum in turn);
// with one stratum a change to the file is not seen until the hold ends,
// and once it has ended the file's rows are read again.
TEST_F(LikelihoodRoutineTest, HeldRowsServeEveryEvaluationOfAFit) {
    const std::vector<std::vector<double>> betas{{-0.4, 0.1, 0.2}, {0.0, 0.0, 0.0}, {0.3, -0.2, 0.1}};
    const StratumRows strata = Bladder();
    ASSERT_GT(strata.starts.size(), 2u);
    Load(strata, kAllFields, true);
    for (auto fn : {&tvgefr, &tvglik}) {
        std::vector<std::vector<double>> free;
        for (const auto& beta : betas) free.push_back(FitBlock(ctx.get(), fn, beta));
        const StratumRowsHold hold(ctx.get());
        for (int round = 0; round < 2; ++round)
            for (std::size_t k = 0; k < betas.size(); ++k) EXPECT_EQ(FitBlock(ctx.get(), fn, betas[k]), free[k]) << k;
    }

    const RowFields oneStratum{.freq = true, .weight = true, .offset = true};
    const ReferenceTable data("bladder.csv", "likelihood");
    const StratumRows first = BuildRiskRows(data, {"rx", "size", "number"}, oneStratum);
    const StratumRows second = BuildRiskRows(data, {"number", "rx", "size"}, oneStratum);
    const std::vector<double>& beta = betas[0];
    Load(second, oneStratum, true);
    const std::vector<double> changed = FitBlock(ctx.get(), &tvgefr, beta);
    Load(first, oneStratum, true);
    const std::vector<double> want = FitBlock(ctx.get(), &tvgefr, beta);
    ASSERT_NE(changed, want);
    {
        const StratumRowsHold hold(ctx.get());
        EXPECT_EQ(FitBlock(ctx.get(), &tvgefr, beta), want);
        SeqFile* file = ctx->data.utilityFiles[kObsFileSlot];
        ASSERT_EQ(xcpntd(file, 0.0), 0);
        ASSERT_EQ(xcwrite(file, second.rows.data(), static_cast<std::int64_t>(second.rows.size() * 8)), 0);
        EXPECT_EQ(FitBlock(ctx.get(), &tvgefr, beta), want);  // the rows held
    }
    const StratumRowsHold hold(ctx.get());
    EXPECT_EQ(FitBlock(ctx.get(), &tvgefr, beta), changed);  // a new hold reads the file again
}

// Rows read where the risk-set file holds them give every pass the numbers
// of the rows copied into the buffer, to the last bit, with and without a
// fit's hold, over several strata.
TEST_F(LikelihoodRoutineTest, RowsReadInPlaceGiveTheBufferedNumbers) {
    const std::vector<std::vector<double>> betas{{-0.4, 0.1, 0.2}, {0.3, -0.2, 0.1}};
    Load(Bladder(), kAllFields, true);
    for (auto fn : {&tvgefr, &tvglik}) {
        std::vector<std::vector<double>> buffered;
        for (const auto& beta : betas) buffered.push_back(FitBlock(ctx.get(), fn, beta));
        ASSERT_TRUE(serve_rows_in_place(ctx.get()));
        EXPECT_EQ(ctx->likelihood.stratumBuffer, nullptr);
        for (std::size_t k = 0; k < betas.size(); ++k) EXPECT_EQ(FitBlock(ctx.get(), fn, betas[k]), buffered[k]) << k;
        {
            const StratumRowsHold hold(ctx.get());
            for (std::size_t k = 0; k < betas.size(); ++k) EXPECT_EQ(FitBlock(ctx.get(), fn, betas[k]), buffered[k]) << k;
        }
        Load(Bladder(), kAllFields, true);
    }
}

using testing::HandRows;

// log sum exp without anchoring, for predictors that fit a double.
TEST(PassEdgeTest, AnchorMovesOnlyPastFiveAndKeepsTheResult) {
    // x = 0, then 5 (exactly 5 above the anchor: no move), then 5.5 (moves).
    const auto rows = HandRows({{0, 0.0}, {0, 5.0}, {0, 5.5}, {1, 1.0}});
    const auto got = RunPass(rows, {1.0}, breslow_rows);
    const double S0 = 1 + std::exp(5.0) + std::exp(5.5) + std::exp(1.0);
    EXPECT_NEAR(got.logLik, 1.0 - std::log(S0), 1e-14);
    const double xbar = (5 * std::exp(5.0) + 5.5 * std::exp(5.5) + std::exp(1.0)) / S0;
    EXPECT_NEAR(got.score[0], 1.0 - xbar, 1e-13);
}

// Predictors a thousand units above or below each other: the result equals
// the one of the same rows shifted into range.
TEST(PassEdgeTest, PredictorsFarApartNeitherOverflowNorVanish) {
    const ReferenceTable data("lung.csv", "likelihood");
    auto rows = BuildRiskRows(data, {"age"}, {});
    const std::vector<double> beta{500.0 / 43.0};
    for (StratumRowsFn fn : {&efron_rows, &breslow_rows}) {
        const auto base = RunPass(rows, beta, fn);
        auto shifted = rows;
        for (std::size_t k = 0; k < shifted.rows.size(); k += 2) shifted.rows[k + 1] += 1000.0;  // eta + 11628
        const auto far = RunPass(shifted, beta, fn);
        ASSERT_TRUE(std::isfinite(far.logLik));
        EXPECT_NEAR(far.logLik, base.logLik, 1e-9 * std::fabs(base.logLik));
        EXPECT_NEAR(far.score[0], base.score[0], 1e-9 * std::fabs(base.score[0]));
    }
}

// An event time with one event gives the Breslow term under Efron; a
// stratum of censored rows contributes nothing.
TEST(PassEdgeTest, LoneEventsAndCensoredStrata) {
    // Every event time with one event: Efron's terms are Breslow's.
    const auto lone = HandRows({{0, 3.0}, {-1, 1.0}, {2, 0.0}, {0, 2.0}, {1, -1.0}});
    const auto e = RunPass(lone, {0.3}, efron_rows), br = RunPass(lone, {0.3}, breslow_rows);
    EXPECT_NEAR(e.logLik, br.logLik, 1e-14);
    EXPECT_NEAR(e.score[0], br.score[0], 1e-14);
    EXPECT_NEAR(e.information[0], br.information[0], 1e-14);
    const auto censored = RunPass(HandRows({{0, 1.0}, {0, 2.0}}), {0.3}, efron_rows);
    EXPECT_EQ(censored.logLik, 0.0);
    EXPECT_EQ(censored.score[0], 0.0);
    EXPECT_EQ(censored.information[0], 0.0);
}

// A stratum of one event row is its own risk set: every term is 0. A
// missing covariate reaching the pass makes the result not a number, never
// a finite value.
TEST(PassEdgeTest, OneRowStrataAndMissingValues) {
    for (StratumRowsFn fn : {&efron_rows, &breslow_rows}) {
        const auto one = RunPass(HandRows({{1, 2.5}}), {0.8}, fn);
        EXPECT_EQ(one.logLik, 0.0);
        EXPECT_EQ(one.score[0], 0.0);
        EXPECT_EQ(one.information[0], 0.0);
        const auto bad = RunPass(HandRows({{0, std::nan("")}, {1, 1.0}}), {0.8}, fn);
        EXPECT_TRUE(std::isnan(bad.logLik));
        EXPECT_TRUE(std::isnan(bad.score[0]));
    }
}

// Per event time: a row whose covariate is missing at that time is neither
// at risk nor an event there; the time's other events still count, and a
// time whose events are all passed over adds nothing.
TEST(PassEdgeTest, MissingCovariatesAtAnEventTime) {
    const double m = std::nan("");
    const auto withMissing = HandRows({{0, 2.0}, {1, m}, {1, 0.5}, {0, 1.0}, {1, m}});
    const auto without = HandRows({{0, 2.0}, {1, 0.5}});
    for (auto [block, close] : {std::pair{&efron_block, &efron_close}, std::pair{&breslow_block, &breslow_close}}) {
        StratumRows a = withMissing;
        a.starts = {0, 3, 5};  // two blocks: the second's only event is missing
        StratumRows b = without;
        const auto got = testing::RunBlocks(a, {1, 1}, {0.7}, block, close);
        const auto want = testing::RunBlocks(b, {0}, {0.7}, block, close);
        EXPECT_NEAR(got.logLik, want.logLik, 1e-14);
        EXPECT_NEAR(got.score[0], want.score[0], 1e-14);
        EXPECT_NEAR(got.information[0], want.information[0], 1e-14);
    }
}

// Efron's d terms of a tie group of two: phi = 0 and 1/2.
TEST(PassEdgeTest, EfronTieGroupTerms) {
    const auto rows = HandRows({{0, 0.0}, {-1, 1.0}, {1, 2.0}});
    const double b = 0.4;
    const double e0 = 1.0, e1 = std::exp(b), e2 = std::exp(2 * b);
    const double S0 = e0 + e1 + e2, T0 = e1 + e2;
    const double want = 3 * b - std::log(S0) - std::log(S0 - 0.5 * T0);
    EXPECT_NEAR(RunPass(rows, {b}, efron_rows).logLik, want, 1e-14);
    EXPECT_NEAR(RunPass(rows, {b}, breslow_rows).logLik, 3 * b - 2 * std::log(S0), 1e-14);
}

}  // namespace
}  // namespace tavro
