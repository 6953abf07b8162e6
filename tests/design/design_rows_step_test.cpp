// Whole steps on lung, veteran and colon: the design set-up of the MODEL
// statement, then every observation read for the design and its row built,
// row by row equal to R's model.matrix on the same codings
// (tests/reference/design/model_matrix.R): the observations that R keeps
// (complete cases) are exactly those whose status lets them in. The
// components of an effect take the order of the CLASS statement whatever
// order the effect names them in, so the permuted cases permute the CLASS
// statement. A constructed effect (a polynomial of two columns, a cubic
// B-spline) crossed with CLASS variables varies slowest.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "common/current_step.h"
#include "common/model_spec.h"
#include "common/proc_context.h"
#include "design/data_access.h"
#include "design/design_row.h"
#include "design/step_hook.h"
#include "effects/level_fixture.h"
#include "host/missing.h"
#include "host/services.h"
#include "support/module_fixture.h"
#include "support/fit_stage_stub.h"
#include "support/test_paths.h"
#include "support/numbered_name.h"

namespace tavro::testing {
namespace {

// The statements of a case of the reference files.
struct StepCase {
    const char* name;
    const char* set;
    const char* statements;
    double tolerance = 0;  // 0: exact
};

const std::vector<StepCase>& step_cases() {
    static const std::vector<StepCase> cases = {
        {"lung_ref", "lung", "class sex ph_ecog / param=ref; model time*status(1) = sex ph_ecog sex*ph_ecog age age*sex;"},
        {"lung_effect", "lung",
         "class ph_ecog sex / param=effect; model time*status(1) = ph_ecog sex ph_ecog*sex age*ph_ecog age;"},
        {"lung_glm", "lung", "class sex ph_ecog / param=glm; model time*status(1) = sex ph_ecog sex*ph_ecog age age*sex;"},
        {"lung_ordinal", "lung",
         "class sex(param=ref ref=first) ph_ecog(param=ordinal); model time*status(1) = ph_ecog sex ph_ecog*sex;"},
        {"lung_glm_ba", "lung", "class ph_ecog sex / param=glm; model time*status(1) = ph_ecog sex ph_ecog*sex;"},
        {"veteran_ab", "veteran",
         "class trt(param=effect) celltype(param=ref ref=first); "
         "model time*status(0) = trt celltype trt*celltype karno age karno*age karno*celltype;"},
        {"veteran_ba", "veteran",
         "class celltype(param=ref ref=first) trt(param=effect); "
         "model time*status(0) = celltype trt celltype*trt karno age age*karno karno*celltype;"},
        {"veteran_glm", "veteran",
         "class celltype trt / param=glm; model time*status(0) = celltype trt celltype*trt karno*celltype;"},
        {"colon_ab", "colon",
         "class rx(param=effect) differ(param=ref ref=first); model time*status(0) = rx differ rx*differ age*differ;"},
        {"colon_ba", "colon",
         "class differ(param=ref ref=first) rx(param=effect); model time*status(0) = differ rx differ*rx age*differ;"},
        {"lung_poly", "lung",
         "class sex ph_ecog; effect p = poly(age / degree=2 noseparate); "
         "model time*status(1) = ph_ecog p p*ph_ecog p*sex;"},
        // The B-spline basis of the de Boor recursion and R's splineDesign
        // agree to a few units in the last place of values at most 1.
        {"lung_spline", "lung",
         "class sex; effect s = spline(age / knotmethod=list(50 60 70)); model time*status(1) = sex s s*sex;", 1e-12},
        {"lung_effect_first", "lung",
         "class ph_ecog(param=effect ref=first) sex; model time*status(1) = ph_ecog sex ph_ecog*sex;"},
        // Orthogonal polynomial codes from two orthonormalizations agree to
        // a few units in the last place of values below 2.
        {"lung_orthpoly", "lung", "class ph_ecog(param=orthpoly) sex; model time*status(1) = ph_ecog sex ph_ecog*sex;",
         1e-12},
        {"colon_nested", "colon", "class sex rx / param=ref; model time*status(0) = sex rx(sex) age;"},
        {"colon_nested2", "colon",
         "class rx(param=effect) sex(param=ref ref=first) differ(param=ref ref=first); "
         "model time*status(0) = rx sex rx*sex differ(rx sex) age*sex;"},
        {"colon_nested_glm", "colon", "class sex rx differ / param=glm; model time*status(0) = sex rx(sex) differ(sex rx);"},
    };
    return cases;
}

// The rows that the step's design gives: per usable observation its
// number (1-based) and row.
struct StepRows {
    std::int32_t columns = -1;
    std::vector<std::int32_t> observations;
    std::vector<std::vector<double>> rows;
};

StepRows g_rows;

// Reads the whole data set through the design block as the data pass does:
// an observation whose status has a weight, design, response or effect bit
// is left out.
void read_rows() {
    LevelBlock* lb = &current_context()->levelBlock;
    lb->modelSpec = lb->masterModelSpec;
    const ModelSpec* model = lb->modelSpec;
    g_rows = StepRows{};
    g_rows.columns = model->columnCount;
    std::vector<double> responses(static_cast<std::size_t>(std::max(lb->timeVariableCount, 1)));
    std::vector<double> row(static_cast<std::size_t>(model->columnCount));
    GetInitAcrossBy(lb);
    for (std::int32_t obs = 1; GetNextAcrossBy(lb) != 0; ++obs) {
        const std::uint32_t status = zlevrgd(lb, responses.data(), nullptr, nullptr);
        if ((status & 0x27) != 0) continue;
        zlevrgx(lb, nullptr, nullptr, row.data());
        g_rows.observations.push_back(obs);
        g_rows.rows.push_back(row);
    }
}

void set_macro(const char* name, const char* value) {
    xjsympc(xalanch(), name, static_cast<std::int32_t>(std::strlen(name)), value,
            static_cast<std::int32_t>(std::strlen(value)), 0, 0);
}

// A case, serial or with the level workers (CPUCOUNT=2) collecting the
// levels and the level combinations.
class DesignRowsStepTest : public testing_support::ModuleTest,
                           public ::testing::WithParamInterface<std::tuple<std::size_t, bool>> {
    ::tavro::testing_support::FitStageStub fitStageStub_;  // the fit of the small data is not tested here
protected:
    DesignRowsStepTest() {
        install_step_end_hook(host);
        g_atStepEnd = &read_rows;
        host.dataSets.setDataDir(std::string(TAVRO_TEST_DATA_DIR) + "/design");
    }
    void SetUp() override {
        std::string error;
        host.options.set("CPUCOUNT", "2", &error);
        host.options.set("THREADS", "1", &error);
        set_macro("_testthreadzlev", std::get<1>(GetParam()) ? "1" : "0");
    }
    void TearDown() override {
        set_macro("_testthreadzlev", ".");
        ModuleTest::TearDown();
    }
    ~DesignRowsStepTest() override { g_atStepEnd = nullptr; }
};

double number(const std::string& cell) { return cell == "." ? missing_value() : std::stod(cell); }

TEST_P(DesignRowsStepTest, RowsEqualModelMatrix) {
    const StepCase& c = step_cases()[std::get<0>(GetParam())];
    SCOPED_TRACE(c.name);
    run(std::string("proc tavro data=design_") + c.set + "; " + c.statements + " run;");
    ASSERT_FALSE(codes.empty());
    ASSERT_EQ(codes.back(), 0) << callLog();
    const auto expected = read_csv_rows("design", std::string("rows_") + c.name + ".csv");
    ASSERT_EQ(g_rows.observations.size(), expected.size());
    const std::int32_t p = g_rows.columns;
    ASSERT_EQ(expected.front().count("c" + std::to_string(p - 1)), 1u);
    ASSERT_EQ(expected.front().count("c" + std::to_string(p)), 0u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(g_rows.observations[i], std::stoi(expected[i].at("obs")));
        for (std::int32_t j = 0; j < p; ++j) {
            const double want = number(expected[i].at(testing_support::numbered("c", j)));
            const double got = g_rows.rows[i][static_cast<std::size_t>(j)];
            if (c.tolerance == 0) ASSERT_EQ(got, want) << "observation " << g_rows.observations[i] << " column " << j;
            else ASSERT_NEAR(got, want, c.tolerance) << "observation " << g_rows.observations[i] << " column " << j;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DesignRowsStepTest,
                         ::testing::Combine(::testing::Range<std::size_t>(0, step_cases().size()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<std::size_t, bool>>& info) {
                             return std::string(step_cases()[std::get<0>(info.param)].name) +
                                    (std::get<1>(info.param) ? "_threaded" : "_serial");
                         });

}  // namespace
}  // namespace tavro::testing
