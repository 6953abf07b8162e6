// Zellner's g-prior: Tau's full conditional against its conjugate gamma
// (closed form), the posterior mode where the Gibbs chains start against a
// ridge fit on the reparametrised design (tests/reference/bayes/
// zellner_mode.R, which writes down the mapping of g and A to the ridge
// penalty), the start from the maximum-likelihood fit where the mode is not
// searched (counting-process piecewise input, at the routine level), the
// mode with a piecewise baseline against a direct maximisation in R
// (zellner_piecewise_mode.R), and the prior's description. The sampled posteriors under the
// prior are checked against quadrature in posterior_reference_steps_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bayes/bayes_run.h"
#include "bayes/bayes_sample.h"
#include "bayes/priors/zellner_prior.h"
#include "bayes/priors/zellner_start.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "data/piecewise_data.h"
#include "rng/random_stream.h"
#include "support/group_context.h"
#include "support/module_fixture.h"
#include "support/reference_csv.h"
#include "support/step_tables.h"

namespace tavro {
namespace {

// At fixed coefficients, Tau | beta ~ Gamma(a + k/2, rate b + q/2): the mean
// and variance of many draws within 4 standard errors (the variance's from
// the gamma's fourth moment: Var(s^2) ~ sigma^4 (2 + 6 / shape) / N).
class ZellnerTau : public testing_support::ModuleTest {};

TEST_F(ZellnerTau, DrawsFollowTheConjugateGamma) {
    struct Case {
        std::int32_t k;
        double a, b, q;
    };
    constexpr int kDraws = 200000;
    inStep([&] {
    RandomStream* stream = zrndalo(6502);
    for (const Case& c : {Case{1, 3.0, 1000.0, 812.4}, Case{2, 1e-4, 1e-4, 0.37}, Case{5, 2.0, 0.5, 40.0}}) {
        const double shape = c.a + 0.5 * c.k, rate = c.b + 0.5 * c.q;
        const double mean = shape / rate, variance = shape / (rate * rate);
        double sum = 0.0, squares = 0.0;
        for (int i = 0; i < kDraws; ++i) {
            const double t = draw_tau(stream, c.k, c.a, c.b, c.q);
            sum += t;
            squares += t * t;
        }
        const double m = sum / kDraws, v = squares / kDraws - m * m;
        EXPECT_NEAR(m, mean, 4.0 * std::sqrt(variance / kDraws)) << c.k << " " << c.a;
        EXPECT_NEAR(v, variance, 4.0 * variance * std::sqrt((2.0 + 6.0 / shape) / kDraws)) << c.k << " " << c.a;
    }
    zrndfre(stream);
    });
}

// The piecewise model on the hazard scale with (start, stop] input is not
// searched: the start is the maximum-likelihood fit, the hazards on the log
// scale (spread se / lambda), the coefficient the fit left out at 0 with
// status '0', and Tau at its full conditional's mean (a + q/2) / (b + Q/2)
// at the fitted coefficients, spread that gamma's SD, q the estimated
// coefficients.
class ZellnerFallback : public testing_support::GroupContextTest {};

TEST_F(ZellnerFallback, StartsFromTheFitWithTauAtItsConditionalMean) {
    ZellnerPrior z{};
    z.gamma = 1;
    z.shape = 3.0;
    z.inverseScale = 10.0;
    double A[] = {4.0, 1.0, 2.0};  // [[4, 1], [1, 2]]
    double mle[] = {0.02, 0.05, 0.3, 0.0, 0.0}, se[] = {0.004, 0.01, 0.1, 0.0, 0.0};
    char status[] = "11101";
    std::int32_t estimated[] = {0};
    BayesRecord b{};
    BayesRun run{};
    b.zellnerPrior = &z;
    run.zellnerMatrix = A;
    b.piecesAsked = 2;
    PiecewiseData pieces{};
    pieces.pieceCount = 2;
    ctx->data.piecewise = &pieces;
    run.mle = run.centre = mle;
    run.mleStdErr = run.centreStdErr = se;
    run.parameterStatus = status;
    run.fitRank = 1;
    run.estimatedIndex = estimated;
    ParameterMap map{};
    ctx->requests.bayes = &b;
    ctx->likelihood.parameterMap = &map;
    ctx->design.parameterCount = 2;
    ctx->model.responseForm = ResponseForm::CountingProcess;
    const AttachedRun attached(ctx.get(), run);
    EXPECT_EQ(tvgzell(ctx.get()), 0);
    EXPECT_EQ(map.count, 1);
    const double shape = 3.0 + 0.5, rate = 10.0 + 0.5 * 4.0 * 0.3 * 0.3;
    const double centre[] = {std::log(0.02), std::log(0.05), 0.3, 0.0, shape / rate};
    const double spread[] = {0.2, 0.2, 0.1, 0.0, std::sqrt(shape) / rate};
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(run.centre[i], centre[i], 1e-14) << i;
        EXPECT_NEAR(run.centreStdErr[i], spread[i], 1e-14) << i;
    }
    EXPECT_EQ(std::string(run.parameterStatus, 5), "11101");
    EXPECT_DOUBLE_EQ(run.zellnerTau, shape / rate);
    ctx->requests.bayes = nullptr;
    ctx->likelihood.parameterMap = nullptr;
    ctx->data.piecewise = nullptr;
}

}  // namespace

