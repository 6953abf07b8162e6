#include "prob/noncentral_t.h"

#include <gtest/gtest.h>

#include <cmath>

#include "host/missing.h"
#include "prob/central_quantiles.h"
#include "prob/gamma.h"
#include "prob/normal.h"
#include "prob/reference_table.h"

namespace tavro {
namespace {

using testing::ReferenceTable;
using testing::RelNear;

NoncentralTRequest Request(std::uint32_t flags, double x, double df, double delta) {
    NoncentralTRequest r;
    r.flags = flags;
    r.x = x;
    r.df = df;
    r.noncentrality = delta;
    return r;
}

// The log tails come from the trapezoidal integral over the chi-square
// variable (stopped on a relative change below eps^(3/4)), the density from
// the Poisson-beta series or a second integral; all agree with R's
// reference integrals (2e-14) to 1e-13 relative.
TEST(NoncentralTTest, LogTailsAndDensityMatchR) {
    const ReferenceTable t("tnc.csv");
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double x = t(i, "x"), df = t(i, "df"), delta = t(i, "ncp");
        SCOPED_TRACE(::testing::Message() << "x=" << x << " df=" << df << " ncp=" << delta);
        NoncentralTRequest r = Request(kWantTails | kWantDensity, x, df, delta);
        ASSERT_EQ(zlogtnc(&r), 0);
        EXPECT_TRUE(RelNear(r.logCdf, t(i, "logcdf"), 1e-13));
        EXPECT_TRUE(RelNear(r.logSdf, t(i, "logsdf"), 1e-13));
        EXPECT_TRUE(RelNear(r.logDensity, t(i, "logdensity"), 1e-13));
        double p = -1.0;
        ASSERT_EQ(zplbtnc(x, df, delta, &p), 0);
        EXPECT_TRUE(RelNear(p, t(i, "p"), 1e-13));
    }
}

// zqtnc stops once |P - p| <= 1e-6 min(p, 1 - p) and returns the secant step
// after that test; the log-scale searches stop on a relative step of 1e-8.
TEST(NoncentralTTest, QuantilesMatchR) {
    const ReferenceTable t("qtnc.csv");
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double p = t(i, "p"), df = t(i, "df"), delta = t(i, "ncp"), q = t(i, "q");
        SCOPED_TRACE(::testing::Message() << "p=" << p << " df=" << df << " ncp=" << delta);
        double out = 0.0;
        ASSERT_EQ(zqtnc(&out, p, df, delta), 0);
        EXPECT_TRUE(RelNear(out, q, 1e-9));
        out = 0.0;
        ASSERT_EQ(zuniqnc(&out, p, df, delta), 0);
        EXPECT_TRUE(RelNear(out, q, 1e-9));

        NoncentralTRequest lower = Request(kWantQuantile, 0.0, df, delta);
        lower.p = p;
        ASSERT_EQ(zlogtnc(&lower), 0);
        EXPECT_TRUE(RelNear(lower.x, q, 1e-7));
        NoncentralTRequest upper = Request(kWantUpperQuantile, 0.0, df, delta);
        upper.q = 1.0 - p;
        ASSERT_EQ(zlogtnc(&upper), 0);
        EXPECT_TRUE(RelNear(upper.x, q, 1e-7));
    }
}

TEST(NoncentralTTest, ClosedFormsAndSymmetry) {
    // delta = 0 is the central t through the beta distribution.
    NoncentralTRequest r = Request(kWantTails, 1.0, 1.0, 0.0);
    ASSERT_EQ(zlogtnc(&r), 0);
    EXPECT_TRUE(RelNear(r.logCdf, std::log(0.75), 1e-15));
    EXPECT_TRUE(RelNear(r.logSdf, std::log(0.25), 1e-15));
    r = Request(kWantTails, -1.0, 1.0, 0.0);
    ASSERT_EQ(zlogtnc(&r), 0);
    EXPECT_TRUE(RelNear(r.logCdf, std::log(0.25), 1e-15));
    r = Request(kWantTails, 0.0, 7.0, 0.0);
    ASSERT_EQ(zlogtnc(&r), 0);
    EXPECT_DOUBLE_EQ(r.logCdf, -std::log(2.0));
    EXPECT_DOUBLE_EQ(r.logSdf, -std::log(2.0));
    double p;
    ASSERT_EQ(zplbtnc(1.0, 1.0, 0.0, &p), 0);
    EXPECT_TRUE(RelNear(p, 0.75, 1e-15));

    // x = 0: Phi(-delta) on both scales.
    r = Request(kWantTails, 0.0, 4.0, 1.7);
    ASSERT_EQ(zlogtnc(&r), 0);
    EXPECT_TRUE(RelNear(r.logCdf, std::log(zprbnrm(-1.7)), 1e-15));
    ASSERT_EQ(zplbtnc(0.0, 4.0, 1.7, &p), 0);
    EXPECT_EQ(p, zprbnrm(-1.7));

    // A negative delta mirrors the positive one: P(T <= x; -d) = P(T >= -x; d).
    for (double x : {-2.0, 0.7, 3.0}) {
        NoncentralTRequest neg = Request(kWantTails, x, 6.0, -1.4);
        NoncentralTRequest pos = Request(kWantTails, -x, 6.0, 1.4);
        ASSERT_EQ(zlogtnc(&neg), 0);
        ASSERT_EQ(zlogtnc(&pos), 0);
        EXPECT_TRUE(RelNear(neg.logCdf, pos.logSdf, 1e-14));
        EXPECT_TRUE(RelNear(neg.logSdf, pos.logCdf, 1e-14));
        double pNeg, pPos;
        ASSERT_EQ(zplbtnc(x, 6.0, -1.4, &pNeg), 0);
        ASSERT_EQ(zplbtnc(-x, 6.0, 1.4, &pPos), 0);
        EXPECT_NEAR(pNeg, 1.0 - pPos, 1e-14);
    }
}

