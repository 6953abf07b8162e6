// The least-squares services against R's lm on the veteran data, and the
// cache, weights, aliased columns and hypothesis tests on small fixtures.
#include <cmath>
#include <cstring>

#include "design/fit_internal.h"
#include "design/fit_services.h"
#include "design/design_fixture.h"
#include "host/status.h"
#include "linalg/dense/vector_kernels.h"
#include "util/host_helpers.h"

namespace tavro {
namespace {

using testing::DesignHarness;
using testing::read_numbers;

class FitServicesTest : public testing_support::ModuleTest {
protected:
    void SetUp() override { openStep(); }
    void TearDown() override {
        if (h_.lb.modelSpec != nullptr) zlevfit(&h_.lb, fitcode::kRelease);
        ModuleTest::TearDown();
    }
    const double* item(std::int32_t code) { return static_cast<const double*>(zlevfit(&h_.lb, code, 0)); }
    DesignHarness h_;
};

// R's reference values by item.
std::map<std::string, std::vector<double>> lm_reference() {
    std::map<std::string, std::vector<double>> out;
    for (const auto& cells : testing::read_cells("lm_reference.csv")) out[cells[0]].push_back(std::stod(cells[2]));
    return out;
}

// Weighted lm of two responses on an intercept and three regressors (137
// observations): coefficients, residual and total SSCP, the Cholesky factor
// of [X Y]'W[X Y]. The sweep and Cholesky lose about cond(X'WX) ~ 1e6 times
// the unit roundoff, so 1e-8 relative bounds the coefficients with room.
TEST_F(FitServicesTest, WeightedTwoResponseFitEqualsLm) {
    const auto data = read_numbers("lm_data.csv");
    const auto ref = lm_reference();
    h_.build({}, 3, {{{}, {0}}, {{}, {1}}, {{}, {2}}});
    h_.serve(2);
    const std::size_t w = data.column("w"), y1 = data.column("y1"), y2 = data.column("y2");
    for (const auto& r : data.rows)
        h_.add({}, {r[data.column("karno")], r[data.column("age")], r[data.column("prior")]}, {r[y1], r[y2]}, r[w]);

    const auto near = [](double a, double b, double rel) { EXPECT_NEAR(a, b, rel * std::max(1.0, std::fabs(b))); };
    const auto* b1 = item(fitcode::kBeta);
    const auto* b2 = static_cast<const double*>(zlevfit(&h_.lb, fitcode::kBeta, 1));
    EXPECT_EQ(b2, b1 + 4);
    for (int j = 0; j < 4; ++j) {
        near(b1[j], ref.at("beta1")[static_cast<std::size_t>(j)], 1e-8);
        near(b2[j], ref.at("beta2")[static_cast<std::size_t>(j)], 1e-8);
    }
    EXPECT_EQ(h_.lb.observationsUsed, 137);
    const auto* sse = item(fitcode::kSSE);
    const auto* sst = item(fitcode::kSST);
    const auto* model = item(fitcode::kSSModel);
    for (int k = 0; k < 3; ++k) {
        near(sse[k], ref.at("sse")[static_cast<std::size_t>(k)], 1e-9);
        near(sst[k], ref.at("sst")[static_cast<std::size_t>(k)], 1e-11);
        EXPECT_DOUBLE_EQ(model[k], sst[k] - sse[k]);
    }
    EXPECT_EQ(static_cast<const double*>(zlevfit(&h_.lb, fitcode::kSSE, 1)), sse + 2);  // element (1, 1)
    const auto* chol = item(fitcode::kCholesky);
    const auto& rc = ref.at("chol");
    for (std::size_t k = 0; k < rc.size(); ++k) near(chol[k], rc[k], 1e-9);

    // Code 5: the inverse of the factor's design block times the block is I.
    const auto* inv = item(fitcode::kCholeskyInverse);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j <= i; ++j) {
            double s = 0;
            for (int k = j; k <= i; ++k) s += inv[zisub(i, k)] * chol[zisub(k, j)];
            EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-10);
        }
    // The response block of code 5 is the factor's, untouched.
    EXPECT_EQ(inv[zisub(4, 4)], chol[zisub(4, 4)]);
}

