#include "prob/noncentral_chisq.h"

#include <gtest/gtest.h>

#include <cmath>

#include "host/missing.h"
#include "prob/bessel.h"
#include "prob/constants.h"
#include "prob/gamma.h"
#include "prob/reference_table.h"

namespace tavro {
namespace {

using testing::ReferenceTable;
using testing::RelNear;

NoncentralChiSquareRequest Request(std::uint32_t flags, double x, double df, double lambda) {
    NoncentralChiSquareRequest r;
    r.flags = flags;
    r.x = x;
    r.df = df;
    r.noncentrality = lambda;
    return r;
}

BesselRequest Bessel(double x, double order, std::int32_t mode) {
    BesselRequest b;
    b.x = x;
    b.order = order;
    b.mode = mode;
    return b;
}

// Lambda <= 500 takes the Poisson mixture (gamma tails accurate to about
// 1e-14, so the log tails to that relative), larger lambda the trapezoidal
// integral of the density; the reference tails are positive-term Poisson
// sums of R's pgamma. The probability-scale mixture is accurate to 1e-15
// absolute plus its terms' rounding.
TEST(NoncentralChiSquareTest, LogTailsAndDensityMatchR) {
    const ReferenceTable t("cnc.csv");
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double x = t(i, "x"), df = t(i, "df"), lambda = t(i, "ncp");
        SCOPED_TRACE(::testing::Message() << "x=" << x << " df=" << df << " ncp=" << lambda);
        NoncentralChiSquareRequest r = Request(kWantTails | kWantDensity, x, df, lambda);
        ASSERT_EQ(zlogcnc(&r), 0);
        EXPECT_TRUE(RelNear(r.logCdf, t(i, "logcdf"), 1e-12));
        EXPECT_TRUE(RelNear(r.logSdf, t(i, "logsdf"), 1e-12));
        EXPECT_TRUE(RelNear(r.logDensity, t(i, "logdensity"), 1e-13));
        double f = -1.0, s = -1.0;
        if (zplbcnc(x, df, lambda, &f, &s) == 0) {
            EXPECT_NEAR(f, t(i, "p"), 1e-14 + 1e-12 * t(i, "p"));
            EXPECT_EQ(s, 1.0 - f);
        } else {
            // The leading term underflows (far tails): a failure, never a number.
            EXPECT_TRUE(is_missing(f));
            EXPECT_TRUE(is_missing(s));
            EXPECT_LT(std::min(t(i, "logcdf"), t(i, "logsdf")), -200.0);
        }
    }
}

// Both quantile searches stop on a relative step (or logit) change of
// sqrt(2^-53) = 1.05e-8.
TEST(NoncentralChiSquareTest, QuantilesMatchR) {
    const ReferenceTable t("qcnc.csv");
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double p = t(i, "p"), df = t(i, "df"), lambda = t(i, "ncp");
        SCOPED_TRACE(::testing::Message() << "p=" << p << " df=" << df << " ncp=" << lambda);
        NoncentralChiSquareRequest lower = Request(kWantQuantile, 0.0, df, lambda);
        lower.p = p;
        ASSERT_EQ(zlogcnc(&lower), 0);
        EXPECT_TRUE(RelNear(lower.x, t(i, "q"), 1e-7));
        NoncentralChiSquareRequest upper = Request(kWantUpperQuantile, 0.0, df, lambda);
        upper.q = p;
        ASSERT_EQ(zlogcnc(&upper), 0);
        EXPECT_TRUE(RelNear(upper.x, t(i, "upper"), 1e-7));
        if (lambda == 0.0) {
            double out = -1.0;
            ASSERT_EQ(zqcl(&out, p, df), 0);
            EXPECT_TRUE(RelNear(out, t(i, "q"), 1e-7));
        }
    }
}

