// SELECTION=SCORE through the fit driver on real data: ten covariates of R's
// pbc data (tests/reference/fit/score_selection.R), Efron's ties. Every row
// of the BestSubsets table is checked against coxph's score test of the
// same subset at beta = 0, and the lists against R's values sorted per size.
//
// Tolerance: R and the likelihood routine each sum the same risk-set
// terms in a different order (a relative rounding of about 1e-14 on the
// score and the information of these 306 rows); the chi-squares are within
// 1e-10 relative of each other with a wide margin.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "common/proc_context.h"
#include "common/records.h"
#include "fit/fit_defaults.h"
#include "fit/fit_driver.h"
#include "linalg/dense/bordered_sweeps.h"
#include "likelihood/fixed_covariates.h"
#include "likelihood/risk_file_fixture.h"
#include "prob/reference_table.h"
#include "report/tables.h"
#include "support/module_fixture.h"
#include "util/host_helpers.h"

namespace tavro::testing_support {
namespace {

using Json = nlohmann::json;
using testing::BuildRiskRows;
using testing::ReferenceTable;

struct Subset {
    std::string names;  // blank-separated, in covariate order
    std::int32_t size = 0;
    double chiSquare = 0.0;
};

class ScoreSelectionTest : public ModuleTest {
protected:
    CoxFit fit;  // the group's fit of the test

protected:
    void Load(const std::string& file, const std::vector<std::string>& covariates) {
        openOutputStep();
        ctx->host.groupPool = ctx->host.procPool;
        vars = covariates;
        const ReferenceTable data(file, "fit");
        testing::LoadRiskFile(ctx, BuildRiskRows(data, vars, {}), {}, true, strata);
        testing::SetFitDefaults(ctx);
        ctx->model.ties = Ties::Efron;
        names.resize(vars.size());
        for (std::size_t i = 0; i < vars.size(); ++i) names[i] = ParameterName{0, static_cast<std::int64_t>(vars[i].size()), vars[i].c_str()};
        ctx->design.parameterNames = names.data();
        ctx->design.parameterNameWidth = 8;
        ctx->model.selection = Selection::Score;
        ctx->report.selection = selection_report();
        ctx->options.noPrint = false;
        ctx->model.startCount = 1;
        ctx->model.stopCount = static_cast<std::int32_t>(vars.size());
    }

    // R's score chi-squares of every subset of the pbc covariates.
    std::vector<Subset> RSubsets() const {
        const ReferenceTable r("pbc_subset_scores.csv", "fit");
        std::vector<Subset> out;
        for (std::size_t i = 0; i < r.size(); ++i) {
            const auto mask = static_cast<std::uint32_t>(r(i, "mask"));
            Subset s;
            for (std::size_t k = 0; k < vars.size(); ++k)
                if ((mask >> k) & 1u) s.names += (s.names.empty() ? "" : " ") + vars[k];
            s.size = static_cast<std::int32_t>(r(i, "size"));
            s.chiSquare = r(i, "score");
            out.push_back(s);
        }
        return out;
    }

    // R's lists: per size in start..stop, the best subsets containing the
    // forced names, best first.
    std::vector<Subset> RLists(std::int32_t best, std::int32_t start, std::int32_t stop, const std::string& forced = "") const {
        std::map<std::int32_t, std::vector<Subset>> bySize;
        for (const Subset& s : RSubsets())
            if (s.size >= start && s.size <= stop && s.names.rfind(forced, 0) == 0 && s.names != forced) bySize[s.size].push_back(s);
        std::vector<Subset> out;
        for (auto& [size, list] : bySize) {
            std::stable_sort(list.begin(), list.end(), [](const Subset& a, const Subset& b) { return a.chiSquare > b.chiSquare; });
            for (std::size_t k = 0; k < list.size() && k < static_cast<std::size_t>(best); ++k) out.push_back(list[k]);
        }
        return out;
    }

    Json Table(const std::string& name) const {
        const Json document = json();
        for (const Json& j : document["items"])
            if (j.value("name", "") == name) return j;
        return Json();
    }

    std::vector<std::string> Notes() const {
        std::vector<std::string> out;
        const Json document = json();
        for (const Json& j : document["items"])
            if (j["kind"] == "note") out.push_back(j["text"]);
        return out;
    }

    static std::string Trim(std::string s) {
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }

    void ExpectRows(const Json& table, std::size_t first, const std::vector<Subset>& expected) {
        ASSERT_EQ(table["rows"].size(), first + expected.size());
        for (std::size_t k = 0; k < expected.size(); ++k) {
            const std::size_t row = first + k;
            EXPECT_EQ(Trim(tableCell(table, row, "VariablesInModel")), expected[k].names) << row;
            EXPECT_EQ(tableCell(table, row, "NumberInModel").get<int>(), expected[k].size) << row;
            EXPECT_NEAR(tableCell(table, row, "ScoreChiSq").get<double>(), expected[k].chiSquare, 1e-10 * expected[k].chiSquare) << row;
        }
    }