// Cross products stored through code 10 serve as if a pass had made them;
// replacing an item releases the old one; code 3 empties the cache; codes
// 11 and 13 give nothing.
TEST_F(FitServicesTest, StoredCrossProductsAndCacheRules) {
    h_.build({}, 1, {{{}, {0}}});
    h_.serve(1);
    const double x[] = {1, 2, 3, 4, 6}, y[] = {2.1, 3.9, 6.2, 8.1, 11.8};
    for (int i = 0; i < 5; ++i) h_.add({}, {x[i]}, {y[i]});
    const auto* passBeta = item(fitcode::kBeta);
    std::vector<double> fromPass(passBeta, passBeta + 2);
    auto* xpx = pool_new<double>(tavro::host().taskPool, 6, 0x3006);
    std::memcpy(xpx, item(fitcode::kCrossProducts), 6 * sizeof(double));
    zlevfit(&h_.lb, fitcode::kRelease);
    EXPECT_EQ(h_.lb.fitServices.fitCache, nullptr);

    h_.levels.clear();  // no pass can supply the data now
    EXPECT_EQ(zlevfit(&h_.lb, fitcode::kStore, fitcode::kCrossProducts, static_cast<void*>(xpx)), xpx);
    EXPECT_EQ(zlevfit(&h_.lb, fitcode::kCrossProducts), xpx);
    const auto* beta = item(fitcode::kBeta);
    EXPECT_DOUBLE_EQ(beta[0], fromPass[0]);
    EXPECT_DOUBLE_EQ(beta[1], fromPass[1]);
    auto* other = pool_new<double>(tavro::host().taskPool, 6, 0x3006);
    EXPECT_EQ(zlevfit(&h_.lb, fitcode::kStore, fitcode::kCrossProducts, static_cast<void*>(other)), other);
    EXPECT_EQ(zlevfit(&h_.lb, fitcode::kCrossProducts), other);
    EXPECT_EQ(zlevfit(&h_.lb, 11), nullptr);
    EXPECT_EQ(zlevfit(&h_.lb, 13), nullptr);
    EXPECT_EQ(zlevfit(&h_.lb, fitcode::kRelease), nullptr);
    EXPECT_EQ(h_.lb.fitServices.fitCache, nullptr);
}

// A weight at or below the floor adds nothing, yet the observation counts;
// with the sweep in place code 1 takes over the code 0 node.
TEST_F(FitServicesTest, WeightFloorAndSweepInPlace) {
    h_.build({}, 1, {{{}, {0}}});
    h_.serve(1);
    h_.lb.fitServices.weightFloor = 0.5;
    h_.add({}, {1}, {1}, 1.0);
    h_.add({}, {2}, {3}, 1.0);
    h_.add({}, {100}, {-50}, 0.5);  // at the floor
    h_.add({}, {3}, {4}, 2.0);
    const auto* xpx = item(fitcode::kCrossProducts);
    EXPECT_EQ(h_.lb.observationsUsed, 4);
    EXPECT_DOUBLE_EQ(xpx[0], 4.0);               // sum of weights
    EXPECT_DOUBLE_EQ(xpx[zisub(1, 1)], 1 + 4 + 18.0);
    EXPECT_DOUBLE_EQ(xpx[zisub(2, 2)], 1 + 9 + 32.0);
    zlevfit(&h_.lb, fitcode::kRelease);
    h_.lb.fitServices.fitOptions = kFitSweepInPlace;
    const auto* swept = item(fitcode::kSwept);
    EXPECT_EQ(h_.lb.fitServices.fitCache->code, fitcode::kSwept);
    EXPECT_EQ(h_.lb.fitServices.fitCache->value, swept);
}

// One CLASS variable of 3 levels with an intercept: column 3 (the last
// level) is aliased; its basis column holds 1 on the intercept and -1 on the
// other levels. A row of zeros tests with 0 degrees of freedom and 0 sum of
// squares; a row of the difference of two levels with one.
TEST_F(FitServicesTest, AliasedColumnAndTests) {
    h_.build({3}, 0, {{{0}, {}}});
    h_.serve(1);
    const double y[] = {1, 2, 4, 5, 7, 9};
    for (int i = 0; i < 6; ++i) h_.add({i / 2}, {}, {y[i]});
    auto* basis = static_cast<EstimableBasis*>(zlevfit(&h_.lb, fitcode::kBasis));
    ASSERT_NE(basis, nullptr);
    const int p = 4;
    EXPECT_EQ(std::vector<int>(basis->pivotSwept, basis->pivotSwept + 4), (std::vector<int>{1, 1, 1, 0}));
    EXPECT_NEAR(basis->basisMatrix[0 * p + 3], 1.0, 1e-12);
    EXPECT_NEAR(basis->basisMatrix[1 * p + 3], -1.0, 1e-12);
    EXPECT_NEAR(basis->basisMatrix[2 * p + 3], -1.0, 1e-12);
    EXPECT_EQ(basis->basisMatrix[3 * p + 3], 0.0);
    EXPECT_EQ(std::memcmp(basis->basisMatrix, basis->basisMatrix + p * p, p * p * sizeof(double)), 0);

    std::vector<double> rows = {0, 0, 0, 0, 0, 1, -1, 0};
    ContrastRows zero{&h_.spec, 1, rows.data()};
    auto* t = static_cast<FitTest*>(zlevfit(&h_.lb, fitcode::kTest, &zero, 0, "dse"));
    EXPECT_EQ(t->testDF, 0);
    EXPECT_EQ(t->testSS[0], 0.0);
    ContrastRows diff{&h_.spec, 1, rows.data() + 4};
    t = static_cast<FitTest*>(zlevfit(&h_.lb, fitcode::kTest, &diff, -1, "dsev"));
    EXPECT_EQ(t->testDF, 1);
    EXPECT_NEAR(t->estimates[0], 1.5 - 4.5, 1e-12);
    EXPECT_NEAR(t->estimateVariance[0], 1.0, 1e-12);  // 1/2 + 1/2 in units of sigma^2
    EXPECT_NEAR(t->testSS[0], 9.0, 1e-10);           // (-3)^2 / 1
}