TEST(NoncentralChiSquareTest, CentralCaseAndInvalidArguments) {
    double f = -1.0, s = -1.0;
    ASSERT_EQ(zplbcnc(0.0, 3.0, 2.0, &f, &s), 0);
    EXPECT_EQ(f, 0.0);
    EXPECT_EQ(s, 1.0);
    double lower, upper, density;
    ASSERT_EQ(zigamma(&lower, &upper, &density, 2.5, 1.5), 0);
    ASSERT_EQ(zplbcnc(5.0, 3.0, 0.0, &f, &s), 0);
    EXPECT_EQ(f, lower);
    EXPECT_EQ(s, upper);
    for (double bad : {-1.0}) {
        EXPECT_EQ(zplbcnc(bad, 3.0, 2.0, &f, &s), 1);
        EXPECT_TRUE(is_missing(f));
        EXPECT_TRUE(is_missing(s));
    }
    EXPECT_EQ(zplbcnc(1.0, 0.0, 2.0, &f, &s), 1);
    EXPECT_EQ(zplbcnc(1.0, 3.0, -2.0, &f, &s), 1);

    // lambda = 0 through the request is the gamma request at (x/2, k/2).
    NoncentralChiSquareRequest r = Request(kWantTails | kWantDensity, 7.0, 4.5, 0.0);
    ASSERT_EQ(zlogcnc(&r), 0);
    GammaRequest g;
    g.flags = kWantTails;
    g.x = 3.5;
    g.shape = 2.25;
    ASSERT_EQ(zloggam(&g), 0);
    EXPECT_EQ(r.logCdf, g.logCdf);
    EXPECT_EQ(r.logSdf, g.logSdf);
    double logDensity;
    ASSERT_EQ(zldngam(&logDensity, 3.5, 2.25), 0);
    EXPECT_TRUE(RelNear(r.logDensity, logDensity - std::log(2.0), 1e-15));

    r = Request(0, 1.0, 3.0, 1.0);
    EXPECT_EQ(zlogcnc(&r), 1);
    r = Request(16, 1.0, 3.0, 1.0);
    EXPECT_EQ(zlogcnc(&r), 1);
    r = Request(kWantTails, 0.0, 3.0, 1.0);
    EXPECT_EQ(zlogcnc(&r), 1);
    r = Request(kWantUpperQuantile, 0.0, 3.0, 1.0);
    r.q = 0.0;
    EXPECT_NE(zlogcnc(&r), 0);
    EXPECT_TRUE(is_missing(r.x));

    double out = -5.0;
    ASSERT_EQ(zqcl(&out, 0.95, 1.0), 0);
    EXPECT_NEAR(out, 3.8414588206941, 1e-7);
    ASSERT_EQ(zqcl(&out, 0.0, 3.0), 0);
    EXPECT_EQ(out, 0.0);
    out = -5.0;
    EXPECT_EQ(zqcl(&out, 1.0, 3.0), 1);
    EXPECT_EQ(zqcl(&out, 0.5, 0.0), 1);
    EXPECT_EQ(out, -5.0);
}

// zibess against R's besselI(expon.scaled = TRUE): the power series and the
// recurrence to about 1e-14, the uniform expansion of eleven terms to about
// 1e-14 for orders beyond 35, the large-argument series (stopped at 1e-12
// of its sum) to about 1e-12.
TEST(BesselTest, ScaledLogMatchesR) {
    const ReferenceTable t("bessel.csv");
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double x = t(i, "x"), nu = t(i, "nu");
        SCOPED_TRACE(::testing::Message() << "x=" << x << " nu=" << nu);
        const bool largeArgument = x >= 17.0 && nu < 1.348 * std::sqrt(x);
        const double tol = largeArgument ? 2e-12 : 1e-13;
        BesselRequest scaled = Bessel(x, nu, 1);
        ASSERT_EQ(zibess(&scaled), 0);
        EXPECT_NEAR(scaled.result, t(i, "logscaled"), tol * std::max(1.0, x));
        BesselRequest plain = Bessel(x, nu, 0);
        if (x - t(i, "logscaled") < 700.0) {
            ASSERT_EQ(zibess(&plain), 0);
            EXPECT_TRUE(RelNear(plain.result, t(i, "scaled") * std::exp(x), tol * std::max(1.0, x)));
        } else {
            EXPECT_EQ(zibess(&plain), 1);  // overflows: the log with status 1
            EXPECT_NEAR(plain.result, t(i, "logscaled") + x, tol * x);
        }
    }
}

TEST(BesselTest, EdgeCases) {
    BesselRequest b = Bessel(0.0, 0.0, 0);
    ASSERT_EQ(zibess(&b), 0);
    EXPECT_EQ(b.result, 1.0);
    b = Bessel(0.0, 2.5, 0);
    ASSERT_EQ(zibess(&b), 0);
    EXPECT_EQ(b.result, 0.0);
    b = Bessel(1.0, 0.0, 2);
    ASSERT_EQ(zibess(&b), 0);
    EXPECT_TRUE(RelNear(b.result, std::log(1.2660658777520082), 1e-15));
    for (const BesselRequest& bad : {Bessel(1.0, -1.0, 2), Bessel(-1.0, 1.0, 2)}) {
        BesselRequest r = bad;
        EXPECT_EQ(zibess(&r), 1);
        EXPECT_EQ(r.result, -prob::kMaxDouble);
    }
    // Half-integer orders: I_(1/2)(x) = sqrt(2 / (pi x)) sinh x, across the
    // power series, the recurrence and the large-argument branches.
    for (double x : {0.3, 5.0, 15.0, 40.0}) {
        b = Bessel(x, 0.5, 2);
        ASSERT_EQ(zibess(&b), 0);
        EXPECT_TRUE(RelNear(b.result, std::log(std::sqrt(2.0 / (prob::kPi * x)) * std::sinh(x)), 1e-14));
    }
}

}  // namespace
}  // namespace tavro
