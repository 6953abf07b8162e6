#include "prob/central_quantiles.h"

#include <algorithm>
#include <cmath>

#include "prob/beta.h"
#include "prob/constants.h"
#include "prob/gamma.h"
#include "prob/normal.h"

namespace tavro {

using namespace prob;

namespace {

// Hastings' rational approximation of the upper normal deviate of a tail
// probability p <= 0.5, as used by the starting points of AS 109.
double StartDeviate(double p) {
    const double t = std::sqrt(-2.0 * std::log(p));
    return t - (2.30753 + 0.27061 * t) / (1.0 + (0.99229 + 0.04481 * t) * t);
}

}  // namespace

double GammaQuantileStart(double p, double a) {
    double z = StartDeviate(p <= 0.5 ? p : 1.0 - p);
    if (p < 0.5) z = -z;
    const double w = 1.0 - 1.0 / (9.0 * a) + z / std::sqrt(9.0 * a);
    double x = w > 0.0 ? a * w * w * w : 0.0;
    if (x <= 0.0) x = std::exp((zlgamma(a) + std::log(a * p)) / a);
    if (x <= kMinNormal) x = a;
    return x;
}

std::int32_t zqc(double* out, double p, double df) {
    if (!(p >= 0.0 && p < 0.9999999999999) || !(df > 0.0 && df < 1e14)) return 1;
    if (p == 0.0) {
        *out = 0.0;
        return 0;
    }
    const double a = df / 2.0;
    const double q = p <= 0.5 ? p : 1.0 - p;
    const double eps = 1e-7 * q;
    double x = GammaQuantileStart(p, a);
    const double r = std::max(a - 1.0, 0.0);

    int updates = 0;
    for (int evaluation = 1; evaluation <= 11; ++evaluation) {
        if (x <= kMinNormal) return 1;
        double lower, upper, density;
        if (zigamma(&lower, &upper, &density, x, a) != 0) return 1;
        if (upper == 0.0 || density == 0.0) {
            x /= 2.0;
            updates = 0;
            continue;
        }
        if (lower == 0.0) {
            x *= 2.0;
            updates = 0;
            continue;
        }
        if (lower == 1.0) return 1;
        if (p < 0.2) {
            x *= std::pow(p / lower, lower / (x * density));
        } else if (p > 0.8) {
            x -= zln1px((lower - p) / (1.0 - lower)) * (1.0 - lower) / density;
        } else {
            x += (p - lower) / (density + (r / x - 1.0) * (p - lower) / 2.0);
        }
        if (std::fabs(p - lower) <= eps) {
            *out = 2.0 * x;
            return 0;
        }
        if (++updates > 30) return 1;
    }
    return 1;
}

std::int32_t zprobin(double* out, double p, double a, double b) {
    if (p == 0.0 || p == 1.0) {
        *out = p;
        return 0;
    }
    const bool exchanged = p > 0.5;
    if (exchanged) {
        p = 1.0 - p;
        std::swap(a, b);
    }
    const double y = StartDeviate(p);
    double x;
    const bool halley = a > 1.0 && b > 1.0;
    if (halley) {
        const double r = (y * y - 3.0) / 6.0;
        const double s = 1.0 / (2.0 * a - 1.0), u = 1.0 / (2.0 * b - 1.0);
        const double h = 2.0 / (s + u);
        const double w = y * std::sqrt(h + r) / h - (u - s) * (r + 0.8333 - 0.6666 / h);
        x = a / (a + b * std::exp(2.0 * w));
    } else {
        x = a / (a + b) - y * std::sqrt(a * b / ((a + b) * (a + b + 1.0)));
        if (x < 1e-9) x = std::exp(std::log(p) / a);
    }
    *out = -1.0;
    for (int iteration = 0; iteration < 30; ++iteration) {
        double value, density;
        if (zibeta(&value, &density, x, a, b) != 0) return 1;
        double next;
        if (density < 5.562684646268004e-305) {
            next = value > p ? 0.0 : 1.0;
        } else {
            const double d = value - p;
            next = halley ? x - d / (density - ((a - 1.0) / x - (b - 1.0) / (1.0 - x)) * d / 2.0) : x - d / density;
        }
        if (next >= 1.0) next = (x + 1.0) / 2.0;
        if (next <= 0.0) next = x / 2.0;
        if (std::fabs(value - p) < 1e-7 * p) {
            *out = exchanged ? 1.0 - next : next;
            return 0;
        }
        x = next;
    }
    return 1;
}

double zqunf(double q, double df1, double df2) {
    if (!(df1 > 0.0) || !(df2 > 0.0) || !(q > 0.0 && q <= 1.0)) return -1.0;
    double y;
    if (zprobin(&y, q, df2 / 2.0, df1 / 2.0) != 0) return -1.0;
    if (y == 0.0) return kMaxDouble;
    return df2 * (1.0 - y) / (df1 * y);
}

std::int32_t zqf(double* out, double p, double df1, double df2) {
    *out = zqunf(1.0 - p, df1, df2);
    return *out < 0.0 ? 1 : 0;
}

std::int32_t zqt(double* out, double p, double df) {
    if (!(p > 0.0 && p < 1.0) || !(df > 0.0)) return 1;
    *out = 0.0;
    if (std::fabs(p - 0.5) < 0.001 && df >= 1.0) {
        // Near the median: invert the series of the distribution function,
        // F(x) - 1/2 = f(0) (x - (1+u) x^3 / 6 + (1+u)(1+3u) x^5 / 40 - ...).
        const double c = std::exp(zlbeta(0.5, df / 2.0) + std::log(df) / 2.0);
        const double m = (p - 0.5) * c;
        if (std::fabs(m) < kSqrtHalfEps) {
            *out = m;
            return 0;
        }
        const double u = 1.0 / df;
        const double c3 = (1.0 + u) / 6.0;
        const double c5 = (1.0 + u) * (1.0 + 3.0 * u) / 40.0;
        double x = m;
        // From |m| < 0.0032 Newton settles in a few steps; the cap only
        // guards against an endless loop.
        for (int step = 0; step < 50; ++step) {
            const double x2 = x * x;
            const double f = x * (1.0 - c3 * x2 + c5 * x2 * x2) - m;
            const double slope = 1.0 - 3.0 * c3 * x2 + 5.0 * c5 * x2 * x2;
            const double next = x - f / slope;
            const bool done = std::fabs(x - next) <= 1e-7 * std::fabs(next);
            x = next;
            if (done) break;
        }
        *out = x;
        return 0;
    }
    const double q = std::min(p, 1.0 - p);
    double y;
    if (zprobin(&y, 2.0 * q, df / 2.0, 0.5) != 0) return 1;
    const double t = std::sqrt(df * (1.0 - y) / y);
    *out = p > 0.5 ? t : -t;
    return 0;
}

}  // namespace tavro
