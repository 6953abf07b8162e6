// Whole Bayesian steps: what a user must be told when the input cannot
// serve (the INITIAL= and COEFFPRIOR= data sets, the sampler's sizes, a
// separated covariate under a flat prior, the models this version does not
// sample), the statements that BAYES drops, the starts and priors that the
// data sets give, and the same draws from the same seed on any thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>

#include "bayes/bayes_sample.h"
#include "support/tavro_command.h"

namespace tavro::testing {
namespace {

constexpr const char* kLung = "time*status(0) = age / ties=breslow";

struct RefusalCase {
    const char* name;
    const char* files;    // "name.csv=contents;..." written beside the program
    const char* model;
    const char* bayes;
    const char* message;  // what the log must say
};

// Writes each "file=contents" of spec (";"-separated; "\\n" in contents
// stands for a line break).
void write_files(const std::filesystem::path& dir, const std::string& spec) {
    std::size_t at = 0;
    while (at < spec.size()) {
        const std::size_t end = std::min(spec.find(';', at), spec.size());
        const std::string item = spec.substr(at, end - at);
        const std::size_t eq = item.find('=');
        std::string text = item.substr(eq + 1);
        for (std::size_t k; (k = text.find("\\n")) != std::string::npos;) text.replace(k, 2, "\n");
        write_text(dir / item.substr(0, eq), text);
        at = end + 1;
    }
}

CommandResult run_in_copy(const std::string& name, const std::string& files, const std::string& program,
                          const std::string& options = "") {
    const testing_support::TempFolder dir(name);
    for (const char* data : {"lung.csv", "veteran.csv"})
        write_text(dir / data, slurp(std::filesystem::path(TAVRO_TEST_DATA_DIR) / "bayes" / data));
    write_files(dir, files);
    write_text(dir / "p.tav", program);
    return run_tavro_in(dir, options + " p.tav", 300);
}

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, SaysWhyAndFails) {
    const RefusalCase& c = GetParam();
    const std::string bayes = c.bayes;
    const std::string model = c.model;
    const char* data = model.find("karno") != std::string::npos ? "veteran" : "lung";
    const std::string program = std::string("proc tavro data=") + data + ";\n  model " + model + ";\n  bayes seed=3 nbi=50 " +
                                (bayes.find("nmc=") == std::string::npos ? "nmc=200 " : "") + bayes + ";\nrun;\n";
    const CommandResult r = run_in_copy(c.name, c.files, program);
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, Refusal,
    ::testing::Values(
        RefusalCase{"initial_name", "init.csv=agex\\n0.01\\n", kLung, "initial=init", "The variable age is not in the INITIAL="},
        RefusalCase{"initial_missing", "init.csv=age\\n.\\n", kLung, "initial=init", "initial values hold a missing value"},
        RefusalCase{"initial_missing_rwm", "init.csv=age\\n.\\n", kLung, "initial=init sampling=rwm",
                    "initial values hold a missing value"},
        RefusalCase{"initial_far", "init.csv=age\\n0.2\\n", kLung, "initial=init", "more than 8 standard errors"},
        RefusalCase{"prior_type", "prior.csv=age\\n1\\n", kLung, "coeffprior=normal(input=prior)", "_TYPE_ is not in the prior"},
        RefusalCase{"prior_means", "prior.csv=_TYPE_,age\\nMEAN,0\\nMEAN,0\\nVAR,1\\n", kLung, "coeffprior=normal(input=prior)",
                    "more than one MEAN"},
        RefusalCase{"prior_mixed", "prior.csv=_TYPE_,age\\nVAR,1\\nPRECISION,1\\n", kLung, "coeffprior=normal(input=prior)",
                    "both PRECISION and VAR"},
        RefusalCase{"prior_variance", "prior.csv=_TYPE_,age\\nVAR,-1\\n", kLung, "coeffprior=normal(input=prior)",
                    "variance in the prior data set"},
        RefusalCase{"prior_rows", "prior.csv=_TYPE_,age\\nMEAN,1\\n", kLung, "coeffprior=normal(input=prior)",
                    "no PRECISION, VAR or COV"},
        RefusalCase{"prior_not_pd", "prior.csv=_TYPE_,_NAME_,karno,trt\\nCOV,karno,1,2\\nCOV,trt,2,1\\n",
                    "time*status(0) = karno trt", "coeffprior=normal(input=prior)", "not positive definite"},
        RefusalCase{"prior_not_pd_rwm", "prior.csv=_TYPE_,_NAME_,karno,trt\\nCOV,karno,1,2\\nCOV,trt,2,1\\n",
                    "time*status(0) = karno trt", "coeffprior=normal(input=prior) sampling=rwm", "not positive definite"},
        RefusalCase{"prior_mirror", "prior.csv=_TYPE_,_NAME_,karno,trt\\nCOV,karno,1,0.5\\nCOV,trt,0.4,1\\n",
                    "time*status(0) = karno trt", "coeffprior=normal(input=prior)", "differs from the value given for the mirrored"},
        RefusalCase{"abscissa_decreasing", "", kLung, "abscissa=(-1 1 0)", "ABSCISSA= values must not decrease"},
        RefusalCase{"abscissa_range", "", kLung, "abscissa=(-6 0 1)", "ABSCISSA= values must lie from -5 to 5"},
        RefusalCase{"nmc_zero", "", kLung, "nmc=0", "NMC="},
        RefusalCase{"nmc_huge", "", kLung, "nmc=3000000000", "expected an integer"},
        RefusalCase{"chain_huge", "", kLung, "nbi=2000000000 nmc=2000000000", "more than the 2147483647 a chain can run"},
        RefusalCase{"draws_huge", "", kLung, "nmc=2000000000", "raise THIN= or lower NMC="},
        RefusalCase{"zellner_time_dependent", "", "time*status(0) = age aget;\n  aget = age * time", "coeffprior=zellner",
                    "COEFFPRIOR=ZELLNER needs one design row per observation"},
        RefusalCase{"piecewise_strata", "", "time*status(0) = age; strata status", "piecewise", "cannot be used with a STRATA statement"},
        RefusalCase{"piecewise_time_dependent", "", "time*status(0) = agex; agex = age + time", "piecewise",
                    "cannot be used with time-dependent covariates"}),
    [](const auto& info) { return std::string(info.param.name); });

// A covariate that separates the events: under a flat prior the posterior
// is improper and the step says so; a normal prior makes it proper.
TEST(BayesSteps, SeparatedCovariateUnderANormalPriorIsSampled) {
    const std::string data = "sep.csv=time,status,x\\n1,1,1\\n2,1,1\\n3,1,0\\n4,0,0\\n5,1,0\\n6,0,0\\n";
    for (const char* prior : {"", " coeffprior=normal(var=1)"}) {
        const CommandResult r = run_in_copy("separated_prior", data,
                                            std::string("proc tavro data=sep;\n  model time*status(0) = x;\n  bayes seed=2 nbi=50 nmc=200") +
                                                prior + ";\nrun;\n");
        if (*prior == '\0') {
            EXPECT_NE(r.status, 0);
            EXPECT_NE(r.err.find("posterior is improper"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
        }
    }
}

// CONTRAST, TEST, OUTPUT and ASSESS are dropped with a warning each, and
// the analysis runs.
TEST(BayesSteps, DroppedStatements) {
    const CommandResult r = run_in_copy("dropped", "",
                                        "proc tavro data=lung;\n  model time*status(0) = age;\n  bayes seed=2 nbi=20 nmc=100;\n"
                                        "  contrast 'c' age 1;\n  test age;\n  output out=o xbeta=xb;\n  assess ph;\nrun;\n");
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* word : {"CONTRAST", "TEST", "OUTPUT", "ASSESS"})
        EXPECT_NE(r.err.find(std::string("The ") + word + " statement is ignored in a Bayesian analysis"), std::string::npos) << word;
}

// The model information shows the sampler's whole name: its value column
// is as wide as "Metropolis".
TEST(BayesSteps, ModelInformationNamesTheSampler) {
    const CommandResult r = run_in_copy("sampler_name", "",
                                        "proc tavro data=lung;\n  model time*status(0) = age;\n  bayes seed=2 nbi=20 nmc=100 "
                                        "sampling=rwm;\nrun;\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Sampling Algorithm  Metropolis"), std::string::npos) << r.out;
}

// A value given twice in ABSCISSA= is used once, with a note: the draws are
// those of the distinct values; with fewer than three distinct values,
// those of the default abscissae. (Two equal starting points once stopped
// the sampler with an unexplained code.)
TEST(BayesSteps, RepeatedAbscissaeAreUsedOnce) {
    const testing_support::TempFolder dir("abscissa_repeated");
    write_text(dir / "lung.csv", slurp(std::filesystem::path(TAVRO_TEST_DATA_DIR) / "bayes" / "lung.csv"));
    const auto draws = [&](const std::string& abscissae, bool repeated) {
        write_text(dir / "p.tav", "proc tavro data=lung noprint;\n  model time*status(0) = age;\n  bayes seed=4 nbi=20 nmc=200 " +
                                      abscissae + " outpost=\"post.csv\";\nrun;\n");
        const CommandResult r = run_tavro_in(dir, "p.tav", 300);
        EXPECT_EQ(r.status, 0) << abscissae << r.err;
        EXPECT_EQ(r.err.find("each value is used once") != std::string::npos, repeated) << abscissae << r.err;
        return slurp(dir / "post.csv");
    };
    EXPECT_EQ(draws("abscissa=(-2 0 0 2 2)", true), draws("abscissa=(-2 0 2)", false));
    EXPECT_EQ(draws("abscissa=(1 1 1)", true), draws("", false));
}

// COEFFPRIOR= rows: a VAR row gives the precisions, COV rows the
// covariance; the samples then follow the data set's prior (a tight prior
// centred away from the estimate pulls the mean onto it).
TEST(BayesSteps, PriorFromTheDataSetIsUsed) {
    const std::string program = "proc tavro data=lung noprint;\n  model time*status(0) = age;\n"
                                "  bayes seed=5 nbi=200 nmc=2000 coeffprior=normal(input=prior) outpost=\"post.csv\";\nrun;\n";
    for (const char* prior : {"prior.csv=_TYPE_,age\\nMEAN,0.5\\nVAR,1e-8\\n", "prior.csv=_TYPE_,age\\nMEAN,0.5\\nCOV,1e-8\\n",
                              "prior.csv=_TYPE_,age\\nMEAN,0.5\\nPRECISION,1e8\\n"}) {
        const testing_support::TempFolder dir("prior_used");
        write_text(dir / "lung.csv", slurp(std::filesystem::path(TAVRO_TEST_DATA_DIR) / "bayes" / "lung.csv"));
        write_files(dir, prior);
        write_text(dir / "p.tav", program);
        const CommandResult r = run_tavro_in(dir, "p.tav", 300);
        ASSERT_EQ(r.status, 0) << r.err;
        double sum = 0.0;
        const auto rows = testing_support::read_csv_rows((dir / "post.csv").string());
        for (const auto& row : rows) sum += std::stod(row.at("age"));
        EXPECT_NEAR(sum / static_cast<double>(rows.size()), 0.5, 1e-3) << prior;
    }
}

// One chain's draws from the same seed are the same to the last bit with
// threads off and on 1 and 4 workers: 130,000 rows, so that the classical
// fit that centres the sampler splits its passes on the workers, and the
// samplers' likelihood (Gibbs under Efron, random walk under Breslow) its
// chunks.
TEST(BayesSteps, SameDrawsOnAnyThreadCount) {
    const testing_support::TempFolder dir("bayes_threads");
    {
        std::mt19937_64 engine(20261215);
        const auto uniform = [&engine] { return (static_cast<double>(engine() >> 11) + 0.5) * 0x1.0p-53; };
        std::ofstream out(dir / "big.csv");
        out << "time,status,x1,x2\n";
        for (int i = 0; i < 130000; ++i) {
            const double x1 = uniform() * 2 - 1;
            const int x2 = static_cast<int>(engine() % 2);
            const double t = std::ceil(-std::log(uniform()) / std::exp(0.5 * x1 - 0.3 * x2) * 50.0) / 50.0;
            out << t << ',' << (engine() % 4 != 0 ? 1 : 0) << ',' << x1 << ',' << x2 << '\n';
        }
    }
    for (const char* sampler : {"ties=efron;\n  bayes seed=9 nbi=2 nmc=10", "ties=breslow;\n  bayes seed=9 nbi=20 nmc=60 sampling=rwm"}) {
        write_text(dir / "p.tav", std::string("proc tavro data=big noprint;\n  model time*status(0) = x1 x2 / ") + sampler +
                                      " outpost=\"post.csv\";\nrun;\n");
        std::string first;
        for (const char* threads : {"--option nothreads", "--option threads --option cpucount=1", "--option threads --option cpucount=4"}) {
            const CommandResult r = run_tavro_in(dir, std::string(threads) + " p.tav", 300);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string draws = slurp(dir / "post.csv");
            EXPECT_EQ(draws.size() > 100, true);
            if (first.empty()) first = draws;
            else EXPECT_EQ(draws, first) << sampler << " " << threads;
        }
    }
}

}  // namespace
}  // namespace tavro::testing
