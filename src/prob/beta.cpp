#include "prob/beta.h"

#include <algorithm>
#include <cmath>

#include "host/missing.h"
#include "prob/constants.h"
#include "prob/gamma.h"
#include "prob/integrate.h"
#include "prob/normal.h"

namespace tavro {

using namespace prob;

namespace {

constexpr int kFractionPasses = 400;
constexpr double kLowEnd = 2.225073858507202e-293;
constexpr double kHighEnd = 0.999999999999889;
constexpr double kTinyDensity = 5.562684646268004e-305;

// The orientation of the continued fraction: I_x(a, b) directly, or through
// I_x(a, b) = 1 - I_(1-x)(b, a).
struct Orientation {
    double p, q, y;
    bool swapped;
};

Orientation Orient(double x, double a, double b) {
    const double s = x * (a + b);
    const double spread = std::sqrt(a * b / (a + b + 1.0));
    if (s > a + 2.0 * spread || 6.0 * x + s > 3.0 + a) return {b, a, 1.0 - x, true};
    return {a, b, x, false};
}

// Continued fraction for the incomplete beta ratio at y with shapes p (>= 1)
// and q. True when it settled within maxPasses.
bool BetaFraction(double y, double p, double q, double tolerance, int maxPasses, double* ratio) {
    const double c = (1.0 - y) / y;
    const double h = 2.0 * c;
    double k = 1.0, r0 = 1.0, l = 0.0, j = 1.0;
    double m = 1.0, mPrev = 0.0;
    double n = p * h, o = p + q, f = p + q, pp = p * c * (p + 1.0), e = p - q, g = -(q - 1.0) * p;
    for (int pass = 0; pass < maxPasses && !(tolerance * m > std::fabs(m - mPrev)); ++pass) {
        const double qq = n + h;
        const double r = o / (pp + qq);
        const double gp = g / pp;
        k = k * gp + r0;
        r0 = r0 * r + k;
        l = j + gp * l;
        j = l + r * j;
        e += 2.0;
        g += e;
        n = qq + h;
        f += 2.0;
        o += f;
        pp += qq + n;
        mPrev = m;
        if (r0 != 0.0) {
            int ex;
            const double mant = std::frexp(r0, &ex);
            if (std::abs(ex) > 354) {
                r0 = mant;
                k = std::ldexp(k, -ex);
                j = std::ldexp(j, -ex);
                l = std::ldexp(l, -ex);
            }
            m = j / r0;
        } else {
            m = kMaxDouble;
        }
    }
    *ratio = m;
    return tolerance * m > std::fabs(m - mPrev);
}

// log of the fraction's tail factor: I = y * d * factor.
double LogTailFactor(double y, double p, double q, bool raised, double m) {
    if (!raised) return std::log(m / p);
    return std::log(((1.0 - y) + (p + q - 1.0) * y * m / p) / (p - 1.0));
}

double Paulson(double x, double a, double b) {
    const double ninth = 0.1111111111111111;
    const double u = std::cbrt(b * x / (a * (1.0 - x)));
    return zprbnrm(((1.0 - ninth / b) * u - (1.0 - ninth / a)) / std::sqrt(ninth / a + u * u * ninth / b));
}

// The lower-tail log probability at x (ComputeTheProbability on a copy).
bool LogLowerAt(BetaRequest* r, double x, double* logCdf) {
    const double saved = r->x;
    r->x = x;
    const bool ok = ComputeTheProbability(r) == 0;
    *logCdf = r->logCdf;
    r->x = saved;
    return ok;
}

}  // namespace

std::int32_t zibeta(double* value, double* density, double x, double a, double b) {
    if (!(x >= 0.0 && x <= 1.0) || !(a > 0.0) || !(b > 0.0)) {
        *value = -1.0;
        *density = 0.0;
        return -1;
    }
    if (a > kTwo53 || b > kTwo53) return 1;
    if (x == 0.0 || x == 1.0) {
        *value = x;
        *density = 0.0;
        return 0;
    }
    const double m = (a - 1.0) * std::log(x) + (b - 1.0) * zln1px(-x) - zlbeta(a, b);
    if (m < kLogMinNormal) {
        *density = 0.0;
        *value = x > a / (a + b) ? 1.0 : 0.0;
        return 0;
    }
    const double d = std::exp(m);
    const Orientation o = Orient(x, a, b);
    const bool raised = o.p < 1.0;
    const double p1 = raised ? o.p + 1.0 : o.p;
    double ratio;
    double result;
    if (BetaFraction(o.y, p1, o.q, kFourEps, kFractionPasses, &ratio)) {
        result = raised ? o.y * d * ((1.0 - o.y) + (p1 + o.q - 1.0) * o.y * ratio / p1) / (p1 - 1.0)
                        : o.y * d * ratio / p1;
        if (o.swapped) result = 1.0 - result;
    } else if ((a > 5000.0 && b > 100.0) || (b > 5000.0 && a > 100.0)) {
        result = Paulson(x, a, b);
    } else {
        *value = -1.0;
        *density = 0.0;
        return -1;
    }
    *value = std::clamp(result, 0.0, 1.0);
    *density = d;
    return 0;
}

double zprbf(double f, double df1, double df2) {
    double p;
    const std::int32_t status = zprbfNew(&p, f, df1, df2);
    return status == 0 ? p : static_cast<double>(status);
}

std::int32_t zprbfNew(double* probability, double f, double df1, double df2) {
    *probability = missing_value();
    if (f < 0.0 || !(df1 > 0.0) || !(df2 > 0.0)) return -1;
    if (f == 0.0) {
        *probability = 1.0;
        return 0;
    }
    const double y = df2 / (f * df1 + df2);
    if (y == 0.0) {
        *probability = 0.0;
        return 0;
    }
    double value, density;
    if (zibeta(&value, &density, y, df2 / 2.0, df1 / 2.0) != 0) return -2;
    *probability = value;
    return 0;
}

double zlbeta(double a, double b) {
    if (!(a > 0.0) || !(b > 0.0)) return kLogBetaFailed;
    const double m = std::min(a, b), big = std::max(a, b);
    if (big < 15.0) return zlgamma(big) + zlgamma(m) - zlgamma(big + m);
    return (big - 0.5 + m) * zln1px(-m / (big + m)) + m - m * std::log(big) + zlgamma(m) + zlgbern(big) -
           zlgbern(big + m);
}

std::int32_t zldnbet(double* logDensity, double x, double a, double b) {
    if (!(x >= 0.0 && x <= 1.0) || !(a > 0.0) || !(b > 0.0)) return 1;
    if (x == 0.0) {
        *logDensity = a == 1.0 ? std::log(b) : missing_value();
    } else if (x == 1.0) {
        *logDensity = b == 1.0 ? std::log(a) : missing_value();
    } else {
        *logDensity = (a - 1.0) * std::log(x) + (b - 1.0) * zln1px(-x) - zlbeta(a, b);
    }
    return 0;
}

std::int32_t ComputeTheProbability(BetaRequest* r) {
    const double x = r->x, a = r->alpha, b = r->beta;
    if (a > kTwo53 || b > kTwo53 || !(x >= 0.0 && x <= 1.0) || !(a > 0.0) || !(b > 0.0)) return 1;
    r->tolerance = std::max(r->tolerance, kSeriesTolerance);
    if (x == 0.0) {
        if (a != 1.0) return 1;
        r->logDensity = std::log(b);
        r->logCdf = kLogZero;
        r->logSdf = 0.0;
        return 0;
    }
    if (x == 1.0) {
        if (b != 1.0) return 1;
        r->logDensity = std::log(a);
        r->logCdf = 0.0;
        r->logSdf = kLogZero;
        return 0;
    }
    r->savedX = x;
    r->savedAlpha = a;
    r->savedBeta = b;
    r->complement = 1.0 - x;
    r->shapeSum = a + b;
    zldnbet(&r->logDensity, x, a, b);
    Orientation o = Orient(x, a, b);
    bool raised = o.p < 1.0;
    double p1 = raised ? o.p + 1.0 : o.p;
    double ratio;
    if (!BetaFraction(o.y, p1, o.q, r->tolerance, kFractionPasses, &ratio) && p1 < 0.1) {
        o = o.swapped ? Orientation{a, b, x, false} : Orientation{b, a, 1.0 - x, true};
        raised = o.p < 1.0;
        p1 = raised ? o.p + 1.0 : o.p;
        BetaFraction(o.y, p1, o.q, r->tolerance, kFractionPasses, &ratio);
    }
    r->swapped = o.swapped ? 1 : 0;
    r->alphaRaised = raised ? 1 : 0;
    r->workExponent = p1 - 1.0;
    r->fractionValue = ratio;
    double tail = std::log(o.y) + LogTailFactor(o.y, p1, o.q, raised, ratio) + r->logDensity;
    tail = std::min(tail, 0.0);
    const double other = zln1px(-std::exp(tail));
    const double otherLog = std::isinf(other) ? kLogZero : other;
    if (o.swapped) {
        r->logSdf = tail;
        r->logCdf = otherLog;
    } else {
        r->logCdf = tail;
        r->logSdf = otherLog;
    }
    r->x = r->savedX;
    r->alpha = r->savedAlpha;
    r->beta = r->savedBeta;
    return 0;
}

std::int32_t zlogbet(BetaRequest* r) {
    if (r->flags == 0) r->flags = kWantTails;
    if (!(r->alpha > 0.0) || !(r->beta > 0.0)) return 1;
    if ((r->flags & kWantTails) && !(r->x >= 0.0 && r->x <= 1.0)) return 1;
    if ((r->flags & kWantQuantile) && !(r->probability >= 0.0 && r->probability <= 1.0)) return 1;
    if (r->flags & kWantTails) return ComputeTheProbability(r);
    const bool lowerQuantile = (r->flags & kWantQuantile) != 0;
    if (!lowerQuantile && !(r->flags & kWantUpperQuantile)) {
        if (r->flags & kWantDensity) return zldnbet(&r->logDensity, r->x, r->alpha, r->beta);
        return 0;
    }
    // Quantile of the lower-tail probability p, or of the upper tail q.
    const double prob = lowerQuantile ? r->probability : r->upperProbability;
    if (!(prob >= 0.0 && prob <= 1.0)) return 1;
    if (prob == 0.0 || prob == 1.0) {
        r->x = (prob == 0.0) == lowerQuantile ? 0.0 : 1.0;
        return 0;
    }
    r->targetLog = lowerQuantile ? std::log(prob) : zln1px(-prob);
    r->bracketLow = kLowEnd;
    r->bracketHigh = kHighEnd;
    if (!LogLowerAt(r, kLowEnd, &r->lowLogCdf) || !LogLowerAt(r, kHighEnd, &r->highLogCdf)) return 1;
    if (r->targetLog < r->lowLogCdf || r->targetLog > r->highLogCdf) return 1;

    // Start of AS 109 on the smaller tail.
    const double lowerProb = lowerQuantile ? prob : 1.0 - prob;
    double t;
    if (lowerProb <= 0.5) {
        t = lowerProb;
        r->reflected = 0;
        r->searchShapeP = r->alpha;
        r->searchShapeQ = r->beta;
    } else {
        t = lowerQuantile ? 1.0 - prob : prob;
        r->reflected = 1;
        r->searchShapeP = r->beta;
        r->searchShapeQ = r->alpha;
    }
    r->targetTail = t;
    const double pp = r->searchShapeP, qq = r->searchShapeQ;
    double v = std::sqrt(-2.0 * std::log(t));
    v -= (2.30753 + 0.27061 * v) / (1.0 + (0.99229 + 0.04481 * v) * v);
    double y;
    r->halley = pp > 1.0 && qq > 1.0 ? 1 : 0;
    if (r->halley != 0) {
        const double r6 = (v * v - 3.0) / 6.0;
        const double s = 1.0 / (2.0 * pp - 1.0), u = 1.0 / (2.0 * qq - 1.0);
        const double h = 2.0 / (s + u);
        const double w = v * std::sqrt(h + r6) / h - (u - s) * (0.8333 + r6 - 0.6666 / h);
        y = pp / (pp + qq * std::exp(2.0 * w));
    } else {
        y = pp / (pp + qq) - std::sqrt(pp * qq / ((pp + qq) * (pp + qq + 1.0))) * v;
        if (y < 1e-9) y = std::exp(std::log(t) / pp);
    }
    for (int evaluation = 1; evaluation <= 30; ++evaluation) {
        double value, density;
        r->lastNewtonX = r->reflected ? 1.0 - y : y;
        if (zibeta(&value, &density, y, pp, qq) != 0) break;
        double next;
        if (density < kTinyDensity) {
            next = value > t ? 0.0 : 1.0;
        } else if (r->halley != 0) {
            next = y - (value - t) / (density + ((pp - 1.0) / y - (qq - 1.0) / (1.0 - y)) * (t - value) / 2.0);
        } else {
            next = y - (value - t) / density;
        }
        if (next >= 1.0) next = (y + 1.0) / 2.0;
        if (next <= 0.0) next = y / 2.0;
        if (evaluation < 30 && std::fabs(value - t) < 1e-7 * t) {
            r->x = r->reflected ? 1.0 - next : next;
            return 0;
        }
        y = next;
    }
    return UseLogScaleMethod(r);
}

std::int32_t UseLogScaleMethod(BetaRequest* r) {
    const bool lowerQuantile = (r->flags & kWantQuantile) != 0;
    const double prob = lowerQuantile ? r->probability : r->upperProbability;
    if (r->alpha < 1e-12 || r->beta < 0.001 || prob == 0.0 || prob > kMaxSearchProbability) return 1;
    r->stepTolerance = 1e-7;
    const double targetLogit = lowerQuantile ? std::log(prob / (1.0 - prob)) : std::log((1.0 - prob) / prob);
    const double uLow = -std::log(-std::log(r->bracketLow));
    const double uHigh = -std::log(-std::log(r->bracketHigh));
    // Log tails at u = -log(-log x), x clamped into the bracket.
    auto evaluate = [r](double u, double* logCdf, double* logit) {
        const double x = std::clamp(std::exp(-std::exp(-u)), r->bracketLow, r->bracketHigh);
        if (!LogLowerAt(r, x, logCdf)) return false;
        *logit = *logCdf - r->logSdf;
        return true;
    };
    double start = std::clamp(r->lastNewtonX, r->bracketLow, r->bracketHigh);
    double u0 = std::clamp(-std::log(-std::log(start)), uLow, uHigh);
    double lc0, l0;
    if (!evaluate(u0, &lc0, &l0)) return 1;
    const double direction = lc0 < r->targetLog ? 1.0 : -1.0;
    double u1 = u0, lc1 = lc0, l1 = l0;
    bool crossed = false;
    for (int step = 0; step < 30; ++step) {
        u0 = u1;
        l0 = l1;
        u1 = std::clamp(u1 + direction, uLow, uHigh);
        if (!evaluate(u1, &lc1, &l1)) return 1;
        if ((direction > 0.0) ? lc1 >= r->targetLog : lc1 <= r->targetLog) {
            crossed = true;
            break;
        }
        if (u1 == uLow || u1 == uHigh) return 1;
    }
    if (!crossed) return 1;
    for (int step = 0; step < 30; ++step) {
        if (l1 == l0) return 1;
        const double u2 = u1 + (targetLogit - l1) * (u1 - u0) / (l1 - l0);
        const bool settled = std::fabs(u2 - u1) < r->stepTolerance * std::fabs(u2);
        u0 = u1;
        l0 = l1;
        u1 = std::clamp(u2, uLow, uHigh);
        if (!evaluate(u1, &lc1, &l1)) return 1;
        if (settled) {
            r->x = std::clamp(std::exp(-std::exp(-u1)), r->bracketLow, r->bracketHigh);
            return 0;
        }
    }
    return 1;
}

std::int32_t BetaIntegrand(void* params, double* value, double w) {
    auto* c = static_cast<BetaIntegrandParams*>(params);
    const double logValue = c->c1 * std::log(w) - c->c0 - c->c2 * zln1px(w);
    double s = 0.0;
    if (c->integration != nullptr && c->integration->logScale != 0) {
        IntegrationRequest* ir = c->integration;
        if (logValue > ir->shift && std::fabs(logValue) <= 2147483647.0) ir->shift = static_cast<std::int32_t>(logValue);
        s = ir->shift;
    }
    *value = std::exp(logValue - s);
    return 0;
}

std::int32_t zlgammaMV(std::int32_t p, double* value, double a) {
    *value = missing_value();
    const double h = a - (p - 1) / 2.0;
    if (p <= 0 || !(h > 0.0)) return 1;
    double chain[2] = {zlgamma(h), zlgamma(h + 0.5)};
    double arg[2] = {h, h + 0.5};
    if (chain[0] == kLogGammaFailed || (p > 1 && chain[1] == kLogGammaFailed)) return 1;
    double sum = p * (p - 1.0) * 0.28618247146235004;
    for (std::int32_t k = 0; k < p; ++k) {
        const int which = k % 2;
        sum += chain[which];
        chain[which] += std::log(arg[which]);
        arg[which] += 1.0;
    }
    *value = sum;
    return 0;
}

std::int32_t zlbetaMV(std::int32_t p, double* value, double a, double b) {
    const double g = (p - 1) / 2.0;
    if (p <= 0 || !(a > g) || !(b > g)) return 1;
    if (p == 1) {
        *value = zlbeta(a, b);
        return 0;
    }
    double la, lb, lab;
    if (zlgammaMV(p, &la, a) != 0 || zlgammaMV(p, &lb, b) != 0 || zlgammaMV(p, &lab, a + b) != 0) return 1;
    *value = la + lb - lab;
    return 0;
}

}  // namespace tavro
