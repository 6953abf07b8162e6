// Whole steps through the driver against R's coxph (tests/reference/fit/
// coxph_steps.R): the JSON tables of each step on lung (continuous and CLASS
// covariates), veteran (CLASS celltype), ovarian (FREQ), heart ((start,
// stop] records), bladder (STRATA) and colon (CLASS rx), for TIES=BRESLOW,
// EFRON and DISCRETE (R's "exact").
//
// Tolerances. The steps run at GCONV=1e-16: the criterion g'I^-1 g <
// GCONV |L| then leaves the estimates within (1e-16 * 1500)^(1/2), some
// 4e-7 standard errors, of the optimum, and in practice the last Newton
// step takes them to rounding. R runs to a relative change of 1e-12 in the
// log likelihood, after which its quadratic convergence leaves the
// coefficients exact to rounding. The likelihood routines agree with R to
// 1e-10 relative, so coefficients are compared at 1e-6 of the smaller of
// their size and standard error, standard errors at 1e-6 relative, log
// likelihoods at 1e-8 absolute, test statistics, AIC and SBC at 1e-7
// relative (they are sums of terms that agree to 1e-10 and differences of
// log likelihoods of order 10 to 1000), and the hazard ratios, their Wald
// limits and the p-values (exponentials and tail areas of the same
// quantities, whose relative error is at most the absolute error of the
// exponent or a few times the relative error of the statistic) at 1e-6
// relative.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fit/fit_steps_fixture.h"
#include "support/numbered_name.h"

