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

#include <string>
#include <vector>

#include "common/model_spec.h"
#include "common/proc_context.h"
#include "fit/fit_defaults.h"
#include "fit/fit_driver.h"
#include "likelihood/fixed_covariates.h"
#include "likelihood/risk_file_fixture.h"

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

        ASSERT_EQ(tvgbld(ctx.get(), tvglik), 0);
        EXPECT_EQ(ctx->fit.convergenceStatus, 0);
        const ReferenceTable ref(std::string("firth_") + c.name + ".csv", "fit");
        for (std::int32_t i = 0; i < p; ++i)
            EXPECT_NEAR(ctx->fit.beta[i], ref(ref.Row("coef" + std::to_string(i)), "value"), 1e-6) << i;
        EXPECT_NEAR(ctx->fit.logLik, ref(ref.Row("penalised_loglik"), "value"), 1e-9);
    }
}

}  // namespace
}  // namespace tavro
