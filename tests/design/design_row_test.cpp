// The design-row builder on small hand-made models: the two cross products,
// level-table search, the all-levels first factor without intercept,
// missing and unseen values, and the column layout of effects with
// constructed components.
#include <gtest/gtest.h>

#include "design/data_access.h"
#include "design/design_row.h"
#include "design/design_setup.h"
#include "design/hand_model.h"
#include "host/missing.h"

namespace tavro::testing {
namespace {

using Row = std::vector<double>;

TEST(CrossMultiply, NewFactorFastestOrSlowest) {
    Row v = {1, 2, 0, 0, 0, 0};
    const Row f = {3, 4, 5};
    zlevCrossMultiply(v.data(), 2, f.data(), 3);
    EXPECT_EQ(v, (Row{3, 4, 5, 6, 8, 10}));

    Row w = {1, 2, 0, 0, 0, 0};
    zlevEffCrossMultiply(w.data(), 2, f.data(), 3);
    EXPECT_EQ(w, (Row{3, 6, 4, 8, 5, 10}));

    Row same = {7, 8};
    zlevEffCrossMultiply(same.data(), 0, f.data(), 3);
    zlevEffCrossMultiply(same.data(), 2, f.data(), 0);
    EXPECT_EQ(same, (Row{7, 8}));
}

// B nested in A: the table is sorted by A first although each row stores B
// first.
TEST(LevelTableSearch, NestedRowsSortByTheNestingLevels) {
    HandModel m({{"A", 2, 1, ClassCoding::Glm}, {"B", 3, 2, ClassCoding::Glm}}, {}, false);
    m.add({{}, {"B"}, {"A"}});
    m.add({});
    m.finish({{1, 0}, {0, 2}, {0, 1}, {1, 2}});
    const ModelEffect& e = m.effect(0);
    ASSERT_EQ(e.levelCount, 4);
    EXPECT_EQ(std::vector<std::int32_t>(e.levelTable, e.levelTable + 8), (std::vector<std::int32_t>{1, 0, 2, 0, 0, 1, 2, 1}));
    const std::vector<std::pair<std::vector<std::int32_t>, std::int32_t>> cases = {
        {{0, 1}, 0}, {{0, 2}, 1}, {{1, 0}, 2}, {{1, 2}, 3}, {{0, 0}, 4}, {{1, 1}, 4}, {{-1, 2}, 4}};
    for (const auto& [levels, row] : cases) EXPECT_EQ(zlevwel(&e, levels.data()), row) << levels[0] << "," << levels[1];
    EXPECT_EQ(zlevwel(&m.effect(1), nullptr), 0);  // no CLASS component

    ModelEffect bare = e;
    bare.levelTable = nullptr;
    EXPECT_EQ(zlevwel(&bare, cases[0].first.data()), -1);
}

TEST(LevelTableSearch, OneRowTable) {
    HandModel m({{"A", 3, 2, ClassCoding::Glm}}, {}, false);
    m.add({{}, {"A"}, {}});
    m.finish({{1}});
    const std::int32_t hit = 1;
    const std::int32_t miss = 2;
    EXPECT_EQ(zlevwel(&m.effect(0), &hit), 0);
    EXPECT_EQ(zlevwel(&m.effect(0), &miss), 1);
}

// Without intercept the first effect's first crossed factor keeps all its
// levels; a later effect does not.
TEST(FullRankRow, FirstFactorWithoutInterceptHasAllLevels) {
    HandModel m({{"A", 3, 2, ClassCoding::Reference}, {"B", 2, 1, ClassCoding::Effect}}, {}, true);
    m.spec().flags |= kSpecNoIntercept;
    m.add({{}, {"A", "B"}, {}});
    m.add({{}, {"A"}, {}});
    m.finish();
    m.effect(0).comboCount = m.effect(0).columnCount = 3;
    m.effect(1).firstColumn = 3;
    m.spec().columnCount = 5;
    Row row(5);
    const std::vector<std::vector<std::int32_t>> levels = {{0, 0}, {2, 1}};
    const std::vector<Row> expected = {{1, 0, 0, 1, 0}, {0, 0, -1, 0, 0}};
    for (std::size_t i = 0; i < levels.size(); ++i) {
        tvgrgx(m.block(), nullptr, levels[i].data(), row.data());
        EXPECT_EQ(row, expected[i]);
    }
}

// Without intercept a nested effect A(B) first in the model codes A by all
// its levels within each level of B: blocks levels(A) wide, levels(A) *
// levels(B) columns, as the design set-up counts them (zlevedf); after
// another effect A keeps its coded columns, levels(A) - 1 per block.
TEST(FullRankRow, NestedFirstEffectWithoutInterceptHasBlocksOfAllLevels) {
    const std::vector<std::vector<std::int32_t>> levels = {{0, 0}, {2, 1}, {1, 1}};  // (A, B)
    for (const bool first : {true, false}) {
        SCOPED_TRACE(first ? "first" : "after x");
        HandModel m({{"A", 3, 2, ClassCoding::Effect}, {"B", 2, 1, ClassCoding::Reference}}, {"x"}, true);
        m.spec().flags |= kSpecNoIntercept;
        if (!first) m.add({{"x"}, {}, {}});
        m.add({{}, {"A"}, {"B"}});
        m.finish();
        std::int32_t p = 0;
        for (std::int32_t e = 0; e < m.spec().effectCount; ++e) {
            m.effect(static_cast<std::size_t>(e)).firstColumn = p;
            m.effect(static_cast<std::size_t>(e)).columnCount = zlevedf(&m.spec(), e);
            p += m.effect(static_cast<std::size_t>(e)).columnCount;
        }
        m.spec().columnCount = p;
        ASSERT_EQ(p, first ? 6 : 1 + 4);
        // First: the indicator of A in B's block. After x: EFFECT coding of
        // A (the last level -1 in every column) in B's block of two.
        const std::vector<Row> expected = first ? std::vector<Row>{{1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 1, 0}}
                                                : std::vector<Row>{{7, 1, 0, 0, 0}, {7, 0, 0, -1, -1}, {7, 0, 0, 0, 1}};
        Row row(static_cast<std::size_t>(p));
        const double x = 7.0;
        for (std::size_t i = 0; i < levels.size(); ++i) {
            tvgrgx(m.block(), &x, levels[i].data(), row.data());
            EXPECT_EQ(row, expected[i]) << i;
        }
    }
}

// A missing factor of x*A makes the effect's columns missing, under either
// rank; an unseen combination below full rank leaves them 0; a level that is
// not one of the variable's levels under full rank makes them missing.
TEST(MissingAndUnseen, NeverCodedAsZeroSilently) {
    for (bool fullRank : {true, false}) {
        SCOPED_TRACE(fullRank ? "full rank" : "GLM");
        HandModel m({{"A", 3, 2, ClassCoding::Reference}}, {"x"}, fullRank);
        m.add({{"x"}, {"A"}, {}});
        m.add({{}, {"A"}, {}});
        m.finish({{0}, {2}});
        const std::int32_t p = m.spec().columnCount;
        Row row(static_cast<std::size_t>(p) + 1);
        const double x = missing_value();
        const std::int32_t level = 0;
        tvgrgx(m.block(), &x, &level, row.data());
        const std::int32_t first = m.effect(0).columnCount;
        for (std::int32_t j = 0; j < first; ++j) EXPECT_TRUE(is_missing(row[static_cast<std::size_t>(j)])) << j;
        EXPECT_EQ(row[static_cast<std::size_t>(first)], 1.0);

        const double one = 1.0;
        const std::int32_t bad = fullRank ? -1 : 1;  // below full rank: level 1 is not in the table
        row.back() = 99.0;
        tvgrgx(m.block(), &one, &bad, row.data());
        for (std::int32_t j = 0; j < p; ++j) {
            if (fullRank) EXPECT_TRUE(is_missing(row[static_cast<std::size_t>(j)])) << j;
            else EXPECT_EQ(row[static_cast<std::size_t>(j)], 0.0) << j;
        }
        EXPECT_EQ(row.back(), 99.0);
    }
}

// Columns of an effect with constructed components: the CLASS part fastest,
// the first constructed component slowest; without CLASS or continuous part
// the last constructed component fastest.
TEST(ConstructedLayout, FirstComponentSlowest) {
    std::vector<double> c1 = {2, 3, 5};
    std::vector<double> c2 = {7, 11};
    std::vector<ConstructedEffect> constructed(2);
    constructed[0].columnCount = 3;
    constructed[0].columnBuffer = c1.data();
    constructed[1].columnCount = 2;
    constructed[1].columnBuffer = c2.data();
    HandModel m({{"A", 3, 2, ClassCoding::Reference}}, {"x"}, true);
    m.set_constructed(constructed.data(), 2);
    m.add({{"x"}, {"A"}, {}, {0, 1}});
    m.add({{}, {}, {}, {0, 1}});
    m.finish();
    ASSERT_EQ(m.effect(0).columnCount, 12);
    ASSERT_EQ(m.effect(1).columnCount, 6);
    const double x = 10;
    const std::int32_t level = 1;  // A's coded columns (0, 1)
    m.block()->contValues[0] = x;
    m.block()->levelIndices[0] = level;
    m.spec().effectState[0].weight = x;
    m.spec().effectState[1].weight = 1;
    Row out(12, 0.0);
    EXPECT_EQ(effect_columns(m.block(), 0, out.data()), 12);
    for (std::int32_t a = 0; a < 3; ++a) {
        for (std::int32_t b = 0; b < 2; ++b) {
            for (std::int32_t j = 0; j < 2; ++j) {
                const double want = j == 1 ? x * c1[static_cast<std::size_t>(a)] * c2[static_cast<std::size_t>(b)] : 0.0;
                EXPECT_EQ(out[static_cast<std::size_t>((a * 2 + b) * 2 + j)], want) << a << b << j;
            }
        }
    }
    Row alone(6, 0.0);
    EXPECT_EQ(effect_columns(m.block(), 1, alone.data()), 6);
    EXPECT_EQ(alone, (Row{14, 22, 21, 33, 35, 55}));
}

// tvgrgdx builds the row of tvgrgx, or leaves the row alone and returns bit
// 2 for a missing level or a combination outside the level table; a missing
// continuous value only makes the effects that use it missing.
TEST(GivenValuesRow, BuildsOnlyRowsThatExist) {
    HandModel m({{"A", 3, 2, ClassCoding::Glm}, {"B", 2, 1, ClassCoding::Glm}}, {"x"}, false);
    m.add({{}, {"A", "B"}, {}});
    m.add({{"x"}, {"A"}, {}});
    m.finish({{0, 0}, {1, 1}, {2, 0}});
    VariableDescriptor x{};
    m.cont_var(0).variable = &x;
    const std::int32_t p = m.spec().columnCount;
    Row row(static_cast<std::size_t>(p), -7.0);
    Row expected(static_cast<std::size_t>(p));
    const double two = 2.0;
    const std::vector<std::int32_t> seen = {1, 1};
    tvgrgx(m.block(), &two, seen.data(), expected.data());
    EXPECT_EQ(tvgrgdx(m.block(), &two, seen.data(), row.data()), 0);
    EXPECT_EQ(row, expected);

    for (const std::vector<std::int32_t>& levels : {std::vector<std::int32_t>{1, 0}, std::vector<std::int32_t>{-1, 0}}) {
        Row untouched(static_cast<std::size_t>(p), -7.0);
        EXPECT_NE(tvgrgdx(m.block(), &two, levels.data(), untouched.data()) & obs_status::kDesignMissing, 0);
        EXPECT_EQ(untouched, Row(static_cast<std::size_t>(p), -7.0));
    }

    const double missing = missing_value();
    EXPECT_EQ(tvgrgdx(m.block(), &missing, seen.data(), row.data()), 0);
    const std::int32_t first = m.effect(1).firstColumn;
    for (std::int32_t j = 0; j < p; ++j) EXPECT_EQ(is_missing(row[static_cast<std::size_t>(j)]), j >= first) << j;
}

// With a constructed effect in the model a missing continuous value makes
// the whole row missing; a missing value of the constructed effect itself
// leaves the row alone.
TEST(GivenValuesRow, MissingValueWithConstructedEffects) {
    std::vector<double> buffer = {0.25, 0.75};
    std::vector<std::int32_t> z = {1};
    std::vector<ConstructedEffect> constructed(1);
    constructed[0].effectType = ConstructedType::Spline;
    constructed[0].contCount = 1;
    constructed[0].contPositions = z.data();
    constructed[0].columnCount = 2;
    constructed[0].columnBuffer = buffer.data();
    HandModel m({}, {"x", "z"}, true);
    m.set_constructed(constructed.data(), 1);
    m.add({{"x"}, {}, {}});
    m.add({{}, {}, {}, {0}});
    m.finish();
    VariableDescriptor x{};
    m.cont_var(0).variable = &x;
    Row row(3, -7.0);
    const Row xz = {missing_value(), 4.0};
    EXPECT_EQ(tvgrgdx(m.block(), xz.data(), nullptr, row.data()), 0);
    for (double v : row) EXPECT_TRUE(is_missing(v));

    const Row zMissing = {1.0, missing_value()};
    Row untouched(3, -7.0);
    EXPECT_NE(tvgrgdx(m.block(), zMissing.data(), nullptr, untouched.data()) & obs_status::kDesignMissing, 0);
    EXPECT_EQ(untouched, Row(3, -7.0));
}

}  // namespace
}  // namespace tavro::testing
