// The fit against R's coxph on real data: Newton-Raphson with the pivoting
// sweep on the Breslow and Efron routines, with the TYPE1 nested fits, over risk-set rows written by the
// test (tests/reference/fit/coxph_fit.R).
//
// Tolerances. The GCONV test passes when g'I^-1 g < GCONV |L|, before the
// step it would take: at the default 1e-8 and |L| near 700 the estimates
// may still be (g'I^-1 g)^(1/2), some 3e-3 standard errors, from the
// optimum. The comparison with R therefore runs at GCONV=1e-16, which
// leaves them within 3e-7 standard errors; R's fits run to a relative
// change of 1e-11 in the log likelihood, after which Newton's quadratic
// convergence leaves its coefficients exact to rounding. The likelihood
// routines agree with R to 1e-10 relative (tests/likelihood), so
// coefficients are compared at 1e-6 of the smaller of their size and their
// standard error, standard errors at 1e-6 relative, log likelihoods at 1e-8
// absolute, the test statistics, AIC and BIC at 1e-7 relative, and the
// hazard ratios, their Wald limits and p-values (exponentials and tail
// areas of the estimates) at 1e-6 relative.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "fit/fit_defaults.h"
#include "fit/fit_driver.h"
#include "inference/parameter_estimates.h"
#include "host/missing.h"
#include "host/packed.h"
#include "inference/global_tests.h"
#include "likelihood/fixed_covariates.h"
#include "likelihood/risk_file_fixture.h"
#include "prob/normal.h"

namespace tavro {
namespace {

using testing::BuildRiskRows;
using testing::ReferenceTable;
using testing::RowFields;

struct FitCase {
    const char* name;       // reference file stem
    const char* data;       // data file
    const char* folder;     // of the data file
    std::vector<std::string> columns;
    RowFields fields;
};

const FitCase kCases[] = {
    {"lung", "lung.csv", "likelihood", {"age", "sex", "ph_ecog"}, {}},
    {"ovarian", "ovarian.csv", "likelihood", {"age", "ecog_ps", "rx"}, {.freq = true}},
    {"bladder", "bladder.csv", "likelihood", {"rx", "size", "number"}, {.strata = true}},
    {"collinear", "lung_collinear.csv", "fit", {"age", "sex", "sex2", "ph_ecog"}, {}},
};

class FitTest : public testing::RiskFileTest {
protected:
    CoxFit fit;  // the group's fit of the test

protected:
    void Prepare(const FitCase& c) {
        const ReferenceTable data(c.data, c.folder);
        Load(BuildRiskRows(data, c.columns, c.fields), c.fields, true);
        testing::SetFitDefaults(ctx.get());
        ctx->model.gconv = 1e-16;
        double events = 0.0;
        for (std::size_t i = 0; i < data.size(); ++i)
            events += data(i, "status") * (c.fields.freq ? data(i, "freq") : 1.0);
        ctx->data.groupEventTotal = events;
    }
};

double Ref(const ReferenceTable& r, const std::string& key) { return r(r.Row(key), "value"); }

TEST_F(FitTest, MatchesCoxphOnRealData) {
    for (const FitCase& c : kCases) {
        for (auto [ties, fn] : {std::pair{"efron", &tvgefr}, std::pair{"breslow", &tvglik}}) {
            SCOPED_TRACE(std::string(c.name) + " " + ties);
            Prepare(c);
            const ReferenceTable ref(std::string(c.name) + "_" + ties + ".csv", "fit");
            const auto p = static_cast<std::int32_t>(c.columns.size());
            // One effect per column, with the TYPE1 nested fits.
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
            ctx->model.type1 = true;
            ctx->report.type1Record = nullptr;
            fit = testing::FitGroup(ctx.get(), fn);
            ASSERT_EQ(fit.result, 0);
            EXPECT_EQ(fit.convergenceStatus, 0);
            for (std::int32_t k = 0; k + 1 < p; ++k)
                EXPECT_NEAR(fit.type1LogLik[k], Ref(ref, "type1_" + std::to_string(k)), 1e-8) << k;
            EXPECT_EQ(fit.type1LogLik[p - 1], fit.logLik);
            EXPECT_EQ(fit.type1Counts[p - 1], Ref(ref, "df"));
            for (std::int32_t i = 0; i < p; ++i) {
                const double b = Ref(ref, "coef" + std::to_string(i));
                EstimateRow row{};
                const bool ratio =
                    estimate_statistics(ctx.get(), fit, fit.covariance, false, i, i, 1, HazardRule::Plain, zprobit(0.975), &row);
                EXPECT_TRUE(ratio);
                if (std::isnan(b)) {  // aliased: not estimated, left at 0, statistics missing
                    EXPECT_EQ(ctx->likelihood.paramStatus[i], '0') << i;
                    EXPECT_EQ(fit.beta[i], 0.0) << i;
                    EXPECT_EQ(row.df, 0.0);
                    EXPECT_TRUE(is_missing(row.stdErr) && is_missing(row.pValue) && is_missing(row.hazardRatio));
                    continue;
                }
                EXPECT_EQ(row.df, 1.0);
                for (auto [got, key] : {std::pair{row.hazardRatio, "hr"}, std::pair{row.hrLowerWald, "lcl"},
                                        std::pair{row.hrUpperWald, "ucl"}, std::pair{row.pValue, "p"}}) {
                    const double want = Ref(ref, key + std::to_string(i));
                    EXPECT_NEAR(got, want, 1e-6 * want) << key << i;
                }
                const double se = Ref(ref, "se" + std::to_string(i));
                EXPECT_EQ(ctx->likelihood.paramStatus[i], '1') << i;
                EXPECT_NEAR(fit.beta[i], b, 1e-6 * std::fmin(std::fabs(b), se)) << i;
                EXPECT_NEAR(std::sqrt(fit.covariance[packed_index(i, i)]), se, 1e-6 * se) << i;
            }
            EXPECT_NEAR(fit.nullLogLik, Ref(ref, "loglik0"), 1e-8);
            EXPECT_NEAR(fit.logLik, Ref(ref, "loglik"), 1e-8);
            const double df = Ref(ref, "df");
            const GlobalTestValues t = global_test_values(ctx.get(), fit);
            for (auto [got, name] : {std::pair{t.likelihoodRatio, "lr"}, std::pair{t.score, "score"},
                                     std::pair{t.wald, "wald"}}) {
                EXPECT_EQ(static_cast<double>(got.df), df) << name;
                EXPECT_NEAR(got.chiSquare, Ref(ref, name), 1e-7 * Ref(ref, name)) << name;
                const double pv = Ref(ref, std::string(name) + "_p");
                EXPECT_NEAR(got.pValue, pv, 1e-6 * pv) << name;
            }
            EXPECT_EQ(fit.covarianceRank, df);
            const FitStatisticValues s = fit_statistic_values(ctx.get(), fit);
            EXPECT_NEAR(s.aic, Ref(ref, "aic"), 1e-7 * Ref(ref, "aic"));
            EXPECT_NEAR(s.sbc, Ref(ref, "bic"), 1e-7 * Ref(ref, "bic"));
        }
    }
}

}  // namespace
}  // namespace tavro