namespace tavro::testing_support {
namespace {

struct StepCase {
    const char* name;
    const char* program;  // the step up to the MODEL options
    bool classEffects;    // a Type 3 table is printed
};

const StepCase kCases[] = {
    {"lung", "proc tavro data=lung; model time*status(1) = age sex ph_ecog", false},
    {"lung_class", "proc tavro data=lung; class sex ph_ecog; model time*status(1) = age sex ph_ecog", true},
    {"veteran", "proc tavro data=veteran; class celltype; model time*status(0) = karno celltype", true},
    {"ovarian", "proc tavro data=ovarian; freq freq; model time*status(0) = age ecog_ps rx", false},
    {"heart", "proc tavro data=heart; model (start, time)*status(0) = age year surgery transplant", false},
    {"bladder", "proc tavro data=bladder; strata stratum; model time*status(0) = rx size number", false},
    {"colon", "proc tavro data=colon; class rx; model time*status(0) = age nodes rx", true},
};

const char* const kTies[] = {"breslow", "efron", "discrete"};

using Reference = std::map<std::string, double>;

// The reference values of one case and method, by name.
Reference reference_of(const std::vector<CsvRow>& rows, const std::string& name, const std::string& ties) {
    Reference r;
    for (const CsvRow& row : rows)
        if (row.at("case") == name && row.at("ties") == ties) r[row.at("name")] = std::stod(row.at("value"));
    return r;
}

// The per-parameter columns of ParameterEstimates, at the tolerances of the
// file's opening comment scaled by `scale`.
void check_estimates(const Json& t, const Reference& r, double scale = 1.0) {
    std::size_t p = 0;
    while (r.count("coef_" + std::to_string(p)) != 0) ++p;
    ASSERT_EQ(t["rows"].size(), p) << t.dump();
    const double tol = 1e-6 * scale;
    for (std::size_t j = 0; j < p; ++j) {
        const std::string k = numbered("_", j);
        const double se = r.at("se" + k);
        const double b = r.at("coef" + k);
        EXPECT_NEAR(number(t, j, "Estimate"), b, tol * std::min(std::fabs(b), se)) << j;
        expect_relative(number(t, j, "StdErr"), se, tol, "se" + k);
        expect_relative(number(t, j, "ChiSq"), r.at("chisq" + k), tol, "chisq" + k);
        expect_relative(number(t, j, "ProbChiSq"), r.at("p" + k), tol, "p" + k);
        expect_relative(number(t, j, "HazardRatio"), r.at("hr" + k), tol, "hr" + k);
        expect_relative(number(t, j, "HRLowerCL"), r.at("lcl" + k), tol, "lcl" + k);
        expect_relative(number(t, j, "HRUpperCL"), r.at("ucl" + k), tol, "ucl" + k);
    }
}

// -2 LOG L, AIC and SBC without and with covariates; the three global tests.
void check_fit_and_global_tests(const Json& fit, const Json& tests, const Reference& r, double p) {
    ASSERT_EQ(fit["rows"].size(), 3u);
    const double m2ll0 = -2.0 * r.at("loglik0");
    EXPECT_NEAR(number(fit, 0, "WithoutCovariates"), m2ll0, 2e-8);
    EXPECT_NEAR(number(fit, 0, "WithCovariates"), -2.0 * r.at("loglik"), 2e-8);
    expect_relative(number(fit, 1, "WithoutCovariates"), m2ll0, 1e-10, "AIC without");
    expect_relative(number(fit, 2, "WithoutCovariates"), m2ll0, 1e-10, "SBC without");
    expect_relative(number(fit, 1, "WithCovariates"), r.at("aic"), 1e-7, "AIC");
    expect_relative(number(fit, 2, "WithCovariates"), r.at("sbc"), 1e-7, "SBC");
    ASSERT_EQ(tests["rows"].size(), 3u);
    std::size_t row = 0;
    for (const char* test : {"lr", "score", "wald"}) {
        expect_relative(number(tests, row, "ChiSq"), r.at(test), 1e-7, test);
        EXPECT_EQ(number(tests, row, "DF"), p) << test;
        expect_relative(number(tests, row, "ProbChiSq"), r.at(std::string(test) + "_p"), 1e-6, test);
        ++row;
    }
}

// Type 1: the LR chi-square of each effect added in order, its DF (the
// parameters it adds to the model before it) and p-value; Type 3: the Wald
// chi-square of each effect's parameters, its DF and p-value. A p-value
// moves by about chi/2 times the relative error of its chi-square (chi up
// to 45 here), hence 1e-5 relative.
void check_effect_tests(const Json& type1, const Json* type3, const Reference& r) {
    const std::size_t effects = type1["rows"].size() - 1;
    ASSERT_TRUE(r.count("type1_" + std::to_string(effects - 1)) != 0 && r.count("type1_" + std::to_string(effects)) == 0);
    for (std::size_t k = 0; k < effects; ++k) {
        const std::string key = std::to_string(k);
        expect_relative(number(type1, k + 1, "LRChiSq"), r.at("type1_" + key), 1e-7, "type1 " + key);
        EXPECT_EQ(number(type1, k + 1, "DF"), r.at("type1df_" + key)) << "type1 " << key;
        expect_relative(number(type1, k + 1, "ProbChiSq"), r.at("type1p_" + key), 1e-5, "type1 p " + key);
    }
    if (type3 == nullptr) return;
    ASSERT_EQ((*type3)["rows"].size(), effects);
    for (std::size_t k = 0; k < effects; ++k) {
        const std::string key = std::to_string(k);
        expect_relative(number(*type3, k, "WaldChiSq"), r.at("type3_" + key), 1e-6, "type3 " + key);
        EXPECT_EQ(number(*type3, k, "DF"), r.at("type3df_" + key));
        expect_relative(number(*type3, k, "ProbChiSq"), r.at("type3p_" + key), 1e-5, "type3 p " + key);
    }
}

TEST_F(FitStepsTest, WholeStepsEqualCoxph) {
    const auto rows = read_reference_csv("fit_steps", "fits.csv");
    for (const StepCase& c : kCases) {
        for (const char* ties : kTies) {
            SCOPED_TRACE(std::string(c.name) + " " + ties);
            const Reference r = reference_of(rows, c.name, ties);
            ASSERT_FALSE(r.empty());
            auto tables = runTables(std::string(c.program) + " / ties=" + ties + " gconv=1e-16 risklimits type1; run;");
            ASSERT_EQ(tables.count("ParameterEstimates"), 1u) << callLog();
            EXPECT_EQ(number(tables["ConvergenceStatus"], 0, "Status"), 0.0);
            check_estimates(tables["ParameterEstimates"], r);
            check_fit_and_global_tests(tables["FitStatistics"], tables["GlobalTests"], r,
                                       static_cast<double>(tables["ParameterEstimates"]["rows"].size()));
            ASSERT_EQ(tables.count("Type1"), 1u);
            // The Type 1 table's last model is the fitted one; its -2 log L
            // prints in full, as the fit statistics print it.
            const Json& type1 = tables["Type1"];
            EXPECT_NEAR(number(type1, type1["rows"].size() - 1, "Neg2LogLike"), number(tables["FitStatistics"], 0, "WithCovariates"), 1e-8);
            EXPECT_EQ(column(type1, "Neg2LogLike")["format"], column(tables["FitStatistics"], "WithCovariates")["format"]);
            EXPECT_EQ(tables.count("ModelANOVA"), c.classEffects ? 1u : 0u);
            check_effect_tests(tables["Type1"], c.classEffects ? &tables["ModelANOVA"] : nullptr, r);
        }
    }
}

// examples/veteran.tav: one fit per treatment arm (BY trt), stratified by
// prior therapy, with the cell type as a CLASS variable. The example runs at
// the default GCONV=1e-8, which leaves the estimates within (1e-8 |L|)^(1/2),
// some 2e-3 standard errors, of the optimum: the estimates and hazard ratios
// are compared at that distance, the standard errors at 1e-3 relative.
TEST_F(FitStepsTest, TheVeteranExampleEqualsCoxphPerByGroup) {
    const auto rows = read_reference_csv("fit_steps", "fits.csv");
    host.dataSets.setDataDir(dir / "examples");
    const auto groups = by_groups(runItems(read_text(examples_dir() / "veteran.tav")));
    ASSERT_EQ(groups.size(), 2u) << callLog();
    for (std::size_t g = 0; g < 2; ++g) {
        SCOPED_TRACE("trt " + std::to_string(g + 1));
        const Reference r = reference_of(rows, "veteran_trt" + std::to_string(g + 1), "efron");
        for (const Json& t : groups[g]) {
            if (t.value("name", std::string()) == "FitStatistics") {
                EXPECT_NEAR(number(t, 0, "WithCovariates"), -2.0 * r.at("loglik"), 1e-6);
            }
            if (t.value("name", std::string()) != "ParameterEstimates") continue;
            ASSERT_EQ(t["rows"].size(), 5u);
            for (std::size_t j = 0; j < 5; ++j) {
                const std::string k = numbered("_", j);
                const double se = r.at("se" + k);
                EXPECT_NEAR(number(t, j, "Estimate"), r.at("coef" + k), 2e-3 * se) << j;
                expect_relative(number(t, j, "StdErr"), se, 1e-3, "se" + k);
                expect_relative(number(t, j, "HazardRatio"), r.at("hr" + k), 2e-3 * se, "hr" + k);
            }
        }
    }
}

}  // namespace
}  // namespace tavro::testing_support

