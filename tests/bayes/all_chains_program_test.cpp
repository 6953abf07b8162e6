// ALLCHAINS adds the further chains' draws to OUTPOST= (the Gibbs sampler
// keeps them; random-walk sampling keeps the first chain alone, which a
// note says) and changes nothing that is read from the first chain: for
// each sampler and model, every table of the step (the posterior
// summaries, intervals, covariance and correlation, every diagnostic, DIC,
// the hazard ratios, the plot sample that the graphs draw) and BASELINE
// OUT= equal those of the same step without ALLCHAINS, and OUTPOST='s
// first chain holds the same draws.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/reference_csv.h"
#include "support/tavro_command.h"
#include "support/temp_folder.h"
#include "support/json_lookup.h"

namespace tavro::testing {
namespace {

using testing_support::CsvRow;

struct CaseRun {
    CommandResult command;
    std::vector<nlohmann::json> items;  // the document's items but the posterior sample's
    std::string curves;                 // BASELINE OUT=, when written
    std::vector<CsvRow> post;           // OUTPOST=
};

// Runs the program in a folder of its own beside the data set (lung, all
// of its columns, or rats).
CaseRun run_case(const std::string& name, const std::string& data, const std::string& program) {
    const testing_support::TempFolder dir(name);
    const std::filesystem::path source = data == "rats" ? std::filesystem::path("frailty") / "rats.csv" : std::filesystem::path("fit") / "lung_full.csv";
    write_text(dir / (data + ".csv"), slurp(std::filesystem::path(TAVRO_TEST_DATA_DIR) / source));
    write_text(dir / "p.tav", program);
    CaseRun run;
    run.command = run_tavro_in(dir, "--json t.json p.tav", 300);
    if (std::filesystem::exists(dir / "t.json")) {
        const nlohmann::json document = nlohmann::json::parse(slurp(dir / "t.json"));
        for (const nlohmann::json& item : document["items"])
            if (item.value("name", "") != "PosteriorSample") run.items.push_back(item);
    }
    if (std::filesystem::exists(dir / "curves.csv")) run.curves = slurp(dir / "curves.csv");
    if (std::filesystem::exists(dir / "post.csv")) run.post = testing_support::read_csv_rows((dir / "post.csv").string());
    return run;
}

// The Gelman-Rubin table reads the further chains too, whose draws move by
// rounding when the Gibbs sampler evaluates each kept row's LogPost, as it
// does with ALLCHAINS: equal to rounding.
void expect_close(const nlohmann::json& a, const nlohmann::json& b) {
    ASSERT_EQ(a["rows"].size(), b["rows"].size());
    for (std::size_t r = 0; r < a["rows"].size(); ++r) {
        ASSERT_EQ(tavro::testing::element(tavro::testing::member(a, "rows"), r).size(), tavro::testing::element(tavro::testing::member(b, "rows"), r).size()) << "Gelman row " << r;
        for (std::size_t j = 0; j < tavro::testing::element(tavro::testing::member(a, "rows"), r).size(); ++j) {
            const nlohmann::json& x = tavro::testing::row_value(a, r, j);
            const nlohmann::json& y = tavro::testing::row_value(b, r, j);
            if (!x.is_number()) {
                EXPECT_EQ(x, y);
                continue;
            }
            EXPECT_NEAR(x.get<double>(), y.get<double>(), 1e-12 * std::fabs(y.get<double>())) << "Gelman row " << r;
        }
    }
}

TEST(AllChains, FirstChainReadersAgreeWithAndWithoutAllChains) {
    struct Case {
        const char* name;
        const char* data;
        const char* model;    // the statements before BAYES
        const char* options;  // the BAYES statement's own options
        const char* after;    // the statements after BAYES
        bool everyChain;      // OUTPOST= keeps GELMAN's further chains
    };
    const char* const lung = "  model time*status(1) = age sex;\n";
    const char* const lungAfter = "  hazardratio age / units=10;\n  baseline out=curves timelist=180 365;\n";
    const Case cases[] = {
        {"gibbs_cox", "lung", lung, "", lungAfter, true},
        {"rwm_cox", "lung", lung, "sampling=rwm", lungAfter, false},
        {"gibbs_piecewise", "lung", lung, "piecewise=loghazard(n=3)", lungAfter, true},
        {"rwm_piecewise", "lung", lung, "piecewise=loghazard(n=3) sampling=rwm", lungAfter, false},
        {"rwm_spline", "lung", lung, "spline(df=3)", lungAfter, false},
        {"rwm_frailty", "rats", "  class litter;\n  model time*status(0) = rx male;\n  random litter / dist=gamma;\n",
         "dispersionprior=gamma(shape=1 iscale=1)", "  hazardratio rx;\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto program = [&](const std::string& allChains) {
            return "proc tavro data=" + std::string(c.data) + ";\n" + c.model + "  bayes seed=11 nbi=100 nmc=400 " + c.options +
                   " statistics=all diagnostics=all plots=all outpost=post" + allChains + ";\n" + c.after + "run;\n";
        };
        const CaseRun one = run_case(std::string("all_chains_one_") + c.name, c.data, program(""));
        const CaseRun all = run_case(std::string("all_chains_all_") + c.name, c.data, program(" allchains"));
        ASSERT_EQ(one.command.status, 0) << one.command.err;
        ASSERT_EQ(all.command.status, 0) << all.command.err;
        ASSERT_EQ(one.items.size(), all.items.size());
        ASSERT_GT(one.items.size(), 10u);
        for (std::size_t i = 0; i < one.items.size(); ++i) {
            if (one.items[i].value("name", "") == "Gelman") {
                expect_close(all.items[i], one.items[i]);
                continue;
            }
            EXPECT_EQ(all.items[i], one.items[i]) << one.items[i].value("name", "") << " (item " << i << ")";
        }
        EXPECT_EQ(all.curves, one.curves);

        // OUTPOST=: the first chain's rows are the draws of the run without
        // ALLCHAINS; the Gibbs sampler adds GELMAN's two further chains.
        ASSERT_EQ(one.post.size(), 400u);
        ASSERT_EQ(all.post.size(), c.everyChain ? 1200u : 400u);
        EXPECT_EQ(all.post.front().count("Chain"), c.everyChain ? 1u : 0u);
        for (std::size_t k = 0; k < one.post.size(); ++k) {
            CsvRow row = all.post[k];
            if (c.everyChain) {
                EXPECT_EQ(row.at("Chain"), "1");
                row.erase("Chain");
            }
            EXPECT_EQ(row, one.post[k]) << "draw " << k;
        }
        if (c.everyChain) {
            EXPECT_EQ(all.post.back().at("Chain"), "3");
        }
        const bool noted = all.command.err.find("ALLCHAINS: random-walk sampling keeps the draws of the first chain alone") !=
                           std::string::npos;
        EXPECT_EQ(noted, !c.everyChain && std::string(c.name) != "rwm_frailty") << all.command.err;
    }
}

}  // namespace
}  // namespace tavro::testing
