// A covariate that the data separate in the piecewise-exponential model,
// against its exact posterior (tests/reference/bayes/separated_piecewise.R:
// the hazards integrated out, the two coefficients by quadrature).
//
// In separated_lung every sex = 2 row is censored: the likelihood rises to
// a limit as sex's coefficient falls, and since every event has sex = 1 the
// hazards move with it by exp(-beta), a ridge of the posterior in (log
// hazard, beta) as long as the coefficient prior is wide. In
// separated_veteran the prior = 10 rows are censored, in separated_ni the
// z = 1 rows: their coefficients fall likewise but the hazards stay. Under NORMAL(VAR=V) for V from 1 to
// 1e6 both samplers, on both scales, must draw it: the coefficients' means
// and SDs and the log hazards' means within 4 Monte Carlo standard errors.
// The random walk must follow the ridge (a walk in the hazards themselves
// cannot: they span orders of magnitude along it), the Gibbs sampler must
// cross it (one parameter at a time it crosses in steps of a conditional's
// width), and far out (log hazards near 800 at V = 1e6) the likelihood
// must be formed where exp(log hazard) and exp(eta) alone are no numbers.
//
// Where the posterior of the hazards themselves passes the largest double
// the step says so by name, as the Gibbs sampler does of a baseline prior
// under which it cannot cross the ridge.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bayes_sample.h"
#include "support/reference_csv.h"

