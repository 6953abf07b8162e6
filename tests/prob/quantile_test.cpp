#include "prob/quantile.h"

#include <gtest/gtest.h>

#include <cmath>

#include "prob/normal.h"
#include "prob/reference_table.h"

namespace tavro {
namespace {

using testing::RelNear;

// A logistic distribution: log S(x) = -log(1 + e^x), with a count of
// evaluations.
struct Logistic {
    double logSdf = 0.0;
    int evaluations = 0;
};

std::int32_t EvaluateLogistic(QuantileRequest* q) {
    auto* d = static_cast<Logistic*>(q->params);
    ++d->evaluations;
    d->logSdf = -std::log1p(std::exp(q->x));
    return 0;
}

std::int32_t StartAtOne(QuantileRequest* q) {
    q->startX = 1.0;
    q->increaseFactor = 1.5;
    q->decreaseFactor = 0.7;
    return 0;
}

QuantileRequest LogisticRequest(Logistic* d, double q, std::int32_t method) {
    d->logSdf = std::log(q);
    QuantileRequest r;
    r.form = kQuantileLogUpper;
    r.method = method;
    r.tolerance = 1e-12;
    r.scaleTolerance = 1e-13;
    r.target = &d->logSdf;
    r.params = d;
    r.lowerBound = method == kQuantileLinear ? -1.7976931348623157e308 : 0.0;
    r.initialGuess = StartAtOne;
    r.evaluate = EvaluateLogistic;
    return r;
}

// The logistic quantile of the upper tail q is log((1 - q)/q); the secant on
// the logit scale is exact for it, so the answer is checked at 1e-10.
TEST(QuantileTest, FindsQuantilesOnBothSidesOfZero) {
    for (double q : {0.9, 0.6, 0.3, 0.04742587317756678, 1e-6}) {
        SCOPED_TRACE(q);
        Logistic d;
        QuantileRequest r = LogisticRequest(&d, q, kQuantileLinear);
        ASSERT_EQ(zquant(&r), 0);
        EXPECT_NEAR(r.x, std::log((1.0 - q) / q), 1e-10 * std::max(1.0, std::fabs(r.x)));
        EXPECT_LT(d.evaluations, 143);
    }
    // A quantile of -3 is bracketed by moving away from 0 with the factors
    // exchanged.
    Logistic d;
    QuantileRequest r = LogisticRequest(&d, 1.0 / (1.0 + std::exp(-3.0)), kQuantileLinear);
    ASSERT_EQ(zquant(&r), 0);
    EXPECT_NEAR(r.x, -3.0, 1e-10);
    EXPECT_EQ(r.increaseFactor, 0.7);
    EXPECT_EQ(r.decreaseFactor, 1.5);
}

TEST(QuantileTest, LogLinearMethod) {
    Logistic d;
    QuantileRequest r = LogisticRequest(&d, 1e-4, kQuantileLogLinear);
    ASSERT_EQ(zquant(&r), 0);
    EXPECT_NEAR(r.x, std::log(9999.0), 1e-9);
}

TEST(QuantileTest, Failures) {
    Logistic d;
    QuantileRequest r = LogisticRequest(&d, 0.2, kQuantileLogLinear);
    r.target = nullptr;
    EXPECT_EQ(zquant(&r), 1);
    EXPECT_EQ(d.evaluations, 0);

    r = LogisticRequest(&d, 0.2, kQuantileLogLinear);
    r.lowerBound = 5.0;
    EXPECT_EQ(zquant(&r), 1);
    EXPECT_EQ(r.status, kQuantileBadStart);

    r = LogisticRequest(&d, 0.2, kQuantileLogLinear);
    r.initialGuess = nullptr;
    r.startX = 1.0;
    r.increaseFactor = 1.0;  // the bracket never grows
    r.decreaseFactor = 1.0;
    EXPECT_EQ(zquant(&r), 1);
    EXPECT_EQ(r.status, 1);

    r = LogisticRequest(&d, 0.2, kQuantileLinear);
    r.form = 3;
    EXPECT_EQ(zquant(&r), 1);
}

TEST(QuantileTest, StartMeetingTheToleranceEndsAtOnce) {
    Logistic d;
    QuantileRequest r = LogisticRequest(&d, 1.0 / (1.0 + std::exp(1.0)), kQuantileLogLinear);
    ASSERT_EQ(zquant(&r), 0);
    EXPECT_EQ(r.x, 1.0);
    EXPECT_EQ(d.evaluations, 1);
    EXPECT_EQ(r.converged, 1);
}

// Form 0 (a probability) with the midpoint guard. A point converges when its
// probability is within tolerance (at least 1.05e-8) relative of the target,
// which leaves the quantile within about 1e-8 * 0.975 / phi(1.96) = 2e-7.
std::int32_t EvaluateNormalCdf(QuantileRequest* q) {
    *q->target = zprbnrm(q->x);
    return 0;
}

TEST(QuantileTest, ProbabilityFormWithMidpointGuard) {
    double cell = 0.975;
    QuantileRequest r;
    r.form = kQuantileProbability;
    r.method = kQuantileLinear;
    r.tolerance = 1e-13;
    r.scaleTolerance = 1e-13;
    r.target = &cell;
    r.lowerBound = -10.0;
    r.startX = 0.5;
    r.increaseFactor = 2.0;
    r.decreaseFactor = 0.5;
    r.evaluate = EvaluateNormalCdf;
    r.midpointGuard = 1;
    ASSERT_EQ(zquant(&r), 0);
    EXPECT_NEAR(r.x, 1.959963984540054, 2.5e-7);
}

}  // namespace
}  // namespace tavro
