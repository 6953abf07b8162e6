// The exact marginal likelihood (TIES=EXACT) against the independent
// references of tests/reference/likelihood/exact_ties.R (numerical
// integration in R, score and information by finite differences) and
// coxph's Breslow likelihood where no times are tied; its closed forms,
// guards and entry forms.
//
// Tolerances. The R reference integrates each term to 1e-13 relative, so
// its log likelihood is good to about 1e-12 relative; its score and
// information are Richardson-extrapolated differences, whose truncation and
// rounding errors (steps of 1e-3 and 2e-2 standard deviations of each
// covariate) are about 1e-8 of the score's size and 1e-7 of the
// information's (2.7e-7 is the largest seen). The pass integrates with the
// tolerance it is given: at 1e-10 the trapezoid rule on the doubly
// exponential map is converged to rounding (1e-14 relative seen), and the
// pass is compared at 1e-12 relative for the log likelihood, 1e-9 of the
// largest score (1e-11 seen) and 1e-6 relative for the information. At the
// step's own tolerance, 1e-6 (the halving stops when the relative change
// falls below 1e-3 and the error of the finer sum is about the square of
// that change), the log likelihood stays within 1e-7 (4e-8 seen).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "common/derivative_block.h"
#include "likelihood/exact_ties.h"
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
using testing::PassResult;
using testing::ReadReference;
using testing::ReferencePoint;
using testing::ReferenceTable;
using testing::RowFields;
using testing::StratumRows;

// The event slots and integration work for at most D event rows per event
// time over q covariates, with room for the ratios' logarithms when
// logRatios.
struct ExactBuffers {
    std::vector<double> ratios, rows, blocks, freqs, integral, scratch, logs;
    ExactWork work;
    ExactBuffers(std::int64_t D, std::int32_t q, double tolerance, bool logRatios = false) {
        const auto d = static_cast<std::size_t>(D);
        const auto Q = static_cast<std::size_t>(q) * static_cast<std::size_t>(q + 1) / 2;
        ratios.assign(d, 0.0);
        rows.assign(d * static_cast<std::size_t>(q), 0.0);
        blocks.assign(d * Q, 0.0);
        freqs.assign(d, 0.0);
        integral.assign(6 * (d + 1) * (d + 2) / 2, 0.0);
        scratch.assign(Q, 0.0);
        work = ExactWork{ratios.data(), rows.data(), blocks.data(), freqs.data(), integral.data(), scratch.data(),
                         tolerance, D};
        if (!logRatios) return;
        logs.assign(d, 0.0);
        work.logRatios = logs.data();
    }
};

// The most event rows of any one time of the rows (a bound: every event row
// of a stratum).
std::int64_t MostEvents(const StratumRows& r) {
    std::int64_t most = 1;
    for (std::size_t s = 0; s + 1 < r.starts.size(); ++s) {
        std::int64_t n = 0;
        for (std::int64_t k = r.starts[s]; k < r.starts[s + 1]; ++k)
            n += row_status(r.rows[static_cast<std::size_t>(k * r.layout.width + r.layout.tieCode)]) == RowStatus::Event;
        most = std::max(most, n);
    }
    return most;
}

PassResult RunExact(const StratumRows& r, const std::vector<double>& beta, double tolerance = 1e-10,
                    PassMode mode = PassMode::Information, bool logRatios = false) {
    ExactBuffers b(MostEvents(r), r.layout.columns, tolerance, logRatios);
    return testing::RunPass(r, beta, exact_rows, mode, nullptr, &b.work);
}

