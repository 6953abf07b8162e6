// Whole Bayesian steps whose coefficient prior is very wide or not finite.
//
// Twenty events at times 1 .. 20, x = 1 for the ten earliest
// (separated_twenty): x separates
// the data, so that the partial likelihood rises in x to its limit (within
// e^-30 of it from x = 40 on) and falls like e^(10 x) below 0. Under
// NORMAL(VAR=V) the posterior of x is then, to within about 40 / sqrt(V)
// of its scale, the normal's right half: mean sqrt(2 V / pi), standard
// deviation sqrt(V (1 - 2 / pi)). Both samplers must draw it, their sample
// mean and SD within 4 Monte Carlo standard errors (batch means), at
// V = 1e50 and 1e300; there the linear predictors reach 1e25 and 1e150,
// where the likelihood's sums must not cancel, the Gibbs sampler's range
// must reach the prior's, the random walk's proposal must start at the
// prior's scale, and the summary table (whose squares reach 1e300) must
// show a finite SD, the sample's own.
//
// A prior variance that is not finite (RELVAR= times an estimate's
// variance overflowing the largest double) leaves no prior to sample
// under: the group stops with an error that names the option, rather than
// sampling under a precision of 0.
//
// In the piecewise model RELVAR= scales each coefficient's own
// maximum-likelihood variance (that of the piecewise fit, whose table
// shows it), not a log hazard's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "bayes_sample.h"
#include "support/step_tables.h"

