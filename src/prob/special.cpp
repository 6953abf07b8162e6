/*
 * Evaluates digamma, trigamma, real powers and quantile positions, keeping nothing between calls.
 * The digamma and trigamma code first moves its argument, by reflection and by recurrence, to
 * where an asymptotic series or a fitted ratio of polynomials applies, and carries the cost of
 * those moves in a correction term. zdigamadiff has its own formula for close large arguments and
 * otherwise subtracts two zdigama results. The digamma routines return a status and write the
 * number through value, while ztigama and zpower return the number and write the status.
 */
#include "prob/special.h"

#include <algorithm>
#include <cmath>

#include "host/missing.h"
#include "prob/constants.h"
#include "prob/normal.h"

namespace tavro {

using namespace prob;

namespace {

// The tail of the asymptotic series of digamma: psi(x) = log x - 1/(2x) - tail.
double DigammaTail(double x) {
    const double w = 1.0 / (x * x);
    return w * (0.08333333333333333 +
                w * (-0.008333333333333333 +
                     w * (0.003968253968253968 +
                          w * (-0.004166666666666666 +
                               w * (0.007575757575757576 +
                                    w * (-0.0210927960927961 + w * (0.08333333333333333 + w * -0.443259803921569)))))));
}

constexpr double kDigammaN[7] = {4.6358835743887255e-07, 0.0002457423193842438, 0.008905175232167111,
                                 0.10584618401804752,    0.5378360457327382,    1.204498326430075,
                                 0.9676722454476212};
constexpr double kDigammaD[7] = {5.07487259536148e-05, 0.002693446899164847, 0.04399281485507783,
                                 0.31252643484142645,  1.067560678680108,    1.7022927992025696,
                                 1.0};

// Coefficients run from the highest power down to the constant term: {2, 3, 4} at x = 10 goes 2,
// 23, 234. n must be at least 1, since c[0] is read first.
double Horner(const double* c, int n, double x) {
    double r = c[0];
    for (int i = 1; i < n; ++i) r = r * x + c[i];
    return r;
}

}  // namespace

std::int32_t zdigama(double* value, double x) {
    double s = 0.0;
    if (x < 0.5) {
        // g is the distance from x to the nearest integer: x = -2.25 gives floor(2.75) - 2.25 =
        // -0.25, so 0.25. Zero and the negative integers are poles of psi, and the tolerance grows
        // with -x because rounding does.
        const double g = std::fabs(std::floor(0.5 - x) + x);
        if (-x > kTwo53 || g < std::max(1.0, -x) * 1e-12) {
            *value = missing_value();
            return 1;
        }
        // Reflection: psi(x) = psi(1 - x) - pi cot(pi x). The cotangent term waits in s, and x is
        // above 0.5 from here on.
        s = -kPi * std::cos(kPi * x) / std::sin(kPi * x);
        x = 1.0 - x;
    }
    if (x >= 20.0) {
        *value = std::log(x) - 0.5 / x - DigammaTail(x) + s;
        return 0;
    }
    // psi(x) = psi(x - 1) + 1 / (x - 1) brings x into [1, 2] for the fitted ratio: 3.5 becomes 1.5
    // with 1/2.5 + 1/1.5 added to s.
    while (x > 2.0) {
        x -= 1.0;
        s += 1.0 / x;
    }
    while (x < 1.0) {
        s -= 1.0 / x;
        x += 1.0;
    }
    // The constant is the positive zero of psi. Having y as a factor keeps the result accurate
    // close to that zero.
    const double y = x - 1.4616321449683622;
    *value = y * Horner(kDigammaN, 7, y) / Horner(kDigammaD, 7, y) + s;
    return 0;
}

std::int32_t zdigamadiff(double* value, double x, double y) {
    if (std::fabs(x - y) <= 1e-12 * std::max(std::fabs(x), std::fabs(y))) {
        *value = 0.0;
        return 0;
    }
    double lo = std::min(x, y);
    const double hi = std::max(x, y);
    double d;
    // Subtracting two nearly equal digammas would cancel digits. Instead lo is stepped up to
    // within 1 of hi, using psi(lo) = psi(lo + 1) - 1 / lo, and the two logarithms merge into the
    // log of 1 + gap / hi. d is psi(lo) - psi(hi), so the sign is restored at the end.
    if (hi > 20.0 && hi - lo < 1000.0 && hi < kTwo53) {
        double s = 0.0;
        while (hi - lo > 1.0) {
            s -= 1.0 / lo;
            lo += 1.0;
        }
        const double gap = lo - hi;
        d = zln1px(gap / hi) + gap / (2.0 * lo * hi) + s - DigammaTail(lo) + DigammaTail(hi);
    } else {
        double a, b;
        if (zdigama(&a, lo) != 0 || zdigama(&b, hi) != 0) {
            *value = 0.0;
            return 1;
        }
        d = a - b;
    }
    *value = x <= y ? d : -d;
    return 0;
}

double ztigama(std::int32_t* status, double x) {
    double reflected = 0.0;
    bool reflect = false;
    double y = x;
    if (x < 0.5) {
        // Reflection: psi'(x) = (pi / sin(pi x))^2 - psi'(1 - x). The sine is tested before it is
        // divided by, as it vanishes at the poles.
        const double s = std::sin(kPi * x);
        if (std::fabs(s) < 1e-12) {
            *status = 1;
            return kTrigammaPole;
        }
        reflected = (kPi / s) * (kPi / s);
        reflect = true;
        y = 1.0 - x;
    }
    *status = 0;
    double value;
    if (y > 1e35) {
        value = 1.0 / y;
    } else if (y > 25.0) {
        const double g = 1.0 / y, h = g * g;
        value = g * (1.0 + g * (0.5 + g * (0.16666666666666666 +
                                           h * (-0.03333333333333333 +
                                                h * (0.023809523809523808 +
                                                     h * (-0.03333333333333333 +
                                                          h * (0.07575757575757576 + h * -0.2531135531135531)))))));
    } else {
        // psi'(y) = psi'(y + 1) + 1 / y^2, so steps up add a term to s and steps down subtract
        // one.
        double s = 0.0;
        while (y < 6.0) {
            s += 1.0 / (y * y);
            y += 1.0;
        }
        do {
            y -= 1.0;
            s -= 1.0 / (y * y);
        } while (y >= 6.0);
        const double t = y - 6.5;
        const double num =
            ((((-1.3926211662443963e-15 * t + 8.552400851648394e-05) * t + 0.002253271559834363) * t +
              0.0223858766303939) * t + 0.0993741848240434) * t + 0.16628453574995825;
        const double den =
            1.0 + t * ((((8.552400846207363e-05 * t + 0.002766415611841837) * t + 0.035912632976248214) * t +
                        0.23383445541222814) * t + 0.7635231680342955);
        value = num / den + s;
    }
    return reflect ? reflected - value : value;
}

double zpower(std::int32_t* status, double x, double y) {
    *status = kPowerOk;
    if (x == 0.0) {
        if (y > 0.0) return 0.0;
        *status = kPowerZeroBase;
        return missing_value();
    }
    if (y > 0.0 && y == 1.0) return x;
    if (!(y > 0.0) && y == 0.0) return 1.0;
    const double base = std::fabs(x);
    const bool negative = x < 0.0;
    const double ay = std::fabs(y);
    const bool integer = ay < kTwo53 && ay == std::floor(ay);
    const bool odd = integer && std::fmod(ay, 2.0) == 1.0;
    if (negative && !integer) {
        *status = kPowerNegativeBase;
        return missing_value();
    }
    if (base == 1.0) return negative && odd ? -1.0 : 1.0;
    // The signs decide here: a base above 1 with positive y, or below 1 with negative y,
    // overflows; the other cases are 0 with kPowerOk.
    if (ay >= kHuge) {
        if ((base > 1.0) == (y > 0.0)) {
            *status = kPowerOverflow;
            return missing_value();
        }
        return 0.0;
    }
    // l is the logarithm of the result's size, stretched slightly so that borderline cases count
    // as overflow.
    const double l = 1.0000000000000007 * y * std::log(base);
    if (l >= kLogMaxDouble) {
        *status = kPowerOverflow;
        return missing_value();
    }
    if (l <= kLogMinNormal) return 0.0;
    double result;
    if (integer && std::fabs(l) < 72.0873067782343) {
        auto n = static_cast<std::uint64_t>(ay);
        double square = base;
        // Binary powering: y = 5 is 101 in binary, so result takes base and then base^4. A
        // negative y is handled by the reciprocal afterwards.
        result = 1.0;
        while (n != 0) {
            if (n & 1u) result *= square;
            square *= square;
            n >>= 1;
        }
        if (!(y > 0.0)) result = 1.0 / result;
    } else {
        result = std::pow(base, y);
    }
    return negative && odd ? -result : result;
}

double zunifct(std::int32_t definition, double* low, double* high, double n, double p) {
    const double eps = std::min(1e-6, 1.110223024625157e-13 * n);
    if (definition == 6) {
        *low = n * p - eps;
        *high = n * p + eps;
        return 0.5;
    }
    const double m = definition == 4 ? p * (n + 1.0) : p * n;
    // eps lets a product that rounding left just below a whole number count as that number; g is
    // then 0.
    const double j = std::floor(m + eps);
    double g = m - j;
    if (g <= eps) g = 0.0;
    double first = j, second = j + 1.0, w = g;
    switch (definition) {
        case 1:
        case 4:
            break;
        case 2: {
            double k;
            // Ties go to the even position: m = 2.5 gives 2 and m = 3.5 gives 4.
            if (std::fabs(m - std::floor(m) - 0.5) <= eps) {
                k = std::fmod(m, 2.0) < 1.0 ? std::floor(m) : std::floor(m) + 1.0;
            } else {
                k = std::floor(m + 0.5);
            }
            first = second = k;
            w = 0.0;
            break;
        }
        case 3:
            w = g == 0.0 ? 0.0 : 1.0;
            break;
        case 5:
            w = g == 0.0 ? 0.5 : 1.0;
            break;
        default:
            *low = std::max(std::min(first, n) - 1.0, 0.0);
            *high = std::max(std::min(*high, n) - 1.0, 0.0);
            return g;
    }
    *low = std::max(std::min(first, n) - 1.0, 0.0);
    *high = std::max(std::min(second, n) - 1.0, 0.0);
    return w;
}

}  // namespace tavro
