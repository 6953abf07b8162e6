// Whole programs with a piecewise-exponential baseline against the
// committed references (tests/reference/bayes/piecewise_program.R): the
// partition and the maximum-likelihood estimates on both scales beside a
// Poisson regression on the split data; with no covariates and gamma
// priors the sampled hazards against their closed-form posteriors
// Gamma(a + d_j, b + E_j) under Gibbs and random-walk sampling; and what
// the log says when an interval has no events or the cut list is odd; the
// OUTEST= rows of the same maximum-likelihood fit; with one covariate and
// priors that carry much information, both samplers against exact
// posteriors (tests/reference/bayes/informative_prior_posteriors.R), and
// the random walk's start of an interval without events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bayes/bayes_sample.h"
#include "support/reference_csv.h"
#include "support/step_tables.h"
#include "support/tavro_command.h"
#include "support/temp_folder.h"

namespace tavro::testing {
namespace {

using testing_support::case_values;
using testing_support::CsvRow;
using testing_support::read_csv_rows;
using testing_support::read_reference_csv;

struct PiecewiseRun {
    CommandResult command;
    std::map<std::string, nlohmann::json> tables;
    std::vector<CsvRow> outpost, outest;
};

PiecewiseRun run_program(const std::string& name, const std::string& program) {
    const testing_support::TempFolder dir(name);
    write_text(dir / "p.tav", program);
    PiecewiseRun run;
    run.command = run_tavro_in(dir, "--data-dir " + std::string(TAVRO_TEST_DATA_DIR) + "/bayes --json t.json p.tav", 300);
    run.tables = tables_by_name(dir / "t.json");
    if (std::filesystem::exists(dir / "post.csv")) run.outpost = read_csv_rows((dir / "post.csv").string());
    if (std::filesystem::exists(dir / "est.csv")) run.outest = read_csv_rows((dir / "est.csv").string());
    return run;
}

const std::vector<CsvRow>& reference() {
    static const std::vector<CsvRow> rows = read_reference_csv("bayes", "piecewise_program.csv");
    return rows;
}

double number(const nlohmann::json& cell) { return cell.is_number() ? cell.get<double>() : NAN; }

struct MleCase {
    const char* name;
    const char* scale;   // the PIECEWISE= form
    const char* key;     // the reference's case
    const char* prefix;  // the baseline parameters' names
};

class PiecewiseMle : public ::testing::TestWithParam<MleCase> {};

// The estimates and standard errors of the whole vector, and the partition,
// beside the Poisson regression at the same cuts.
TEST_P(PiecewiseMle, MatchesThePoissonRegression) {
    const MleCase& c = GetParam();
    const PiecewiseRun run = run_program(
        c.name, std::string("proc tavro data=veteran outest='est.csv' covout;\n  model time*status(0) = karno trt;\n  bayes piecewise=") + c.scale +
                    "(interval=(30.5 90.5 180.5 365.5)) seed=1 nbi=10 nmc=50 outpost='post.csv';\nrun;\n");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    ASSERT_TRUE(run.tables.count("ParameterEstimates") && run.tables.count("Partition")) << run.command.err;
    const auto est = case_values(reference(), std::string(c.key));
    const auto counts = case_values(reference(), "mle");
    const nlohmann::json& pe = run.tables.at("ParameterEstimates");
    ASSERT_EQ(pe["rows"].size(), 7u);
    const char* names[] = {"1", "2", "3", "4", "5", "karno", "trt"};
    for (std::size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        const std::string expected = i < 5 ? std::string(c.prefix) + names[i] : names[i];
        EXPECT_EQ(table_cell(pe, i, "Variable").get<std::string>(), expected);
        const double e = est.at("estimate" + std::to_string(i)), s = est.at("stderr" + std::to_string(i));
        EXPECT_NEAR(number(table_cell(pe, i, "Estimate")), e, 1e-6 * std::max(1.0, std::fabs(e)));
        EXPECT_NEAR(number(table_cell(pe, i, "StdErr")), s, 1e-5 * s);
    }
    const nlohmann::json& pt = run.tables.at("Partition");
    ASSERT_EQ(pt["rows"].size(), 5u);
    const double lower[] = {0, 30.5, 90.5, 180.5, 365.5};
    for (std::size_t j = 0; j < 5; ++j) {
        EXPECT_EQ(number(table_cell(pt, j, "LowerTime")), lower[j]);
        if (j < 4) {
            EXPECT_EQ(number(table_cell(pt, j, "UpperTime")), lower[j + 1]);
        }
        EXPECT_EQ(number(table_cell(pt, j, "N")), counts.at("n" + std::to_string(j)));
        EXPECT_EQ(number(table_cell(pt, j, "Event")), counts.at("events" + std::to_string(j)));
    }
    ASSERT_EQ(run.outpost.size(), 50u);
    for (const char* column : {"Iteration", "LogLike", "LogPost", "karno", "trt"}) EXPECT_TRUE(run.outpost[0].count(column)) << column;
    EXPECT_TRUE(run.outpost[0].count(std::string(c.prefix) + "5"));
    // OUTEST=: the same maximum-likelihood vector, PARMS then one COV row
    // per value, whose diagonal is the squared standard error.
    ASSERT_EQ(run.outest.size(), 8u);
    EXPECT_EQ(run.outest[0].at("_TYPE_"), "PARMS");
    EXPECT_EQ(run.outest[0].at("_TIES_"), "BRESLOW");
    EXPECT_EQ(run.outest[0].at("_NAME_"), "time");
    for (std::size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        const std::string column = i < 5 ? std::string(c.prefix) + names[i] : names[i];
        const double e = est.at("estimate" + std::to_string(i)), s = est.at("stderr" + std::to_string(i));
        EXPECT_NEAR(std::stod(run.outest[0].at(column)), e, 1e-6 * std::max(1.0, std::fabs(e)));
        const CsvRow& cov = run.outest[1 + i];
        EXPECT_EQ(cov.at("_TYPE_"), "COV");
        EXPECT_EQ(cov.at("_NAME_"), column);
        EXPECT_NEAR(std::sqrt(std::stod(cov.at(column))), s, 1e-5 * s);
        EXPECT_EQ(cov.at(column == "trt" ? "karno" : "trt"), run.outest[column == "trt" ? 6 : 7].at(column));  // symmetric
    }
    // _LNLIKE_ is the fit's: the likelihood profiled in the coefficients,
    // without the constant sum_j d_j (log d_j - 1).
    const double profile = counts.at("profile_loglik0");
    EXPECT_NEAR(std::stod(run.outest[0].at("_LNLIKE_")), profile, 1e-9 * std::fabs(profile));
    EXPECT_EQ(run.outest[0].at("_LNLIKE_"), run.outest[7].at("_LNLIKE_"));
}

INSTANTIATE_TEST_SUITE_P(Scales, PiecewiseMle,
                         ::testing::Values(MleCase{"loghazard", "loghazard", "mle_log", "Alpha"},
                                           MleCase{"hazard", "hazard", "mle_hazard", "Lambda"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The listing's partition shows each bound with its digits, the lower and
// the upper bounds alike (the last interval open above): cuts of quarter
// and eighth days are not rounded to four digits in either column.
TEST(PiecewisePartition, BoundsShowTheirDigits) {
    const PiecewiseRun run = run_program("partition_digits", "proc tavro data=veteran;\n  model time*status(0) = karno;\n"
                                                             "  bayes piecewise=hazard(interval=(90.5 182.625 365.25 730.5)) "
                                                             "seed=1 nbi=10 nmc=50;\nrun;\n");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    const std::vector<std::vector<std::string>> want = {
        {"Lambda1", "0", "90.5"}, {"Lambda2", "90.5", "182.625"}, {"Lambda3", "182.625", "365.25"},
        {"Lambda4", "365.25", "730.5"}, {"Lambda5", "730.5", "inf"}};
    std::istringstream listing(run.command.out.substr(run.command.out.find("Constant Hazard Time Intervals")));
    std::vector<std::vector<std::string>> rows;
    for (std::string line; rows.size() < want.size() && std::getline(listing, line);) {
        std::istringstream words(line);
        std::vector<std::string> row(3);
        if (words >> row[0] >> row[1] >> row[2] && row[0].rfind("Lambda", 0) == 0) rows.push_back(row);
    }
    EXPECT_EQ(rows, want) << run.command.out;
}

// The batch-means standard error of the mean of v (50 batches), which
// serves for correlated draws as for independent ones.
double batch_mcse(const std::vector<double>& v) {
    constexpr std::size_t kBatches = 50;
    const std::size_t size = v.size() / kBatches;
    std::vector<double> means(kBatches, 0.0);
    for (std::size_t b = 0; b < kBatches; ++b) {
        for (std::size_t i = 0; i < size; ++i) means[b] += v[b * size + i];
        means[b] /= static_cast<double>(size);
    }
    double m = 0.0, ss = 0.0;
    for (const double x : means) m += x / kBatches;
    for (const double x : means) ss += (x - m) * (x - m);
    return std::sqrt(ss / (kBatches - 1) / kBatches);
}

double mean_of(const std::vector<double>& v) {
    double s = 0.0;
    for (const double x : v) s += x;
    return s / static_cast<double>(v.size());
}

// With no covariates the hazards' posteriors are independent gammas: the
// sampled means, and the share of draws below each reference quantile,
// within 4 Monte-Carlo standard errors. The interval [600.5, 900.5) has no
// events: its hazard is drawn from Gamma(a, b + E_j), and the log says so.
TEST(PiecewiseConjugate, SampledHazardsFollowTheirGammaPosteriors) {
    const auto ref = case_values(reference(), "conj");
    for (const char* sampler : {"", " sampling=rwm"}) {
        SCOPED_TRACE(sampler);
        const PiecewiseRun run = run_program(
            "conjugate", std::string("proc tavro data=veteran outest='est.csv' covout;\n  model time*status(0) = ;\n"
                                     "  bayes piecewise=hazard(interval=(100.5 400.5 600.5 900.5) prior=gamma(shape=1.5 iscale=20))"
                                     " seed=11 nbi=1000 nmc=") +
                             (*sampler ? "120000" : "20000") + sampler + " outpost='post.csv';\nrun;\n");
        ASSERT_EQ(run.command.status, 0) << run.command.err;
        EXPECT_NE(run.command.err.find("ended with return code 4"), std::string::npos);  // the interval without events
        EXPECT_NE(run.command.err.find("The interval [600.5, 900.5) of the piecewise baseline has no events."), std::string::npos)
            << run.command.err;
        EXPECT_NE(run.command.err.find("gamma prior updated by the time at risk alone"), std::string::npos);
        ASSERT_FALSE(run.outpost.empty());
        // OUTEST=: the interval without events keeps its fixed estimate and
        // standard error, and no covariance with the others.
        ASSERT_EQ(run.outest.size(), 6u);
        EXPECT_EQ(std::stod(run.outest[0].at("Lambda4")), 0.0001);
        EXPECT_NEAR(std::stod(run.outest[4].at("Lambda4")), std::pow(1.8420680743952365e-4, 2), 1e-20);
        for (const char* other : {"Lambda1", "Lambda2", "Lambda3", "Lambda5"}) EXPECT_EQ(std::stod(run.outest[4].at(other)), 0.0) << other;
        for (int j = 0; j < 5; ++j) {
            SCOPED_TRACE(j);
            std::vector<double> draws;
            for (const CsvRow& r : run.outpost) draws.push_back(std::stod(r.at("Lambda" + std::to_string(j + 1))));
            const double mean = ref.at("mean" + std::to_string(j));
            EXPECT_NEAR(mean_of(draws), mean, 4.0 * batch_mcse(draws));
            for (int k = 0; k < 5; ++k) {
                const double q = ref.at("quantile" + std::to_string(j) + "_" + std::to_string(k));
                const double prob = ref.at("probs" + std::to_string(k));
                std::vector<double> below;
                for (const double x : draws) below.push_back(x <= q ? 1.0 : 0.0);
                EXPECT_NEAR(mean_of(below), prob, 4.0 * batch_mcse(below) + 1e-12) << "quantile " << prob;
            }
        }
    }
}

struct ExactCase {
    const char* name;
    const char* bayes;      // the BAYES options after the PIECEWISE= form
    const char* form;       // PIECEWISE='s form
    const char* prior;      // its PRIOR=
    const char* reference;  // the case of gamma_hazard_posteriors.csv
    const char* prefix;     // the baseline parameters' names
};

class PiecewiseExact : public ::testing::TestWithParam<ExactCase> {};

// Without covariates the intervals' parameters have independent exact
// posteriors (tests/reference/bayes/gamma_hazard_posteriors.R: the veteran
// data in years, the fourth interval without events and 1.64 years at
// risk): the sampled mean and SD of each within 4 Monte Carlo standard
// errors. The random-walk sampler starts and proposes the hazard (or log
// hazard) of the interval without events from its prior and time at risk,
// not from its estimate of 0; the Gibbs sampler draws a hazard whose full
// conditional is a gamma as one, a shape below 1 (a density unbounded at
// 0) as any other.
TEST_P(PiecewiseExact, SampledParametersFollowTheirExactPosteriors) {
    const ExactCase& c = GetParam();
    const std::string cuts = "interval=(0.27515400410677618 1.0965092402464065 1.6440793976728268 2.4654346338124571)";
    const SampleRun run = run_sample(c.name, std::string("proc tavro data=veteran_years noprint;\n  model time*status(0) = ;\n"
                                                         "  bayes seed=3 nbi=1000 nmc=20000 outpost=\"post.csv\" ") +
                                                 c.bayes + " piecewise=" + c.form + "(" + cuts + " prior=" + c.prior + ");\nrun;\n");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    const auto ref = case_values(testing_support::read_reference_csv("bayes", "gamma_hazard_posteriors.csv"), c.reference);
    for (int j = 0; j < 5; ++j) {
        const std::string name = c.prefix + std::to_string(j + 1);
        SCOPED_TRACE(name);
        ASSERT_TRUE(run.columns.count(name));
        const std::vector<double>& x = run.columns.at(name);
        const Estimate mean = sample_mean(x), sd = sample_sd(x);
        EXPECT_NEAR(mean.value, ref.at("mean" + std::to_string(j)), 4.0 * mean.mcse);
        EXPECT_NEAR(sd.value, ref.at("sd" + std::to_string(j)), 4.0 * sd.mcse);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Samplers, PiecewiseExact,
    ::testing::Values(ExactCase{"rwm_hazard", "sampling=rwm", "hazard", "gamma(shape=2 iscale=2)", "hazard_a2b2", "Lambda"},
                      ExactCase{"rwm_loghazard", "sampling=rwm", "loghazard", "normal(var=100)", "loghazard_v100", "Alpha"},
                      ExactCase{"gibbs_shape_half", "", "hazard", "gamma(shape=0.5 iscale=0.5)", "hazard_a0.5", "Lambda"},
                      ExactCase{"gibbs_shape_tenth", "", "hazard", "gamma(shape=0.1 iscale=0.1)", "hazard_a0.1", "Lambda"}),
    [](const auto& info) { return std::string(info.param.name); });

struct InformativeCase {
    const char* name;
    const char* step;         // the PROC and MODEL statements
    const char* bayes;        // the BAYES options
    const char* reference;    // the case of informative_prior_posteriors.csv
    const char* coefficient;  // the sampled coefficient
    const char* prefix;       // the baseline parameters' names; "" where only the coefficient is checked
};

class PiecewiseInformative : public ::testing::TestWithParam<InformativeCase> {};

// Priors that carry much information of their own against their exact
// posteriors (tests/reference/bayes/informative_prior_posteriors.R: one
// covariate, each quadrature one-dimensional): gamma priors of shape and
// inverse scale 1e4 to 1e300 and normal log-hazard priors of variance 1e-6
// and 1e-12, which hold every hazard at 1 (x's posterior that of the
// exponential model with rate 1 as they tighten); a normal coefficient
// prior beside them; a gamma prior that holds the hazards near 1e-300, far
// below the data's (ni.csv); on the veteran data in years with karno
// uncentred, a gamma and a normal log-hazard prior under which the
// baseline and the coefficient are strongly correlated. The random walk
// must start and propose where the posterior is; each Gibbs draw of a
// hazard must take the exposure at that iteration's coefficient. Means and
// SDs within 4 Monte Carlo standard errors.
TEST_P(PiecewiseInformative, SamplesTheExactPosterior) {
    const InformativeCase& c = GetParam();
    const SampleRun run = run_sample(c.name, std::string(c.step) + "  bayes seed=7 nbi=1000 nmc=20000 outpost=\"post.csv\" " +
                                                 c.bayes + ";\nrun;\n");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    const auto ref = case_values(read_reference_csv("bayes", "informative_prior_posteriors.csv"), c.reference);
    // The column's mean and SD against the reference's <key>_mean<index>
    // and <key>_sd<index>.
    auto check = [&](const std::string& column, const std::string& key, int index) {
        SCOPED_TRACE(column);
        ASSERT_TRUE(run.columns.count(column)) << run.command.err;
        const std::vector<double>& x = run.columns.at(column);
        const Estimate mean = sample_mean(x), sd = sample_sd(x);
        EXPECT_NEAR(mean.value, ref.at(key + "_mean" + std::to_string(index)), 4.0 * mean.mcse);
        EXPECT_NEAR(sd.value, ref.at(key + "_sd" + std::to_string(index)), 4.0 * sd.mcse);
    };
    check(c.coefficient, "x", 0);
    if (*c.prefix == '\0') return;
    const std::string key = std::string(c.prefix) == "Alpha" ? "loghazard" : "hazard";
    for (int j = 0; j < 5; ++j) check(c.prefix + std::to_string(j + 1), key, j);
}

constexpr const char* kMiddle = "proc tavro data=middle noprint;\n  model t*s(0) = x;\n";
constexpr const char* kVeteranKarno = "proc tavro data=veteran_years noprint;\n  model time*status(0) = karno;\n";
constexpr const char* kNi = "proc tavro data=ni noprint;\n  model t*s(0) = x;\n";

INSTANTIATE_TEST_SUITE_P(
    Priors, PiecewiseInformative,
    ::testing::Values(
        InformativeCase{"rwm_gamma_1e4", kMiddle, "sampling=rwm piecewise=hazard(intervals=(0.4 0.8 1.2 2) prior=gamma(shape=1e4 iscale=1e4))",
                        "middle_gamma_1e4", "x", "Lambda"},
        InformativeCase{"gibbs_gamma_1e4", kMiddle, "piecewise=hazard(intervals=(0.4 0.8 1.2 2) prior=gamma(shape=1e4 iscale=1e4))",
                        "middle_gamma_1e4", "x", "Lambda"},
        InformativeCase{"rwm_gamma_1e6", kMiddle, "sampling=rwm piecewise=hazard(intervals=(0.4 0.8 1.2 2) prior=gamma(shape=1e6 iscale=1e6))",
                        "middle_gamma_1e6", "x", "Lambda"},
        InformativeCase{"rwm_gamma_1e12", kMiddle,
                        "sampling=rwm piecewise=hazard(intervals=(0.4 0.8 1.2 2) prior=gamma(shape=1e12 iscale=1e12))",
                        "middle_gamma_1e12", "x", "Lambda"},
        InformativeCase{"gibbs_gamma_1e50", kMiddle, "piecewise=hazard(intervals=(0.4 0.8 1.2 2) prior=gamma(shape=1e50 iscale=1e50))",
                        "limit", "x", ""},
        InformativeCase{"gibbs_gamma_1e300", kMiddle, "piecewise=hazard(intervals=(0.4 0.8 1.2 2) prior=gamma(shape=1e300 iscale=1e300))",
                        "limit", "x", ""},
        InformativeCase{"rwm_gamma_coefficient", kMiddle,
                        "sampling=rwm coeffprior=normal(var=0.01) piecewise=hazard(intervals=(0.4 0.8 1.2 2) prior=gamma(shape=1e4 iscale=1e4))",
                        "middle_gamma_1e4_coeff", "x", "Lambda"},
        InformativeCase{"rwm_normal_var_6", kMiddle, "sampling=rwm piecewise=loghazard(intervals=(0.4 0.8 1.2 2) prior=normal(var=1e-6))",
                        "middle_normal_1e-6", "x", "Alpha"},
        InformativeCase{"gibbs_normal_var_6", kMiddle, "piecewise=loghazard(intervals=(0.4 0.8 1.2 2) prior=normal(var=1e-6))",
                        "middle_normal_1e-6", "x", "Alpha"},
        InformativeCase{"rwm_normal_var_12", kMiddle, "sampling=rwm piecewise=loghazard(intervals=(0.4 0.8 1.2 2) prior=normal(var=1e-12))",
                        "middle_normal_1e-12", "x", "Alpha"},
        InformativeCase{"gibbs_iscale_1e300", kNi, "piecewise=hazard(intervals=(0.5 1 2) prior=gamma(shape=1e-300 iscale=1e300))",
                        "ni_gamma_iscale_1e300", "x", ""},
        InformativeCase{"gibbs_veteran_gamma", kVeteranKarno,
                        "piecewise=hazard(interval=(0.27515400410677618 1.0965092402464065 1.6440793976728268 2.4654346338124571) "
                        "prior=gamma(shape=2 iscale=2))",
                        "veteran_gamma_2", "karno", "Lambda"},
        InformativeCase{"rwm_veteran_gamma", kVeteranKarno,
                        "sampling=rwm piecewise=hazard(interval=(0.27515400410677618 1.0965092402464065 1.6440793976728268 "
                        "2.4654346338124571) prior=gamma(shape=2 iscale=2))",
                        "veteran_gamma_2", "karno", "Lambda"},
        InformativeCase{"gibbs_veteran_normal", kVeteranKarno,
                        "piecewise=loghazard(interval=(0.27515400410677618 1.0965092402464065 1.6440793976728268 2.4654346338124571) "
                        "prior=normal(var=1))",
                        "veteran_normal_1", "karno", "Alpha"},
        InformativeCase{"rwm_veteran_normal", kVeteranKarno,
                        "sampling=rwm piecewise=loghazard(interval=(0.27515400410677618 1.0965092402464065 1.6440793976728268 "
                        "2.4654346338124571) prior=normal(var=1))",
                        "veteran_normal_1", "karno", "Alpha"}),
    [](const auto& info) { return std::string(info.param.name); });

// ni.csv has no event before t = 1.0074, so [0, 1) has time at risk and no
// events. The random walk starts its hazard at the mean a / (b + E) of the
// gamma it has given the start's coefficient, E its exposure there (the
// prior's mean a / b = 1 and the estimate of 0 are far from it), and
// proposes it at that gamma's variance, beside the curvature of the other
// parameters: the first tuning phase then accepts at the target rate
// (0.234 +- 0.075 for five parameters) and the tuning ends there.
TEST(PiecewiseRandomWalk, StartsAnIntervalWithoutEventsAtItsConditionalGamma) {
    const SampleRun run = run_sample("rwm_empty", "proc tavro data=ni;\n  model t*s(0) = x;\n"
                                                  "  bayes seed=1 nbi=200 nmc=1000 sampling=rwm plots=none outpost=\"post.csv\" "
                                                  "piecewise=hazard(intervals=(1 1.5 2) prior=gamma(shape=2 iscale=2));\nrun;\n");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    ASSERT_TRUE(run.tables.count("InitialValues") && run.tables.count("TuningHistory")) << run.command.err;
    const nlohmann::json& start = run.tables.at("InitialValues");
    const double x = number(table_cell(start, 0, "x")), lambda = number(table_cell(start, 0, "Lambda1"));
    double exposure = 0.0;
    for (const CsvRow& r : read_csv_rows(std::string(TAVRO_TEST_DATA_DIR) + "/bayes/ni.csv"))
        exposure += std::exp(std::stod(r.at("x")) * x) * std::min(std::stod(r.at("t")), 1.0);
    EXPECT_NEAR(lambda, 2.0 / (2.0 + exposure), 1e-8 * lambda);
    const nlohmann::json& tuning = run.tables.at("TuningHistory");
    ASSERT_EQ(tuning["rows"].size(), 1u) << tuning.dump();
    const double rate = number(table_cell(tuning, 0, "AcceptRate"));
    EXPECT_GE(rate, 0.159);
    EXPECT_LE(rate, 0.309);
}

// The same interval beside a coefficient whose estimate may be infinite
// (separated_ni: z = 1 - s), where the walk cannot start at the posterior
// mode and takes the maximum-likelihood centre: the start of the hazard is
// still the mean a / (b + E) of its conditional gamma at the start's
// coefficients, and its proposal that gamma's variance a / (b + E)^2 (on the
// log scale that a separated coefficient's walk takes, 1 / a), so that the
// first tuning phase accepts near the target (0.17 with this seed; a
// proposal of the gamma's spread, 16 times too wide here, accepts 0.09).
// The posterior itself: tests/bayes/piecewise_separation_test.cpp.
TEST(PiecewiseRandomWalk, StartsAnIntervalWithoutEventsAtItsConditionalGammaBesideASeparatedCoefficient) {
    const SampleRun run = run_sample("rwm_empty_separated", "proc tavro data=separated_ni;\n  model t*s(0) = x z;\n"
                                                            "  bayes seed=1 nbi=200 nmc=1000 sampling=rwm plots=none outpost=\"post.csv\" "
                                                            "coeffprior=normal(var=100) "
                                                            "piecewise=hazard(intervals=(1 1.5 2) prior=gamma(shape=2 iscale=2));\nrun;\n");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    EXPECT_NE(run.command.err.find("The estimate of z may be infinite"), std::string::npos) << run.command.err;
    ASSERT_TRUE(run.tables.count("InitialValues") && run.tables.count("TuningHistory")) << run.command.err;
    const nlohmann::json& start = run.tables.at("InitialValues");
    const double x = number(table_cell(start, 0, "x")), z = number(table_cell(start, 0, "z"));
    const double lambda = number(table_cell(start, 0, "Lambda1"));
    double exposure = 0.0;
    for (const CsvRow& r : read_csv_rows(std::string(TAVRO_TEST_DATA_DIR) + "/bayes/separated_ni.csv"))
        exposure += std::exp(std::stod(r.at("x")) * x + std::stod(r.at("z")) * z) * std::min(std::stod(r.at("t")), 1.0);
    EXPECT_NEAR(lambda, 2.0 / (2.0 + exposure), 1e-8 * lambda);
    EXPECT_GE(number(table_cell(run.tables.at("TuningHistory"), 0, "AcceptRate")), 0.125);
}

struct BadInputCase {
    const char* name;
    const char* bayes;
    int code;             // the step's return code
    const char* message;  // what the log must say
};

class PiecewiseBadInput : public ::testing::TestWithParam<BadInputCase> {};

// The log names what is odd; no table shows a value that is not a number.
TEST_P(PiecewiseBadInput, SaysSoByName) {
    const BadInputCase& c = GetParam();
    const PiecewiseRun run = run_program(c.name, std::string("proc tavro data=veteran;\n  model time*status(0) = karno;\n  bayes ") +
                                                     c.bayes + " seed=5 nbi=50 nmc=300 outpost='post.csv';\nrun;\n");
    EXPECT_NE(run.command.err.find("return code " + std::to_string(c.code) + "."), std::string::npos) << run.command.err;
    EXPECT_NE(run.command.err.find(c.message), std::string::npos) << run.command.err;
    for (const auto& [name, table] : run.tables)
        for (const nlohmann::json& row : table["rows"])
            for (const nlohmann::json& cell : row)
                if (cell.is_string()) {
                    EXPECT_EQ(cell.get<std::string>().find("nan"), std::string::npos) << name;
                }
    for (const CsvRow& r : run.outpost)
        for (const auto& [column, value] : r) EXPECT_EQ(value.find("nan"), std::string::npos) << column;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PiecewiseBadInput,
    ::testing::Values(
        BadInputCase{"unordered_cuts", "piecewise=loghazard(interval=(365 30 90 90 0 180))", 0,
                     "not strictly increasing and positive; the intervals start at 0 and at the distinct positive values in "
                     "increasing order: 0, 30, 90, 180, 365."},
        BadInputCase{"improper_empty", "piecewise=hazard(interval=(100 400 600 900))", 112,
                     "improper under this prior; give a gamma prior or other INTERVALS="},
        BadInputCase{"uniform_empty", "piecewise=hazard(interval=(100 400 600 900) prior=uniform)", 112,
                     "improper under this prior; give a gamma prior or other INTERVALS="},
        BadInputCase{"flat_log_empty", "piecewise=loghazard(interval=(100 400 600 900))", 112,
                     "improper under a uniform prior; give a normal prior or other INTERVALS="},
        BadInputCase{"normal_log_empty", "piecewise=loghazard(interval=(100 400 600 900) prior=normal(var=10))", 4,
                     "rests mostly on its normal prior"},
        BadInputCase{"last_empty_rwm", "piecewise=hazard(interval=(100 1000) prior=gamma(shape=1 iscale=1)) sampling=rwm", 4,
                     "The last interval [1000, infinity) of the piecewise baseline has no events."},
        BadInputCase{"too_many_intervals", "piecewise=hazard(n=200)", 108, "intervals"},
        // A fifth of the empty interval's posterior Gamma(0.1, 0.1 + E) lies
        // below the least hazard the random walk proposes.
        BadInputCase{"below_random_walk", "piecewise=hazard(interval=(100 400 600 900) prior=gamma(shape=0.1 iscale=0.1)) sampling=rwm",
                     112, "of the posterior of Lambda4 under the Independent Gamma Prior for the Baseline Hazards lies below 1e-10"},
        // Terms of about 1e50 an interval leave nothing of the log
        // likelihood's changes to the random walk's acceptance test.
        BadInputCase{"swamped_random_walk", "piecewise=hazard(n=3 prior=gamma(shape=1e50 iscale=1e50)) sampling=rwm", 112,
                     "The terms of the Independent Gamma Prior for the Baseline Hazards in the log posterior come to"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two BY groups whose events make different partitions: in A ten tied
// events at 1 and one each at 5 and 9 leave room for two of the three
// intervals asked ([0, 3) and [3, infinity)); in B eleven spread events make
// three ([0, 7.5), [7.5, 15) and [15, infinity)).
const std::vector<std::string> kGroupA = {"1,1,0.1",  "1,1,0.7", "1,1,-0.3", "1,1,1.2", "1,1,0.4", "1,1,-0.8",
                                          "1,1,0.9",  "1,1,0.2", "1,1,-0.5", "1,1,1.5", "2,0,0.6", "4,0,-1.1",
                                          "5,1,0.3",  "7,0,0.8", "9,1,-0.2", "12,0,0"};
const std::vector<std::string> kGroupB = {"2,1,0.5",   "3,1,-0.4", "4,0,0.9",  "6,1,1.1",  "7,1,-0.2",
                                          "8,1,0.3",   "10,0,-0.9", "11,1,0.7", "13,1,-1.3", "14,1,0",
                                          "15,0,0.4",  "16,1,1.6", "18,1,-0.6", "19,0,0.2", "20,1,0.8"};

// The tables of a program run beside d.csv, in order, by name.
std::map<std::string, std::vector<nlohmann::json>> tables_in_order(const std::string& data, const std::string& program) {
    const testing_support::TempFolder dir("piecewise_by");
    write_text(dir / "d.csv", data);
    write_text(dir / "p.tav", program);
    const CommandResult command = run_tavro_in(dir, "--json t.json p.tav", 300);
    EXPECT_EQ(command.status, 0) << command.err;
    std::map<std::string, std::vector<nlohmann::json>> tables;
    for (const nlohmann::json& item : named_items(dir / "t.json")) tables[item["name"].get<std::string>()].push_back(item);
    return tables;
}

// Each BY group's partition is made from its own rows (the second group's
// from none of the first's), and INTERVALS= gives every group its bounds
// with the group's own counts: each group's Partition and
// maximum-likelihood tables are those of its rows run alone.
TEST(PiecewiseByGroups, EachGroupHasItsOwnPartition) {
    const std::string step = "\n  model time*status(0) = x;\n  bayes seed=5 nbi=10 nmc=50 ";
    std::string both = "g,time,status,x\n", alone[2] = {"time,status,x\n", "time,status,x\n"};
    for (int g = 0; g < 2; ++g)
        for (const std::string& row : g == 0 ? kGroupA : kGroupB) {
            both += std::string(g == 0 ? "A," : "B,") + row + "\n";
            alone[g] += row + "\n";
        }
    struct Case {
        const char* piecewise;
        std::size_t intervals[2];
    };
    for (const Case& c : {Case{"piecewise=loghazard(n=3)", {2, 3}}, Case{"piecewise=loghazard(interval=(3 8))", {3, 3}}}) {
        SCOPED_TRACE(c.piecewise);
        auto grouped = tables_in_order(both, "proc tavro data=d;\n  by g;" + step + c.piecewise + ";\nrun;\n");
        ASSERT_EQ(grouped["Partition"].size(), 2u);
        ASSERT_EQ(grouped["ParameterEstimates"].size(), 2u);
        for (std::size_t g = 0; g < 2; ++g) {
            auto own = tables_in_order(alone[g], "proc tavro data=d;" + step + c.piecewise + ";\nrun;\n");
            ASSERT_EQ(own["Partition"].size(), 1u);
            // A group with fewer intervals than asked samples that many baseline parameters.
            EXPECT_EQ(grouped["Partition"][g]["rows"].size(), c.intervals[g]) << g;
            EXPECT_EQ(grouped["ParameterEstimates"][g]["rows"].size(), c.intervals[g] + 1) << g;
            EXPECT_EQ(grouped["Partition"][g]["rows"], own["Partition"][0]["rows"]) << g;
            EXPECT_EQ(grouped["ParameterEstimates"][g]["rows"], own["ParameterEstimates"][0]["rows"]) << g;
        }
    }
}

}  // namespace
}  // namespace tavro::testing
