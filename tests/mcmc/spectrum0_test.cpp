#include "mcmc/spectrum0.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "host/missing.h"
#include "mcmc/fft.h"
#include "mcmc_fixture.h"
#include "support/module_fixture.h"

namespace tavro {
namespace {


using mcmc_test::RelNear;


std::vector<double> first(const std::string& column, std::size_t n) {
    std::vector<double> x = mcmc_test::chain(column);
    x.resize(n);
    return x;
}

SpectralStatus spectrum_at_zero(const std::vector<double>& x, double* result, std::int32_t quiet = 1) {
    std::vector<double> batch(x.size()), spectrum(x.size());
    return zmcmsp0(x.data(), static_cast<std::int64_t>(x.size()), quiet, batch.data(), spectrum.data(), result);
}

// The reference refits coda::spectrum0's gamma model (its batching, its
// periodogram) with the GLM run to convergence; this fit stops when no
// parameter moves by more than 1e-4 relative after a Newton step, whose
// error is then about the square of that, so the two agree to about 1e-8;
// 1e-6 leaves room for the rounding of the periodogram. coda's own value
// stops the GLM at a relative deviance change of 1e-8, about 1e-4 from the
// optimum in the parameters: 2e-4 relative against it. Lengths 8 to 1000,
// both sides of the batching threshold, 199 through the direct evaluation.
TEST(Spectrum0, EqualsCodaOverLengths) {
    const auto ref = mcmc_test::table("spectrum0.csv");
    for (std::size_t i = 0; i < ref.size(); ++i) {
        const auto n = static_cast<std::size_t>(ref(i, "n"));
        double s = 0.0;
        ASSERT_EQ(spectrum_at_zero(first("a1", n), &s), SpectralStatus::Estimated) << n;
        EXPECT_TRUE(RelNear(s, ref(i, "spectrum0"), 1e-6)) << "n=" << n;
        EXPECT_TRUE(RelNear(s, ref(i, "spectrum0_coda"), 2e-4)) << "n=" << n;
    }
}

TEST(Spectrum0, EqualsCodaOnWholeChains) {
    const auto ref = mcmc_test::table("summaries.csv");
    for (const char* name : {"a1", "wn", "ar95", "anti", "gam"}) {
        double s = 0.0;
        ASSERT_EQ(spectrum_at_zero(mcmc_test::chain(name), &s), SpectralStatus::Estimated) << name;
        EXPECT_TRUE(RelNear(s, ref(ref.Row(name), "spectrum0"), 1e-6)) << name;
        EXPECT_TRUE(RelNear(s, ref(ref.Row(name), "spectrum0_coda"), 2e-4)) << name;
    }
}

// The estimate follows the series' units: c^2 times it for the series
// times c, to rounding. Whole chains and the first 356 draws of a1 and 447
// of wn, whose fits stop on the change of the intercept (the log of the
// level, which the units shift), at scales where the periodogram's
// ordinates fall far below 1e-10 and rise far above 1.
TEST(Spectrum0, FollowsTheSeriesUnits) {
    const std::pair<const char*, std::size_t> series[] = {{"a1", 356}, {"wn", 447}, {"a1", 1000}, {"ar95", 1000}, {"gam", 1000}};
    for (const auto& [name, n] : series) {
        const std::vector<double> x = first(name, n);
        double plain = 0.0;
        ASSERT_EQ(spectrum_at_zero(x, &plain), SpectralStatus::Estimated);
        for (const double c : {1e-10, 1e-20, 1e10, 1e20}) {
            std::vector<double> y = x;
            for (double& v : y) v *= c;
            double scaled = 0.0;
            ASSERT_EQ(spectrum_at_zero(y, &scaled), SpectralStatus::Estimated);
            EXPECT_TRUE(RelNear(scaled, plain * c * c, 1e-10)) << name << " " << n << " times " << c;
        }
    }
}

// 199 values do not factor: the periodogram comes from the direct
// evaluation, and the estimate equals coda's (EqualsCodaOverLengths); the
// same values with a 200th appended go through the transform.
TEST(Spectrum0, DirectEvaluationPathIsTaken) {
    std::vector<double> y = first("wn", 199), scratch(199);
    EXPECT_EQ(zfftst(y.data(), scratch.data(), 199, 1), 1);
}

// A constant series, of any size, has no spectrum.
TEST(Spectrum0, ConstantShortAndMissing) {
    double s = -1.0;
    for (const double v : {2.5, 0.1, -7e-30}) {
        EXPECT_EQ(spectrum_at_zero(std::vector<double>(50, v), &s), SpectralStatus::Estimated);
        EXPECT_EQ(s, 0.0) << v;
        EXPECT_EQ(spectrum_at_zero(std::vector<double>(1000, v), &s), SpectralStatus::Estimated);
        EXPECT_EQ(s, 0.0) << v;
    }
    EXPECT_EQ(spectrum_at_zero(first("wn", 7), &s), SpectralStatus::TooShort);
    EXPECT_TRUE(is_missing(s));
    EXPECT_EQ(spectrum_at_zero(first("wn", 8), &s), SpectralStatus::Estimated);
    EXPECT_GT(s, 0.0);
    std::vector<double> x = first("wn", 100);
    x[40] = missing_value();
    EXPECT_EQ(spectrum_at_zero(x, &s), SpectralStatus::MissingValue);
    EXPECT_TRUE(is_missing(s));
}

// Batching: 200 values are used as they are, 201 as 100 means of 2 (the
// last value unused), 1000 as 200 means of 5.
TEST(Spectrum0, BatchesLongSeries) {
    std::vector<double> x = first("a1", 1000);
    double whole = 0.0, batched = 0.0;
    std::vector<double> means(200);
    for (int i = 0; i < 200; ++i) means[i] = (x[5 * i] + x[5 * i + 1] + x[5 * i + 2] + x[5 * i + 3] + x[5 * i + 4]) / 5;
    ASSERT_EQ(spectrum_at_zero(x, &whole), SpectralStatus::Estimated);
    ASSERT_EQ(spectrum_at_zero(means, &batched), SpectralStatus::Estimated);
    EXPECT_TRUE(RelNear(whole, 5.0 * batched, 1e-14));
    std::vector<double> y = first("a1", 201), y2 = y;
    y2[200] = 1e6;  // the unused last value
    double a = 0.0, b = 0.0;
    ASSERT_EQ(spectrum_at_zero(y, &a), SpectralStatus::Estimated);
    ASSERT_EQ(spectrum_at_zero(y2, &b), SpectralStatus::Estimated);
    EXPECT_EQ(a, b);
}

class Spectrum0Messages : public testing_support::ModuleTest {};

TEST_F(Spectrum0Messages, NotesUnlessQuiet) {
    inStep([&] {
        double s = 0.0;
        spectrum_at_zero(first("wn", 7), &s, 1);
        EXPECT_EQ(log().find("5962"), std::string::npos);
        spectrum_at_zero(first("wn", 7), &s, 0);
        std::vector<double> x = first("wn", 20);
        x[3] = missing_value();
        spectrum_at_zero(x, &s, 0);
    });
    EXPECT_NE(log().find("943-5962"), std::string::npos) << log();
    EXPECT_NE(log().find("943-5961"), std::string::npos) << log();
}

}  // namespace
}  // namespace tavro
