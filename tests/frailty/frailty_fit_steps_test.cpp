// Shared frailty fits of whole programs against R's survival package
// (tests/reference/frailty/frailty_reference.R), on rats, kidney and the
// (start, stop] rows of cgd's recurrent infections: the variance (gamma: the
// maximum of the marginal likelihood; lognormal: the root of the REML or
// ML equation, with its standard error), the fixed effects with their
// standard errors from H^-1, the clusters' frailties (with SOLUTION's
// limits), the marginal log likelihood and the Wald tests with their
// adjusted degrees of freedom.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "support/reference_csv.h"
#include "support/step_tables.h"

namespace tavro::testing {
namespace {

using testing_support::read_name_values;

struct FrailtyCase {
    const char* reference;
    const char* data;
    const char* cluster;
    const char* covariates;  // as the reference names them
    const char* ties;
    const char* random;  // the RANDOM statement's distribution and method
    const char* more;    // further statements (STRATA, FREQ, WEIGHT)
    const char* response = "time*status(0)";
};

double ref(const std::map<std::string, std::string>& r, const std::string& name) {
    const auto it = r.find(name);
    if (it == r.end()) {
        ADD_FAILURE() << "no reference value " << name;
        return NAN;
    }
    return std::stod(it->second);
}

void expect_relative(double ours, double theirs, double tol, const std::string& what) {
    EXPECT_NEAR(ours, theirs, tol * std::max(1.0, std::fabs(theirs))) << what;
}

// The variance and the marginal log likelihood. R's gamma integrated
// likelihood carries the number of events as a further constant; the
// lognormal reference is the Laplace form itself.
void expect_variance_and_likelihood(const StepRun& run, const std::map<std::string, std::string>& r, double tol) {
    expect_relative(table_cell(run.tables.at("CovParms"), 0, "Estimate").get<double>(), ref(r, "theta"), tol, "theta");
    const double events = r.count("events") != 0 ? ref(r, "events") : 0.0;
    expect_relative(table_cell(run.tables.at("FitStatistics"), 0, "Value").get<double>(), ref(r, "loglik_marginal") - events,
                    tol, "marginal log likelihood");
}

class FrailtyFit : public ::testing::TestWithParam<FrailtyCase> {};

TEST_P(FrailtyFit, MatchesTheReference) {
    const FrailtyCase& c = GetParam();
    const auto r = read_name_values("frailty", std::string(c.reference) + ".csv");
    const std::string program = std::string("proc tavro data=") + c.data + ";\n  class " + c.cluster + ";\n" +
                                "  model " + c.response + " = " + c.covariates + " / ties=" + c.ties + ";\n" + c.more +
                                "  random " + c.cluster + " / " + c.random + " pconv=1e-9 solution;\nrun;\n";
    const StepRun run = run_step_tables(c.reference, program, "frailty");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    EXPECT_EQ(run.command.err.find("nan"), std::string::npos) << run.command.err;
    ASSERT_TRUE(run.tables.count("CovParms"));
    constexpr double kTol = 1e-4;
    expect_variance_and_likelihood(run, r, kTol);
    // DIST=LOGNORMAL: the variance's standard error from its expected
    // information at R's fit.
    if (r.count("theta_se") != 0) {
        expect_relative(table_cell(run.tables.at("CovParms"), 0, "StdErr").get<double>(), ref(r, "theta_se"), kTol,
                        "theta's standard error");
    }

    const nlohmann::json& pe = run.tables.at("ParameterEstimates");
    std::vector<std::string> names;
    std::istringstream words(c.covariates);
    for (std::string w; words >> w;) names.push_back(w);
    for (std::size_t j = 0; j < names.size(); ++j) {
        expect_relative(table_cell(pe, j, "Estimate").get<double>(), ref(r, "beta_" + names[j]), kTol, "beta " + names[j]);
        expect_relative(table_cell(pe, j, "StdErr").get<double>(), ref(r, "se_" + names[j]), kTol, "se " + names[j]);
    }

    const nlohmann::json& sol = run.tables.at("SolutionR");
    const std::size_t q = sol["rows"].size();
    ASSERT_GT(q, 10u);
    for (std::size_t k = 0; k < q; ++k) {
        const std::string id = std::to_string(k + 1);
        EXPECT_NEAR(table_cell(sol, k, "Estimate").get<double>(), ref(r, "u_" + id), kTol * 0.1) << "u " << id;
        expect_relative(table_cell(sol, k, "StdErr").get<double>(), ref(r, "seu_" + id), kTol, "se u " + id);
    }

    const nlohmann::json& global = run.tables.at("GlobalTests");
    expect_relative(table_cell(global, 0, "ChiSq").get<double>(), 2 * (ref(r, "pll") - ref(r, "pll0")), kTol, "LR");
    expect_relative(table_cell(global, 1, "ChiSq").get<double>(), ref(r, "wald_global"), kTol, "global Wald");
    expect_relative(table_cell(global, 1, "DF2").get<double>(), ref(r, "df2_global"), kTol, "global DF2");

    const nlohmann::json& t3 = run.tables.at("Type3");
    for (std::size_t j = 0; j < names.size(); ++j) {
        expect_relative(table_cell(t3, j, "WaldChiSq").get<double>(), ref(r, "wald_" + names[j]), kTol, "Wald " + names[j]);
        expect_relative(table_cell(t3, j, "DF2").get<double>(), ref(r, "df2_" + names[j]), kTol, "DF2 " + names[j]);
    }
    expect_relative(table_cell(t3, names.size(), "WaldChiSq").get<double>(), ref(r, "wald_random"), kTol, "random Wald");
    expect_relative(table_cell(t3, names.size(), "DF2").get<double>(), ref(r, "df2_random"), kTol, "random DF2");
}

INSTANTIATE_TEST_SUITE_P(
    RatsAndKidney, FrailtyFit,
    ::testing::Values(
        FrailtyCase{"gamma_rats_efron", "rats", "litter", "rx male", "efron", "dist=gamma", ""},
        FrailtyCase{"gamma_rats_breslow", "rats", "litter", "rx male", "breslow", "dist=gamma", ""},
        FrailtyCase{"gamma_kidney_breslow", "kidney", "id", "age female", "breslow", "dist=gamma", ""},
        FrailtyCase{"gamma_kidney_efron", "kidney", "id", "age female", "efron", "dist=gamma", ""},
        FrailtyCase{"gamma_rats_strata", "rats", "litter", "rx", "efron", "dist=gamma", "  strata male;\n"},
        FrailtyCase{"gamma_kidney_freq", "kidney", "id", "age female", "breslow", "dist=gamma", "  freq f;\n"},
        FrailtyCase{"lognormal_rats_reml", "rats", "litter", "rx male", "efron", "dist=lognormal method=reml", ""},
        FrailtyCase{"lognormal_kidney_reml", "kidney", "id", "age female", "breslow", "dist=lognormal", ""},
        FrailtyCase{"lognormal_kidney_ml", "kidney", "id", "age female", "efron", "dist=lognormal method=ml", ""},
        FrailtyCase{"gamma_cgd_breslow", "cgd", "id", "treat female age", "breslow", "dist=gamma", "",
                    "(start, time)*status(0)"},
        FrailtyCase{"lognormal_cgd_efron", "cgd", "id", "treat female age", "efron", "dist=lognormal", "",
                    "(start, time)*status(0)"}),
    [](const ::testing::TestParamInfo<FrailtyCase>& i) { return std::string(i.param.reference); });

// Many clusters (tests/reference/frailty/many_clusters.R): 2,000 clusters
// of 1 to 5 rows, gamma, Breslow. R's fit there keeps its sparse frailty
// block, whose standard errors are approximations, so the variance, the
// marginal log likelihood, beta and every cluster's frailty are compared,
// not the standard errors; the frailties are matched by the cluster's id.
TEST(FrailtyFitManyClusters, MatchesTheReference) {
    const auto r = read_name_values("frailty", "gamma_many_clusters.csv");
    const StepRun run = run_step_tables("gamma_many_clusters",
                                        "proc tavro data=many_clusters;\n  class id;\n"
                                        "  model time*status(0) = x1 x2 / ties=breslow;\n"
                                        "  random id / dist=gamma pconv=1e-9 solution;\nrun;\n",
                                        "frailty");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    ASSERT_TRUE(run.tables.count("CovParms") && run.tables.count("SolutionR")) << run.command.err;
    constexpr double kTol = 1e-4;
    expect_variance_and_likelihood(run, r, kTol);
    const nlohmann::json& pe = run.tables.at("ParameterEstimates");
    expect_relative(table_cell(pe, 0, "Estimate").get<double>(), ref(r, "beta_x1"), kTol, "beta x1");
    expect_relative(table_cell(pe, 1, "Estimate").get<double>(), ref(r, "beta_x2"), kTol, "beta x2");
    const nlohmann::json& sol = run.tables.at("SolutionR");
    ASSERT_EQ(sol["rows"].size(), 2000u);
    for (std::size_t k = 0; k < 2000; ++k) {
        const std::string id = table_cell(sol, k, "id").get<std::string>();
        EXPECT_NEAR(table_cell(sol, k, "Estimate").get<double>(), ref(r, "u_" + id), kTol * 0.1) << "u " << id;
    }
}

// SOLUTION's limits are estimate -/+ z(1 - alpha/2) x StdErr for the ALPHA=
// in force (RANDOM's own, else PROC's, else 0.05), and their exponentials;
// the columns' labels give the level. z: R's qnorm.
TEST(FrailtyFitSolution, LimitsAtTheAlphaInForce) {
    const struct {
        const char* proc;
        const char* random;
        double z;
        const char* percent;
    } cases[] = {
        {"", "", 1.959963984540054, "95%"},
        {" alpha=0.2", "", 1.2815515655446004, "80%"},
        {" alpha=0.2", " alpha=0.1", 1.6448536269514722, "90%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.proc) + c.random);
        const StepRun run = run_step_tables("frailty_solution",
                                            std::string("proc tavro data=rats") + c.proc +
                                                ";\n  class litter;\n  model time*status(0) = rx male;\n"
                                                "  random litter / dist=gamma solution" +
                                                c.random + ";\nrun;\n",
                                            "frailty");
        ASSERT_EQ(run.command.status, 0) << run.command.err;
        const nlohmann::json& sol = run.tables.at("SolutionR");
        ASSERT_GT(sol["rows"].size(), 10u);
        for (std::size_t k = 0; k < sol["rows"].size(); ++k) {
            const double est = table_cell(sol, k, "Estimate").get<double>();
            const double half = c.z * table_cell(sol, k, "StdErr").get<double>();
            EXPECT_NEAR(table_cell(sol, k, "Lower").get<double>(), est - half, 1e-12) << k;
            EXPECT_NEAR(table_cell(sol, k, "Upper").get<double>(), est + half, 1e-12) << k;
            EXPECT_NEAR(table_cell(sol, k, "ExpLower").get<double>(), std::exp(est - half), 1e-12) << k;
            EXPECT_NEAR(table_cell(sol, k, "ExpUpper").get<double>(), std::exp(est + half), 1e-12) << k;
        }
        for (const auto& column : sol["columns"]) {
            if (column["name"] == "Lower") {
                EXPECT_NE(column.dump().find(c.percent), std::string::npos) << column.dump();
            }
        }
    }
}

// The post-fit statements use the frailty fit's fixed effects and their
// covariance H^-1: the TEST and CONTRAST Wald statistics of rx equal its
// Type 3 statistic, its hazard ratio is exp(beta), and COVB prints the
// square of its standard error.
TEST(FrailtyFitPostFit, StatementsUseTheFixedEffectsCovariance) {
    const StepRun run = run_step_tables("frailty_post_fit",
                                        "proc tavro data=rats;\n  class litter;\n  model time*status(0) = rx male / covb itprint;\n"
                                        "  random litter / dist=gamma;\n  hazardratio rx;\n  test rx = 0;\n"
                                        "  contrast 'rx' rx 1;\nrun;\n",
                                        "frailty");
    ASSERT_EQ(run.command.status, 0) << run.command.err;
    const double beta = table_cell(run.tables.at("ParameterEstimates"), 0, "Estimate").get<double>();
    const double se = table_cell(run.tables.at("ParameterEstimates"), 0, "StdErr").get<double>();
    const double wald = table_cell(run.tables.at("Type3"), 0, "WaldChiSq").get<double>();
    EXPECT_NEAR(wald, beta * beta / (se * se), 1e-9 * wald);
    EXPECT_NEAR(table_cell(run.tables.at("TestStmts"), 0, "WaldChiSq").get<double>(), wald, 1e-9 * wald);
    EXPECT_NEAR(table_cell(run.tables.at("ContrastTest"), 0, "WaldChiSq").get<double>(), wald, 1e-9 * wald);
    EXPECT_NEAR(table_cell(run.tables.at("HazardRatios"), 0, "HazardRatio").get<double>(), std::exp(beta), 1e-9);
    EXPECT_NEAR(table_cell(run.tables.at("CovB"), 0, "rx").get<double>(), se * se, 1e-9);
    // ITPRINT: one history row per evaluation of the marginal likelihood.
    // The variance reported is that of the row with the largest (the
    // search's best point, which on rats is not its last), and the
    // likelihood reported that of the final fit there.
    const nlohmann::json& history = run.tables.at("IterHistory");
    const std::size_t rows = history["rows"].size();
    ASSERT_GT(rows, 4u);
    std::size_t best = 0;
    for (std::size_t i = 1; i < rows; ++i)
        if (table_cell(history, i, "Objective").get<double>() > table_cell(history, best, "Objective").get<double>()) best = i;
    EXPECT_LT(best, rows - 1);
    EXPECT_EQ(table_cell(history, best, "CovParm1").get<double>(), table_cell(run.tables.at("CovParms"), 0, "Estimate").get<double>());
    const double logLik = table_cell(run.tables.at("FitStatistics"), 0, "Value").get<double>();
    EXPECT_NEAR(table_cell(history, best, "Objective").get<double>(), logLik, 1e-10 * std::fabs(logLik));
}

// NLOPTIONS that print the optimizer's tables: each inner fit's tables
// follow a note of the variance it ran at, the first the initial variance;
// without a print option the optimizer prints nothing and there is no note.
TEST(FrailtyFitPostFit, OptimizerTablesFollowTheVarianceNote) {
    for (const char* print : {" phistory", ""}) {
        const StepRun run = run_step_tables(std::string("frailty_theta_note") + print,
                                            std::string("proc tavro data=rats;\n  class litter;\n  model time*status(0) = rx;\n"
                                                        "  random litter / dist=gamma initialvariance=0.5;\n  nloptions tech=nrridg") +
                                                print + ";\nrun;\n",
                                            "frailty");
        ASSERT_EQ(run.command.status, 0) << run.command.err;
        std::istringstream lines(run.command.out);
        std::vector<std::string> notes;
        std::size_t histories = 0;
        bool afterNote = false;
        for (std::string line; std::getline(lines, line);) {
            if (line.find("Theta = ") == 0) {
                notes.push_back(line);
                afterNote = true;
            } else if (line.find("Optimization Iteration History") != std::string::npos) {
                EXPECT_TRUE(afterNote) << "history " << histories << " without its note";
                ++histories;
                afterNote = false;
            } else if (line.find_first_not_of(' ') != std::string::npos) {
                afterNote = false;
            }
        }
        if (*print == 0) {
            EXPECT_TRUE(notes.empty());
            continue;
        }
        ASSERT_GT(histories, 2u);
        EXPECT_EQ(notes.size(), histories);
        EXPECT_EQ(notes.front(), "Theta = 0.5");
    }
}

}  // namespace
}  // namespace tavro::testing
