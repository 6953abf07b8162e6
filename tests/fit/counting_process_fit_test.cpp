// Whole steps on (start, stop] data against R's coxph (tests/reference/fit/
// counting_process.R): thirteen rows with tied event times and rows that
// start at an event time, survival's heart, bladder2 (STRATA; FREQ) and cgd
// (STRATA; WEIGHT), for TIES=BRESLOW, EFRON and DISCRETE (R's "exact"), with
// the ordinary rows (swept for BRESLOW and EFRON, else written per event
// time), under MULTIPASS and, for BRESLOW and EFRON, under PROC FAST.
//
// Tolerances, as in fit_steps_coxph_test.cpp: at GCONV=1e-16 the last Newton
// step leaves the estimates at the optimum to rounding, R runs to a relative
// change of 1e-12 in the log likelihood; coefficients are compared at 1e-7
// of their standard error, standard errors at 1e-7 relative, log
// likelihoods at 1e-10 relative.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fit/fit_steps_fixture.h"
#include "support/test_paths.h"

namespace tavro::testing_support {
namespace {

struct CountingCase {
    const char* name;     // the reference's case
    const char* data;
    const char* before;   // statements before MODEL
    const char* model;    // the MODEL statement up to its options
    bool discrete;        // R has the conditional logistic fit
};

const CountingCase kCases[] = {
    {"cp", "cp", "", "model (start, stop)*status(0) = x", false},
    {"heart", "heart", "", "model (start, time)*status(0) = age year surgery transplant", true},
    {"bladder2", "bladder2", "strata enum;", "model (start, stop)*event(0) = rx number size", false},
    {"bladder2_freq", "bladder2", "freq f;", "model (start, stop)*event(0) = rx number size", false},
    {"cgd", "cgd", "strata hos_cat;", "model (tstart, tstop)*status(0) = treat sex age inherit steroids propylac",
     true},
    {"cgd_weight", "cgd", "weight cw;", "model (tstart, tstop)*status(0) = treat sex age inherit steroids propylac",
     false},
};

class CountingProcessFitTest : public FitStepsTest {
protected:
    CountingProcessFitTest() {
        const std::filesystem::path data = std::filesystem::path(TAVRO_TEST_DATA_DIR) / "fit" / "counting";
        for (const char* f : {"cp.csv", "bladder2.csv", "cgd.csv"})
            std::filesystem::copy_file(data / f, dir / f, std::filesystem::copy_options::overwrite_existing);
    }
};

using Reference = std::map<std::string, double>;

TEST_F(CountingProcessFitTest, FitsEqualCoxphInEveryLayout) {
    const auto rows = read_reference_csv("fit", "counting_process.csv");
    for (const CountingCase& c : kCases) {
        for (const std::string ties : {"breslow", "efron", "discrete"}) {
            if (ties == "discrete" && !c.discrete) continue;
            const Reference r = case_values(rows, std::string(c.name) + "_" + (ties == "discrete" ? "exact" : ties));
            ASSERT_FALSE(r.empty()) << c.name << " " << ties;
            std::size_t p = 0;
            while (r.count("coef" + std::to_string(p)) != 0) ++p;
            for (const std::string layout : {"", " multipass", " fast"}) {
                if (layout == " fast" && ties == "discrete") continue;
                SCOPED_TRACE(std::string(c.name) + " " + ties + layout);
                auto tables = runTables("proc tavro data=" + std::string(c.data) + layout + "; " + c.before + " " +
                                        c.model + " / ties=" + ties + " gconv=1e-16; run;");
                ASSERT_EQ(tables.count("ParameterEstimates"), 1u) << callLog();
                const Json& est = tables["ParameterEstimates"];
                ASSERT_EQ(est["rows"].size(), p);
                for (std::size_t j = 0; j < p; ++j) {
                    const std::string k = std::to_string(j);
                    const double se = r.at("se" + k);
                    EXPECT_EQ(number(est, j, "DF"), 1.0) << j;
                    EXPECT_NEAR(number(est, j, "Estimate"), r.at("coef" + k), 1e-7 * se) << j;
                    expect_relative(number(est, j, "StdErr"), se, 1e-7, "se" + k);
                }
                const Json& fit = tables["FitStatistics"];
                expect_relative(number(fit, 0, "WithoutCovariates"), -2.0 * r.at("loglik0"), 1e-10, "-2 log L at 0");
                expect_relative(number(fit, 0, "WithCovariates"), -2.0 * r.at("loglik"), 1e-10, "-2 log L");
            }
        }
    }
}

}  // namespace
}  // namespace tavro::testing_support
