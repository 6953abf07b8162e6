#include "prob/exp_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "prob/constants.h"

namespace tavro {
namespace {

// The reference is expl in long double (64-bit significand): its own error
// is below 2^-63 relative, so the measured error is the kernel's to within
// 0.001 ulp. The kernel's budget: the reduction's rounding (r to half an
// ulp of r, |r| <= 0.347), the rounding of 1 + (r + r^2 p) (half an ulp)
// and of r^2 p (under 0.06 ulp), a truncation below 2e-17: 1.5 ulps in
// all, at most 1.5 eps relative.
constexpr double kMaxRelative = 1.5 * std::numeric_limits<double>::epsilon();

double relative_error(double x) {
    const long double ref = std::exp(static_cast<long double>(x));
    return static_cast<double>(std::fabs((static_cast<long double>(exp_poly_row(x)) - ref) / ref));
}

TEST(ExpRows, WithinBudgetOverTheRangeAndCloseToZero) {
    // A grid over the whole range, then a fine one over the arguments the
    // likelihood passes meet most (distances below the anchor, a trial
    // step's delta x).
    constexpr int kCoarse = 400000, kFine = 400000;
    const double low = kExpRowLow, high = prob::kLogMaxDouble - 1e-9;
    double worst = 0.0;
    for (int i = 0; i <= kCoarse; ++i) worst = std::fmax(worst, relative_error(low + (high - low) * i / kCoarse));
    for (int i = 0; i <= kFine; ++i) worst = std::fmax(worst, relative_error(-40.0 + 45.0 * i / kFine));
    EXPECT_LE(worst, kMaxRelative);
}

TEST(ExpRows, SpecialArguments) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x, expected;
    };
    const Case cases[] = {{0.0, 1.0},   {-0.0, 1.0}, {kExpRowLow - 1e-9, 0.0}, {-745.2, 0.0},
                          {-inf, 0.0},  {710.0, inf}, {inf, inf}};
    for (const Case& c : cases) EXPECT_EQ(exp_poly_row(c.x), c.expected) << c.x;
    EXPECT_TRUE(std::isnan(exp_poly_row(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_TRUE(std::isfinite(exp_poly_row(709.78)));
    EXPECT_GT(exp_poly_row(kExpRowLow), 0.0);
}

// The block forms of exp give its one-value numbers to the bit: the plain
// rows over the whole range (NaN and -inf among them, an odd count so that
// the vector loop has a tail), the plain and the scaled rows of moderate
// arguments, the weighted sum in its lanes (rows i mod 8, each in order,
// then the lanes in order) over counts with a short last block and a tail
// of fewer rows than lanes.
TEST(ExpRows, PolynomialBlocksGiveTheOneValueForm) {
    std::vector<double> wide(1001), wideOut(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = -700.0 + 0.7051 * static_cast<double>(i);
    wide[3] = std::numeric_limits<double>::quiet_NaN();
    wide[4] = -std::numeric_limits<double>::infinity();
    exp_poly_rows(wide.data(), wideOut.data(), static_cast<std::int64_t>(wide.size()));
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const double one = exp_poly_row(wide[i]);
        if (std::isnan(one))
            EXPECT_TRUE(std::isnan(wideOut[i])) << wide[i];
        else
            EXPECT_EQ(wideOut[i], one) << wide[i];
    }
    std::vector<double> x(1299), scale(x.size()), out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = std::sin(0.37 * static_cast<double>(i)) * 3.0;
        scale[i] = 0.5 + 0.001 * static_cast<double>(i % 17);
    }
    exp_scaled_rows(x.data(), scale.data(), out.data(), static_cast<std::int64_t>(x.size()));
    for (std::size_t i = 0; i < x.size(); ++i) EXPECT_EQ(out[i], scale[i] * exp_poly_row(x[i])) << i;
    exp_poly_rows(x.data(), out.data(), static_cast<std::int64_t>(x.size()));
    for (std::size_t i = 0; i < x.size(); ++i) EXPECT_EQ(out[i], exp_poly_row(x[i])) << i;
    for (const std::int64_t count : {std::int64_t{0}, std::int64_t{5}, std::int64_t{256}, std::int64_t{1299}}) {
        for (const double delta : {0.0, 0.3, -1.7}) {
            double lanes[kExpSumLanes] = {};
            for (std::int64_t i = 0; i < count; ++i) {
                const auto u = static_cast<std::size_t>(i);
                lanes[i % kExpSumLanes] += scale[u] * exp_poly_row(delta * x[u]);
            }
            double expected = 0.0;
            for (const double lane : lanes) expected += lane;
            EXPECT_EQ(exp_weighted_sum(scale.data(), x.data(), delta, count), expected) << count << " " << delta;
        }
    }
}

// The log's budget: s = f / (2 + f) to an ulp and a half, which 2s
// carries into log(m), the rounding of the last sums and a truncation
// below 1e-18: 2 ulps of the result, measured against logl over the
// exponent range, close to 1 (where log m is the whole of it) and among the
// subnormals; the block form gives the one-value numbers to the bit.
TEST(LogRows, WithinBudgetSpecialValuesAndBlocks) {
    constexpr double kLogRelative = 2.0 * std::numeric_limits<double>::epsilon();
    const auto error = [](double x) {
        const long double ref = std::log(static_cast<long double>(x));
        return static_cast<double>(std::fabs((static_cast<long double>(log_poly_row(x)) - ref) / ref));
    };
    double worst = 0.0;
    for (int i = -300000; i <= 300000; ++i) worst = std::fmax(worst, error(std::exp2(i * (1022.0 / 300000.0))));
    for (int i = 1; i <= 200000; ++i) {
        worst = std::fmax(worst, error(1.0 + i * 1.7e-6));
        worst = std::fmax(worst, error(1.0 - i * 1.3e-6));
    }
    for (int i = 1; i <= 1000; ++i) worst = std::fmax(worst, error(4.9e-324 * (1.0 + 1e12 * i)));
    EXPECT_LE(worst, kLogRelative);

    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(log_poly_row(1.0), 0.0);
    EXPECT_EQ(log_poly_row(0.0), -inf);
    EXPECT_EQ(log_poly_row(-0.0), -inf);
    EXPECT_EQ(log_poly_row(inf), inf);
    EXPECT_TRUE(std::isnan(log_poly_row(-1.0)));
    EXPECT_TRUE(std::isnan(log_poly_row(nan)));
    EXPECT_NEAR(log_poly_row(4.9e-324), -744.44007192138126, 1e-12);

    std::vector<double> in(1001), out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::exp(-700.0 + 1.4 * static_cast<double>(i));
    in[3] = 0.0;
    in[4] = -2.0;
    in[5] = 1e-310;
    log_poly_rows(in.data(), out.data(), static_cast<std::int64_t>(in.size()));
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (std::isnan(log_poly_row(in[i])))
            EXPECT_TRUE(std::isnan(out[i])) << in[i];
        else
            EXPECT_EQ(out[i], log_poly_row(in[i])) << in[i];
    }
}

}  // namespace
}  // namespace tavro
