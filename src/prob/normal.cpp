#include "prob/normal.h"

#include <cmath>
#include <limits>

#include "prob/constants.h"

namespace tavro {

using namespace prob;

namespace cody {
const double a[5] = {3.16112374387056560e00, 1.13864154151050156e02, 3.77485237685302021e02,
                     3.20937758913846947e03, 1.85777706184603153e-1};
const double b[4] = {2.36012909523441209e01, 2.44024637934444173e02, 1.28261652607737228e03,
                     2.84423683343917062e03};
const double c[9] = {5.64188496988670089e-1, 8.88314979438837594e00, 6.61191906371416295e01,
                     2.98635138197400131e02, 8.81952221241769090e02, 1.71204761263407058e03,
                     2.05107837782607147e03, 1.23033935479799725e03, 2.15311535474403846e-8};
const double d[8] = {1.57449261107098347e01, 1.17693950891312499e02, 5.37181101862009858e02,
                     1.62138957456669019e03, 3.29079923573345963e03, 4.36261909014324716e03,
                     3.43936767414372164e03, 1.23033935480374942e03};
const double p[6] = {3.05326634961232344e-1, 3.60344899949804439e-1, 1.25781726111229246e-1,
                     1.60837851487422766e-2, 6.58749161529837803e-4, 1.63153871373020978e-2};
const double q[5] = {2.56852019228982242e00, 1.87295284992346047e00, 5.27905102951428412e-1,
                     6.05183413124413191e-2, 2.33520497626869185e-3};

double large_erfc_ratio(double r) {
    double num = p[5] * r;
    double den = r;
    for (int i = 0; i < 4; ++i) {
        num = (num + p[i]) * r;
        den = (den + q[i]) * r;
    }
    return kInvSqrtPi - r * (num + p[4]) / (den + q[4]);
}
}  // namespace cody

namespace {

constexpr double kSmallCut = 0.46875;
constexpr double kErfcZeroBeyond = 1003.7843389117924;

// erf(x) for |x| <= 0.46875.
double SmallErf(double x) {
    const double y = std::fabs(x);
    const double s = y > 4.2e-16 ? y * y : 0.0;
    double num = cody::a[4] * s;
    double den = s;
    for (int i = 0; i < 3; ++i) {
        num = (num + cody::a[i]) * s;
        den = (den + cody::b[i]) * s;
    }
    return x * (num + cody::a[3]) / (den + cody::b[3]);
}

// erfc(y) for y > 0.46875.
double LargeErfc(double y) {
    if (y <= 4.0) {
        double num = cody::c[8] * y;
        double den = y;
        for (int i = 0; i < 7; ++i) {
            num = (num + cody::c[i]) * y;
            den = (den + cody::d[i]) * y;
        }
        return std::exp(-y * y) * (num + cody::c[7]) / (den + cody::d[7]);
    }
    if (y > kErfcZeroBeyond) return 0.0;
    if (-y * y < kLogMinNormal) return 0.0;
    return std::exp(-y * y) / y * cody::large_erfc_ratio(1.0 / (y * y));
}

double Horner(const double* coef, int n, double x) {
    double r = coef[0];
    for (int i = 1; i < n; ++i) r = r * x + coef[i];
    return r;
}

constexpr double kN1[8] = {0.00023850990628812184, 0.007748014532123519, 0.09433047102597236,
                           0.5906175347671243,     2.0524292014826053,   3.926527220876258,
                           3.827787912267809,      1.4756646266356057};
constexpr double kD1[8] = {0.00023846672191006805, 0.007472090148248392, 0.08675117268832777,
                           0.5155497927835685,     1.6853868285749263,   3.0193046324086072,
                           2.757985744718407,      1.0};
constexpr double kN2[9] = {2.2366406817573622e-07, 1.4756630668977935,    2.9349133839409465,
                           2.302486886454419,      0.9208235553699621,    0.1971184884114817,
                           0.021322238814693088,   0.0009933095513250212, 1.3896718225467155e-05};
constexpr double kD2[8] = {1.0,                  2.152916059924272,    1.8195065884540687,
                           0.7785719242838022,   0.1775558927085442,   0.020255719894916695,
                           0.000977052221781334, 1.389640654034189e-05};

}  // namespace

double zferf(double x) {
    const double y = std::fabs(x);
    if (y <= kSmallCut) return SmallErf(x);
    const double r = 1.0 - LargeErfc(y);
    return x < 0.0 ? -r : r;
}

double zferfc(double x) {
    const double y = std::fabs(x);
    if (y <= kSmallCut) return 1.0 - SmallErf(x);
    const double r = LargeErfc(y);
    return x < 0.0 ? 2.0 - r : r;
}

double zprbnrm(double x) {
    if (x > 0.0) return (1.0 + zferf(x * kSqrtHalf)) * 0.5;
    return zferfc(-x * kSqrtHalf) * 0.5;
}

double zprobit(double p) {
    if (p == 0.0) return kProbitOfZero;
    if (p == 1.0) return kProbitOfOne;
    if (!(p >= 0.0 && p <= 1.0)) return std::numeric_limits<double>::quiet_NaN();
    if (p >= 1e-16) {
        const double q = p <= 0.5 ? p : 1.0 - p;
        const double t = std::sqrt(-2.0 * std::log(q)) - 1.1774100225154747;
        double z;
        if (q > 0.01) {
            z = t * Horner(kN1, 8, t) / Horner(kD1, 8, t);
        } else {
            const double u = 1.0 / t;
            z = t * Horner(kN2, 9, u) / Horner(kD2, 8, u);
        }
        return p > 0.5 ? z : -z;
    }
    // Deep lower tail: Newton's method on log Phi.
    const double target = std::log(p);
    const double tau = 1e-12 * std::fabs(target);
    double z = -std::sqrt(-2.0 * target);
    for (int step = 1; step <= 29; ++step) {
        double lc, ls, ld;
        if (zlognrm(&lc, &ls, &ld, z) != 0) return kProbitFailed;
        const double dev = lc - target;
        z -= dev * std::exp(lc - ld);
        if (std::fabs(dev) < tau) return z;
    }
    return kProbitFailed;
}

std::int32_t zlognrm(double* logCdf, double* logSdf, double* logDensity, double x) {
    *logDensity = -x * x * 0.5 - kLogSqrt2Pi;
    const double y = std::fabs(x);
    double tail;
    if (y < 5.0) {
        tail = std::log(zferfc(y * kSqrtHalf) * 0.5);
    } else {
        double ratio;
        if (zmillsr(&ratio, y) != 0) return 1;
        tail = std::log(ratio) + *logDensity;
    }
    const double other = zln1px(-std::exp(tail));
    if (x <= 0.0) {
        *logCdf = tail;
        *logSdf = other;
    } else {
        *logCdf = other;
        *logSdf = tail;
    }
    return 0;
}

std::int32_t zmillsr(double* ratio, double x) {
    if (x < 5.0) {
        double r = std::exp(x * x * 0.5 + kLogSqrt2Pi);
        if (x >= -10.0) r *= zprbnrm(-x);
        *ratio = r;
        return 0;
    }
    const double f = 1.0 / (x * x);
    double a2 = 0.0, a1 = 1.0 / x;  // A(k-2), A(k-1)
    double b2 = 1.0, b1 = 1.0;
    double prev = a1 / b1;
    double v = prev;
    for (int k = 1; k <= 100; ++k) {
        const double a = a1 + k * f * a2;
        const double b = b1 + k * f * b2;
        a2 = a1;
        a1 = a;
        b2 = b1;
        b1 = b;
        v = a / b;
        if (std::fabs(v - prev) <= kSeriesTolerance * v) {
            *ratio = v;
            return k < 100 ? 0 : 1;
        }
        prev = v;
    }
    *ratio = v;
    return 1;
}

double zexpm1(double x) {
    if (std::fabs(x) > 0.01) return std::exp(x) - 1.0;
    return x * (1.0 + (x / 2.0) * (1.0 + (x / 3.0) * (1.0 + (x / 4.0) * (1.0 + (x / 5.0) * (1.0 + x / 6.0)))));
}

double zln1px(double x) {
    if (std::fabs(x) > 0.03125) return std::log(1.0 + x);
    const double g = x / (1.0 + x / 2.0);
    const double g2 = g * g;
    return g + g * g2 * (0.08333333333333427 - 0.0023812878804825234 * g2) / (1.0 - 0.178575454351365 * g2);
}

double LogComplement(double t) {
    const double r = zln1px(-std::exp(t));
    return std::isinf(r) ? kLogZero : r;
}

double zlnSumOfExp(double a, double b) {
    if (b < a) return a + zln1px(std::exp(b - a));
    if (a == b) return a + kLog2;
    return b + zln1px(std::exp(a - b));
}

}  // namespace tavro