namespace tavro::testing {
namespace {

using testing_support::case_values;
using testing_support::read_reference_csv;

constexpr const char* kLung = "proc tavro data=separated_lung noprint;\n  model time*status(1) = age sex;\n";
constexpr const char* kVeteran = "proc tavro data=separated_veteran noprint;\n  model time*status(0) = karno prior;\n";
constexpr const char* kNi = "proc tavro data=separated_ni noprint;\n  model t*s(0) = x z;\n";
constexpr const char* kLungCuts = "intervals=(179.5 489.5)";
constexpr const char* kVeteranCuts = "intervals=(30.5 100.5)";
constexpr const char* kNiCuts = "intervals=(1 1.5 2)";

struct SeparatedCase {
    const char* name;
    const char* step;       // the PROC and MODEL statements
    const char* sampling;   // "sampling=rwm" or "" (Gibbs)
    const char* form;       // hazard or loghazard
    const char* cuts;
    const char* prior;      // the baseline prior option, or ""
    const char* variance;   // COEFFPRIOR=NORMAL(VAR=)
    const char* reference;  // the case of separated_piecewise.csv
    const char* z;          // the continuous covariate
    const char* x;          // the separated one
    int intervals = 3;
};

std::string program(const SeparatedCase& c) {
    return std::string(c.step) + "  bayes seed=7 nbi=2000 nmc=20000 outpost=\"post.csv\" " + c.sampling + " piecewise=" + c.form +
           "(" + c.cuts + " " + c.prior + ") coeffprior=normal(var=" + c.variance + ");\nrun;\n";
}

class PiecewiseSeparated : public ::testing::TestWithParam<SeparatedCase> {};

TEST_P(PiecewiseSeparated, SamplesTheExactPosterior) {
    const SeparatedCase& c = GetParam();
    const SampleRun run = run_sample(c.name, program(c));
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    const auto ref = case_values(read_reference_csv("bayes", "separated_piecewise.csv"), c.reference);
    const auto check = [&](const std::string& column, bool logOf, const std::string& key, int index, bool sd) {
        SCOPED_TRACE(column);
        ASSERT_TRUE(run.columns.count(column)) << run.command.err;
        std::vector<double> x = run.columns.at(column);
        if (logOf)
            for (double& v : x) v = std::log(v);
        const Estimate mean = sample_mean(x);
        EXPECT_NEAR(mean.value, ref.at(key + "_mean" + std::to_string(index)), 4.0 * mean.mcse);
        if (!sd) return;
        const Estimate spread = sample_sd(x);
        EXPECT_NEAR(spread.value, ref.at(key + "_sd" + std::to_string(index)), 4.0 * spread.mcse);
    };
    check(c.x, false, "x", 0, true);
    check(c.z, false, "z", 0, true);
    const bool hazards = std::string(c.form) == "hazard";
    for (int j = 0; j < c.intervals; ++j) check((hazards ? "Lambda" : "Alpha") + std::to_string(j + 1), hazards, "loghazard", j, false);
}

INSTANTIATE_TEST_SUITE_P(
    Priors, PiecewiseSeparated,
    ::testing::Values(SeparatedCase{"rwm_hazard_v1", kLung, "sampling=rwm", "hazard", kLungCuts, "", "1", "lung_v1", "age", "sex"},
                      SeparatedCase{"gibbs_hazard_v1", kLung, "", "hazard", kLungCuts, "", "1", "lung_v1", "age", "sex"},
                      SeparatedCase{"rwm_hazard_v100", kLung, "sampling=rwm", "hazard", kLungCuts, "", "100", "lung_v100", "age", "sex"},
                      SeparatedCase{"gibbs_hazard_v100", kLung, "", "hazard", kLungCuts, "", "100", "lung_v100", "age", "sex"},
                      SeparatedCase{"rwm_loghazard_v100", kLung, "sampling=rwm", "loghazard", kLungCuts, "", "100", "lung_v100", "age",
                                    "sex"},
                      SeparatedCase{"gibbs_loghazard_v100", kLung, "", "loghazard", kLungCuts, "", "100", "lung_v100", "age", "sex"},
                      SeparatedCase{"rwm_hazard_v1e4", kLung, "sampling=rwm", "hazard", kLungCuts, "", "1e4", "lung_v1e4", "age", "sex"},
                      SeparatedCase{"gibbs_hazard_v1e4", kLung, "", "hazard", kLungCuts, "", "1e4", "lung_v1e4", "age", "sex"},
                      SeparatedCase{"rwm_loghazard_v1e6", kLung, "sampling=rwm", "loghazard", kLungCuts, "", "1e6", "lung_v1e6", "age",
                                    "sex"},
                      SeparatedCase{"gibbs_loghazard_v1e6", kLung, "", "loghazard", kLungCuts, "", "1e6", "lung_v1e6", "age", "sex"},
                      SeparatedCase{"rwm_veteran_v1e6", kVeteran, "sampling=rwm", "hazard", kVeteranCuts, "", "1e6", "veteran_v1e6",
                                    "karno", "prior"},
                      SeparatedCase{"gibbs_veteran_v1e6", kVeteran, "", "hazard", kVeteranCuts, "", "1e6", "veteran_v1e6", "karno",
                                    "prior"},
                      SeparatedCase{"rwm_veteran_gamma", kVeteran, "sampling=rwm", "hazard", kVeteranCuts,
                                    "prior=gamma(shape=0.5 iscale=10)", "1e4", "veteran_gamma_v1e4", "karno", "prior"},
                      SeparatedCase{"gibbs_veteran_gamma", kVeteran, "", "hazard", kVeteranCuts, "prior=gamma(shape=0.5 iscale=10)", "1e4",
                                    "veteran_gamma_v1e4", "karno", "prior"},
                      // [0, 1) has no events: its hazard rests on its prior.
                      SeparatedCase{"rwm_ni_gamma", kNi, "sampling=rwm", "hazard", kNiCuts, "prior=gamma(shape=2 iscale=2)", "100",
                                    "ni_gamma_v100", "x", "z", 4},
                      SeparatedCase{"gibbs_ni_gamma", kNi, "", "hazard", kNiCuts, "prior=gamma(shape=2 iscale=2)", "100", "ni_gamma_v100",
                                    "x", "z", 4}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    const char* sampling;
    const char* form;
    const char* prior;
    const char* variance;
    const char* message;  // what the log must say
};

class PiecewiseSeparatedRefused : public ::testing::TestWithParam<RefusedCase> {};

// The BY group fails (108) with the error that names the parameter and
// the way out; no sample is written.
TEST_P(PiecewiseSeparatedRefused, SaysWhyByName) {
    const RefusedCase& c = GetParam();
    const SeparatedCase step{c.name, kLung, c.sampling, c.form, kLungCuts, c.prior, c.variance, "", "", ""};
    const SampleRun run = run_sample(c.name, program(step));
    EXPECT_NE(run.command.err.find("return code 108."), std::string::npos) << run.command.err;
    EXPECT_NE(run.command.err.find(c.message), std::string::npos) << run.command.err;
    EXPECT_TRUE(run.columns.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PiecewiseSeparatedRefused,
    ::testing::Values(
        // Under VAR=1e6 the log hazards reach about 800 and more.
        RefusedCase{"rwm_beyond_double", "sampling=rwm", "hazard", "", "1e6",
                    "The posterior of Lambda1 reaches hazards beyond 1.79769e+308, the largest number that double precision holds"},
        RefusedCase{"gibbs_beyond_double", "", "hazard", "", "1e6",
                    "The posterior of Lambda1 reaches hazards beyond 1.79769e+308, the largest number that double precision holds"},
        RefusedCase{"gibbs_normal_log_hazards", "", "loghazard", "prior=normal(var=100)", "100",
                    "The data separate sex (its estimate may be infinite): the hazards move with it along a ridge of the posterior "
                    "that the Gibbs sampler, drawing one parameter at a time, cannot cross under the Independent Normal Prior for "
                    "the Log Baseline Hazards. Give SAMPLING=RWM"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavro::testing
