// Effect means of summed rows, the packed cross-product accumulator against
// the outer products of whole rows, the one-level note and the CLASS-filter
// forwarding of the level collection.
#include <gtest/gtest.h>

#include "design/data_access.h"
#include "design/design_row.h"
#include "design/design_services.h"
#include "design/hand_model.h"
#include "effects/level_work.h"
#include "host/missing.h"
#include "host/packed.h"
#include "support/module_fixture.h"

namespace tavro::testing {
namespace {

using Row = std::vector<double>;

// Opens a step and keeps a memory pool for the services that allocate while they work on a
// hand-made model. A test passes its model through block() before such a call.
class DesignServicesTest : public testing_support::ModuleTest {
protected:
    // The pool is created once the step is open and deleted before the base class tears down. What
    // a service allocates from it, such as effectMeans, is valid until then.
    void SetUp() override {
        openStep();
        holder_.pool = xmpoolc(0, 1024, 0);
    }
    void TearDown() override {
        xmpoold(holder_.pool);
        ModuleTest::TearDown();
    }
    // The design buffers of m come from the holder's pool.
    LevelBlock* block(HandModel& m) {
        // The block only borrows the holder, a fixture member that outlives the models local to a
        // test.
        m.block()->dataSet = &holder_;
        return m.block();
    }
    DataSetHolder holder_{};
};

// One mean per effect: the sum over the effect's columns, times the scale, over the divisor. A
// owns the first two columns, so (1 + 3) * 2 / 4 = 2; x owns the third, and its zero divisor
// leaves 5 * 2 = 10.
TEST_F(DesignServicesTest, EffectMeansScaleAndDivide) {
    HandModel m({{"A", 2, 1, ClassCoding::Glm}}, {"x"}, false);
    m.add({{}, {"A"}, {}});
    m.add({{"x"}, {}, {}});
    m.finish({{0}, {1}});
    const Row sums = {1, 3, 5};
    const Row divisors = {4, 0};  // a zero divisor leaves the mean undivided
    Row means(2);
    zlevEfMeans(block(m), sums.data(), means.data(), divisors.data(), 2.0);
    EXPECT_EQ(means, (Row{2, 10}));
    // An effect without a constructed component gets no means per column.
    EXPECT_EQ(m.effect(0).effectMeans, nullptr);
    // The scale is now 1, so a recomputation would change the values; the old means must survive.
    zlevEfMeans(block(m), nullptr, means.data(), nullptr, 1.0);  // nothing without sums
    EXPECT_EQ(means, (Row{2, 10}));
}

// One row of the table below; sums and expected both hold one value per column of the effect.
struct MeansCase {
    const char* name;
    ConstructedType type;
    std::uint8_t split;           // SplineSpec split, or the polynomial's splitPart
    std::vector<std::string> crossed;  // A has 3 levels, REF: 2 columns
    // Columns of the constructed component alone; crossing with A doubles them in the effect.
    std::int32_t componentColumns;
    std::int32_t contMembers;     // COLLECTION: continuous members before the CLASS member A
    Row sums;
    double scale;
    Row expected;
};

// Each case: one effect of one constructed component, crossed with A or not.
TEST_F(DesignServicesTest, EffectMeansByComponentKind) {
    // Crossed with A, each component column has a block of two columns sharing one mean. An
    // unsplit spline averages the block, (1 + 3) / 2 = 2, while a split spline sums it, (1 + 3) *
    // 0.5 = 2 with the scale. Polynomials sum in both forms: 1 + 2 = 3 and 3 + 4 = 7. In the
    // collection by A, x's block gives (1 + 2) * 2 = 6 and A's four columns give 4 * 2 = 8.
    const std::vector<MeansCase> cases = {
        {"lone spline", ConstructedType::Spline, 0, {}, 3, 0, {1, 2, 3}, 2, {2, 4, 6}},
        {"spline by A", ConstructedType::Spline, 0, {"A"}, 3, 0, {1, 3, 5, 7, 9, 11}, 1, {2, 2, 6, 6, 10, 10}},
        {"split spline by A", ConstructedType::Spline, 1, {"A"}, 1, 0, {1, 3}, 0.5, {2, 2}},
        {"polynomial", ConstructedType::Polynomial, 0, {}, 2, 0, {4, 6}, 0.5, {2, 3}},
        {"polynomial by A", ConstructedType::Polynomial, 0, {"A"}, 2, 0, {1, 2, 3, 4}, 1, {3, 3, 7, 7}},
        {"split polynomial by A", ConstructedType::Polynomial, 1, {"A"}, 1, 0, {1, 2}, 1, {3, 3}},
        // (x, A): k = 2 members; x's column scaled by k, A's columns k.
        {"collection", ConstructedType::Collection, 0, {}, 3, 1, {5, 1, 1}, 0.5, {5, 2, 2}},
        // by A: x's block of 2 and A's block of 2 x 2, each summed, times k.
        {"collection by A", ConstructedType::Collection, 0, {"A"}, 3, 1, {1, 2, 1, 1, 1, 1}, 1, {6, 6, 8, 8, 8, 8}},
    };
    for (const MeansCase& c : cases) {
        SCOPED_TRACE(c.name);
        SplineSpec spline{};
        spline.split = c.split;
        std::vector<std::int32_t> memberA = {0};
        std::vector<ConstructedEffect> constructed(1);
        ConstructedEffect& k = constructed[0];
        k.effectType = c.type;
        k.columnCount = c.componentColumns;
        k.splineSpec = &spline;
        // The case's split value has two homes: a spline has it in its SplineSpec, a polynomial in
        // the component itself.
        k.splitPart = c.type == ConstructedType::Polynomial ? c.split : 0;
        // A collection names its members by position; memberA holds 0, the position of A among the
        // CLASS variables. Its three columns are x and the two coded columns of A.
        if (c.type == ConstructedType::Collection) {
            k.contCount = c.contMembers;
            k.classCount = 1;
            k.classPositions = memberA.data();
        }
        HandModel m({{"A", 3, 2, ClassCoding::Reference}}, {"x"}, true);
        m.set_constructed(constructed.data(), 1);
        m.add({{}, c.crossed, {}, {0}});
        m.finish();
        ModelEffect& e = m.effect(0);
        // The sums must cover every column of the effect, for example 3 * 2 = 6 for the spline by
        // A.
        ASSERT_EQ(e.columnCount, static_cast<std::int32_t>(c.sums.size()));
        // Rows of columnLevels: the component's column, then A's level.
        std::vector<std::int32_t> columnLevels;
        // The CLASS part varies fastest. With comboCount 2, columns 0 to 3 give the pairs (0,0),
        // (0,1), (1,0), (1,1).
        for (std::int32_t j = 0; j < e.columnCount; ++j) {
            columnLevels.push_back(j / e.comboCount);
            columnLevels.push_back(j % e.comboCount);
        }
        e.columnLevels = columnLevels.data();
        e.columnLevelWidth = 2;
        Row means(1);
        zlevEfMeans(block(m), c.sums.data(), means.data(), nullptr, c.scale);
        // With a constructed component the means per column are stored with the effect, here
        // checked in place of the single value in means.
        ASSERT_NE(e.effectMeans, nullptr);
        EXPECT_EQ(Row(e.effectMeans, e.effectMeans + e.columnCount), c.expected);
    }
}

// The accumulated matrix equals the sum of w z z' over the rows that tvgrgx
// builds, z followed by the extra values; a missing weight adds nothing.
TEST_F(DesignServicesTest, CrossProductsEqualOuterProductsOfRows) {
    for (bool fullRank : {false, true}) {
        SCOPED_TRACE(fullRank ? "full rank" : "GLM");
        HandModel m({{"A", 3, 2, ClassCoding::Effect}, {"B", 2, 1, ClassCoding::Reference}}, {"x"}, fullRank);
        m.add({{}, {"A"}, {}});
        m.add({{}, {"A", "B"}, {}});
        m.add({{"x"}, {"B"}, {}});
        // Five of the six combinations occur; (1, 0) does not, so below full rank the level table
        // has no row for it.
        const std::vector<std::vector<std::int32_t>> levels = {{0, 0}, {1, 1}, {2, 0}, {2, 1}, {0, 1}};
        m.finish(levels);
        const std::int32_t p = m.spec().columnCount;
        // The matrix covers the p design columns and two extra values. At full rank p is 2 + 2 + 1
        // = 5, so the order is 7 and the packed triangle has 28 entries.
        const std::int32_t order = p + 2;
        Row A(static_cast<std::size_t>(packed_size(order)), 0.0);
        Row expected = A;
        Row z(static_cast<std::size_t>(order));
        for (std::size_t i = 0; i < levels.size(); ++i) {
            const double x = 0.5 + static_cast<double>(i);
            const Row y = {2.0 - static_cast<double>(i), 3.0};
            const double w = 1.0 + 0.25 * static_cast<double>(i);
            // tvgrgx fills the first p elements of z, and the extra values go behind them in the
            // order in which zlevscp receives them.
            tvgrgx(m.block(), &x, levels[i].data(), z.data());
            z[static_cast<std::size_t>(p)] = y[0];
            z[static_cast<std::size_t>(p) + 1] = y[1];
            // The result 1 reports that the observation was added.
            EXPECT_EQ(zlevscp(w, m.block(), A.data(), 2, y.data()), 1);
            // The product is symmetric, so the lower triangle with its diagonal is enough.
            for (std::int32_t r = 0; r < order; ++r)
                for (std::int32_t c = 0; c <= r; ++c)
                    expected[static_cast<std::size_t>(packed_index(r, c))] += w * z[static_cast<std::size_t>(r)] * z[static_cast<std::size_t>(c)];
        }
        // The comparison allows a few units in the last place, because the two sides may multiply
        // and add in a different order.
        for (std::size_t k = 0; k < A.size(); ++k) EXPECT_DOUBLE_EQ(A[k], expected[k]) << k;

        // Here the weight is present and x is missing. Only x*B uses x, yet the whole observation
        // is dropped: the result is 0 and the entries of A and A*B stay as they were too.
        const double x = missing_value();
        const Row y = {1, 1};
        tvgrgx(m.block(), &x, levels[0].data(), z.data());
        EXPECT_EQ(zlevscp(1.0, m.block(), A.data(), 2, y.data()), 0);
        for (std::size_t k = 0; k < A.size(); ++k) EXPECT_DOUBLE_EQ(A[k], expected[k]) << k;
    }
}

// A has one level and B two, so the note must name GRADE and leave out SITE. The result is 0 even
// though a note is written.
TEST_F(DesignServicesTest, NoteOnOneLevelVariables) {
    HandModel m({{"A", 1, 0, ClassCoding::Reference}, {"B", 2, 1, ClassCoding::Reference}}, {}, true);
    m.finish();
    VariableDescriptor a{};
    a.name = "GRADE";
    a.nameLength = 5;
    VariableDescriptor b = a;
    b.name = "SITE";
    b.nameLength = 4;
    // The value is padded with blanks to eight characters, but the note has to show "high"
    // directly followed by the full stop.
    char level[] = "high    ";
    char* levels[] = {level, level};
    m.class_var(0).variable = &a;
    m.class_var(0).levels = levels;
    m.class_var(0).levelNameWidth = 4;
    m.class_var(1).variable = &b;
    m.class_var(1).levels = levels;
    const std::string logged = logOf([&] { EXPECT_EQ(zlevchk(m.block()), 0); });
    EXPECT_NE(logged.find("The CLASS variable GRADE has only one level, high."), std::string::npos) << logged;
    EXPECT_EQ(logged.find("SITE"), std::string::npos) << logged;
}

// The filter is a plain function pointer and cannot capture anything, so it leaves what it
// received in these globals for the test to compare.
std::int32_t* seenCollect = nullptr;
void* seenArgument = nullptr;
std::int32_t recording_filter(std::int32_t* collect, const ModelSpec* model) {
    seenCollect = collect;
    seenArgument = model->levelIndexArg;
    // A value that no default would give, so the test can tell that LevFilter passes the filter's
    // own result back.
    return 7;
}

// LevFilter reaches the filter and the model through the work's source block, and takes the
// collect array from the work itself. The pointers are compared, so a copy of the array would
// fail.
TEST(ClassFilter, ForwardsTheCollectArrayAndTheModelsArgument) {
    ModelSpec model{};
    int argument = 0;
    model.levelIndexArg = &argument;
    LevelBlock lb{};
    lb.modelSpec = &model;
    std::int32_t collect[2] = {1, 0};
    LevelWork work{};
    work.source = &lb;
    work.collect = collect;
    lb.levelIndexFn = &recording_filter;
    EXPECT_EQ(LevFilter(&work), 7);
    EXPECT_EQ(seenCollect, collect);
    EXPECT_EQ(seenArgument, &argument);
}

}  // namespace
}  // namespace tavro::testing