// One block per event time of (start, time] data, latest time first: the
// rows at risk at t (start < t <= time), those whose time is t last.
StratumRows CountingBlocks(const ReferenceTable& data, const std::vector<std::string>& columns,
                           std::vector<std::int64_t>& candidatesFrom) {
    StratumRows out;
    const auto p = static_cast<std::int32_t>(columns.size());
    out.layout = risk_row_layout(false, false, false, false, false, p);
    std::vector<double> times;
    for (std::size_t i = 0; i < data.size(); ++i)
        if (data(i, "status") != 0.0) times.push_back(data(i, "time"));
    std::sort(times.begin(), times.end(), std::greater<>());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    auto put = [&](std::size_t i) {
        out.rows.push_back(data(i, "status") != 0.0 ? 1.0 : 0.0);
        for (const auto& c : columns) out.rows.push_back(data(i, c));
    };
    for (double t : times) {
        out.starts.push_back(static_cast<std::int64_t>(out.rows.size()) / out.layout.width);
        std::int64_t n = 0, atT = 0;
        for (std::size_t i = 0; i < data.size(); ++i)
            if (data(i, "start") < t && data(i, "time") > t) put(i), ++n;
        for (std::size_t i = 0; i < data.size(); ++i)
            if (data(i, "start") < t && data(i, "time") == t) put(i), ++n, ++atT;
        candidatesFrom.push_back(n - atT);
    }
    out.starts.push_back(static_cast<std::int64_t>(out.rows.size()) / out.layout.width);
    return out;
}

// The tolerances argued above.
const testing::ReferenceTolerance kExactTolerance{.logLik = 1e-12, .score = 1e-9, .information = 1e-6, .positive = 0.0};

void ExpectNearExactReference(const PassResult& got, const std::vector<ReferencePoint>& points, std::size_t k) {
    testing::ExpectNearReference(got, points, k, kExactTolerance);
}

struct ExactCase {
    const char* reference;
    const char* data;
    std::vector<std::string> columns;
    RowFields fields;
};

