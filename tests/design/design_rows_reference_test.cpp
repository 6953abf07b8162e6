// Design rows of the lung, veteran and colon data against R's model.matrix
// (tests/reference/design/model_matrix.R): REF, EFFECT, ORDINAL and GLM
// codings, crossed effects in both orders, continuous effects and their
// products with CLASS variables, and effects nested in one or two variables.
// Every expected value is a product of at most two whole numbers or signs,
// all exact in double precision, so the rows must agree exactly.
#include <gtest/gtest.h>

#include "design/design_row.h"
#include "design/hand_model.h"
#include "effects/level_fixture.h"
#include "host/missing.h"
#include "support/numbered_name.h"

namespace tavro::testing {
namespace {

// One model to compare: its name picks the rows of cases.csv by their "case" cell, completes the
// file name rows_<name>.csv and becomes the gtest name. It must therefore be unique and hold just
// letters, digits and underscores.
struct ReferenceCase {
    const char* name;
    // Effects in model order, which fixes the column order. Each lists continuous variables,
    // crossed CLASS variables, then nesting ones: {{"age"}, {"sex"}, {}} is age*sex and {{},
    // {"rx"}, {"sex"}} is rx(sex).
    std::vector<EffectDef> effects;
};

// The list is built on the first call, so it is ready when the test registration asks for its
// size, and the returned references stay valid while the tests run.
const std::vector<ReferenceCase>& reference_cases() {
    static const std::vector<ReferenceCase> cases = {
        {"lung_ref", {{{}, {"sex"}, {}}, {{}, {"ph_ecog"}, {}}, {{}, {"sex", "ph_ecog"}, {}}, {{"age"}, {}, {}}, {{"age"}, {"sex"}, {}}}},
        {"lung_effect", {{{}, {"ph_ecog"}, {}}, {{}, {"sex"}, {}}, {{}, {"ph_ecog", "sex"}, {}}, {{"age"}, {"ph_ecog"}, {}}, {{"age"}, {}, {}}}},
        {"lung_glm", {{{}, {"sex"}, {}}, {{}, {"ph_ecog"}, {}}, {{}, {"sex", "ph_ecog"}, {}}, {{"age"}, {}, {}}, {{"age"}, {"sex"}, {}}}},
        {"lung_ordinal", {{{}, {"ph_ecog"}, {}}, {{}, {"sex"}, {}}, {{}, {"ph_ecog", "sex"}, {}}}},
        {"veteran_ab",
         {{{}, {"trt"}, {}}, {{}, {"celltype"}, {}}, {{}, {"trt", "celltype"}, {}}, {{"karno"}, {}, {}}, {{"age"}, {}, {}},
          {{"karno", "age"}, {}, {}}, {{"karno"}, {"celltype"}, {}}}},
        {"veteran_ba",
         {{{}, {"celltype"}, {}}, {{}, {"trt"}, {}}, {{}, {"celltype", "trt"}, {}}, {{"karno"}, {}, {}}, {{"age"}, {}, {}},
          {{"age", "karno"}, {}, {}}, {{"karno"}, {"celltype"}, {}}}},
        {"veteran_glm", {{{}, {"celltype"}, {}}, {{}, {"trt"}, {}}, {{}, {"celltype", "trt"}, {}}, {{"karno"}, {"celltype"}, {}}}},
        {"lung_glm_ba", {{{}, {"ph_ecog"}, {}}, {{}, {"sex"}, {}}, {{}, {"ph_ecog", "sex"}, {}}}},
        {"colon_ab", {{{}, {"rx"}, {}}, {{}, {"differ"}, {}}, {{}, {"rx", "differ"}, {}}, {{"age"}, {"differ"}, {}}}},
        {"colon_ba", {{{}, {"differ"}, {}}, {{}, {"rx"}, {}}, {{}, {"differ", "rx"}, {}}, {{"age"}, {"differ"}, {}}}},
        {"colon_nested", {{{}, {"sex"}, {}}, {{}, {"rx"}, {"sex"}}, {{"age"}, {}, {}}}},
        {"colon_nested2",
         {{{}, {"rx"}, {}}, {{}, {"sex"}, {}}, {{}, {"rx", "sex"}, {}}, {{}, {"differ"}, {"rx", "sex"}}, {{"age"}, {"sex"}, {}}}},
        {"colon_nested_glm", {{{}, {"sex"}, {}}, {{}, {"rx"}, {"sex"}}, {{}, {"differ"}, {"sex", "rx"}}}},
    };
    return cases;
}

// A coding missing from the map throws from at(), so a new code in cases.csv fails the test
// instead of running under a wrong coding.
ClassCoding coding_of(const std::string& name) {
    static const std::map<std::string, ClassCoding> codes = {
        {"REF", ClassCoding::Reference}, {"EFFECT", ClassCoding::Effect}, {"ORDINAL", ClassCoding::Ordinal},
        {"GLM", ClassCoding::Glm}};
    return codes.at(name);
}

// A "." cell stands for a missing value; an empty cell makes std::stod throw.
double number(const std::string& cell) { return cell == "." ? missing_value() : std::stod(cell); }

// The parameter is an index into reference_cases(), so the test body and the name generator look
// up the same entry.
class DesignRowsReference : public ::testing::TestWithParam<std::size_t> {};

// cases.csv gives the codings, rows_<name>.csv the inputs and the expected columns. The model is
// built by hand from both, and tvgrgx then builds a row for each observation.
TEST_P(DesignRowsReference, RowsEqualModelMatrix) {
    const ReferenceCase& c = reference_cases()[GetParam()];
    SCOPED_TRACE(c.name);
    std::vector<ClassDef> classes;
    bool fullRank = true;
    for (const auto& row : read_csv_rows("design", "cases.csv")) {
        if (row.at("case") != c.name) continue;
        // The order of these rows fixes the position of each CLASS variable in the model, and the
        // level vectors below must follow it. The reference is passed on unchanged, so the file
        // has to count levels from 0 as ClassDef does.
        classes.push_back({row.at("variable"), std::stoi(row.at("levels")), std::stoi(row.at("reference")),
                           coding_of(row.at("coding"))});
        // A single GLM variable puts the whole model below full rank.
        if (row.at("coding") == "GLM") fullRank = false;
    }
    const auto rows = read_csv_rows("design", std::string("rows_") + c.name + ".csv");
    ASSERT_FALSE(rows.empty());
    std::vector<std::string> conts;
    // The continuous variables are found by their x_ columns. The values of each observation are
    // later collected in the order of conts, so values and model agree whatever order the keys
    // come in.
    for (const auto& [key, value] : rows.front()) {
        if (key.rfind("x_", 0) == 0) conts.push_back(key.substr(2));
    }
    std::vector<std::vector<std::int32_t>> levels;
    for (const auto& row : rows) {
        std::vector<std::int32_t> l;
        // One level index per CLASS variable, in the order of classes: with sex and ph_ecog the
        // vector is (l_sex, l_ph_ecog). These cells must be whole numbers, as "." would make
        // std::stoi throw.
        for (const ClassDef& d : classes) l.push_back(std::stoi(row.at("l_" + d.name)));
        levels.push_back(l);
    }

    HandModel model(classes, conts, fullRank);
    for (const EffectDef& e : c.effects) model.add(e);
    // The column count is read after finish, which gets the levels of all observations, so that
    // below full rank the combinations in the data have their columns.
    model.finish(levels);
    const std::int32_t p = model.spec().columnCount;
    // Together the two checks require exactly p reference columns: for p = 4, c3 exists and c4
    // does not. Without the second, surplus columns in the file would go unnoticed, since the loop
    // below stops at p.
    ASSERT_EQ(rows.front().count("c" + std::to_string(p - 1)), 1u);
    ASSERT_EQ(rows.front().count("c" + std::to_string(p)), 0u);

    // One element more than the row, as a guard. The buffer is not cleared between observations,
    // so tvgrgx has to write the zeros of a row too.
    std::vector<double> got(static_cast<std::size_t>(p) + 1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::vector<double> x;
        for (const std::string& v : conts) x.push_back(number(rows[i].at("x_" + v)));
        got.back() = 12345.0;  // nothing is written past the row
        tvgrgx(model.block(), x.data(), levels[i].data(), got.data());
        ASSERT_EQ(got.back(), 12345.0);
        for (std::int32_t j = 0; j < p; ++j) {
            ASSERT_EQ(got[static_cast<std::size_t>(j)], number(rows[i].at(testing_support::numbered("c", j))))
                << "observation " << i << " column " << j;
        }
    }
}

// The range follows the size of the list, so a case added there runs without a change here.
INSTANTIATE_TEST_SUITE_P(Cases, DesignRowsReference, ::testing::Range<std::size_t>(0, reference_cases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(reference_cases()[info.param].name);
                         });

}  // namespace
}  // namespace tavro::testing
