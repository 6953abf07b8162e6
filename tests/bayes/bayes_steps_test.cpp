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
#include <utility>

#include "bayes/bayes_sample.h"
#include "support/tavro_command.h"

namespace tavro::testing {
namespace {

constexpr const char* kLung = "time*status(0) = age / ties=breslow";
// A frailty model: "class ...;" ahead of the model goes before the MODEL
// statement.
constexpr const char* kFrailty = "class karno; time*status(0) = trt; random karno";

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
        std::string text;
        for (std::size_t k = eq + 1; k < item.size(); ++k) {
            const bool lineBreak = item.compare(k, 2, "\\n") == 0;
            text += lineBreak ? '\n' : item[k];
            if (lineBreak) ++k;
        }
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

// A step of the model (on the veteran data when it names karno, else on
// lung; a leading "class ...;" goes before MODEL) and the BAYES options,
// with NMC=200 unless they give NMC=.
std::string step_program(const std::string& model, const std::string& bayes) {
    const char* data = model.find("karno") != std::string::npos ? "veteran" : "lung";
    std::string classes, effects = model;
    if (model.rfind("class ", 0) == 0) {
        const std::size_t end = model.find(';') + 1;
        classes = "  " + model.substr(0, end) + "\n";
        effects = model.substr(model.find_first_not_of(' ', end));
    }
    return std::string("proc tavro data=") + data + ";\n" + classes + "  model " + effects + ";\n  bayes seed=3 nbi=50 " +
           (bayes.find("nmc=") == std::string::npos ? "nmc=200 " : "") + bayes + ";\nrun;\n";
}

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, SaysWhyAndFails) {
    const RefusalCase& c = GetParam();
    const CommandResult r = run_in_copy(c.name, c.files, step_program(c.model, c.bayes));
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // A step that ran to its end had its statements set up: the error
    // above says what failed, and no note blames the statements.
    if (r.err.find("ran to its end") != std::string::npos) {
        EXPECT_EQ(r.err.find("statements could not be set up"), std::string::npos) << r.err;
    }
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
        // The chain's length is one rule for every model, checked before any sampling.
        RefusalCase{"chain_huge", "", kLung, "nbi=2000000000 nmc=2000000000", "more than the 2147483647 a chain can run"},
        RefusalCase{"chain_huge_spline", "", kLung, "spline(df=3) nbi=2000000000 nmc=2000000000",
                    "NBI= plus NMC= is 4000000000 iterations, more than the 2147483647 a chain can run"},
        RefusalCase{"chain_huge_frailty", "", kFrailty, "nbi=147483648 nmc=2000000000",
                    "NBI= plus NMC= is 2147483648 iterations, more than the 2147483647 a chain can run"},
        RefusalCase{"draws_huge", "", kLung, "nmc=2000000000", "raise THIN= or lower NMC="},
        RefusalCase{"zellner_time_dependent", "", "time*status(0) = age aget;\n  aget = age * time", "coeffprior=zellner",
                    "COEFFPRIOR=ZELLNER needs one design row per observation"},
        RefusalCase{"piecewise_strata", "", "time*status(0) = age; strata status", "piecewise", "cannot be used with a STRATA statement"},
        RefusalCase{"piecewise_time_dependent", "", "time*status(0) = agex; agex = age + time", "piecewise",
                    "cannot be used with time-dependent covariates"},
        // The sizes of the baseline models.
        RefusalCase{"intervals_negative", "", kLung, "piecewise=loghazard(n=-3)", "N=-3 in the BAYES statement is out of range"},
        RefusalCase{"intervals_none", "", kLung, "piecewise=loghazard(n=0)", "N=0 in the BAYES statement is out of range"},
        RefusalCase{"spline_df_negative", "", kLung, "spline(df=-2)", "DF=-2 in the BAYES statement is out of range"},
        RefusalCase{"spline_df_none", "", kLung, "spline(df=0)", "DF=0 in the BAYES statement is out of range"},
        RefusalCase{"spline_one_knot", "", kLung, "spline(knots=(1))", "KNOTS= of the spline baseline lists 1 value"},
        // The frailty variance's prior must be proper.
        RefusalCase{"dispersion_gamma_negative", "", kFrailty, "dispersionprior=gamma(shape=-1 iscale=0)",
                    "SHAPE= must be positive, not -1"},
        RefusalCase{"dispersion_gamma_shape_zero", "", kFrailty, "dispersionprior=gamma(shape=0 iscale=1)",
                    "SHAPE= must be positive, not 0"},
        RefusalCase{"dispersion_igamma_scale_zero", "", kFrailty, "dispersionprior=igamma(shape=1 scale=0)",
                    "SCALE= must be positive, not 0"},
        // G= so large that the prior's precision overflows.
        RefusalCase{"zellner_g_huge", "", kLung, "coeffprior=zellner(g=1e308)", "G=1e+308 of the Zellner g-prior is too large"},
        // Hazards that no chain can start from, under either sampler; with
        // the Gelman-Rubin chains, any of their starts.
        RefusalCase{"initial_hazard_zero", "init.csv=Lambda1,Lambda2,age\\n0,0.004,0.02\\n", kLung,
                    "piecewise=hazard(n=2) initial=init", "The initial value 0 of the hazard Lambda1 is below 1e-10"},
        RefusalCase{"initial_hazard_negative", "init.csv=Lambda1,Lambda2,age\\n0.003,-1,0.02\\n", kLung,
                    "piecewise=hazard(n=2) initial=init", "The initial value -1 of the hazard Lambda2 is below 1e-10"},
        RefusalCase{"initial_hazard_huge", "init.csv=Lambda1,Lambda2,age\\n1e308,0.004,0.02\\n", kLung,
                    "piecewise=hazard(n=2) initial=init", "The initial value 1e+308 of Lambda1 lies more than 8 standard errors"},
        RefusalCase{"initial_hazard_negative_rwm", "init.csv=Lambda1,Lambda2,age\\n-1,0.004,0.02\\n", kLung,
                    "piecewise=hazard(n=2) initial=init sampling=rwm", "The initial value -1 of the hazard Lambda1 is below 1e-10"},
        RefusalCase{"initial_hazard_huge_rwm", "init.csv=Lambda1,Lambda2,age\\n1e308,0.004,0.02\\n", kLung,
                    "piecewise=hazard(n=2) initial=init sampling=rwm", "The log density cannot be evaluated at the starting point"},
        RefusalCase{"initial_hazard_gelman_rwm", "init.csv=Lambda1,Lambda2,age\\n0.003,0.004,0.02\\n-1,0.004,0.02\\n", kLung,
                    "piecewise=hazard(n=2) initial=init sampling=rwm diagnostics=gelman",
                    "The initial value -1 of the hazard Lambda1 is below 1e-10"},
        RefusalCase{"initial_hazard_gelman_first_rwm", "init.csv=Lambda1,Lambda2,age\\n-1,0.004,0.02\\n", kLung,
                    "piecewise=hazard(n=2) initial=init sampling=rwm diagnostics=gelman",
                    "The initial value -1 of the hazard Lambda1 is below 1e-10"},
        RefusalCase{"initial_missing_gelman_rwm", "init.csv=age\\n0.01\\n.\\n", kLung, "initial=init sampling=rwm diagnostics=gelman",
                    "initial values hold a missing value"},
        // Each INITIAL= observation starts a Gelman-Rubin chain: one is too few.
        RefusalCase{"initial_one_gelman_rwm", "init.csv=age\\n0.01\\n", kLung, "initial=init sampling=rwm diagnostics=gelman",
                    "it needs at least two, and the data set has 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// A cell of a prior or INITIAL= data set that is not a number makes its
// column text: the step names the data set, the variable and the line
// rather than read the text's bytes as a number.
struct TextCellCase {
    const char* name;
    const char* files;
    const char* model;
    const char* bayes;
    const char* message;
    const char* line;  // the note that names the line of the text
};

class TextCell : public ::testing::TestWithParam<TextCellCase> {};

TEST_P(TextCell, NamesTheDataSetVariableAndLine) {
    const TextCellCase& c = GetParam();
    const CommandResult r = run_in_copy(c.name, c.files, step_program(c.model, c.bayes));
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    PriorAndInitialData, TextCell,
    ::testing::Values(
        TextCellCase{"coefficient_text", "prior.csv=_TYPE_,age\\nVAR,abc\\n", kLung, "coeffprior=normal(input=prior)",
                     "The variable age of the COEFFPRIOR= data set PRIOR is character",
                     "age was read as text because of its value 'abc' on line 2"},
        TextCellCase{"initial_seed", "init.csv=age,_SEED_\\n0.02,x\\n", kLung, "initial=init sampling=rwm",
                     "The variable _SEED_ of the INITIAL= data set INIT is character", "on line 2"},
        TextCellCase{"hazard_prior", "hp.csv=_TYPE_,Lambda1,Lambda2\\nSHAPE,1,1\\nISCALE,one,1\\n", kLung,
                     "piecewise=hazard(n=2 prior=gamma(input=hp))", "The variable Lambda1 of the baseline prior data set HP is character",
                     "on line 3"},
        TextCellCase{"spline_prior", "sp.csv=_TYPE_,Gamma1,Gamma2\\nVAR,?,1\\n", kLung, "spline(df=1 prior=normal(input=sp))",
                     "The variable Gamma1 of the baseline prior data set SP is character", "on line 2"},
        TextCellCase{"frailty_initial", "init.csv=trt,Theta\\n0.01,abc\\n", kFrailty, "initial=init",
                     "The variable Theta of the INITIAL= data set INIT is character", "on line 2"}),
    [](const auto& info) { return std::string(info.param.name); });

// Python's nan and the infinities that R and Python write are missing
// values in a prior or INITIAL= data set, as an empty cell is, with a note
// that names the variable: a missing initial value is refused, a missing
// prior cell takes the default prior.
TEST(BayesSteps, NanAndInfinitiesInPriorAndInitialDataAreMissingCells) {
    struct Case {
        const char* name;
        const char* files;
        const char* bayes;
        const char* note;
        const char* error;  // empty when the step runs
    };
    const Case cases[] = {
        {"coefficient_inf", "prior.csv=_TYPE_,_NAME_,age\\nMEAN,,0\\nCOV,age,inf\\n", "coeffprior=normal(input=prior)",
         "NOTE: The numeric variable age of PATH/prior.csv holds infinite values (inf, 1 value); they are read as missing "
         "values.",
         ""},
        {"initial_nan", "init.csv=age,_SEED_\\nnan,1\\n", "initial=init",
         "NOTE: nan in the numeric variable age of PATH/init.csv is read as a missing value (1 value).",
         "ERROR: The initial values hold a missing value; the sampling does not start."},
        {"log_hazard_prior", "lp.csv=_TYPE_,Alpha1,Alpha2\\nVAR,1,1\\nMEAN,0,-inf\\n",
         "piecewise=loghazard(n=2 prior=normal(input=lp))",
         "NOTE: The numeric variable Alpha2 of PATH/lp.csv holds infinite values (-inf, 1 value); they are read as "
         "missing values.",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult r = run_in_copy(c.name, c.files, step_program(kLung, c.bayes));
        EXPECT_EQ(r.status, *c.error == 0 ? 0 : 1) << r.err;
        // The folder's name varies: the note is found by what follows it.
        std::string note = c.note;
        const std::string tail = note.substr(note.find("PATH/") + 5);
        EXPECT_NE(r.err.find(note.substr(0, note.find("PATH/"))), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(tail), std::string::npos) << r.err;
        if (*c.error != 0) {
            EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        }
    }
}

// A COEFFPRIOR= data set that names no parameter, by its variables or by
// the _NAME_ of its COV rows, gives every parameter the prior of a missing
// cell: the log says so and names what it lacks.
TEST(BayesSteps, PriorNamingNoParameterIsWarned) {
    const std::string program = step_program(kLung, "coeffprior=normal(input=prior)");
    for (const auto& [prior, where] : {std::pair{"prior.csv=_TYPE_,_NAME_,agex\\nCOV,age,1e-4\\n", "in its variables"},
                                       std::pair{"prior.csv=_TYPE_,_NAME_,age\\nCOV,agex,1e-4\\n", "in the _NAME_ of its COV rows"}}) {
        const CommandResult r = run_in_copy("prior_unnamed", prior, program);
        const std::string warning = std::string("WARNING: The COEFFPRIOR= data set PRIOR names no parameter of the model ") + where +
                                    " (it lacks age)";
        EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
    }
}

// DISPERSIONPRIOR= with SHAPE and the scale 0 is 1/Theta, the improper
// prior of the default: the same draws, with the default's note.
TEST(BayesSteps, ZeroDispersionPriorIsTheDefault) {
    std::string draws;
    for (const char* prior : {"", "dispersionprior=gamma(shape=0 iscale=0)", "dispersionprior=igamma(shape=0 scale=0)"}) {
        const testing_support::TempFolder dir("dispersion_zero");
        write_text(dir / "veteran.csv", slurp(std::filesystem::path(TAVRO_TEST_DATA_DIR) / "bayes" / "veteran.csv"));
        write_text(dir / "p.tav", step_program(kFrailty, std::string("nmc=100 outpost=\"post.csv\" ") + prior));
        const CommandResult r = run_tavro_in(dir, "p.tav", 300);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("The improper prior 1/Theta of the frailty variance"), std::string::npos) << prior << r.err;
        if (*prior != '\0') {
            EXPECT_NE(r.err.find("is the improper prior 1/Theta, the default"), std::string::npos) << r.err;
        }
        const std::string now = slurp(dir / "post.csv");
        if (draws.empty()) draws = now;
        else EXPECT_EQ(now, draws) << prior;
    }
}

// A given seed is that seed: one whose low 32 bits are 0 gives the same
// draws at every run, not a clock's; a whole number written with a point or
// an exponent is that number; without SEED= the log names the seed taken,
// which then repeats the draws.
TEST(BayesSteps, SeedsAreKeptAndTheChosenOneIsLogged) {
    const testing_support::TempFolder dir("bayes_seeds");
    write_text(dir / "lung.csv", slurp(std::filesystem::path(TAVRO_TEST_DATA_DIR) / "bayes" / "lung.csv"));
    const auto draws = [&](const std::string& seed, std::string* log = nullptr) {
        write_text(dir / "p.tav", std::string("proc tavro data=lung noprint;\n  model ") + kLung + ";\n  bayes " + seed +
                                      " nbi=10 nmc=50 sampling=rwm outpost=\"post.csv\";\nrun;\n");
        const CommandResult r = run_tavro_in(dir, "p.tav", 300);
        EXPECT_EQ(r.status, 0) << r.err;
        if (log != nullptr) *log = r.err;
        return slurp(dir / "post.csv");
    };
    for (const char* seed : {"seed=4294967296", "seed=-4294967296"}) EXPECT_EQ(draws(seed), draws(seed)) << seed;
    EXPECT_NE(draws("seed=4294967297"), draws("seed=1"));
    EXPECT_EQ(draws("seed=4.294967297e9"), draws("seed=4294967297.000"));
    std::string log;
    const std::string chosen = draws("", &log);
    const std::string note = "SEED= was not given: the draws start from the seed ";
    const std::size_t at = log.find(note);
    ASSERT_NE(at, std::string::npos) << log;
    const std::string seed = log.substr(at + note.size(), log.find(',', at + note.size()) - at - note.size());
    EXPECT_EQ(draws("seed=" + seed), chosen) << seed;
}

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
// chunks; the Gibbs chain long enough for the likelihood's passes to be
// timed with their crew and without it, and to go on either way. And
// 12,000 rows, whose passes the sampler times on a crew of 4, on one of 2
// and alone, going on each way in turn.
TEST(BayesSteps, SameDrawsOnAnyThreadCount) {
    const testing_support::TempFolder dir("bayes_threads");
    const auto write_data = [&dir](const char* name, int rows) {
        std::mt19937_64 engine(20261215);
        const auto uniform = [&engine] { return (static_cast<double>(engine() >> 11) + 0.5) * 0x1.0p-53; };
        std::ofstream out(dir / name);
        out << "time,status,x1,x2\n";
        for (int i = 0; i < rows; ++i) {
            const double x1 = uniform() * 2 - 1;
            const int x2 = static_cast<int>(engine() % 2);
            const double t = std::ceil(-std::log(uniform()) / std::exp(0.5 * x1 - 0.3 * x2) * 50.0) / 50.0;
            out << t << ',' << (engine() % 4 != 0 ? 1 : 0) << ',' << x1 << ',' << x2 << '\n';
        }
    };
    write_data("big.csv", 130000);
    write_data("mid.csv", 12000);
    const std::pair<const char*, const char*> runs[] = {
        {"big", "ties=efron;\n  bayes seed=9 nbi=10 nmc=150"},
        {"big", "ties=breslow;\n  bayes seed=9 nbi=20 nmc=60 sampling=rwm"},
        {"mid", "ties=breslow;\n  bayes seed=9 nbi=10 nmc=600"},
    };
    for (const auto& [data, sampler] : runs) {
        write_text(dir / "p.tav", std::string("proc tavro data=") + data + " noprint;\n  model time*status(0) = x1 x2 / " +
                                      sampler + " outpost=\"post.csv\";\nrun;\n");
        std::string first;
        for (const char* threads : {"--option nothreads", "--option threads --option cpucount=1", "--option threads --option cpucount=4"}) {
            const CommandResult r = run_tavro_in(dir, std::string(threads) + " p.tav", 300);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string draws = slurp(dir / "post.csv");
            EXPECT_EQ(draws.size() > 100, true);
            if (first.empty()) first = draws;
            else EXPECT_EQ(draws, first) << data << " " << sampler << " " << threads;
        }
    }
}

}  // namespace
}  // namespace tavro::testing
