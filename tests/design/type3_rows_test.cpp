// Type 3 hypothesis rows: their sums of squares against car::Anova(type = 3)
// under contr.sum on veteran, lung and colon; the shape of the rows of a
// two-way model; the threaded orthogonalization against the serial one.
#include <cmath>
#include <cstring>

#include "design/design_fixture.h"
#include "design/fit_services.h"
#include "design/type3_rows.h"

namespace tavro {
namespace {

using testing::DesignHarness;
using testing::read_numbers;

class Type3Test : public testing_support::ModuleTest {
protected:
    void SetUp() override {
        openStep();
        threads(false, 1);
    }
    void TearDown() override {
        if (h_.lb.modelSpec != nullptr) zlevfit(&h_.lb, fitcode::kRelease);
        ModuleTest::TearDown();
    }
    void threads(bool on, int count) {
        std::string error;
        host.options.set("THREADS", on ? "1" : "0", &error);
        host.options.set("CPUCOUNT", std::to_string(count), &error);
    }
    // Model Intercept A B A*B [x] over the rows of a type3_<case>.csv file.
    void load(const std::string& name) {
        const auto t = read_numbers("type3_" + name + ".csv");
        const std::size_t a = t.column("a"), b = t.column("b"), x = t.column("x"), y = t.column("y");
        std::int32_t la = 0, lb = 0;
        bool covariate = false;
        for (const auto& r : t.rows) {
            la = std::max(la, static_cast<std::int32_t>(r[a]));
            lb = std::max(lb, static_cast<std::int32_t>(r[b]));
            covariate = covariate || r[x] != 0;
        }
        std::vector<testing::EffectShape> shapes = {{{0}, {}}, {{1}, {}}, {{0, 1}, {}}};
        if (covariate) shapes.push_back({{}, {0}});
        h_.build({la, lb}, 1, shapes);
        h_.serve(1);
        for (const auto& r : t.rows)
            h_.add({static_cast<std::int32_t>(r[a]) - 1, static_cast<std::int32_t>(r[b]) - 1}, {r[x]}, {r[y]});
    }
    EstimableBasis* basis() { return static_cast<EstimableBasis*>(zlevfit(&h_.lb, fitcode::kBasis)); }
    ContrastRows* rows(std::int32_t effect) {
        EstimableBasis* b = basis();
        estimable_basis_restore(b);
        return zlevss(kType3Rows, effect, b, nullptr);
    }
    DesignHarness h_;
};

// The Type 2 rows of effect e (zlevss mode 2) from the swept cross
// products and the pivots of the fit.
ContrastRows* type2_rows_of(LevelBlock* lb, std::int32_t e) {
    const ModelSpec* spec = lb->modelSpec;
    const std::int32_t p = spec->columnCount;
    const auto* swept = static_cast<const double*>(zlevfit(lb, fitcode::kSwept));
    const auto* fitBasis = static_cast<const EstimableBasis*>(zlevfit(lb, fitcode::kBasis));
    std::vector<double> matrix(swept, swept + p * (p + 1) / 2);
    std::vector<std::int32_t> pivots(fitBasis->pivotSwept, fitBasis->pivotSwept + p);
    EstimableBasis b{};
    b.spec = lb->modelSpec;
    b.basisMatrix = matrix.data();
    b.pivotSwept = pivots.data();
    b.tolerance = kSweepCriterion;
    EXPECT_EQ(zlevss(kType2Rows, -1, &b, nullptr), nullptr);
    ContrastRows* rows = zlevss(kType2Rows, e, &b, nullptr);
    EXPECT_EQ(zlevss(kType2Rows, spec->effectCount, &b, nullptr), nullptr);
    EXPECT_EQ(b.sweepWork, nullptr);
    return rows;
}

// Sums of squares from the hypothesis rows: SS = (Lb)'(L (X'X)^- L')^- (Lb),
// Type 3 against car::Anova(type = 3) and Type 2 against type = 2. Each is
// a difference of quadratic forms of size ~ the residual sum of squares,
// with X'X of condition ~ n^2; 1e-9 relative leaves room.
TEST_F(Type3Test, SumsOfSquaresEqualCarAnova) {
    for (const std::int32_t mode : {kType3Rows, kType2Rows}) {
        const std::string file = mode == kType3Rows ? "type3_reference.csv" : "type2_reference.csv";
        std::string loaded;
        int checked = 0;
        for (const auto& cells : testing::read_cells(file)) {
            const std::string &name = cells[0], &effect = cells[1], &df = cells[2], &ss = cells[3];
            if (name != loaded) {
                if (!loaded.empty()) zlevfit(&h_.lb, fitcode::kRelease);
                load(name);
                loaded = name;
            }
            SCOPED_TRACE(file + " " + name + " " + effect);
            const double expected = std::stod(ss);
            if (effect == "error") {
                EXPECT_NEAR(*static_cast<const double*>(zlevfit(&h_.lb, fitcode::kSSE, 0)), expected, 1e-9 * expected);
                continue;
            }
            const std::int32_t e = effect == "a" ? 1 : effect == "b" ? 2 : effect == "a*b" ? 3 : 4;
            ContrastRows* L = mode == kType3Rows ? rows(e) : type2_rows_of(&h_.lb, e);
            ASSERT_NE(L, nullptr);
            auto* t = static_cast<FitTest*>(zlevfit(&h_.lb, fitcode::kTest, L, 0, "ds"));
            EXPECT_EQ(L->rowCount, std::stoi(df));
            EXPECT_EQ(t->testDF, std::stoi(df));
            EXPECT_NEAR(t->testSS[0], expected, 1e-9 * expected);
            ++checked;
        }
        EXPECT_EQ(checked, 13);
        zlevfit(&h_.lb, fitcode::kRelease);
    }
}

// A (2 levels) B (3 levels) A*B: A's row has zeros in B's columns, is
// orthogonal to the rows of A*B, and there is one; A*B has two rows.
TEST_F(Type3Test, TwoWayRowShapes) {
    h_.build({2, 3}, 0, {{{0}, {}}, {{1}, {}}, {{0, 1}, {}}});
    h_.serve(1);
    for (int i = 0; i < 12; ++i) h_.add({i % 2, (i / 2) % 3}, {}, {static_cast<double>(i)});
    const int p = h_.spec.columnCount;
    ContrastRows* a = rows(1);
    ContrastRows* ab = rows(3);
    ASSERT_EQ(a->rowCount, 1);
    ASSERT_EQ(ab->rowCount, 2);
    for (int c = 3; c < 6; ++c) EXPECT_NEAR(a->rows[c], 0.0, 1e-12);
    EXPECT_NEAR(a->rows[0], 0.0, 1e-12);
    EXPECT_GT(std::fabs(a->rows[1]), 0.1);
    for (int r = 0; r < 2; ++r) {
        double dot = 0;
        for (int c = 0; c < p; ++c) dot += a->rows[c] * ab->rows[r * p + c];
        EXPECT_NEAR(dot, 0.0, 1e-10);
    }
    // The A*B rows involve only the A*B columns.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 6; ++c) EXPECT_NEAR(ab->rows[r * p + c], 0.0, 1e-12);
}

// An effect whose columns are all aliased (B repeats A's levels): no
// active row in its block, no row; A, adjusted for B, has none either.
TEST_F(Type3Test, AliasedEffectHasNoRows) {
    h_.build({3, 3}, 0, {{{0}, {}}, {{1}, {}}});
    h_.serve(1);
    for (int i = 0; i < 9; ++i) h_.add({i % 3, i % 3}, {}, {static_cast<double>(i * i)});
    const EstimableBasis* b = basis();
    EXPECT_EQ(std::vector<int>(b->pivotSwept, b->pivotSwept + 7), (std::vector<int>{1, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(rows(2)->rowCount, 0);
    EXPECT_EQ(rows(1)->rowCount, 0);
}

// A (20 levels) B (19 levels) A*B: 420 columns. With THREADS on and four
// CPUs the orthogonalization hands the rows to workers; each row goes
// through the same arithmetic, so the rows are equal to the last bit.
TEST_F(Type3Test, ThreadedRowsEqualSerialRows) {
    h_.build({20, 19}, 0, {{{0}, {}}, {{1}, {}}, {{0, 1}, {}}});
    h_.serve(0);
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 19; ++j)
            for (int k = 0; k <= (i * 7 + j * 3) % 3; ++k) h_.add({i, j}, {}, {});
    ASSERT_EQ(h_.spec.columnCount, 420);
    for (std::int32_t e = 1; e <= 3; ++e) {
        threads(false, 1);
        ContrastRows* serial = rows(e);
        threads(true, 4);
        ContrastRows* threaded = rows(e);
        ASSERT_EQ(serial->rowCount, threaded->rowCount);
        EXPECT_EQ(serial->rowCount, e == 1 ? 19 : e == 2 ? 18 : 342);
        EXPECT_EQ(std::memcmp(serial->rows, threaded->rows,
                              static_cast<std::size_t>(serial->rowCount) * 420 * sizeof(double)),
                  0);
    }
    EXPECT_EQ(callLog().find("orthogonalization"), std::string::npos);
}

// zlevswp on a zero diagonal: not swept, the row and column zeroed, no
// basis entry for a coefficient at or below the tolerance.
TEST_F(Type3Test, SweepOfZeroDiagonal) {
    h_.build({}, 0, {{{}, {}}, {{}, {}}});
    EstimableBasis* b = estimable_basis_new(&h_.spec, nullptr);
    // Columns 0 and 1 equal, column 2 = column 0 + 1e-10 noise: packed.
    double m[] = {4, 4, 4, 4, 4, 4};
    char status[] = "000";
    double work[3];
    EXPECT_EQ(zlevswp(m, 0, 3, status, work, b, 1e-9), 1);
    EXPECT_EQ(zlevswp(m, 1, 3, status, work, b, 1e-9), 0);
    EXPECT_EQ(m[1], 0.0);
    EXPECT_EQ(m[2], 0.0);
    EXPECT_EQ(m[4], 0.0);
    EXPECT_EQ(b->basisMatrix[0 * 3 + 1], 1.0);
    double z[] = {0};
    char s1[] = "0";
    EXPECT_EQ(zlevswp(z, 0, 1, s1, work, nullptr, 0.0), 0);
    estimable_basis_free(b, nullptr);
}

}  // namespace
}  // namespace tavro
