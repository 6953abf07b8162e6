#include "prob/integrate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "prob/reference_table.h"

namespace tavro {
namespace {

using testing::RelNear;

// x^(a-1) e^-x on the integrator's log scale (base e).
struct GammaKernel {
    double a;
    IntegrationRequest* request;
};

std::int32_t ScaledGamma(void* data, double* value, double x) {
    auto* k = static_cast<GammaKernel*>(data);
    const double g = (k->a - 1.0) * std::log(x) - x;
    if (g > k->request->shift) k->request->shift = static_cast<std::int32_t>(g);
    *value = std::exp(g - k->request->shift);
    return 0;
}

IntegrationRequest HalfLine(double centre, double eps) {
    IntegrationRequest r;
    r.epsilon = eps;
    r.intervalKind = kIntervalHalfLine;
    r.lower = 0.0;
    r.centre = centre;
    r.initialStep = 0.5;
    r.maxHalvings = 20;
    r.relativeStop = 1;
    r.logScale = 1;
    r.logBase = std::exp(1.0);
    r.shift = kNoShift;
    r.appliedShift = kNoShift;
    r.strictEnds = 1;
    return r;
}

// A request with relative stopping and a first step of 1.
IntegrationRequest Plain(std::int32_t kind, double lower, double centre, double eps, std::int32_t maxHalvings) {
    IntegrationRequest r;
    r.epsilon = eps;
    r.intervalKind = kind;
    r.lower = lower;
    r.centre = centre;
    r.initialStep = 1.0;
    r.maxHalvings = maxHalvings;
    r.relativeStop = 1;
    return r;
}

// The integral of x^(a-1) e^-x over (0, inf) is Gamma(a); log(result) + s
// must equal lgamma(a) also where Gamma(a) overflows a double.
TEST(IntegrateTest, ScalarLogScaleGivesLogGamma) {
    for (double a : {1.5, 7.0, 60.0, 500.0, 3000.0}) {
        SCOPED_TRACE(a);
        IntegrationRequest r = HalfLine(a - 1.0, 1e-14);
        GammaKernel k{a, &r};
        r.userData = &k;
        r.integrand = ScaledGamma;
        double t = 0.0;
        ASSERT_EQ(zhrdys(&r, &t), 0);
        EXPECT_TRUE(RelNear(std::log(t) + r.shift, std::lgamma(a), 1e-13));
    }
}

std::int32_t Constant(void*, double* value, double) {
    *value = 2.5;
    return 0;
}

std::int32_t Zero(void*, double* value, double) {
    *value = 0.0;
    return 0;
}

TEST(IntegrateTest, FiniteIntervalOfAConstant) {
    for (double centre : {2.0, 3.0, 4.0 - 1e-9}) {
        SCOPED_TRACE(centre);
        IntegrationRequest r = Plain(kIntervalFinite, 1.0, centre, 1e-13, 12);
        r.upper = 4.0;
        r.integrand = Constant;
        double t = 0.0;
        ASSERT_EQ(zhrdys(&r, &t), 0);
        EXPECT_TRUE(RelNear(t, 7.5, 1e-12));
        if (centre > 3.9) {
            EXPECT_EQ(r.centre, 1.0);  // a centre at b becomes w = 1
        }
    }
}

TEST(IntegrateTest, Failures) {
    IntegrationRequest zero = HalfLine(1.0, 1e-10);
    zero.logScale = 0;
    zero.integrand = Zero;
    double t = -7.0;
    EXPECT_EQ(zhrdys(&zero, &t), 1);
    EXPECT_EQ(t, -7.0);  // not stored on failure

    IntegrationRequest none = HalfLine(1.0, 1e-10);
    GammaKernel k{3.0, &none};
    none.userData = &k;
    none.integrand = ScaledGamma;
    none.maxHalvings = 0;
    EXPECT_EQ(zhrdys(&none, &t), 1);
    EXPECT_EQ(none.halvings, 1);
}

// exp(-(x - a)) on [a, inf) with a = 1e17: nodes closer to a than its
// spacing (16) fall on a itself while the integrand is still near 1.
std::int32_t ShiftedDecay(void*, double* value, double x) {
    *value = std::exp(-(x - 1e17));
    return 0;
}

TEST(IntegrateTest, EndPointFailsUnderStrictEnds) {
    IntegrationRequest r = Plain(kIntervalHalfLine, 1e17, 1e17 + 64.0, 1e-10, 5);
    r.integrand = ShiftedDecay;
    r.strictEnds = 1;
    double t;
    EXPECT_EQ(zhrdys(&r, &t), 1);
    EXPECT_EQ(r.endHit, 1);
    EXPECT_EQ(r.endX, 1e17);
}

TEST(IntegrateTest, NodeLimitAfterALongFirstSweep) {
    // A constant on the whole line never dies away: each side runs to 10001
    // nodes, and the third halving finds the counters above 32767.
    IntegrationRequest r = Plain(kIntervalLine, 0.0, 0.0, 1e-300, 10);
    r.integrand = Constant;
    double t;
    EXPECT_EQ(zhrdys(&r, &t), 1);
    EXPECT_EQ(r.halvings, 3);
}

// --- Vector integrator ---------------------------------------------------

// Components x^(a-1) e^-x times 1, x and x^2, scaled by e^-s.
struct VectorKernel {
    double a;
};

std::int32_t GammaMoments(double* values, VectorIntegrationRequest* v, double x, double) {
    IntegrationRequest* r = v->request;
    const double a = static_cast<VectorKernel*>(r->userData)->a;
    const double g = (a - 1.0) * std::log(x) - x;
    if (g > r->shift) r->shift = static_cast<std::int32_t>(g);
    const double f = std::exp(g - r->shift);
    values[0] = f;
    values[1] = f * x;
    values[2] = f * x * x;
    return 0;
}

// The exact-ties callers' settings: kind 2 from 0, centre 1, step 1, ten
// halvings, log scale. The integrand spans far more than 1e300 (Gamma(400)
// is about 1e866), which only the exponent tracking can carry.
TEST(IntegrateTest, VectorTracksTheExponent) {
    for (double a : {3.0, 400.0}) {
        SCOPED_TRACE(a);
        VectorKernel k{a};
        IntegrationRequest r = Plain(kIntervalHalfLine, 0.0, 1.0, 1e-12, 10);
        r.logScale = 1;
        r.logBase = std::exp(1.0);
        r.shift = kNoShift;
        r.appliedShift = kNoShift;
        r.strictEnds = 1;
        r.userData = &k;
        std::vector<double> work(18);
        VectorIntegrationRequest v;
        v.request = &r;
        v.count = 3;
        v.work = work.data();
        v.callback = GammaMoments;
        ASSERT_EQ(zhrdyv(&v), kVectorOk);
        EXPECT_EQ(r.status, kVectorOk);
        EXPECT_TRUE(RelNear(std::log(v.total[0]) + r.shift, std::lgamma(a), 1e-12));
        EXPECT_TRUE(RelNear(v.total[1] / v.total[0], a, 1e-10));
        EXPECT_TRUE(RelNear(v.total[2] / v.total[0], a * (a + 1.0), 1e-10));
        if (a > 100.0) {
            EXPECT_GT(r.shift, 690);
        }
    }
}

std::int32_t VectorZero(double* values, VectorIntegrationRequest* v, double, double) {
    for (std::int64_t i = 0; i < v->count; ++i) values[i] = 0.0;
    return 0;
}

std::int32_t VectorFailsFar(double* values, VectorIntegrationRequest* v, double x, double) {
    values[0] = std::exp(-x);
    if (x < 1e-3) v->request->status = 99;
    return 0;
}

TEST(IntegrateTest, VectorStatusCodes) {
    IntegrationRequest r = Plain(kIntervalHalfLine, 0.0, 1.0, 1e-10, 10);
    std::vector<double> work(6);
    VectorIntegrationRequest v;
    v.request = &r;
    v.count = 1;
    v.work = work.data();
    EXPECT_EQ(zhrdyv(&v), kVectorNoCallback);
    EXPECT_EQ(r.status, kVectorNoCallback);

    IntegrationRequest z = r;
    z.status = 0;
    v.request = &z;
    v.callback = VectorZero;
    EXPECT_EQ(zhrdyv(&v), kVectorFirstSweepFailed);

    IntegrationRequest f = r;
    f.status = 0;
    v.request = &f;
    v.callback = VectorFailsFar;
    EXPECT_EQ(zhrdyv(&v), kVectorFirstSweepFailed);

    IntegrationRequest few = r;
    few.status = 0;
    few.maxHalvings = 1;
    few.epsilon = 1e-300;
    v.request = &few;
    v.callback = [](double* values, VectorIntegrationRequest*, double x, double) -> std::int32_t {
        values[0] = std::exp(-x);
        return 0;
    };
    EXPECT_EQ(zhrdyv(&v), kVectorNoConvergence);

    IntegrationRequest bad = r;
    bad.status = 0;
    bad.intervalKind = 5;
    v.request = &bad;
    EXPECT_EQ(zhrdyv(&v), kVectorFirstSweepFailed);
}

// A kind-2 integrand that is still near 1 where the nodes fall on the lower
// end: the vector integrator zeroes those terms (status 7 on the way) and goes
// on; what it drops is the part within the spacing of 1e17 (about 16 of 1000).
TEST(IntegrateTest, VectorEndPointIsNotFatal) {
    IntegrationRequest r = Plain(kIntervalHalfLine, 1e17, 1e17 + 1e3, 1e-8, 10);
    std::vector<double> work(6);
    VectorIntegrationRequest v;
    v.request = &r;
    v.count = 1;
    v.work = work.data();
    v.callback = [](double* values, VectorIntegrationRequest* vr, double x, double) -> std::int32_t {
        values[0] = std::exp(-(x - vr->request->lower) / 1e3);
        return 0;
    };
    EXPECT_EQ(zhrdyv(&v), kVectorOk);
    EXPECT_EQ(r.endHit, 1);
    EXPECT_NEAR(v.total[0], 1e3, 20.0);
}

}  // namespace
}  // namespace tavro