    std::vector<std::string> vars;
    std::vector<ParameterName> names;
    std::vector<StratumRecord> strata;
};

const std::vector<std::string> kPbc = {"age", "bili", "albumin", "protime", "ast", "copper", "alk_phos", "platelet", "edema", "hepato"};

TEST_F(ScoreSelectionTest, BestThreeOfEachSizeEqualR) {
    Load("pbc_score.csv", kPbc);
    ctx->model.bestCount = 3;
    fit = testing::FitGroup(ctx, tvgefr);
    EXPECT_EQ(fit.result, 1);
    const Json t = Table("BestSubsets");
    ASSERT_FALSE(t.is_null());
    ExpectRows(t, 0, RLists(3, 1, 10));
    // A new size is marked, the first row only when its size is not START.
    EXPECT_EQ(Trim(tableCell(t, 0, "control_var")), "");
    EXPECT_EQ(tableCell(t, 3, "control_var"), "1");
    EXPECT_EQ(Trim(tableCell(t, 4, "control_var")), "");
}

// Ten candidates: BEST defaults to 252, which keeps every subset of every
// size, so each of R's 1023 chi-squares is in the table.
TEST_F(ScoreSelectionTest, DefaultBestListsEverySubsetOfTenCandidates) {
    Load("pbc_score.csv", kPbc);
    fit = testing::FitGroup(ctx, tvgefr);
    EXPECT_EQ(fit.result, 1);
    ExpectRows(Table("BestSubsets"), 0, RLists(252, 1, 10));
}

TEST_F(ScoreSelectionTest, ForcedRowThenSizesFromStartToStop) {
    Load("pbc_score.csv", kPbc);
    ctx->model.bestCount = 2;
    ctx->model.includeCount = 2;
    ctx->model.startCount = 4;
    ctx->model.stopCount = 6;
    fit = testing::FitGroup(ctx, tvgefr);
    EXPECT_EQ(fit.result, 1);
    const Json t = Table("BestSubsets");
    ASSERT_FALSE(t.is_null());
    // The forced set alone: age and bili (mask 3).
    EXPECT_EQ(Trim(tableCell(t, 0, "VariablesInModel")), "age bili");
    EXPECT_EQ(tableCell(t, 0, "NumberInModel").get<int>(), 2);
    EXPECT_NEAR(tableCell(t, 0, "ScoreChiSq").get<double>(), RSubsets()[2].chiSquare, 1e-10 * RSubsets()[2].chiSquare);
    EXPECT_EQ(tableCell(t, 0, "control_var"), "1");  // 2 differs from START=4
    ExpectRows(t, 1, RLists(2, 4, 6, "age bili"));
    EXPECT_EQ(tableCell(t, 1, "control_var"), "1");
}

TEST_F(ScoreSelectionTest, EveryCandidateForcedKeepsOnlyTheFullModel) {
    Load("pbc_score.csv", kPbc);
    ctx->model.includeCount = 10;
    fit = testing::FitGroup(ctx, tvgefr);
    EXPECT_EQ(fit.result, 1);
    ExpectRows(Table("BestSubsets"), 0, RLists(1, 10, 10));
}

TEST_F(ScoreSelectionTest, NoprintMakesNoSelection) {
    Load("pbc_score.csv", kPbc);
    ctx->options.noPrint = true;
    fit = testing::FitGroup(ctx, tvgefr);
    EXPECT_EQ(fit.result, 1);
    EXPECT_TRUE(Table("BestSubsets").is_null());
}

// sex2 = 2 sex - age / 10 is no candidate: the note and its dependence
// print before the table, and INCLUDE=3 keeps two forced candidates.
TEST_F(ScoreSelectionTest, DependentParameterIsNotedAndLeftOut) {
    Load("lung_collinear.csv", {"age", "sex", "sex2", "ph_ecog"});
    ctx->model.includeCount = 3;
    ctx->model.bestCount = 1;
    fit = testing::FitGroup(ctx, tvgefr);
    EXPECT_EQ(fit.result, 1);
    const std::vector<std::string> notes = Notes();
    ASSERT_GE(notes.size(), 2u);
    EXPECT_NE(notes[0].find("linear combinations"), std::string::npos);
    EXPECT_EQ(notes[1], "      sex2 = -0.1 * age + 2 * sex ");
    const Json t = Table("BestSubsets");
    ASSERT_EQ(t["rows"].size(), 2u);
    EXPECT_EQ(Trim(tableCell(t, 0, "VariablesInModel")), "age sex");
    EXPECT_EQ(Trim(tableCell(t, 1, "VariablesInModel")), "age sex ph_ecog");
}

TEST_F(ScoreSelectionTest, NoParametersIsANote) {
    Load("pbc_score.csv", {});
    fit = testing::FitGroup(ctx, tvgefr);
    EXPECT_EQ(fit.result, 1);
    EXPECT_NE(log().find("no parameters"), std::string::npos);
    EXPECT_TRUE(Table("BestSubsets").is_null());
}

}  // namespace
}  // namespace tavro::testing_support