// A column map leaves x2 out of the fit: the coefficients are those of the
// model without it, and a test row over the design columns is read through
// the map. A map whose positions make the matrix too large ends the step.
TEST_F(FitServicesTest, ColumnMapLeavesColumnsOut) {
    const double x1[] = {1, 2, 3, 4, 5, 6, 7}, x2[] = {3, 1, 4, 1, 5, 9, 2}, y[] = {1.5, 2.9, 4.2, 4.8, 6.5, 7.1, 8.4};
    DesignHarness reduced;
    reduced.build({}, 1, {{{}, {0}}});
    reduced.serve(1);
    for (int i = 0; i < 7; ++i) reduced.add({}, {x1[i]}, {y[i]});
    const auto* expected = static_cast<const double*>(zlevfit(&reduced.lb, fitcode::kBeta, 0));
    const double b0 = expected[0], b1 = expected[1];
    zlevfit(&reduced.lb, fitcode::kRelease);

    h_.build({}, 2, {{{}, {0}}, {{}, {1}}});
    h_.serve(1);
    for (int i = 0; i < 7; ++i) h_.add({}, {x1[i], x2[i]}, {y[i]});
    std::int32_t map[] = {0, 1, -1};
    h_.lb.fitServices.columnMap = map;
    const auto* beta = item(fitcode::kBeta);
    EXPECT_EQ(h_.lb.fitServices.fitColumnCount, 2);
    EXPECT_NEAR(beta[0], b0, 1e-12);
    EXPECT_NEAR(beta[1], b1, 1e-12);
    std::vector<double> L = {0, 1, 5};  // x2's coefficient has no position
    ContrastRows rows{&h_.spec, 1, L.data()};
    auto* t = static_cast<FitTest*>(zlevfit(&h_.lb, fitcode::kTest, &rows, 0, "e"));
    EXPECT_NEAR(t->estimates[0], b1, 1e-12);

    zlevfit(&h_.lb, fitcode::kRelease);
    std::int32_t huge[] = {0, 1, 50000000};
    h_.lb.fitServices.columnMap = huge;
    EXPECT_EQ(exitCode([&] { zlevfit(&h_.lb, fitcode::kCrossProducts); }), kExitSetup);
    EXPECT_NE(callLog().find("too large"), std::string::npos);
    h_.lb.fitServices.columnMap = nullptr;
}

// At full rank the cross products come from whole design rows: reference
// coding of A*B on the veteran data spans the GLM columns, so the residual
// sum of squares is car's error line. A zero weight adds nothing and, unlike
// the level-by-level accumulation, is not counted.
TEST_F(FitServicesTest, FullRankRowsSpanTheSameFit) {
    const auto t = read_numbers("type3_veteran.csv");
    h_.build({4, 2}, 0, {{{0}, {}}, {{1}, {}}, {{0, 1}, {}}}, true, true);
    h_.serve(1);
    ASSERT_EQ(h_.spec.columnCount, 1 + 3 + 1 + 3);
    for (const auto& r : t.rows)
        h_.add({static_cast<std::int32_t>(r[1]) - 1, static_cast<std::int32_t>(r[2]) - 1}, {}, {r[0]});
    EXPECT_NEAR(*static_cast<const double*>(zlevfit(&h_.lb, fitcode::kSSE, 0)), 207.64960487251497, 1e-9 * 207.6);
    EXPECT_EQ(h_.lb.observationsUsed, 137);
    const auto* basis = static_cast<const EstimableBasis*>(zlevfit(&h_.lb, fitcode::kBasis));
    for (int c = 0; c < 8; ++c) EXPECT_EQ(basis->pivotSwept[c], 1);

    zlevfit(&h_.lb, fitcode::kRelease);
    h_.weights[0] = 0.0;
    zlevfit(&h_.lb, fitcode::kCrossProducts);
    EXPECT_EQ(h_.lb.observationsUsed, 136);
}

TEST(FitInverse, DiagonalAndTriangular) {
    double d[] = {2, 0, 4, 0, 0, 0.5};
    invlo(d, 3, nullptr, 1e-12);
    EXPECT_EQ(std::vector<double>(d, d + 6), (std::vector<double>{0.5, 0, 0.25, 0, 0, 2}));
    // L = [[2,0,0],[1,3,0],[4,5,6]]: L^-1 L = I.
    const double L[] = {2, 1, 3, 4, 5, 6};
    double inv[6];
    std::memcpy(inv, L, sizeof inv);
    invlo(inv, 3, nullptr, 1e-12);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j <= i; ++j) {
            double s = 0;
            for (int k = j; k <= i; ++k) s += inv[zisub(i, k)] * L[zisub(k, j)];
            EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-14);
        }
}

}  // namespace
}  // namespace tavro
