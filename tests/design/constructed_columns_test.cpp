#include "design/constructed_columns.h"

#include <gtest/gtest.h>

#include <cmath>

#include "constructed_fixture.h"

namespace tavro {
namespace {

using testing_support::ConstructedTest;
using V = std::vector<double>;

using ConstructedColumnsTest = ConstructedTest;

// Two members whose levels meet in one union level add up there; STDIZE
// divides by the weight sum, and a sum within 1.1e-12 of 0 gives zeros.
TEST_F(ConstructedColumnsTest, MultimemberColumns) {
    const std::int32_t a = addClass({"u", "v"}, 1);
    const std::int32_t b = addClass({"v", "w"}, 1);
    const std::int32_t w1 = addVariable("w1", 0, 1);
    const std::int32_t w2 = addVariable("w2", 0, 1);
    ConstructedEffect& plain = addRecord(ConstructedType::Multimember, {}, {a, b});
    ConstructedEffect& weighted = addRecord(ConstructedType::Multimember, {w1, w2}, {a, b});
    weighted.stdize = 1;
    ASSERT_EQ(zlevefti(&lb), 0);
    evaluate(plain, {0, 0}, {1, 0});
    EXPECT_EQ(columns(plain), (V{0, 2, 0}));
    EXPECT_EQ(plain.memberWeightSum, 2.0);
    evaluate(plain, {0, 0}, {0, -1});
    EXPECT_EQ(columns(plain), (V{1, 0, 0}));
    evaluate(weighted, {0.5, 0.5}, {0, 1});
    EXPECT_EQ(columns(weighted), (V{0.5, 0, 0.5}));
    evaluate(weighted, {0.2, 0.6}, {1, 0});
    EXPECT_EQ(columns(weighted), (V{0, 1, 0}));
    evaluate(weighted, {0.5e-13, 0.5e-13}, {0, 1});
    EXPECT_EQ(columns(weighted), (V{0, 0, 0}));
    EXPECT_NEAR(weighted.memberWeightSum, 1e-13, 1e-28);
}

// COLLECTION (x, A), A of 3 levels at level 1, x = 2.5: (2.5, 0, 1, 0);
// under full rank A's reference-coded columns; a missing level leaves its
// block 0.
TEST_F(ConstructedColumnsTest, CollectionColumns) {
    const std::int32_t x = addVariable("x", 0, 4);
    const std::int32_t g = addClass({"a", "b", "c"}, 1);
    ConstructedEffect& r = addRecord(ConstructedType::Collection, {x}, {g});
    ASSERT_EQ(zlevefti(&lb), 0);
    evaluate(r, {2.5}, {1});
    EXPECT_EQ(columns(r), (V{2.5, 0, 1, 0}));
    evaluate(r, {2.5}, {-1});
    EXPECT_EQ(columns(r), (V{2.5, 0, 0, 0}));
    model.flags = kSpecFullRank;
    ASSERT_EQ(zlevefti(&lb), 0);
    evaluate(r, {1.5}, {1});
    EXPECT_EQ(columns(r), (V{1.5, 0, 1}));
    evaluate(r, {1.5}, {2});  // the reference level
    EXPECT_EQ(columns(r), (V{1.5, 0, 0}));
}

// Truncated powers of degree 3 on the knots 1, 1, 2 at x = 3: 1, x, x^2,
// x^3, then (3 - 1)^3, (3 - 1)^2 (a repeated knot) and (3 - 2)^3; a knot at
// or above x gives 0; NOINT and NOPOWERS drop the leading columns.
TEST_F(ConstructedColumnsTest, TruncatedPowerColumns) {
    const std::int32_t x = addVariable("x", 0, 4);
    ConstructedEffect& r = addRecord(ConstructedType::Spline, {x}, {});
    SplineSpec& s = splineOf(r, SplineBasis::TruncatedPower, 3, KnotMethod::List, 3);
    s.knotList = list({1, 1, 2});
    ASSERT_EQ(zlevefti(&lb), 0);
    evaluate(r, {3});
    EXPECT_EQ(columns(r), (V{1, 3, 9, 27, 8, 4, 1}));
    evaluate(r, {1});
    EXPECT_EQ(columns(r), (V{1, 1, 1, 1, 0, 0, 0}));
    evaluate(r, {missing_value()});
    for (double c : columns(r)) EXPECT_TRUE(is_missing(c));
    s.powerTerms = TruncatedPowers::None;
    ASSERT_EQ(zlevefti(&lb), 0);
    evaluate(r, {3});
    EXPECT_EQ(columns(r), (V{8, 4, 1}));
    // A knot repeated past the degree keeps power 0: 1 above it.
    s.knotList = list({1, 1, 1, 1});
    s.knotCount = 4;
    ASSERT_EQ(zlevefti(&lb), 0);
    evaluate(r, {3});
    EXPECT_EQ(columns(r), (V{8, 4, 2, 1}));
}

// Below the first knot the B-spline basis is that at the left boundary.
TEST_F(ConstructedColumnsTest, BSplineBelowTheKnotsIsClamped) {
    const std::int32_t x = addVariable("x", 0, 4);
    ConstructedEffect& r = addRecord(ConstructedType::Spline, {x}, {});
    const SplineSpec& s = splineOf(r, SplineBasis::BSpline, 3, KnotMethod::Equal, 3);
    ASSERT_EQ(zlevefti(&lb), 0);
    evaluate(r, {s.knotArrays[0][2]});  // the left boundary knot
    const V boundary = columns(r);
    const V uniform = {1.0 / 6, 2.0 / 3, 1.0 / 6, 0, 0, 0, 0};  // the knots around it are 1 apart
    for (std::size_t c = 0; c < uniform.size(); ++c) EXPECT_NEAR(boundary[c], uniform[c], 1e-12) << c;
    evaluate(r, {-50});
    EXPECT_EQ(columns(r), boundary);
    evaluate(r, {s.knotArrays[0][6]});  // the right boundary knot
    const V top = columns(r);
    evaluate(r, {50});
    EXPECT_EQ(columns(r), top);
}

// Degree-2 terms x, z, x^2, x z, z^2 of two variables; a missing factor
// makes its terms missing.
TEST_F(ConstructedColumnsTest, PolynomialTermsAndMissingFactors) {
    addVariable("x", 0, 4);
    addVariable("z", 0, 4);
    ConstructedEffect& r = addRecord(ConstructedType::Polynomial, {0, 1}, {});
    PolynomialSpec p{};
    std::int32_t upTo[3] = {0, 2, 5};
    std::int32_t starts[2] = {0, 1};
    double buffer[5] = {};
    p.varCount = 2;
    p.degree = 2;
    p.termCount = 5;
    p.termsUpTo = upTo;
    p.extendStart = starts;
    r.polySpec = &p;
    r.columnCount = r.bufferLength = 5;
    r.columnBuffer = buffer;
    evaluate(r, {2, 3});
    EXPECT_EQ(columns(r), (V{2, 3, 4, 6, 9}));
    evaluate(r, {2, missing_value()});
    EXPECT_EQ(buffer[2], 4.0);
    EXPECT_TRUE(is_missing(buffer[3]));
    EXPECT_TRUE(is_missing(buffer[4]));
}

// The columns of a model effect made of one constructed component, and of
// a run of expanded copies (the parts of a split spline), at their first
// columns.
TEST_F(ConstructedColumnsTest, ModelEffectColumns) {
    const std::int32_t x = addVariable("x", 0, 4);
    for (int l = 0; l < 3; ++l) addRecord(ConstructedType::Spline, {x}, {});
    SplineSpec& s = splineOf(records[0], SplineBasis::TruncatedPower, 2, KnotMethod::List, 0);
    s.powerTerms = TruncatedPowers::InterceptAndPowers;
    s.split = 1;
    records[0].splitPart = 1;
    for (int l = 1; l < 3; ++l) {
        records[l].laterPart = records[l].splitPart = 1;
        records[l].splineSpec = &s;
    }
    ASSERT_EQ(zlevefti(&lb), 0);  // columns 1, x, x^2
    std::int32_t comps[3] = {0, 1, 2};
    ModelEffect effects[4]{};
    for (int e = 0; e < 3; ++e) {
        effects[e].constructedCompCount = 1;
        effects[e].constructedComps = &comps[e];
        effects[e].firstColumn = 1 + e;
        effects[e].columnCount = 1;
        effects[e].expandedCopy = e > 0 ? 1 : 0;
    }
    model.effects = effects;
    model.effectCount = 3;
    contValues[0] = 3;
    V row(5, -1.0);
    EXPECT_EQ(zlevGetEfCols(&lb, 2, row.data()), 1);
    EXPECT_EQ(row, (V{-1, -1, -1, 9, -1}));
    row.assign(5, -1.0);
    EXPECT_EQ(zlevGetEfNosepCols(&lb, 0, 0, row.data(), nullptr), 3);
    EXPECT_EQ(row, (V{-1, 1, 3, 9, -1}));
    row.assign(5, -1.0);
    EXPECT_EQ(zlevGetEfNosepCols(&lb, 1, 2, row.data(), nullptr), 2);
    EXPECT_EQ(row, (V{-1, -1, 3, 9, -1}));
}

}  // namespace
}  // namespace tavro