namespace tavro::testing {
namespace {

struct WideCase {
    const char* name;
    const char* sampling;  // the BAYES options that choose the sampler
    double variance;
};

class WidePrior : public ::testing::TestWithParam<WideCase> {};

TEST_P(WidePrior, SamplesTheHalfNormalPosterior) {
    const WideCase& c = GetParam();
    char prior[64];
    std::snprintf(prior, sizeof prior, "coeffprior=normal(var=%g)", c.variance);
    const SampleRun run = run_sample(
        c.name, std::string("proc tavro data=separated_twenty;\n  model time*status(0) = x;\n  bayes seed=7 nbi=1000 nmc=10000 ") +
                    c.sampling + " " + prior + " plots=none outpost=\"post.csv\";\nrun;\n");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    ASSERT_TRUE(run.columns.count("x")) << run.command.err;
    const std::vector<double>& x = run.columns.at("x");
    const Estimate mean = sample_mean(x), sd = sample_sd(x);
    const double V = c.variance;
    EXPECT_NEAR(mean.value, std::sqrt(2.0 * V / std::numbers::pi), 4.0 * mean.mcse);
    EXPECT_NEAR(sd.value, std::sqrt(V * (1.0 - 2.0 / std::numbers::pi)), 4.0 * sd.mcse);
    // The summary table's mean and SD are the sample's, however large.
    ASSERT_TRUE(run.tables.count("PostSumInt")) << run.command.err;
    const nlohmann::json& table = run.tables.at("PostSumInt");
    ASSERT_TRUE(table_cell(table, 0, "StdDev").is_number()) << table.dump();
    double m = 0.0, ss = 0.0;
    for (double v : x) m += v / static_cast<double>(x.size());
    for (double v : x) ss += (v - m) / std::sqrt(V) * ((v - m) / std::sqrt(V));
    const double direct = std::sqrt(V) * std::sqrt(ss / static_cast<double>(x.size() - 1));
    EXPECT_NEAR(table_cell(table, 0, "Mean").get<double>(), m, 1e-9 * m);
    EXPECT_NEAR(table_cell(table, 0, "StdDev").get<double>(), direct, 1e-9 * direct);
}

INSTANTIATE_TEST_SUITE_P(Samplers, WidePrior,
                         ::testing::Values(WideCase{"gibbs_1e50", "", 1e50}, WideCase{"rwm_1e50", "sampling=rwm", 1e50},
                                           WideCase{"gibbs_1e300", "", 1e300}, WideCase{"rwm_1e300", "sampling=rwm", 1e300}),
                         [](const auto& info) { return std::string(info.param.name); });

// separated_beside_ordinary: x = 1 for the six earliest of 30 events, z
// ordinary, cc a CLASS variable whose level a is x. Under NORMAL(VAR=V) x
// is drawn near sqrt(V), where its likelihood is at its limit, and the
// posterior of the other coefficients is the limit likelihood's, whatever
// V: their terms of the linear predictor (a unit beside 1e20 or 1e50) must
// survive in the predictors' differences. The references are quadratures
// of that limit (separated_beside_ordinary.R).
struct BesideCase {
    const char* name;
    const char* model;     // the reference's model
    const char* program;   // the MODEL and CLASS statements
    const char* sampling;
    const char* variance;
};

class SeparatedBesideOrdinary : public ::testing::TestWithParam<BesideCase> {};

TEST_P(SeparatedBesideOrdinary, OrdinaryCoefficientsFollowTheLimitLikelihood) {
    const BesideCase& c = GetParam();
    const SampleRun run = run_sample(
        c.name, std::string("proc tavro data=separated_beside_ordinary;\n  ") + c.program +
                    "\n  bayes seed=7 nbi=1000 nmc=10000 plots=none outpost=\"post.csv\" " + c.sampling +
                    " coeffprior=normal(var=" + c.variance + ");\nrun;\n");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    int checked = 0;
    for (const auto& row : testing_support::read_reference_csv("bayes", "separated_beside_ordinary_summaries.csv")) {
        if (row.at("model") != c.model) continue;
        const std::string& name = row.at("parameter");
        SCOPED_TRACE(name);
        ASSERT_TRUE(run.columns.count(name)) << run.command.err;
        const Estimate mean = sample_mean(run.columns.at(name)), sd = sample_sd(run.columns.at(name));
        EXPECT_NEAR(mean.value, std::stod(row.at("mean")), 4.0 * mean.mcse);
        EXPECT_NEAR(sd.value, std::stod(row.at("sd")), 4.0 * sd.mcse);
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

constexpr const char* kPlainModel = "model time*status(0) = x z;";
constexpr const char* kClassModel = "class cc; model time*status(0) = x z cc;";

INSTANTIATE_TEST_SUITE_P(
    Samplers, SeparatedBesideOrdinary,
    ::testing::Values(BesideCase{"rwm_1e40", "plain", kPlainModel, "sampling=rwm", "1e40"},
                      BesideCase{"rwm_1e100", "plain", kPlainModel, "sampling=rwm", "1e100"},
                      BesideCase{"gibbs_1e100", "plain", kPlainModel, "", "1e100"},
                      BesideCase{"class_rwm_1e40", "class", kClassModel, "sampling=rwm", "1e40"},
                      BesideCase{"class_gibbs_1e300", "class", kClassModel, "", "1e300"}),
    [](const auto& info) { return std::string(info.param.name); });

// TIES=EXACT under the Gibbs sampler, whose envelope reaches the full
// conditional's far tails: there an event's term lies far below its floor
// of 1.49e-154 (x near -400 and beyond) and must go on falling, or the log
// likelihood levels off and is no longer concave. The half-normal
// posterior at V = 1e8 and 1e10, without ties (separated_twenty) and with
// the events tied in pairs (separated_twenty_tied: times 1, 1, 2, 2, ...,
// x = 1 for the ten earliest), whose terms are integrated.
TEST(WidePriorSteps, ExactTiesUnderGibbsSampleAFarReachingPrior) {
    struct Case {
        const char* data;
        double variance;
    };
    for (const Case& c : {Case{"separated_twenty", 1e8}, Case{"separated_twenty_tied", 1e10}}) {
        SCOPED_TRACE(c.data);
        char program[256];
        std::snprintf(program, sizeof program,
                      "proc tavro data=%s;\n  model time*status(0) = x / ties=exact;\n  bayes seed=7 nbi=500 nmc=4000 "
                      "plots=none outpost=\"post.csv\" coeffprior=normal(var=%g);\nrun;\n",
                      c.data, c.variance);
        const SampleRun run = run_sample(std::string("exact_gibbs_") + c.data, program);
        ASSERT_EQ(run.command.status, 0) << run.command.err;
        ASSERT_TRUE(run.columns.count("x")) << run.command.err;
        const Estimate mean = sample_mean(run.columns.at("x")), sd = sample_sd(run.columns.at("x"));
        EXPECT_NEAR(mean.value, std::sqrt(2.0 * c.variance / std::numbers::pi), 4.0 * mean.mcse);
        EXPECT_NEAR(sd.value, std::sqrt(c.variance * (1.0 - 2.0 / std::numbers::pi)), 4.0 * sd.mcse);
    }
}

// TIES=EXACT has no likelihood formed about the largest predictor: under
// VAR=1e50 the step says that x's posterior reaches predictors it cannot
// evaluate (rather than a chain stuck on rounding); under VAR=1e6 it
// samples.
TEST(WidePriorSteps, ExactTiesRefuseAPosteriorBeyondTheirPrecision) {
    for (const char* variance : {"1e50", "1e6"}) {
        SCOPED_TRACE(variance);
        const StepRun run = run_step_tables(
            std::string("exact_") + variance,
            std::string("proc tavro data=separated_twenty;\n  model time*status(0) = x / ties=exact;\n"
                        "  bayes seed=7 nbi=100 nmc=1000 sampling=rwm plots=none coeffprior=normal(var=") +
                variance + ");\nrun;\n",
            "bayes");
        const bool refused = std::string(variance) == "1e50";
        const std::size_t at = run.command.err.find("ERROR: The estimate of x may be infinite, and under its normal prior");
        EXPECT_EQ(at != std::string::npos, refused) << run.command.err;
        EXPECT_EQ(run.tables.count("PostSumInt") == 1, !refused) << run.command.err;
    }
}

// Times 1 .. 4, all events, x = 3, 2, 1, 0 (separated_four): the estimate
// of x runs off with a standard error near 1.8e5; the spline model's prior
// of its spline coefficients given alike (Gamma1's standard error is 81).
TEST(WidePriorSteps, APriorVarianceThatIsNotFiniteIsRefusedByItsOption) {
    struct Case {
        const char* options;
        const char* message;
    };
    const Case cases[] = {
        {"coeffprior=normal(relvar=1e300)", "RELVAR=1e+300 of COEFFPRIOR=NORMAL times the variance of the estimate of x"},
        {"sampling=rwm coeffprior=normal(relvar=1e300)",
         "RELVAR=1e+300 of COEFFPRIOR=NORMAL times the variance of the estimate of x"},
        {"spline(prior=normal(relvar=1e308)) coeffprior=normal(var=1)",
         "RELVAR=1e+308 of SPLINE(PRIOR=NORMAL) times the variance of the estimate of Gamma1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const StepRun run = run_step_tables(
            "infinite_prior",
            std::string("proc tavro data=separated_four;\n  model t*s(0) = x;\n  bayes seed=1 nmc=1000 plots=none ") + c.options +
                ";\nrun;\n",
            "bayes");
        const std::string& err = run.command.err;
        EXPECT_NE(err.find(std::string("ERROR: ") + c.message), std::string::npos) << err;
        EXPECT_NE(err.find("return code 108"), std::string::npos) << err;
        EXPECT_EQ(err.find("could not be set up"), std::string::npos) << err;
        EXPECT_FALSE(run.tables.count("PostSumInt"));
    }
}

// lung's piecewise model with three intervals: RELVAR=1 gives age the
// precision 1 / se^2 of its own estimate in the maximum-likelihood table
// (after the three log hazards), not that of the first log hazard.
TEST(WidePriorSteps, PiecewiseRelativeVarianceScalesTheCoefficientsOwnVariance) {
    const StepRun run = run_step_tables(
        "piecewise_relvar",
        "proc tavro data=lung;\n  model time*status(0) = age;\n"
        "  bayes seed=1 nbi=10 nmc=20 piecewise=loghazard(n=3) coeffprior=normal(relvar=1) plots=none;\nrun;\n",
        "bayes");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    ASSERT_TRUE(run.tables.count("CoeffPrior") && run.tables.count("ParameterEstimates")) << run.command.err;
    const nlohmann::json& mle = run.tables.at("ParameterEstimates");
    const nlohmann::json& prior = run.tables.at("CoeffPrior");
    const double se = table_cell(mle, 3, "StdErr").get<double>();
    EXPECT_NEAR(table_cell(prior, 0, "Precision").get<double>(), 1.0 / (se * se), 1e-6 / (se * se));
}

}  // namespace
}  // namespace tavro::testing
