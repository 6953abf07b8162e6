#include "prob/bessel.h"

#include <cmath>

#include "prob/constants.h"
#include "prob/gamma.h"
#include "prob/normal.h"

namespace tavro {

using namespace prob;

namespace {

// Coefficients of the polynomials u_1(t) ... u_11(t) of the uniform
// asymptotic (Debye) expansion I_nu(nu z) ~ e^(nu eta) / sqrt(2 pi nu)
// / (1 + z^2)^(1/4) * sum_k u_k(t) / nu^k, t = 1 / sqrt(1 + z^2)
// (Abramowitz and Stegun 9.7.7). u_k(t) = t^k (c_0 + c_1 t^2 + ... + c_k t^2k);
// the table holds the c_j of each u_k in rising powers: u_1 ... u_4 are those
// printed in A&S 9.3.9, the later ones follow exactly from the recurrence
// u_(k+1)(t) = t^2 (1 - t^2) u_k'(t) / 2 + (1/8) int_0^t (1 - 5 s^2) u_k(s) ds
// of A&S 9.3.10 (evaluated in rational arithmetic and rounded once).
constexpr double kDebye[77] = {
    // u1
    0.125, -0.20833333333333334,
    // u2
    0.0703125, -0.4010416666666667, 0.3342013888888889,
    // u3
    0.0732421875, -0.8912109375, 1.8464626736111112, -1.0258125964506173,
    // u4
    0.112152099609375, -2.3640869140625, 8.78912353515625, -11.207002616222994, 4.669584423426247,
    // u5
    0.22710800170898438, -7.368794359479632, 42.53499874538846, -91.81824154324002, 84.63621767460073, -28.212072558200244,
    // u6
    0.5725014209747314, -26.491430486951554, 218.1905117442116, -699.5796273761325, 1059.9904525279999, -765.2524681411817, 212.57013003921713,
    // u7
    1.7277275025844574, -108.09091978839466, 1200.9029132163525, -5305.646978613403, 11655.393336864534, -13586.550006434138, 8061.722181737309, -1919.457662318407,
    // u8
    6.074042001273483, -493.915304773088, 7109.514302489364, -41192.65496889755, 122200.46498301746, -203400.17728041555, 192547.00123253153, -96980.59838863752, 20204.29133096615,
    // u9
    24.380529699556064, -2499.8304818112097, 45218.76898136273, -331645.1724845636, 1268365.2733216248, -2813563.226586534, 3763271.297656404, -2998015.9185381066, 1311763.6146629772, -242919.18790055133,
    // u10
    110.01714026924674, -13886.08975371704, 308186.4046126624, -2785618.1280864547, 13288767.166421818, -37567176.66076335, 66344512.27472903, -74105148.21153265, 50952602.49266464, -19706819.118432228, 3284469.853072038,
    // u11
    551.3358961220206, -84005.43360302408, 2243768.1779224495, -24474062.72573873, 142062907.7975331, -495889784.2750303, 1106842816.8230145, -1621080552.1083372, 1553596899.57058, -939462359.6815784, 325573074.18576574, -49329253.66450996,
};

constexpr int kPowerSeriesTerms = 100;
constexpr int kLargeArgumentTerms = 50;

// log I_nu(2h) by the power series; false when 100 terms do not settle
// (the log is still written).
bool PowerSeries(double h, double nu, double* logI) {
    const double prefix = nu * std::log(h) - zlgamma(nu + 1.0);
    const double h2 = h * h;
    double term = 1.0, sum = 0.0;
    bool settled = false;
    for (int j = 1; j < kPowerSeriesTerms; ++j) {
        term *= h2 / (j * (nu + j));
        if (!(term > 1.110223024625157e-17 * (std::fabs(prefix) + sum))) {
            settled = true;
            break;
        }
        sum += term;
    }
    *logI = prefix + zln1px(sum);
    return settled;
}

// log I_nu(x) by the uniform asymptotic expansion.
double UniformExpansion(double x, double nu) {
    const double z = x / nu;
    const double s = std::sqrt(1.0 + z * z);
    const double t = 1.0 / s, t2 = t * t;
    double sum = 1.0, nuPower = 1.0, tPower = 1.0;
    const double* c = kDebye;
    for (int k = 1; k <= 11; ++k) {
        nuPower /= nu;
        tPower *= t;
        double poly = 0.0;
        for (int j = k; j >= 0; --j) poly = poly * t2 + c[j];
        c += k + 1;
        sum += tPower * poly * nuPower;
    }
    return nu * (s + std::log(z / (1.0 + s))) + std::log(sum) - 0.5 * std::log(2.0 * kPi * nu * s);
}

// log(I_nu(x) e^-x) by the large-argument expansion; false when 50 terms
// do not settle.
bool LargeArgument(double x, double nu, double* logScaled) {
    const double mu = 4.0 * nu * nu;
    double c = 1.0, sum = 1.0;
    bool settled = false;
    for (int k = 1; k < kLargeArgumentTerms; ++k) {
        const double odd = 2.0 * k - 1.0;
        c *= -(mu - odd * odd) / (8.0 * x) / k;
        sum += c;
        if (std::fabs(c) <= 1e-12 * std::fabs(sum)) {
            settled = true;
            break;
        }
    }
    *logScaled = std::log(sum) - kLogSqrt2Pi - 0.5 * std::log(x);
    return settled;
}

// Runs I_(n-1) = I_(n+1) + (2n/x) I_n down from the orders frac + top + 1
// and frac + top to the requested order; the values are kept relative to the
// lower start, with the powers of two taken out recorded in the log.
double Recurrence(BesselRequest* r, int top) {
    double high = std::exp(r->logHigh - r->logLow), low = 1.0, logOffset = r->logLow;
    for (int n = top; n > r->integerOrder; --n) {
        r->workOrder = r->fraction + n;
        const double next = high + r->twoOverX * r->workOrder * low;
        high = low;
        low = next;
        if (low > kHuge) {
            int e;
            std::frexp(low, &e);
            low = std::ldexp(low, -e);
            high = std::ldexp(high, -e);
            logOffset += e * kLog2;
        }
    }
    r->workOrder = r->order;
    return logOffset + std::log(low);
}

}  // namespace

std::int32_t zibess(BesselRequest* r) {
    r->status = 0;
    r->scaled = 0;
    const double x = r->x, nu = r->order;
    if (!(x >= 0.0) || !(nu >= 0.0)) {
        r->result = -kMaxDouble;
        r->status = 1;
        return r->status;
    }
    r->halfX = x / 2.0;
    r->halfXSquared = r->halfX * r->halfX;
    r->fraction = nu - std::floor(nu);
    r->integerOrder = nu < 2147483647.0 ? static_cast<std::int32_t>(std::floor(nu)) : 2147483647;
    r->twoOverX = x > 0.0 ? 2.0 / x : 0.0;
    r->workOrder = nu;
    const bool orderLarge = x < 17.0 || nu >= 1.348 * std::sqrt(x);
    double logI;
    if (x == 0.0) {
        logI = nu == 0.0 ? 0.0 : kLogZero;
    } else if (x < 2.0 || r->halfXSquared < nu + 1.0) {
        if (!PowerSeries(r->halfX, nu, &logI)) r->status = 1;
    } else if (orderLarge && nu <= 35.0) {
        if (x > 12.0) {
            r->recurrenceStart = 35;
            r->logHigh = UniformExpansion(x, r->fraction + 36.0);
            r->logLow = UniformExpansion(x, r->fraction + 35.0);
        } else {
            r->recurrenceStart = static_cast<std::int32_t>(std::ceil(r->halfXSquared + 1.0));
            if (!PowerSeries(r->halfX, r->fraction + r->recurrenceStart + 1.0, &r->logHigh) ||
                !PowerSeries(r->halfX, r->fraction + r->recurrenceStart, &r->logLow))
                r->status = 1;
        }
        logI = Recurrence(r, r->recurrenceStart);
    } else if (orderLarge) {
        logI = UniformExpansion(x, nu);
    } else {
        if (!LargeArgument(x, nu, &logI)) r->status = 1;
        r->scaled = 1;
    }
    switch (r->mode) {
        case 1:
            r->result = r->scaled != 0 ? logI : logI - x;
            break;
        case 2:
            r->result = r->scaled != 0 ? logI + x : logI;
            break;
        default: {
            const double plain = r->scaled != 0 ? logI + x : logI;
            if (plain < kLogMaxDouble) {
                r->result = std::exp(plain);
            } else {
                r->result = plain;
                r->status = 1;
            }
        }
    }
    return r->status;
}

}  // namespace tavro
