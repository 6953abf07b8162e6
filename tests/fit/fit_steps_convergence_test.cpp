// Convergence edge cases through whole steps: MAXITER=0 reports the start
// as the last iteration with its warning; a monotone likelihood and an
// aliased (collinear) parameter give finite output, never NaN; a log
// likelihood of 0 at every beta converges at the start.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fit/fit_steps_fixture.h"
#include "platform/output_render.h"
#include "support/test_paths.h"

namespace tavro::testing_support {
namespace {

// Whether text holds bad as a word of its own (not the start of a longer
// word, as " inf" starts " infinite").
bool holds_word(const std::string& text, const std::string& bad) {
    for (auto at = text.find(bad); at != std::string::npos; at = text.find(bad, at + 1)) {
        const auto next = at + bad.size();
        if (next >= text.size() || !std::isalpha(static_cast<unsigned char>(text[next]))) return true;
    }
    return false;
}

// No number cell of the run's tables is NaN or infinite, and the listing
// shows none.
void expect_finite(const std::vector<Json>& items, const std::string& listing) {
    for (const Json& t : items) {
        if (t["kind"] != "table") continue;
        for (const Json& row : t["rows"])
            for (const Json& v : row)
                if (v.is_number()) {
                    EXPECT_TRUE(std::isfinite(v.get<double>())) << t["name"];
                }
    }
    for (const char* bad : {" nan", "-nan", " inf", "-inf", "NaN", "Infinity"}) EXPECT_FALSE(holds_word(listing, bad)) << bad;
}

std::vector<Json> named(const std::vector<Json>& items, const std::string& name) {
    std::vector<Json> out;
    for (const Json& t : items)
        if (t["kind"] == "table" && t.value("name", std::string()) == name) out.push_back(t);
    return out;
}

TEST_F(FitStepsTest, MaxiterZeroReportsTheStart) {
    const auto items = runItems("proc tavro data=lung; model time*status(1) = age sex / maxiter=0; run;");
    EXPECT_NE(callLog().find("Convergence was not attained in 0 iterations"), std::string::npos) << callLog();
    const auto estimates = named(items, "ParameterEstimates");
    ASSERT_EQ(estimates.size(), 1u);
    for (std::size_t j = 0; j < 2; ++j) {
        EXPECT_EQ(number(estimates[0], j, "Estimate"), 0.0);
        EXPECT_GT(number(estimates[0], j, "StdErr"), 0.0);
    }
    EXPECT_NE(number(named(items, "ConvergenceStatus")[0], 0, "Status"), 0.0);
    expect_finite(items, platform::render_listing(host.output.document(), 120));
}

TEST_F(FitStepsTest, MonotoneAndCollinearFitsStayFinite) {
    // x = 1 only at the three earliest deaths: the likelihood rises with x
    // without bound.
    std::ofstream(dir / "mono.csv") << "t,c,x,z\n1,1,1,0.5\n2,1,1,1.2\n3,1,1,0.1\n4,0,0,0.7\n5,1,0,0.3\n6,0,0,1.9\n7,1,0,0.4\n";
    auto items = runItems("proc tavro data=mono; model t*c(0) = x z; run;");
    expect_finite(items, platform::render_listing(host.output.document(), 120));

    // sex2 = 2 sex - age / 10: aliased, DF 0; the others equal coxph.
    std::filesystem::copy_file(std::filesystem::path(TAVRO_TEST_DATA_DIR) / "fit" / "lung_collinear.csv",
                               dir / "lung_collinear.csv", std::filesystem::copy_options::overwrite_existing);
    items = runItems(
        "proc tavro data=lung_collinear; model time*status(0) = age sex sex2 ph_ecog / ties=efron gconv=1e-16; run;");
    const auto estimates = named(items, "ParameterEstimates");
    ASSERT_EQ(estimates.size(), 1u);
    const Json& t = estimates[0];
    EXPECT_EQ(number(t, 2, "DF"), 0.0);
    EXPECT_TRUE(std::isnan(number(t, 2, "StdErr")));
    std::map<std::string, double> r;
    for (const CsvRow& row : read_reference_csv("fit", "collinear_efron.csv"))
        if (row.at("value") != "NA") r[row.at("name")] = std::stod(row.at("value"));
    for (std::size_t j : {0u, 1u, 3u}) {
        const std::string k = std::to_string(j);
        EXPECT_EQ(number(t, j, "DF"), 1.0);
        EXPECT_NEAR(number(t, j, "Estimate"), r.at("coef" + k), 1e-6 * r.at("se" + k));
        expect_relative(number(t, j, "StdErr"), r.at("se" + k), 1e-6, "se" + k);
    }
    expect_finite(items, platform::render_listing(host.output.document(), 120));
}

// One event, at the last time, alone in its risk set: the log partial
// likelihood is exactly 0 at every beta (the event's own term, x b -
// log exp(x b)), so the start beta = 0 is the estimate and -2 log L is 0
// with and without x. The relative gradient criterion keeps away from
// L = 0 and is met at iteration 0 under every ties method: the history has
// the one row of the start, and the step ends with code 0.
TEST_F(FitStepsTest, ZeroLogLikelihoodConvergesAtTheStart) {
    std::ofstream(dir / "last_event.csv") << "t,c,x\n1,0,0.5\n2,0,1.2\n3,0,0.1\n4,1,0.7\n";
    for (const char* ties : {"breslow", "efron", "discrete", "exact"}) {
        SCOPED_TRACE(ties);
        const auto items = runItems(std::string("proc tavro data=last_event; model t*c(0) = x / itprint ties=") + ties + "; run;");
        EXPECT_EQ(callLog().find("not attained"), std::string::npos) << callLog();
        EXPECT_NE(callLog().find("Convergence criterion (GCONV=1e-08) satisfied"), std::string::npos) << callLog();
        const auto history = named(items, "IterHistory");
        const auto status = named(items, "ConvergenceStatus");
        const auto fit = named(items, "FitStatistics");
        const auto estimates = named(items, "ParameterEstimates");
        ASSERT_TRUE(history.size() == 1 && status.size() == 1 && fit.size() == 1 && estimates.size() == 1);
        EXPECT_EQ(history[0]["rows"].size(), 1u);
        EXPECT_EQ(number(status[0], 0, "Status"), 0.0);
        EXPECT_NEAR(number(fit[0], 0, "WithoutCovariates"), 0.0, 1e-12);
        EXPECT_NEAR(number(fit[0], 0, "WithCovariates"), 0.0, 1e-12);
        EXPECT_EQ(number(estimates[0], 0, "Estimate"), 0.0);
    }
}

}  // namespace
}  // namespace tavro::testing_support
