#include "design/constructed_setup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "constructed_fixture.h"

namespace tavro {
namespace {

using testing_support::ConstructedTest;
using testing_support::DesignTable;

std::string label(const ConstructedEffect& r, std::int32_t i) {
    return std::string(r.labels[i], static_cast<std::size_t>(r.labelLengths[i]));
}

const std::int32_t* level_map(const ConstructedEffect& r, std::int32_t j) {
    return static_cast<const std::int32_t*>(r.levelMaps[j]);
}

using ConstructedSetupTest = ConstructedTest;

// Union levels are ordered by the formatted values padded to the widest
// variable, byte-wise: "10" before "9", and a level shared by two variables
// is one union level.
TEST_F(ConstructedSetupTest, MultimemberUnionLevelsAndMaps) {
    const std::int32_t a = addClass({"u", "v"}, 1);
    const std::int32_t b = addClass({"v", "w"}, 3);
    const std::int32_t c = addClass({"9", "10"}, 2);
    ConstructedEffect& uv = addRecord(ConstructedType::Multimember, {}, {a, b});
    ConstructedEffect& nums = addRecord(ConstructedType::Multimember, {}, {c});
    ASSERT_EQ(zlevefti(&lb), 0);
    ASSERT_EQ(uv.columnCount, 3);
    EXPECT_EQ(uv.bufferLength, 3);
    EXPECT_EQ(label(uv, 0), "u");
    EXPECT_EQ(label(uv, 1), "v");
    EXPECT_EQ(label(uv, 2), "w");
    EXPECT_EQ(uv.labelWidth, 1);
    EXPECT_EQ(level_map(uv, 0)[1], 1);
    EXPECT_EQ(level_map(uv, 1)[0], 1);
    EXPECT_EQ(level_map(uv, 1)[1], 2);
    ASSERT_EQ(nums.columnCount, 2);
    EXPECT_EQ(label(nums, 0), "10");
    EXPECT_EQ(label(nums, 1), "9");
    EXPECT_EQ(level_map(nums, 0)[0], 1);
    EXPECT_EQ(level_map(nums, 0)[1], 0);
    EXPECT_EQ(nums.labelWidth, 2);
}

TEST_F(ConstructedSetupTest, CollectionColumnCounts) {
    const std::int32_t x = addVariable("x", 0, 4);
    const std::int32_t g = addClass({"a", "b", "c"}, 1);
    ConstructedEffect& r = addRecord(ConstructedType::Collection, {x}, {g});
    ASSERT_EQ(zlevefti(&lb), 0);
    EXPECT_EQ(r.columnCount, 4);
    model.flags = kSpecFullRank;
    ASSERT_EQ(zlevefti(&lb), 0);
    EXPECT_EQ(r.columnCount, 3);
    EXPECT_EQ(r.bufferLength, 3);
}

// A LAG effect has the lagged variable's levels as columns (one fewer under
// full rank) and the PERIOD variable's levels as periods; the set-up over
// all BY groups builds no design table.
TEST_F(ConstructedSetupTest, LagColumnsAcrossByGroups) {
    const std::int32_t lagged = addClass({"a", "b", "c"}, 1);
    const std::int32_t period = addClass({"1", "2", "3", "4"}, 1);
    std::int32_t subject = addClass({"s", "t"}, 1);
    LagSpec lag{};
    lag.lagCount = 1;
    lag.lagVar = lagged;
    lag.periodVar = period;
    lag.withinCount = 1;
    lag.withinVars = &subject;
    lag.roleVar = -1;
    ConstructedEffect& r = addRecord(ConstructedType::Lag, {}, {lagged});
    r.lagSpec = &lag;
    model.flags = kSpecAcrossBy;
    ASSERT_EQ(zlevefti(&lb), 0);
    EXPECT_EQ(r.columnCount, 3);
    EXPECT_EQ(r.bufferLength, 3);
    EXPECT_NE(r.columnBuffer, nullptr);
    EXPECT_EQ(lag.periodCount, 4);
    EXPECT_EQ(model.lagPresent, 0);
    model.flags = kSpecAcrossBy | kSpecFullRank;
    ASSERT_EQ(zlevefti(&lb), 0);
    EXPECT_EQ(r.columnCount, 2);
}

// A split spline of 7 columns: the group's first record owns the buffer of
// 7 and shows 1 column; its six followers own one slot each.
TEST_F(ConstructedSetupTest, SplitSplineSharesOneBuffer) {
    const std::int32_t x = addVariable("x", 0, 4);
    for (int l = 0; l < 7; ++l) addRecord(ConstructedType::Spline, {x}, {});
    SplineSpec& s = splineOf(records[0], SplineBasis::BSpline, 3, KnotMethod::Equal, 3);
    s.split = 1;
    for (int l = 1; l < 7; ++l) {
        records[l].laterPart = 1;
        records[l].splitPart = 1;
        records[l].groupIndex = 0;
        records[l].firstOfStatement = 0;
        records[l].splineSpec = &s;
    }
    records[0].splitPart = 1;
    ASSERT_EQ(zlevefti(&lb), 0);
    EXPECT_EQ(records[0].columnCount, 1);
    EXPECT_EQ(records[0].bufferLength, 7);
    for (int l = 1; l < 7; ++l) {
        EXPECT_EQ(records[l].columnBuffer, records[0].columnBuffer + l);
        EXPECT_EQ(records[l].columnCount, 1);
        EXPECT_EQ(records[l].bufferLength, 0);
    }
    // A follower evaluates the group once; the slots are the basis at x.
    contValues[0] = 0.5;
    zlevGetEftVarCols(&lb, &records[3]);
    EXPECT_EQ(records[0].computed, 1);
    double sum = 0;
    for (int l = 0; l < 7; ++l) sum += records[l].columnBuffer[0];
    EXPECT_NEAR(sum, 1.0, 1e-15);
    EXPECT_GT(records[2].columnBuffer[0], 0.0);
}

// ---------------------------------------------------------------- polynomials

class PolynomialSetupTest : public ConstructedTest {
protected:
    // POLY(x z / DEGREE=2) as one record: terms x, z, x x, x z, z z.
    ConstructedEffect& poly(PolyStandardize standardize, PolyScaleMethod method) {
        ConstructedEffect& r = addRecord(ConstructedType::Polynomial, {0, 1}, {});
        p.varCount = 2;
        p.degree = 2;
        p.monomialDegree = 2;
        p.termCount = 5;
        p.termsUpTo = termsUpTo;
        p.extendStart = extendStart;
        p.standardize = standardize;
        p.method = method;
        p.centres = standardize == PolyStandardize::Center || standardize == PolyStandardize::CenterScale ? centres : nullptr;
        p.scales = standardize == PolyStandardize::Scale || standardize == PolyStandardize::CenterScale ? scales : nullptr;
        p.standardized = standardize != PolyStandardize::None ? standardizedValues : nullptr;
        r.polySpec = &p;
        r.columnCount = r.bufferLength = 5;
        r.columnBuffer = buffer;
        return r;
    }
    void moments(MomentBlock* block) {
        block->sums = sums;
        block->sumSquares = squares;
        block->momentVarCount = 2;
        block->momentVars = momentVars;
    }

