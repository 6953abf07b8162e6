// The Bayesian core's routines on small fixtures: the retained iterations
// of a thinned chain, the linear-predictor form of the partial likelihood
// against the sums written out, the normal approximation that starts the
// Gibbs sampler, the coefficient prior's terms, and the check of a chain's
// initial values.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bayes/bayes_run.h"
#include "bayes/gibbs_sampling.h"
#include "bayes/log_posterior.h"
#include "bayes/passes/eta_likelihood.h"
#include "bayes/priors/coefficient_prior.h"
#include "bayes/priors/normal_prior.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "mcmc/transitions.h"
#include "support/module_fixture.h"

namespace tavro {
namespace {

// The one sampling loop: every iteration from the burn-in on runs once, in
// order, and the kept ones are handed over after their transition; a
// transition that fails stops the loop there.
TEST(BayesThinning, RetainedIterations) {
    struct Case {
        std::int64_t nmc;
        std::int32_t thin;
        std::vector<std::int64_t> kept;
    };
    for (const Case& c : {Case{10, 3, {1, 4, 7, 10}}, Case{9, 3, {1, 4, 7}}, Case{4, 1, {1, 2, 3, 4}}, Case{5, 10, {1}}}) {
        std::vector<std::int64_t> ran, kept;
        const bool done = generate_transitions(
            -2, last_kept_iteration(c.nmc, c.thin), c.thin, nullptr,
            [&](std::int64_t u) {
                ran.push_back(u);
                return true;
            },
            [&](std::int64_t u) {
                EXPECT_EQ(ran.back(), u);
                kept.push_back(u);
            });
        EXPECT_TRUE(done);
        EXPECT_EQ(ran.front(), -2);
        EXPECT_EQ(static_cast<std::int64_t>(ran.size()), last_kept_iteration(c.nmc, c.thin) + 3);
        EXPECT_EQ(kept, c.kept) << c.nmc << " " << c.thin;
        EXPECT_EQ(static_cast<std::int64_t>(kept.size()), kept_count(c.nmc, c.thin));
    }
    std::vector<std::int64_t> kept;
    EXPECT_FALSE(generate_transitions(
        1, 10, 2, nullptr, [](std::int64_t u) { return u < 5; }, [&](std::int64_t u) { kept.push_back(u); }));
    EXPECT_EQ(kept, (std::vector<std::int64_t>{1, 3}));
}

// Rows latest time first: (tieCode, freq, weight, x). Times 5 (two events,
// one censored), 3 (one event), 2 (one event), 1 (censored, no event).
std::vector<double> tied_rows() {
    return {kTieCensored, 1, 1.0, 0.3,  kTieEventOpen, 2, 0.5, -1.2, kTieEventOpen, 1, 2.0, 0.7,
            kTieCensoredClose, 1, 1.0, 1.5, kTieEventClose, 3, 1.0, 0.1, kTieEventClose, 1, 1.5, -0.4,
            kTieCensored, 1, 1.0, 2.0};
}

// The partial likelihoods written out: risk sets are the rows up to each
// closing row; Efron's d = the group's frequency.
double written_out(bool efron, double beta, const std::vector<double>& rows) {
    const std::int64_t n = static_cast<std::int64_t>(rows.size()) / 4;
    double ll = 0.0, S0 = 0.0, T0 = 0.0, d = 0.0, W = 0.0;
    for (std::int64_t r = 0; r < n; ++r) {
        const double* row = &rows[static_cast<std::size_t>(4 * r)];
        const double c = row[1] * row[2], e = c * std::exp(beta * row[3]);
        S0 += e;
        if (std::fabs(row[0]) == 1.0) {
            ll += c * beta * row[3];
            T0 += e;
            d += efron ? row[1] : c;
            W += c;
        }
        if (row[0] <= 0.0 || d == 0.0) continue;
        if (efron) {
            for (int k = 0; k < static_cast<int>(d); ++k) ll -= W / d * std::log(S0 - k / d * T0);
        } else {
            ll -= d * std::log(S0);
        }
        d = W = T0 = 0.0;
    }
    return ll;
}

TEST(EtaLikelihood, MatchesTheSumsWrittenOut) {
    const RiskRowLayout L = risk_row_layout(false, true, true, false, false, 1);
    const std::vector<double> rows = tied_rows();
    const std::int64_t n = static_cast<std::int64_t>(rows.size()) / L.width;
    for (bool efron : {false, true})
        for (double beta : {0.0, 0.8, -2.5, 40.0}) {
            std::vector<double> eta(static_cast<std::size_t>(n));
            for (std::int64_t r = 0; r < n; ++r) eta[static_cast<std::size_t>(r)] = beta * rows[static_cast<std::size_t>(r * L.width + L.x)];
            const double expected = written_out(efron, beta, rows);
            EXPECT_NEAR(eta_log_likelihood(L, efron, rows.data(), n, eta.data(), -1, 0.0), expected, 1e-10 * (1 + std::fabs(expected)))
                << efron << " " << beta;
            // The same point reached as a trial change of the coefficient
            // from 0.
            std::vector<double> zero(static_cast<std::size_t>(n), 0.0);
            EXPECT_NEAR(eta_log_likelihood(L, efron, rows.data(), n, zero.data(), 0, beta), expected, 1e-10 * (1 + std::fabs(expected)));
        }
}

// A run with n parameters, all sampled, the estimates x and errors e.
struct PriorFixture {
    BayesRecord b{};
    BayesRun run{};
    CoefficientPrior prior{};
    std::vector<double> mle, se, row, precisions, means, covariance;
    std::vector<char> status;
    PriorFixture(std::vector<double> x, std::vector<double> e) : mle(std::move(x)), se(std::move(e)) {
        run.coeffPrior = &prior;
        const auto n = static_cast<std::int32_t>(mle.size());
        row.assign(static_cast<std::size_t>(2 * n + 2), 0.0);
        status.assign(static_cast<std::size_t>(n), '1');
        run.parameterTotal = n;
        // The fit's values, which the start step takes as the centre and
        // moves there.
        run.mle = run.centre = mle.data();
        run.mleStdErr = run.centreStdErr = se.data();
        run.sampleRow = row.data();
        run.parameterStatus = status.data();
    }
};

// The precision-weighted mean and spread: with a variance larger or
// smaller than e^2, the two forms give the same combination as the
// precision form.
TEST(PostMle, CombinesTheEstimateWithTheNormalPrior) {
    for (double v : {0.25, 4.0}) {
        PriorFixture f({1.5, -0.5}, {1.0, 0.5});
        f.covariance = {v, 0.0, v};
        f.means = {0.2, 0.3};
        f.prior.coefficients.form = PriorForm::Covariance;
        f.prior.coefficients.covariance = f.covariance.data();
        f.prior.coefficients.means = f.means.data();
        PostMle(&f.b, f.run, 0);
        const double x0[] = {1.5, -0.5}, e0[] = {1.0, 0.5};
        for (int i = 0; i < 2; ++i) {
            const double w = 1 / (e0[i] * e0[i]) + 1 / v;
            EXPECT_NEAR(f.mle[i], (x0[i] / (e0[i] * e0[i]) + f.means[i] / v) / w, 1e-14) << v;
            EXPECT_NEAR(f.se[i], std::sqrt(1 / w), 1e-14) << v;
        }
    }
    PriorFixture flat({1.5}, {1.0});
    PostMle(&flat.b, flat.run, 0);
    EXPECT_EQ(flat.mle[0], 1.5);
    EXPECT_EQ(flat.se[0], 1.0);
}

TEST(CoefficientPrior, TermsOfEachKind) {
    const double v[] = {1.0, -2.0};
    double work[2];
    NormalPrior prior{};
    prior.form = PriorForm::CommonPrecision;
    prior.precision = 1e-6;
    EXPECT_DOUBLE_EQ(prior_half_form(prior, v, 2, work), 5.0 / 2e6);
    double precisions[] = {2.0, 0.5}, means[] = {1.0, 1.0};
    prior.precisions = precisions;
    prior.means = means;
    prior.form = PriorForm::Precisions;
    EXPECT_DOUBLE_EQ(prior_half_form(prior, v, 2, work), 0.5 * 0.5 * 9.0);
    // Covariance [[4, 2], [2, 5]]: its factor [[2], [1, 2]]; (v - mu)' S^-1 (v - mu) / 2.
    double factor[] = {2.0, 1.0, 2.0};
    prior.factor = factor;
    prior.form = PriorForm::Covariance;
    const double d0 = 0.0, d1 = -3.0, det = 4 * 5 - 2 * 2;
    EXPECT_NEAR(prior_half_form(prior, v, 2, work), 0.5 * (5 * d0 * d0 - 4 * d0 * d1 + 4 * d1 * d1) / det, 1e-14);
    // Added to a sum, the independent normals' terms one by one.
    prior.form = PriorForm::Precisions;
    EXPECT_DOUBLE_EQ(prior_half_form(prior, v, 2, work, nullptr, 1.5), 1.5 + 0.5 * 0.5 * 9.0);
    prior.form = PriorForm::Flat;
    EXPECT_EQ(prior_half_form(prior, v, 2, work), 0.0);
}

class CheckInitialTest : public testing_support::ModuleTest {};

// Estimate 0, standard error 1: the range [-5, 5] moves out in whole
// standard errors for a start within one of it, with a warning; a start
// more than 8 from the estimate is refused.
TEST_F(CheckInitialTest, WidensOrRefusesTheRange) {
    struct Case {
        double start;
        std::int32_t result;
        double lower, upper;
        const char* logged;  // a message the log must hold, or null for none
    };
    openStep();
    for (const Case& c : {Case{3.5, 0, -5, 5, nullptr}, Case{4.5, 0, -5, 6, "4.5"}, Case{6, 0, -5, 7, "6"},
                          Case{8, 0, -5, 9, "8"}, Case{8.5, 1, 0, 0, "more than 8"}, Case{-4.5, 0, -6, 5, "-4.5"}}) {
        auto ctx = std::make_unique<ProcContext>();
        std::memset(static_cast<void*>(ctx.get()), 0, sizeof(ProcContext));
        PriorFixture f({0.0}, {1.0});
        ctx->requests.bayes = &f.b;
        ctx->bayesRun = &f.run;
        ParameterName name{0, 1, "x"};
        ctx->design.groupParameterNames = &name;
        std::vector<double> block = {0, -1, 0, 1, 0};
        beginCall();
        const std::int32_t result = CheckInitial(ctx.get(), f.run, &c.start, block.data(), 5, true);
        const std::string log = callLog();
        EXPECT_EQ(result, c.result) << c.start;
        if (c.result == 0) {
            EXPECT_EQ(block.front(), c.lower) << c.start;
            EXPECT_EQ(block.back(), c.upper) << c.start;
        } else {
            EXPECT_GE(ctx->returnCode, 112);
        }
        if (c.logged == nullptr) EXPECT_EQ(log.find("standard errors"), std::string::npos) << log;
        else EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
}

}  // namespace
}  // namespace tavro
