// Firth's penalised Breslow likelihood against an independent R computation
// of l + 1/2 log|I| and its score (tests/reference/likelihood/discrete.R:
// coxph's l, U and I at each point, the derivative of the log determinant
// by central differences of coxph's information with Richardson
// extrapolation), on ovarian, on heart as (start, stop] data read per event
// time, and on data whose likelihood is monotone in one coefficient.
//
// Tolerances: the value and the information as in partial_likelihood_test
// (1e-10 relative); the penalised score at 1e-7 of its largest size over
// the three points plus 1e-9, the finite differences' own error (steps
// 5e-4 and 1e-3 on a log determinant of size 10: truncation O(h^4) near
// 1e-12, rounding 1e-16 * 10 / 5e-4 = 2e-12, times the information's
// conditioning).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "common/derivative_block.h"
#include "common/records.h"
#include "likelihood/firth.h"
#include "likelihood/fixed_covariates.h"
#include "likelihood/routine_context.h"
#include "common/statement_records.h"
#include "likelihood/selectors.h"
#include "support/fit_evaluation.h"

namespace tavro {
namespace {

using testing_support::evaluate_fit_form;
using testing_support::evaluate_value_form;
using testing_support::FitEvaluation;

using testing::ReadReference;
using testing::ReferenceTable;
using testing::StratumRows;

class FirthTest : public testing::RoutineContextTest {
protected:
    // Ordinary rows of the data's columns, or (start, stop] blocks per event
    // time with their records.
    void LoadRows(const char* data, const std::vector<std::string>& columns, bool counting) {
        const ReferenceTable t(std::string(data) + ".csv", "likelihood");
        if (!counting) {
            const StratumRows rows = testing::BuildRiskRows(t, columns, {});
            Load(rows, testing::BuildEventRecords(rows), false, true);
        } else {
            std::vector<std::int64_t> candidatesFrom;
            const StratumRows blocks = testing::BuildTimeBlocks(
                t, static_cast<std::int32_t>(columns.size()),
                [&](std::size_t i, double) {
                    std::vector<double> x;
                    for (const auto& c : columns) x.push_back(t(i, c));
                    return x;
                },
                candidatesFrom, true);
            LoadBlocks(blocks, candidatesFrom);
        }
        ctx->model.ties = Ties::Breslow;
        ctx->model.firth = true;
    }
};

struct FirthCase {
    const char* reference;
    const char* data;
    std::vector<std::string> columns;
    bool counting;
};

const FirthCase kCases[] = {
    {"ovarian_firth", "ovarian", {"age", "ecog_ps", "rx"}, false},
    {"heart_firth", "heart", {"age", "year"}, true},
    {"monotone_firth", "monotone", {"x", "z"}, false},
};

TEST_F(FirthTest, PenalisedValueScoreAndInformationEqualR) {
    for (const FirthCase& c : kCases) {
        SCOPED_TRACE(c.reference);
        LoadRows(c.data, c.columns, c.counting);
        const auto points = ReadReference(c.reference);
        const auto p = static_cast<std::int32_t>(c.columns.size());
        const DerivativeLayout l{p};
        const FitLikelihoodFn fit = c.counting ? tvgtlik : tvglik;
        for (std::size_t k = 0; k < points.size(); ++k) {
            SCOPED_TRACE("point " + std::to_string(k));
            const auto& ref = points[k];
            const FitEvaluation fitted = evaluate_fit_form(ctx.get(), fit, ref.beta.data());
            ASSERT_EQ(fitted.status, 0);
            ASSERT_TRUE(std::isfinite(fitted.logLik));
            EXPECT_NEAR(fitted.logLik, ref.logLik, 1e-10 * std::fabs(ref.logLik));
            for (std::int32_t i = 0; i < p; ++i) {
                double size = 0.0;
                for (const auto& pt : points) size = std::max(size, std::fabs(pt.score[i]));
                EXPECT_NEAR(fitted[l.scoreOffset() + i], ref.score[i], 1e-7 * size + 1e-9) << i;
            }
            for (std::int64_t i = 0; i < l.scoreOffset(); ++i)
                EXPECT_NEAR(fitted[i], ref.information[i], 1e-10 * std::fabs(ref.information[i])) << i;
        }
    }
}

// The forms agree: the value form gives the fit's l*; the free-parameter
// form with every parameter free gives its l*, U* and I; with only ll
// asked, l* again; the fit form returns the unpenalised l beside l*; l* -
// l is 1/2 log|I|.
TEST_F(FirthTest, EntryFormsAgreeAndTheFitFormKeepsTheUnpenalisedValue) {
    for (bool counting : {false, true}) {
        SCOPED_TRACE(counting ? "per event time" : "ordinary");
        LoadRows(counting ? "heart" : "ovarian", counting ? std::vector<std::string>{"age", "year"}
                                                          : std::vector<std::string>{"age", "ecog_ps", "rx"},
                 counting);
        const std::int32_t p = ctx->design.parameterCount;
        const DerivativeLayout l{p};
        const std::vector<double> beta(static_cast<std::size_t>(p), 0.02);
        const FitEvaluation firth = evaluate_fit_form(ctx.get(), counting ? tvgtlik : tvglik, beta.data());
        const double penalised = firth.logLik;
        const std::vector<double>& block = firth.derivatives;
        ctx->model.firth = false;
        const FitEvaluation plain = evaluate_fit_form(ctx.get(), counting ? tvgtlik : tvglik, beta.data());
        EXPECT_DOUBLE_EQ(firth.unpenalizedLogLik, plain.logLik);
        EXPECT_DOUBLE_EQ(plain.unpenalizedLogLik, plain.logLik);
        double det = 1.0;  // |I| by the closed form for p = 2, 3
        const double* I = block.data();
        if (p == 2) det = I[0] * I[2] - I[1] * I[1];
        else
            det = I[0] * (I[2] * I[5] - I[4] * I[4]) - I[1] * (I[1] * I[5] - I[4] * I[3]) +
                  I[3] * (I[1] * I[4] - I[2] * I[3]);
        EXPECT_NEAR(penalised - plain.logLik, 0.5 * std::log(det), 1e-10);
        for (std::int64_t i = 0; i < l.scoreOffset(); ++i) EXPECT_DOUBLE_EQ(plain[i], block[static_cast<std::size_t>(i)]);
        ctx->model.firth = true;
        EXPECT_DOUBLE_EQ(evaluate_value_form(ctx.get(), counting ? tFirth : Firth, beta.data()), penalised);
        double ll = 0.0;
        std::vector<double> g(static_cast<std::size_t>(p), 0.0), h(static_cast<std::size_t>(l.scoreOffset()), 0.0);
        (counting ? tfghFirth : fghFirth)(ctx.get(), beta.data(), &ll, g.data(), h.data());
        EXPECT_DOUBLE_EQ(ll, penalised);
        for (std::int32_t i = 0; i < p; ++i) EXPECT_DOUBLE_EQ(g[i], block[l.scoreOffset() + i]);
        for (std::int64_t i = 0; i < l.scoreOffset(); ++i) EXPECT_DOUBLE_EQ(h[i], block[i]);
        double valueOnly = 0.0;
        (counting ? tfghFirth : fghFirth)(ctx.get(), beta.data(), &valueOnly, nullptr, nullptr);
        EXPECT_DOUBLE_EQ(valueOnly, penalised);
    }
}

// Two identical columns make the information singular: the sweep leaves one
// of them unswept, and the penalty, its score terms and the value are those
// of the model without the copy.
TEST_F(FirthTest, SingularInformationUsesTheEstimableParameters) {
    LoadRows("ovarian", {"age", "rx"}, false);
    ctx->model.singular = 1e-7;
    const std::vector<double> two{0.05, -0.6};
    const FitEvaluation atTwo = evaluate_fit_form(ctx.get(), tvglik, two.data());
    const double want = atTwo.logLik;
    const std::vector<double> wantScore{atTwo[3], atTwo[4]};
    LoadRows("ovarian", {"age", "age", "rx"}, false);
    ctx->model.singular = 1e-7;
    const std::vector<double> three{0.05, 0.0, -0.6};
    const FitEvaluation atThree = evaluate_fit_form(ctx.get(), tvglik, three.data());
    ASSERT_EQ(atThree.status, 0);
    EXPECT_NEAR(atThree.logLik, want, 1e-9 * std::fabs(want));
    EXPECT_EQ(std::string(ctx->likelihood.firthStatus, 3), "101");
    const DerivativeLayout l{3};
    EXPECT_NEAR(atThree[l.scoreOffset() + 0], wantScore[0], 1e-8 * std::fabs(wantScore[0]));
    EXPECT_NEAR(atThree[l.scoreOffset() + 2], wantScore[1], 1e-8 * std::fabs(wantScore[1]));
}

// The selectors install the Firth forms for BRESLOW with FIRTH, and never
// for the samplers.
TEST(FirthSelectorsTest, SlotsTakeTheFirthForms) {
    auto holder = std::make_unique<ProcContext>();
    ProcContext& ctx = *holder;
    BayesRecord bayes{};
    ctx.model.ties = Ties::Breslow;
    ctx.model.firth = true;
    ctx.requests.bayes = &bayes;
    tvgfgh(&ctx);
    tvgbll(&ctx);
    EXPECT_EQ(ctx.likelihood.likelihoodFn, &fghFirth);
    EXPECT_EQ(value_routine(value_member(selector_inputs(&ctx))), &Firth);
    EXPECT_EQ(ctx.likelihood.samplerLogLikFn, &BreslowX);
    ctx.model.responseForm = ResponseForm::CountingProcess;
    tvgfgh(&ctx);
    EXPECT_EQ(ctx.likelihood.likelihoodFn, &tfghFirth);
    EXPECT_EQ(value_routine(value_member(selector_inputs(&ctx))), &tFirth);
}

}  // namespace
}  // namespace tavro