// zplbtnc takes the integral for |delta| > 20 and the beta series for
// 0 < x with a moderate delta; both routes agree with the log-scale integral.
TEST(NoncentralTTest, ProbabilityScaleRoutesAgree) {
    struct Case {
        double x, df, delta;
    };
    for (const Case& c : {Case{25.0, 12.0, 25.0}, Case{31.0, 30.0, 25.0}, Case{3.5, 9.0, 3.0}, Case{-0.5, 9.0, 3.0},
                          Case{2.0, 4.0, -3.0}, Case{18.0, 40.0, 19.5}}) {
        SCOPED_TRACE(::testing::Message() << "x=" << c.x << " df=" << c.df << " ncp=" << c.delta);
        double p;
        ASSERT_EQ(zplbtnc(c.x, c.df, c.delta, &p), 0);
        NoncentralTRequest r = Request(kWantTails, c.x, c.df, c.delta);
        ASSERT_EQ(zlogtnc(&r), 0);
        EXPECT_TRUE(RelNear(p, std::exp(r.logCdf), 1e-12));
    }
}

TEST(NoncentralTTest, InvalidRequestsFail) {
    NoncentralTRequest r = Request(0, 1.0, 5.0, 1.0);
    EXPECT_EQ(zlogtnc(&r), 1);
    r = Request(16, 1.0, 5.0, 1.0);
    EXPECT_EQ(zlogtnc(&r), 1);

    // Small degrees of freedom: the integral only when asked for, and never
    // at or below 0.01.
    r = Request(kWantTails, 1.0, 0.3, 1.0);
    EXPECT_EQ(zlogtnc(&r), 1);
    r = Request(kWantTails, 1.0, 0.3, 1.0);
    r.smallDf = 1;
    EXPECT_EQ(zlogtnc(&r), 0);
    EXPECT_LT(r.logCdf, 0.0);
    EXPECT_LT(r.logSdf, 0.0);
    r = Request(kWantTails, 1.0, 0.005, 1.0);
    r.smallDf = 1;
    EXPECT_EQ(zlogtnc(&r), 1);

    // Bit 4 refuses p = 0 and p beyond 1 - sqrt(2^-53); with delta = 0 it
    // gives the central quantile.
    for (double p : {0.0, 0.99999999}) {
        NoncentralTRequest q = Request(kWantQuantile, 0.0, 5.0, 1.0);
        q.p = p;
        EXPECT_EQ(zlogtnc(&q), 1);
    }
    // Bit 8 reports a failed search with the missing value.
    for (double upper : {0.0, 1.0}) {
        NoncentralTRequest q = Request(kWantUpperQuantile, 0.0, 5.0, 1.0);
        q.q = upper;
        EXPECT_NE(zlogtnc(&q), 0);
        EXPECT_TRUE(is_missing(q.x));
    }
    NoncentralTRequest q = Request(kWantQuantile, 0.0, 5.0, 0.0);
    q.p = 0.9;
    ASSERT_EQ(zlogtnc(&q), 0);
    double central;
    ASSERT_EQ(zqt(&central, 0.9, 5.0), 0);
    EXPECT_TRUE(RelNear(q.x, central, 1e-7));

    // zqtnc with delta = 0 is zqt unchanged.
    double out;
    ASSERT_EQ(zqtnc(&out, 0.9, 5.0, 0.0), 0);
    EXPECT_EQ(out, central);
    EXPECT_EQ(zqtnc(&out, 0.0, 5.0, 1.0), 1);

    // Probability-scale failures leave the missing value.
    double p = 0.0;
    EXPECT_EQ(zplbtnc(1.0, 0.0, 1.0, &p), 1);
    EXPECT_TRUE(is_missing(p));
    p = 0.0;
    EXPECT_EQ(zplbtnc(-1.0, 0.3, 1.0, &p), 1);  // the integral needs nu >= 0.5
    EXPECT_TRUE(is_missing(p));
}

}  // namespace
}  // namespace tavro
