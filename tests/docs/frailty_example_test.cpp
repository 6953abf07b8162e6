// The shipped example of the Bayesian frailty model is one a newcomer may
// copy: its chains pass their own diagnostics. Every parameter of its ESS
// tables has an effective sample size of at least 300 (Monte Carlo errors
// within 6% of a posterior SD), and its log holds no warning. Theta's, the
// slowest, was 78 of 2,000 draws when its first step ran 2,000 iterations
// unthinned.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/step_tables.h"
#include "support/tavro_command.h"
#include "support/temp_folder.h"

namespace tavro::testing {
namespace {

namespace fs = std::filesystem;

constexpr double kSmallestEss = 300.0;

TEST(FrailtyExample, ChainsPassTheirOwnDiagnostics) {
    const fs::path examples = fs::path(TAVRO_TEST_DATA_DIR) / ".." / ".." / "examples";
    const testing_support::TempFolder dir("frailty_example");
    const CommandResult command =
        run_tavro_in(dir, "--data-dir '" + examples.string() + "' --json t.json '" + (examples / "rats_bayes_frailty.tav").string() + "'", 300);
    ASSERT_EQ(command.status, 0) << command.err;
    EXPECT_EQ(command.err.find("WARNING"), std::string::npos) << command.err;
    int tables = 0;
    for (const nlohmann::json& item : named_items(dir / "t.json")) {
        if (item.value("name", std::string()) != "ESS") continue;
        ++tables;
        for (std::size_t r = 0; r < item["rows"].size(); ++r)
            EXPECT_GE(table_cell(item, r, "ESS").get<double>(), kSmallestEss) << table_cell(item, r, "Parameter");
    }
    EXPECT_EQ(tables, 2);
}

}  // namespace
}  // namespace tavro::testing
