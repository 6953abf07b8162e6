// Convergence edge cases through whole steps: MAXITER=0 reports the start
// as the last iteration with its warning; a monotone likelihood and an
// aliased (collinear) parameter give finite output, never NaN.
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

}  // namespace
}  // namespace tavro::testing_support