    PolynomialSpec p{};
    std::int32_t termsUpTo[3] = {0, 2, 5};
    std::int32_t extendStart[2] = {0, 1};
    double centres[2] = {};
    double scales[2] = {};
    double standardizedValues[2] = {};
    double buffer[5] = {};
    double sums[2] = {};
    double squares[2] = {};
    std::int32_t momentVars[2] = {0, 1};
};

// Lung's age and wt.loss over the complete rows: RANGE and MOMENTS centres
// and scales against R's (max + min) / 2, (max - min) / 2, mean and sd; the
// columns raw (poly(raw = TRUE)) and standardized. The moments are sums of
// 214 terms about the range centre (|x - c| < 50), so the mean and sd carry
// a relative error of a few 1e-15.
TEST_F(PolynomialSetupTest, LungPolynomialMatchesR) {
    const DesignTable data("polynomial.csv");
    const DesignTable scalings("scalings.csv");
    double lo[2] = {1e300, 1e300};
    double hi[2] = {-1e300, -1e300};
    for (std::size_t i = 0; i < data.size(); ++i) {
        const double v[2] = {data.number(i, "x"), data.number(i, "z")};
        for (int k = 0; k < 2; ++k) lo[k] = std::min(lo[k], v[k]), hi[k] = std::max(hi[k], v[k]);
    }
    addVariable("age", lo[0], hi[0]);
    addVariable("wt_loss", lo[1], hi[1]);
    MomentBlock block{};
    moments(&block);
    model.momentsBlock = &block;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const double v[2] = {data.number(i, "x"), data.number(i, "z")};
        add_moments(&model, v, 1.0, 1.0);
    }
    struct Method {
        const char* name;
        PolyScaleMethod method;
        const char* columns;
        std::size_t scalingRow;
    };
    const Method methods[] = {{"none", PolyScaleMethod::Range, "raw", 0},
                              {"range", PolyScaleMethod::Range, "range", 0},
                              {"moments", PolyScaleMethod::Moments, "moments", 2}};
    for (const Method& m : methods) {
        SCOPED_TRACE(m.name);
        records.clear();
        const bool standardize = std::string(m.name) != "none";
        ConstructedEffect& r = poly(standardize ? PolyStandardize::CenterScale : PolyStandardize::None, m.method);
        ASSERT_EQ(polynomial_scalings(&model, &r), 0);
        if (standardize) {
            for (int k = 0; k < 2; ++k) {
                EXPECT_NEAR(centres[k], scalings.number(m.scalingRow + k, "centre"), 1e-13 * std::fabs(centres[k]));
                EXPECT_NEAR(scales[k], scalings.number(m.scalingRow + k, "scale"), 1e-13 * scales[k]);
            }
        }
        for (std::size_t i = 0; i < data.size(); ++i) {
            evaluate(r, {data.number(i, "x"), data.number(i, "z")});
            for (int c = 0; c < 5; ++c) {
                const double want = data.number(i, m.columns + std::to_string(c + 1));
                EXPECT_NEAR(buffer[c], want, 1e-13 * std::max(1.0, std::fabs(want))) << "row " << i << " column " << c;
            }
        }
    }
}

// RANGE of a constant variable: scale 1, centre the constant. MOMENTS with a
// single observation centres but cannot scale; with no weight it cannot
// centre.
TEST_F(PolynomialSetupTest, StandardizationEdges) {
    addVariable("x", 5, 5);
    addVariable("z", 1, 3);
    ConstructedEffect& r = poly(PolyStandardize::CenterScale, PolyScaleMethod::Range);
    ASSERT_EQ(zlevefti(&lb), 0);
    EXPECT_EQ(centres[0], 5.0);
    EXPECT_EQ(scales[0], 1.0);
    EXPECT_EQ(scales[1], 1.0);
    MomentBlock block{};
    moments(&block);
    model.momentsBlock = &block;
    p.method = PolyScaleMethod::Moments;
    const double one[2] = {5, 3};
    add_moments(&model, one, 1.0, 1.0);
    beginCall();
    EXPECT_EQ(polynomial_scalings(&model, &r), 4);
    EXPECT_EQ(centres[1], 3.0);
    EXPECT_NE(callLog().find("fewer than two observations"), std::string::npos) << callLog();
    block.weightTotal = 0.0;
    beginCall();
    EXPECT_EQ(polynomial_scalings(&model, &r), 4);
    EXPECT_NE(callLog().find("have no weight"), std::string::npos) << callLog();
}

// WMOMENTS weights the sums by frequency x weight but divides the variance
// by the frequency total less 1.
TEST_F(PolynomialSetupTest, WeightedMomentsDivideByTheFrequencyTotal) {
    addVariable("x", 0, 4);
    addVariable("z", 0, 4);
    MomentBlock block{};
    moments(&block);
    model.weightedMomentsBlock = &block;
    ConstructedEffect& r = poly(PolyStandardize::CenterScale, PolyScaleMethod::WeightedMoments);
    const double a[2] = {0, 1};
    const double b[2] = {4, 3};
    add_moments(&model, a, 2.0, 0.5);  // factor 1
    add_moments(&model, b, 1.0, 3.0);  // factor 3
    EXPECT_EQ(block.freqTotal, 3.0);
    EXPECT_EQ(block.weightTotal, 4.0);
    ASSERT_EQ(polynomial_scalings(&model, &r), 0);
    EXPECT_DOUBLE_EQ(centres[0], 3.0);  // (0 + 12) / 4
    // sum of squares about the mean: 1 * 9 + 3 * 1 = 12; / (3 - 1)
    EXPECT_DOUBLE_EQ(scales[0], std::sqrt(6.0));
}

}  // namespace
}  // namespace tavro
