#include "prob/mixture.h"

#include <gtest/gtest.h>

#include <cmath>

#include "host/missing.h"
#include "prob/normal.h"
#include "prob/reference_table.h"

namespace tavro {
namespace {

using testing::ReferenceTable;
using testing::RelNear;

struct Mixture {
    double weights[3] = {2.0, 5.0, 3.0};  // normalised to 0.2, 0.5, 0.3
    double means[3] = {-2.0, 0.5, 4.0};
    double deviations[3] = {0.7, 1.5, 0.4};
    NormalMixtureRequest request;
    Mixture() {
        request.count = 3;
        request.weights = weights;
        request.means = means;
        request.deviations = deviations;
    }
};

// The component tails are each good to a few ulps times x^2 (as for Phi);
// R's mixture sums in the table are formed the same way.
TEST(MixtureTest, LogTailsAndDensityMatchR) {
    const ReferenceTable t("mixture.csv");
    Mixture m;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double x = t(i, "x");
        SCOPED_TRACE(x);
        m.request.x = x;
        ASSERT_EQ(zmxnorm(&m.request), 0);
        const double tol = 1e-14 * std::max(1.0, x * x);
        EXPECT_NEAR(m.request.logCdf, t(i, "logcdf"), tol * std::max(std::fabs(t(i, "logcdf")), 1e-3));
        EXPECT_NEAR(m.request.logSdf, t(i, "logsdf"), tol * std::max(std::fabs(t(i, "logsdf")), 1e-3));
        EXPECT_NEAR(m.request.logDensity, t(i, "logpdf"), tol * std::max(1.0, std::fabs(t(i, "logpdf"))));
    }
    EXPECT_EQ(m.request.prepared & 1, 1);
    EXPECT_DOUBLE_EQ(m.weights[0] + m.weights[1] + m.weights[2], 1.0);
}

TEST(MixtureTest, OneComponentIsTheStandardNormal) {
    double w = 5.0, mu = 0.0, sd = 1.0;
    NormalMixtureRequest r;
    r.count = 1;
    r.weights = &w;
    r.means = &mu;
    r.deviations = &sd;
    r.x = 0.0;
    ASSERT_EQ(zmxnorm(&r), 0);
    EXPECT_EQ(w, 1.0);
    EXPECT_EQ(r.prepared & 1, 1);
    EXPECT_DOUBLE_EQ(r.logCdf, std::log(0.5));
    // A deviation of 0 counts as 1.05e-8.
    double zero = 0.0;
    NormalMixtureRequest point;
    point.count = 1;
    point.weights = &w;
    point.means = &mu;
    point.deviations = &zero;
    point.x = 1.053671212772351e-08;
    ASSERT_EQ(zmxnorm(&point), 0);
    EXPECT_NEAR(point.logCdf, std::log(zprbnrm(1.0)), 1e-15);
}

TEST(MixtureTest, InvalidWeightsAndDeviations) {
    double w[3] = {1.0, -1.0, 2.0}, mu[3] = {0, 1, 2}, sd[3] = {1, 1, 1};
    NormalMixtureRequest r;
    r.count = 3;
    r.weights = w;
    r.means = mu;
    r.deviations = sd;
    EXPECT_EQ(zmxnorm(&r), 4);
    double zeros[3] = {0, 0, 0};
    r.weights = zeros;
    EXPECT_EQ(zmxnorm(&r), 30);
    double good[3] = {1, 1, 1}, badsd[3] = {1, 1, -0.5};
    r.weights = good;
    r.deviations = badsd;
    EXPECT_EQ(zmxnorm(&r), 8);
    EXPECT_EQ(r.prepared & 1, 0);
}

// The refinement stops when the log tail is within 1e-5 of the target and
// the step below 1e-5; both directions, and targets outside the means.
TEST(MixtureTest, QuantilesSolveTheirTails) {
    for (double p : {1e-6, 0.05, 0.3, 0.5, 0.8, 0.999}) {
        for (std::int32_t flag : {kMixtureLowerQuantile, kMixtureUpperQuantile}) {
            SCOPED_TRACE(::testing::Message() << "p=" << p << " flag=" << flag);
            Mixture m;
            m.request.flags = flag;
            m.request.probability = p;
            m.request.upperProbability = p;
            ASSERT_EQ(zmxnorm(&m.request), 0);
            const double q = m.request.x;
            Mixture check;
            check.request.x = q;
            ASSERT_EQ(zmxnorm(&check.request), 0);
            const double tail = flag == kMixtureLowerQuantile ? check.request.logCdf : check.request.logSdf;
            EXPECT_NEAR(tail, std::log(p), 1e-5);
        }
    }
    Mixture sorted;
    sorted.means[0] = 9.0;  // out of order: bit 2 sorts the components by mean
    sorted.request.flags = kMixtureLowerQuantile;
    sorted.request.probability = 0.5;
    ASSERT_EQ(zmxnorm(&sorted.request), 0);
    EXPECT_EQ(sorted.means[0], 0.5);
    EXPECT_EQ(sorted.means[2], 9.0);
    EXPECT_EQ(sorted.deviations[2], 0.7);
}

TEST(MixtureTest, DifferenceOfNormalDistributionFunctions) {
    // Phi(1) - Phi(1 - 1e-5) = phi(1 - 1e-5 / 2) * 1e-5 up to 1e-16 relative
    // (the midpoint rule's error is d^3 phi''/24).
    const double d = 1e-5;
    const double y = 1.0 - d / 2.0;
    const double midpoint = 0.3989422804014327 * std::exp(-y * y / 2.0) * d;
    const double curvature = 0.3989422804014327 * std::exp(-y * y / 2.0) * (y * y - 1.0) * d * d * d / 24.0;
    EXPECT_TRUE(RelNear(DiffNormal(1.0, 1.0 - d, d), midpoint + curvature, 5e-16));
    EXPECT_TRUE(RelNear(DiffNormal(8.0, 7.0, 1.0), zprbnrm(-7.0) - zprbnrm(-8.0), 1e-15));
    EXPECT_TRUE(RelNear(DiffNormal(0.5, -1.0, 1.5), zprbnrm(0.5) - zprbnrm(-1.0), 1e-15));
}

TEST(MixtureTest, InverseGaussianMatchesR) {
    const ReferenceTable t("invgauss.csv");
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double x = t(i, "x"), l = t(i, "l");
        SCOPED_TRACE(::testing::Message() << "x=" << x << " lambda=" << l);
        // exp(2 lambda - H^2) carries the rounding of exponents of size
        // lambda (x + 1/x).
        EXPECT_TRUE(RelNear(zprbigs(x, l), t(i, "p"), 2e-15 * std::max(1.0, l * (x + 1.0 / x))));
    }
    EXPECT_EQ(zprbigs(0.0, 2.0), 0.0);
    EXPECT_NEAR(zprbigs(1e6, 2.0), 1.0, 1e-12);
}

}  // namespace
}  // namespace tavro