namespace testing {
namespace {

std::string zellner_option(const testing_support::CsvRow& row) {
    if (row.at("prior") == "zellner_g") return "coeffprior=zellner(g=" + row.at("g") + ")";
    return "coeffprior=zellner(gamma(shape=" + row.at("shape") + " iscale=" + row.at("iscale") + "))";
}

// Chain 1 starts at the posterior mode (the InitialValues row), which must
// agree with the ridge reference to 1e-5 of each value's size; the prior's
// description says which prior it is.
TEST(ZellnerStart, ChainsStartAtThePosteriorMode) {
    const std::vector<testing_support::CsvRow> rows = testing_support::read_reference_csv("bayes", "zellner_mode.csv");
    std::string done;
    for (const auto& row : rows) {
        const std::string key = row.at("model") + row.at("ties") + row.at("prior");
        if (key == done) continue;
        done = key;
        const std::string effects = row.at("model") == "lung" ? "age" : "karno trt";
        const std::string program = "proc tavro data=" + row.at("model") + ";\n  model time*status(0) = " + effects +
                                    " / ties=" + row.at("ties") + ";\n  bayes seed=5 nbi=0 nmc=10 " + zellner_option(row) +
                                    ";\nrun;\n";
        SCOPED_TRACE(program);
        const StepRun run = run_step_tables("zellner_mode", program, "bayes");
        ASSERT_EQ(run.command.status, 0) << run.command.err;
        ASSERT_TRUE(run.tables.count("InitialValues"));
        const nlohmann::json& initial = run.tables.at("InitialValues");
        for (const auto& r : rows) {
            if (r.at("model") + r.at("ties") + r.at("prior") != key) continue;
            const double mode = std::stod(r.at("mode"));
            const double value = table_cell(initial, 0, r.at("parameter")).get<double>();
            EXPECT_NEAR(value, mode, 1e-5 * std::fabs(mode)) << r.at("parameter");
        }
        ASSERT_TRUE(run.tables.count("ZellnerPrior"));
        const std::string facts = run.tables.at("ZellnerPrior").dump();
        if (row.at("prior") == "zellner_g") {
            EXPECT_NE(facts.find(row.at("g") + " * X'X"), std::string::npos) << facts;
        } else {
            EXPECT_NE(facts.find("Tau * X'X"), std::string::npos) << facts;
            EXPECT_NE(facts.find("Gamma(shape=" + row.at("shape") + " iscale=" + row.at("iscale") + ")"), std::string::npos) << facts;
        }
    }
}

// With a piecewise baseline the mode is taken over the hazards or log
// hazards too, with the baseline prior's term: chain 1's start against the
// optimum of the same log posterior in R (zellner_piecewise_mode.R), 1e-5
// of each value's size; Tau, when sampled, is last and has no Mle row.
TEST(ZellnerStart, PiecewiseChainsStartAtThePosteriorMode) {
    const std::vector<testing_support::CsvRow> rows = testing_support::read_reference_csv("bayes", "zellner_piecewise_mode.csv");
    std::string done;
    for (const auto& row : rows) {
        if (row.at("case") == done) continue;
        done = row.at("case");
        const std::string program = "proc tavro data=veteran;\n  model time*status(0) = karno trt;\n  bayes seed=5 nbi=0 nmc=10 piecewise=" +
                                    row.at("scale") + "(intervals=(30.37 90.37 180.37 365.37) prior=" + row.at("prior") +
                                    ") coeffprior=" + row.at("zellner") + ";\nrun;\n";
        SCOPED_TRACE(program);
        const StepRun run = run_step_tables("zellner_piecewise", program, "bayes");
        ASSERT_EQ(run.command.status, 0) << run.command.err;
        ASSERT_TRUE(run.tables.count("InitialValues"));
        const nlohmann::json& initial = run.tables.at("InitialValues");
        bool tau = false;
        for (const auto& r : rows) {
            if (r.at("case") != done) continue;
            const double mode = std::stod(r.at("mode"));
            EXPECT_NEAR(table_cell(initial, 0, r.at("parameter")).get<double>(), mode, 1e-5 * std::fabs(mode)) << r.at("parameter");
            tau = tau || r.at("parameter") == "Tau";
        }
        ASSERT_TRUE(run.tables.count("ParameterEstimates"));
        EXPECT_EQ(run.tables.at("ParameterEstimates")["rows"].size(), 7u);
        EXPECT_EQ(run.command.err.find("mode under the Zellner g-prior was not found"), std::string::npos);
        ASSERT_TRUE(run.tables.count("PostSumInt"));
        EXPECT_EQ(run.tables.at("PostSumInt")["rows"].size(), tau ? 8u : 7u);
    }
}

// The Gibbs sample of a one-coefficient piecewise model with Tau sampled
// against its exact posterior (zellner_piecewise_quadrature.R: the log
// hazards and Tau integrate out in closed form, leaving a 1-D quadrature):
// each parameter's mean and SD within 4 Monte Carlo standard errors.
TEST(ZellnerSample, PiecewisePosteriorAgreesWithQuadrature) {
    const SampleRun run = run_sample("zellner_piecewise_sample",
                                     "proc tavro data=veteran noprint;\n  model time*status(0) = karno;\n"
                                     "  bayes seed=17 nbi=1000 nmc=20000 outpost=\"post.csv\" piecewise=loghazard(intervals=(60.37 200.37))"
                                     " coeffprior=zellner(gamma(shape=3 iscale=100));\nrun;\n");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    for (const auto& row : testing_support::read_reference_csv("bayes", "zellner_piecewise_quadrature.csv")) {
        const std::string parameter = row.at("parameter");
        ASSERT_TRUE(run.columns.count(parameter)) << parameter;
        const std::vector<double>& draws = run.columns.at(parameter);
        const Estimate mean = sample_mean(draws), sd = sample_sd(draws);
        EXPECT_NEAR(mean.value, std::stod(row.at("mean")), 4.0 * mean.mcse) << parameter << " mean";
        EXPECT_NEAR(sd.value, std::stod(row.at("sd")), 4.0 * sd.mcse) << parameter << " sd";
    }
}

}  // namespace
}  // namespace testing
}  // namespace tavro