TEST(ExactTiesTest, EqualsTheIntegratedReference) {
    const ExactCase cases[] = {
        {"lung_exact", "lung", {"age", "sex", "ph_ecog"}, {}},
        {"lung_offset_exact", "lung", {"age", "sex", "ph_ecog"}, {.offset = true}},
        {"ovarian_freq_exact", "ovarian", {"age", "ecog_ps", "rx"}, {.freq = true}},
        {"bladder_strata_exact", "bladder", {"rx", "size", "number"}, {.strata = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        const ReferenceTable data(std::string(c.data) + ".csv", "likelihood");
        const auto rows = BuildRiskRows(data, c.columns, c.fields);
        const auto points = ReadReference(c.reference);
        for (std::size_t k = 0; k < points.size(); ++k) {
            SCOPED_TRACE("point " + std::to_string(k));
            ExpectNearExactReference(RunExact(rows, points[k].beta), points, k);
            const double atStepTolerance = RunExact(rows, points[k].beta, 1e-6).logLik;
            EXPECT_NEAR(atStepTolerance, points[k].logLik, 1e-7 * std::fabs(points[k].logLik));
        }
    }
}

// (start, stop] data read one block per event time equal the reference too.
TEST(ExactTiesTest, BlocksPerEventTimeEqualTheReference) {
    const ReferenceTable data("heart.csv", "likelihood");
    const std::vector<std::string> columns{"age", "year", "surgery", "transplant"};
    std::vector<std::int64_t> candidatesFrom;
    StratumRows blocks = CountingBlocks(data, columns, candidatesFrom);
    const auto points = ReadReference("heart_exact");
    // RunBlocks takes one stratum per block.
    for (std::size_t k = 0; k < points.size(); ++k) {
        SCOPED_TRACE("point " + std::to_string(k));
        ExactBuffers b(8, 4, 1e-10);
        const auto got = testing::RunBlocks(blocks, candidatesFrom, points[k].beta, exact_block, exact_close, &b.work);
        ExpectNearExactReference(got, points, k);
    }
}

// No tied times: every term is Cox's, coxph's Breslow likelihood.
TEST(ExactTiesTest, WithoutTiesEqualsBreslow) {
    const ReferenceTable data("lung_untied.csv", "likelihood");
    const auto rows = BuildRiskRows(data, {"age", "sex", "ph_ecog"}, {});
    const auto points = ReadReference("lung_untied_breslow");
    for (std::size_t k = 0; k < points.size(); ++k) {
        SCOPED_TRACE("point " + std::to_string(k));
        const auto got = RunExact(rows, points[k].beta);
        EXPECT_NEAR(got.logLik, points[k].logLik, 1e-10 * std::fabs(points[k].logLik));
        for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(got.score[i], points[k].score[i], 1e-9 * (1 + std::fabs(points[0].score[i])));
        for (std::size_t i = 0; i < 6; ++i)
            EXPECT_NEAR(got.information[i], points[k].information[i], 1e-10 * std::fabs(points[k].information[i]));
    }
}

// Rows written by hand: {tieCode, frequency, x}.
StratumRows FreqRows(const std::vector<std::vector<double>>& rows) { return testing::HandRows(rows, true); }

// The closed forms of small tie groups, with beta = 1 so that a ratio is
// exp(x) over the censored remainder's sum.
TEST(ExactTiesTest, SmallTieGroupsHaveTheirClosedForms) {
    const double x1 = 0.3, x2 = -0.4;
    // One event row of frequency 2 among two censored rows at x = 0.
    const double a = std::exp(x1) / 2.0;
    const auto twice = RunExact(FreqRows({{0, 1, 0.0}, {0, 1, 0.0}, {1, 2, x1}}), {1.0});
    EXPECT_NEAR(twice.logLik, std::log(1 - 2 / (1 + a) + 1 / (1 + 2 * a)), 1e-12);
    // Two event rows among three censored rows.
    const double b1 = std::exp(x1) / 3.0, b2 = std::exp(x2) / 3.0;
    const auto pair = RunExact(FreqRows({{0, 1, 0.0}, {0, 1, 0.0}, {0, 1, 0.0}, {-1, 1, x1}, {1, 1, x2}}), {1.0});
    EXPECT_NEAR(pair.logLik, std::log(1 - 1 / (1 + b1) - 1 / (1 + b2) + 1 / (1 + b1 + b2)), 1e-12);
    // A lone event: Cox's term, a/(1 + a).
    const auto lone = RunExact(FreqRows({{0, 3, 0.0}, {1, 1, x1}}), {1.0});
    EXPECT_NEAR(lone.logLik, std::log(std::exp(x1) / (3 + std::exp(x1))), 1e-15);
}

// A time whose only members at risk are its events adds nothing; its events
// join the risk set of the earlier time. A lone event far above its risk
// set has L = 1 and adds no derivatives; tied events far above have their
// ratios clamped, L tends to 1 and the derivatives to 0; a lone event far
// below is floored at 1.49e-154.
TEST(ExactTiesTest, EventsAloneAndFarFromTheirRiskSets) {
    const double b = 0.7;
    const auto alone = RunExact(FreqRows({{-1, 1, 1.0}, {1, 1, 2.0}, {1, 1, 0.5}}), {b});
    const double S0 = std::exp(b) + std::exp(2 * b), r = std::exp(0.5 * b) / S0;
    EXPECT_NEAR(alone.logLik, std::log(r / (1 + r)), 1e-15);

    // After a term the events join the risk set, whichever anchor is higher.
    auto cox = [](double a) { return std::log(a / (1 + a)); };
    const double e10 = std::exp(10.0), r2 = std::exp(0.5) / (1 + e10);
    EXPECT_NEAR(RunExact(FreqRows({{0, 1, 0.0}, {1, 1, 10.0}, {1, 1, 0.5}}), {1.0}).logLik, cox(e10) + cox(r2), 1e-14);
    EXPECT_NEAR(RunExact(FreqRows({{0, 1, 10.0}, {1, 1, 0.0}, {1, 1, 0.5}}), {1.0}).logLik, cox(1 / e10) + cox(r2),
                1e-14);

    const auto above = RunExact(FreqRows({{0, 1, 0.0}, {1, 1, 800.0}}), {1.0});
    EXPECT_EQ(above.logLik, 0.0);
    EXPECT_EQ(above.score[0], 0.0);
    EXPECT_EQ(above.information[0], 0.0);
    const auto tiedAbove = RunExact(FreqRows({{0, 1, 0.0}, {-1, 1, 800.0}, {1, 2, 900.0}}), {1.0});
    EXPECT_NEAR(tiedAbove.logLik, 0.0, 1e-10);
    EXPECT_NEAR(tiedAbove.score[0], 0.0, 1e-12);
    EXPECT_NEAR(tiedAbove.information[0], 0.0, 1e-12);

    const auto below = RunExact(FreqRows({{0, 1, 0.0}, {1, 1, -800.0}}), {1.0});
    EXPECT_NEAR(below.logLik, std::log(1.491668147e-154), 1e-12);
}

// With the ratios' logarithms kept, the value pass's terms of events far
// below their risk sets go on falling with their log ratios (a sampler's
// envelope must find the log likelihood concave out there, not level): a
// lone event a; two tied events of ratio a, L = 2 a^2 + O(a^3); one beside
// an event of ratio 1, L = a (1 - 1/4) + O(a^2). Here log a = -800 and
// -2000, far beyond the floor of log 1.49e-154 = -354.
TEST(ExactTiesTest, EventsFarBelowTheirRiskSetsWithTheirLogRatios) {
    for (const double la : {-800.0, -2000.0}) {
        SCOPED_TRACE(la);
        auto run = [&](const std::vector<std::vector<double>>& rows) {
            return RunExact(FreqRows(rows), {1.0}, 1e-10, PassMode::Value, true).logLik;
        };
        EXPECT_NEAR(run({{0, 1, 0.0}, {1, 1, la}}), la, 1e-12 * -la);
        EXPECT_NEAR(run({{0, 1, 0.0}, {-1, 1, la}, {1, 1, la}}), 2 * la + std::log(2.0), 1e-9);
        EXPECT_NEAR(run({{0, 1, 0.0}, {-1, 1, la}, {1, 1, 0.0}}), la + std::log(0.75), 1e-9);
    }
}

// Per event time: a row whose covariate is missing at that time is neither
// at risk nor an event there; a time whose events are all passed over adds
// nothing.
TEST(ExactTiesTest, MissingCovariatesAtAnEventTime) {
    const double m = std::nan("");
    StratumRows with = testing::HandRows({{0, 2.0}, {1, m}, {1, 0.5}, {-1, 0.7}, {0, 1.0}, {1, m}});
    with.starts = {0, 4, 6};  // two blocks: the second's only event is missing
    StratumRows without = testing::HandRows({{0, 2.0}, {1, 0.5}, {-1, 0.7}});
    ExactBuffers a(2, 1, 1e-10), b(2, 1, 1e-10);
    const auto got = testing::RunBlocks(with, {1, 1}, {0.7}, exact_block, exact_close, &a.work);
    const auto want = testing::RunBlocks(without, {1}, {0.7}, exact_block, exact_close, &b.work);
    EXPECT_NE(got.logLik, 0.0);
    EXPECT_DOUBLE_EQ(got.logLik, want.logLik);
    EXPECT_DOUBLE_EQ(got.score[0], want.score[0]);
    EXPECT_DOUBLE_EQ(got.information[0], want.information[0]);
}

// 50 tied events among 500 at risk with equal risks: the exact likelihood
// is the chance that a random choice of 50 among 500 is exactly these,
// 1/C(500, 50). Away from zero the score and information equal central
// differences of the pass's own log likelihood.
TEST(ExactTiesTest, LargeTieGroupStaysFiniteAndConsistent) {
    std::vector<std::vector<double>> hand;
    for (int i = 0; i < 450; ++i) hand.push_back({0, 1, std::sin(0.1 * i)});
    for (int i = 0; i < 50; ++i) hand.push_back({i == 49 ? 1.0 : -1.0, 1, 0.8 + 0.5 * std::cos(0.3 * i)});
    const auto rows = FreqRows(hand);
    const double lchoose = std::lgamma(501.0) - std::lgamma(51.0) - std::lgamma(451.0);
    EXPECT_NEAR(RunExact(rows, {0.0}).logLik, -lchoose, 1e-10 * lchoose);

    const double beta = 0.6, h = 1e-4;
    const auto at = RunExact(rows, {beta});
    ASSERT_TRUE(std::isfinite(at.logLik) && std::isfinite(at.score[0]) && std::isfinite(at.information[0]));
    const auto up = RunExact(rows, {beta + h}), down = RunExact(rows, {beta - h});
    EXPECT_NEAR(at.score[0], (up.logLik - down.logLik) / (2 * h), 1e-5 * std::fabs(at.score[0]));
    EXPECT_NEAR(at.information[0], -(up.score[0] - down.score[0]) / (2 * h), 1e-5 * at.information[0]);
}

// The entry forms through a context: the fit form fills the block with the
// pure pass's numbers and bare |I_kk| scales; the value form and the
// free-parameter forms give the same numbers. The forms integrate fewer
// components, whose convergence test stops the halving at its own step:
// at the step's tolerance 1e-6 they agree to about 1e-8, at 1e-10 to
// rounding.
using ExactRoutineTest = testing::RiskFileTest;

TEST_F(ExactRoutineTest, EntryFormsAgree) {
    const ReferenceTable data("bladder.csv", "likelihood");
    const RowFields fields{.freq = true, .offset = true, .strata = true};
    const auto rows = BuildRiskRows(data, {"rx", "size", "number"}, fields);
    const std::vector<double> beta{-0.4, 0.1, 0.2};
    ctx->model.ties = Ties::Exact;
    ctx->data.maxTiedEvents = MostEvents(rows);
    for (bool inMemory : {true, false}) {
        Load(rows, fields, inMemory);
        const FitEvaluation atLoose = evaluate_fit_form(ctx.get(), tvgexac, beta.data());
        ASSERT_EQ(atLoose.status, 0);
        const double loose = atLoose.logLik;
        EXPECT_NEAR(evaluate_value_form(ctx.get(), Exact, beta.data()), loose, 1e-8 * std::fabs(loose));
        ctx->likelihood.exactTolerance = 1e-10;
        const auto want = RunExact(rows, beta, ctx->likelihood.exactTolerance);
        const FitEvaluation fitted = evaluate_fit_form(ctx.get(), tvgexac, beta.data());
        ASSERT_EQ(fitted.status, 0);
        const DerivativeLayout l{3};
        const double* block = fitted.derivatives.data();
        EXPECT_DOUBLE_EQ(fitted.logLik, want.logLik);
        for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(block[k], want.information[k]);
        for (int k = 0; k < 3; ++k) {
            EXPECT_DOUBLE_EQ(block[l.scoreOffset() + k], want.score[k]);
            EXPECT_EQ(block[l.scaleOffset() + k], std::fabs(block[k * (k + 3) / 2]));
        }
        const double fitLl = fitted.logLik;
        EXPECT_NEAR(evaluate_value_form(ctx.get(), Exact, beta.data()), fitLl, 1e-12 * std::fabs(fitLl));
        double ll = 0.0;
        std::vector<double> g(3, 0.0), h(6, 0.0);
        Exact(ctx.get(), beta.data(), &ll, g.data(), h.data());
        EXPECT_DOUBLE_EQ(ll, fitLl);
        for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(g[k], block[l.scoreOffset() + k]);
        for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(h[k], block[k]);
        double gradientLl = 0.0;
        std::vector<double> gOnly(3, 0.0);
        Exact(ctx.get(), beta.data(), &gradientLl, gOnly.data(), nullptr);
        EXPECT_NEAR(gradientLl, fitLl, 1e-12 * std::fabs(fitLl));
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(gOnly[k], g[k], 1e-9 * (1 + std::fabs(g[k])));
    }
    // Parameters 0 and 2 free: the model without column 1.
    std::int32_t positions[] = {0, 2};
    ParameterMap map{2, positions, nullptr};
    ctx->likelihood.parameterMap = &map;
    const std::vector<double> sub{-0.4, 0.2};
    double subLl = 0.0;
    std::vector<double> subG(2, 0.0), subH(3, 0.0);
    Exact(ctx.get(), sub.data(), &subLl, subG.data(), subH.data());
    ctx->likelihood.parameterMap = nullptr;
    const auto full = RunExact(rows, {-0.4, 0.0, 0.2}, ctx->likelihood.exactTolerance);
    EXPECT_NEAR(subLl, full.logLik, 1e-12 * std::fabs(subLl));
    EXPECT_NEAR(subG[1], full.score[2], 1e-9 * (1 + std::fabs(full.score[2])));
    EXPECT_NEAR(subH[2], full.information[5], 1e-9 * full.information[5]);
}

}  // namespace
}  // namespace tavro
