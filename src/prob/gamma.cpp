#include "prob/gamma.h"

#include <algorithm>
#include <cmath>

#include "host/missing.h"
#include "prob/constants.h"
#include "prob/integrate.h"
#include "prob/normal.h"
#include "prob/quantile.h"

namespace tavro {

using namespace prob;

namespace {

constexpr double kNormalShape = 1e9;
constexpr int kSeriesTerms = 2000;
constexpr double kSmallestShape = 1e-9;

// What the shared evaluator of the incomplete gamma function found.
struct GammaCore {
    double workShape = 0.0;  // a, or a + 1 when a < 1
    double logFactor = 0.0;  // u = log(x^(o-1) e^-x / Gamma(o))
    bool lowerSide = false;  // P (true) or Q (false) was computed
    bool normal = false;     // the normal approximation applies
    double h = 0.0;          // its standardised point
    double w = 0.0;          // the series or fraction value before e^u
    std::int32_t method = kGammaSeries;
};

// Limits of the continued fractions and of the series.
struct CoreLimits {
    double tolerance;
    int upperPasses;       // passes allowed for the fraction for Q
    int lowerPasses;       // passes allowed for the fraction for P
    bool seriesFallsBack;  // a series that does not stop hands over to the fraction for P
};

// Divides the four recurrents by the power of two of `lead` when it leaves
// the safe range.
void Rescale(double& a1, double& a2, double& b1, double& b2) {
    const double m = std::fabs(a1);
    if (m >= kTiny && m <= kHuge) return;
    if (m == 0.0 || !std::isfinite(m)) return;
    int e;
    std::frexp(a1, &e);
    a1 = std::ldexp(a1, -e);
    a2 = std::ldexp(a2, -e);
    b1 = std::ldexp(b1, -e);
    b2 = std::ldexp(b2, -e);
}

// Runs A_k = A_(k-1) + d_k A_(k-2) and B_k likewise from the given starting
// recurrents, k = first, first + 1, ..., until tolerance * v > |v - v_prev|
// with v = A_k / B_k. False when that does not happen within maxPasses.
template <typename Numerator>
bool RunFraction(double a2, double a1, double b2, double b1, int first, int maxPasses, double tolerance,
                 Numerator numerator, double* value) {
    double prev = a1 / b1;
    for (int pass = 1, k = first; pass <= maxPasses; ++pass, ++k) {
        Rescale(a1, a2, b1, b2);
        const double d = numerator(k);
        const double a = a1 + d * a2;
        const double b = b1 + d * b2;
        a2 = a1;
        a1 = a;
        b2 = b1;
        b1 = b;
        const double v = a / b;
        if (tolerance * v > std::fabs(v - prev)) {
            *value = v;
            return true;
        }
        prev = v;
    }
    return false;
}

// Continued fraction for P (lower side) for large shapes.
bool LowerFraction(double x, double o, const CoreLimits& lim, double* value) {
    auto numerator = [x, o](int k) {
        const int j = k / 2;
        return (k % 2 == 0) ? j * x / ((o + 2.0 * j - 1.0) * (o + 2.0 * j))
                            : -(o + j) * x / ((o + 2.0 * j) * (o + 2.0 * j + 1.0));
    };
    return RunFraction(x / o, x / o, 1.0, 1.0 - x / (o + 1.0), 2, lim.lowerPasses, lim.tolerance, numerator, value);
}

// Continued fraction for Q (upper side) in powers of 1/x.
bool UpperFraction(double x, double o, const CoreLimits& lim, double* value) {
    auto numerator = [x, o](int k) {
        const int j = k / 2;
        return (k % 2 == 0) ? (j + 1.0 - o) / x : (j + 1.0) / x;
    };
    return RunFraction(0.0, 1.0, 1.0, 1.0, 0, lim.upperPasses, lim.tolerance, numerator, value);
}

// x * sum_k x^k / (o (o+1) ... (o+k)); false after kSeriesTerms terms.
bool LowerSeries(double x, double o, double tolerance, double* value) {
    double term = 1.0 / o;
    double sum = term;
    for (int k = 1; k <= kSeriesTerms; ++k) {
        term *= x / (o + k);
        sum += term;
        if (term / sum <= tolerance) {
            *value = x * sum;
            return true;
        }
    }
    return false;
}

// The incomplete gamma function at x > 0 and a > 0 up to the leading factor.
bool EvaluateCore(double x, double a, const CoreLimits& lim, GammaCore* g) {
    const double o = a < 1.0 ? a + 1.0 : a;
    g->workShape = o;
    if (o < 10.0 || std::fabs(x / o - 1.0) > 0.3) {
        g->logFactor = (o - 1.0) * std::log(x) - x - zlgamma(o);
    } else {
        // log(x/o) as log1p((x - o)/o): for huge o the rounding of x/o alone
        // would cost (o - 1) * eps in u, and o - x is formed before it is added.
        g->logFactor = (o - 1.0) * zln1px((x - o) / o) + (o - x) - kLogSqrt2Pi - 0.5 * std::log(o) - zlgbern(o);
    }
    g->lowerSide = o >= x || x <= 1.0;
    if (o >= kNormalShape && std::fabs(x - o) <= 0.7 * std::sqrt(o) + 0.02 * o) {
        g->normal = true;
        g->method = kGammaNormal;
        g->h = 3.0 * std::sqrt(o) * (std::cbrt(x / o) - 1.0 + 1.0 / (9.0 * o));
        return true;
    }
    if (!g->lowerSide) {
        g->method = kGammaFractionUpper;
        return UpperFraction(x, o, lim, &g->w);
    }
    if (o < kNormalShape) {
        g->method = kGammaSeries;
        if (LowerSeries(x, o, lim.tolerance, &g->w)) return true;
        if (!lim.seriesFallsBack) return false;
    }
    g->method = kGammaFractionLower;
    return LowerFraction(x, o, lim, &g->w);
}

double ClampedExp(double u) {
    if (u < -kLogMaxDouble) return 0.0;
    if (u > kLogMaxDouble) return kMaxDouble;
    return std::exp(u);
}

// --- Gamma request ---------------------------------------------------------

// Asymptotic expansion of Q for x >= 100 a; false when it does not settle.
bool AsymptoticTail(GammaRequest* r) {
    const double a = r->shape, x = r->x;
    const double u = (a - 1.0) * std::log(x) - zlgamma(a) - x;
    double term = 1.0, sum = 0.0;
    int k = 1;
    bool settled = false;
    for (; k <= 100; ++k) {
        term *= (a - k) / x;
        sum += term;
        if (std::fabs(term) <= 1e-12 * std::fabs(sum)) {
            settled = true;
            break;
        }
    }
    if (!settled || k >= 99) return false;
    r->logDensity = u;
    r->logSdf = 1.0 + sum == 0.0 ? kLogZero : u + std::log(1.0 + sum);
    r->logCdf = std::exp(r->logSdf) == 1.0 ? kLogZero : zln1px(-std::exp(r->logSdf));
    return true;
}

// Bit 1: the log tails (and log density) at x.
std::int32_t EvaluateTails(GammaRequest* r) {
    const double a = r->shape, x = r->x;
    if (x < 0.0 || a <= kSmallestShape) return 1;
    if (x == 0.0) {
        r->logCdf = -kMaxDouble;
        r->logSdf = 0.0;
        r->logDensity = a > 1.0 ? -kMaxDouble : (a < 1.0 ? kMaxDouble : 0.0);
        return 0;
    }
    r->tolerance = std::max(r->tolerance, kSeriesTolerance);
    bool done = false;
    if (x / a >= 100.0 && a >= 0.5) {
        done = AsymptoticTail(r);
    } else {
        done = zbsgam(r) == 0;
    }
    if (!done && zintgam(r) != 0) return 1;
    if (r->logCdf > 0.0 || r->logSdf > 0.0) return 1;
    return 0;
}

// Bit 4: quantile of the lower-tail probability by bracketing and secant
// steps in (log x, logit P).
std::int32_t LowerQuantile(GammaRequest* r) {
    const double a = r->shape, p = r->probability;
    if (a <= kSmallestShape || p == 0.0 || p > kMaxSearchProbability) return 1;
    const double target = std::log(p);
    const double targetLogit = std::log(p / (1.0 - p));
    const double z = zprobit(p);
    const double x0 = std::max(1.0, a + z * std::sqrt(a));
    r->upFactor = std::min(3.0, std::max(1.5, 1.0 / (a * x0) + 1.0));
    r->downFactor = std::min(0.9, 1.0 / r->upFactor);

    r->x = x0;
    if (EvaluateTails(r) != 0) return 1;
    double xOther = x0, logitOther = r->logCdf - r->logSdf;
    double xCur = x0, logitCur = logitOther;
    const bool above = r->logCdf > target;
    for (int step = 0; step < 50; ++step) {
        xOther = xCur;
        logitOther = logitCur;
        xCur *= above ? r->downFactor : r->upFactor;
        r->x = xCur;
        if (EvaluateTails(r) != 0) return 1;
        logitCur = r->logCdf - r->logSdf;
        if (above ? r->logCdf <= target : r->logCdf > target) break;
    }
    for (int step = 1; step <= 70; ++step) {
        const double d1 = targetLogit - logitCur;
        const double d2 = logitOther - logitCur;
        if (std::fabs(d2) <= std::max(2.0, std::fabs(d1)) * kMinNormal) {
            r->x = xCur;
            return 0;
        }
        const double xNew = xCur * std::exp((std::log(xOther) - std::log(xCur)) * d1 / d2);
        if (xNew < kMinNormal) return 1;
        xOther = xCur;
        logitOther = logitCur;
        xCur = xNew;
        r->x = xNew;
        if (EvaluateTails(r) != 0) return 1;
        logitCur = r->logCdf - r->logSdf;
        if (std::fabs(xOther - xNew) < kSqrtHalfEps * std::max(std::fabs(xNew), r->xTiny)) return 0;
    }
    return 1;
}

std::int32_t ComputeTheQUANTInitialGuess(QuantileRequest* q) {
    auto* r = static_cast<GammaRequest*>(q->params);
    const double a = r->shape;
    const double z = zprobit(r->upperProbability);
    const double start = std::max(1.0, a - z * std::sqrt(a));
    r->upFactor = std::max(1.5, 1.0 / (a * start) + 1.0);
    r->downFactor = std::min(0.9, 1.0 / r->upFactor);
    q->startX = start;
    q->increaseFactor = r->upFactor;
    q->decreaseFactor = r->downFactor;
    return 0;
}

std::int32_t ComputeTheQUANTFunction(QuantileRequest* q) {
    auto* r = static_cast<GammaRequest*>(q->params);
    r->x = q->x;
    if (EvaluateTails(r) != 0) return 1;
    q->value = r->logSdf;
    return (r->logCdf > 0.0 || r->logSdf > 0.0) ? 1 : 0;
}

// Bit 8: quantile of the upper-tail probability through the generic solver.
std::int32_t UpperQuantile(GammaRequest* r) {
    r->logSdf = std::log(r->upperProbability);
    return solve_log_upper({.logUpper = &r->logSdf,
                            .params = r,
                            .initialGuess = ComputeTheQUANTInitialGuess,
                            .evaluate = ComputeTheQUANTFunction,
                            .tolerance = kSqrtHalfEps},
                           &r->x);
}

}  // namespace

std::int32_t zigamma(double* lower, double* upper, double* density, double x, double a) {
    if (a < 0.0 || x < 0.0 || std::isnan(a) || std::isnan(x)) {
        *lower = *upper = -2.0;
        *density = 0.0;
        return 1;
    }
    if (a == 0.0) {
        *lower = 1.0;
        *upper = 0.0;
        *density = 0.0;
        return 0;
    }
    if (x == 0.0) {
        *lower = 0.0;
        *upper = 1.0;
        *density = a == 1.0 ? 1.0 : 0.0;
        return 0;
    }
    const CoreLimits lim{kSeriesTolerance, 1001, 999, false};
    GammaCore g;
    if (!EvaluateCore(x, a, lim, &g)) {
        *lower = *upper = -2.0;
        *density = 0.0;
        return 1;
    }
    const double o = g.workShape, u = g.logFactor;
    if (g.normal) {
        const double r = x / o;
        double p;
        if (r > 1000.0) {
            p = 1.0;
        } else if (r < 0.001) {
            p = 0.0;
        } else {
            const double h = g.h, h2 = h * h;
            const double phi = kInvSqrt2Pi * std::exp(-h2 / 2.0);
            const double k = phi * ((h2 / 3.0 - 1.0) * h / 4.0 - (7.0 - h2 * (4.0 + h2)) / (15.0 * 3.0 * std::sqrt(o))) /
                             (9.0 * o);
            if (h <= 0.0) {
                p = std::clamp(zprbnrm(h) + k, 0.0, 1.0);
            } else {
                p = 1.0 - std::clamp(zprbnrm(-h) - k, 0.0, 1.0);
            }
        }
        *lower = p;
        *upper = 1.0 - p;
        *density = ClampedExp(u);
        return 0;
    }
    double m = std::exp(std::log(g.w) + u);
    if (a < 1.0) m = g.lowerSide ? m + std::exp(u) : m - std::exp(u);
    m = std::clamp(m, 0.0, 1.0);
    if (g.lowerSide) {
        *lower = m;
        *upper = 1.0 - m;
    } else {
        *upper = m;
        *lower = 1.0 - m;
    }
    *density = ClampedExp(a < 1.0 ? u + std::log(a) - std::log(x) : u);
    return 0;
}

double zpgx2(double q, std::int64_t df) { return zpgx2f(q, static_cast<double>(df)); }

double zpgx2f(double q, double df) {
    double p, s, d;
    if (zigamma(&p, &s, &d, q / 2.0, df / 2.0) != 0) return missing_value();
    return s;
}

double zpgx2DF1(double q) {
    if (q <= kMinNormal) return 1.0;
    return zpgx2f(q, 1.0);
}

std::int32_t zbsgam(GammaRequest* r) {
    const double a = r->shape, x = r->x;
    const CoreLimits lim{r->tolerance, 999, 999, true};
    GammaCore g;
    if (!EvaluateCore(x, a, lim, &g)) return 1;
    r->method = g.method;
    r->workExponent = g.workShape - 1.0;
    const double u = g.logFactor;
    if (g.normal) {
        double ld;
        const std::int32_t status = zlognrm(&r->logCdf, &r->logSdf, &ld, g.h);
        r->logDensity = u;
        return status;
    }
    double tail;
    if (a >= 1.0) {
        tail = u + std::log(g.w);
    } else if (g.lowerSide) {
        tail = u + zln1px(g.w);
    } else {
        if (g.w <= 1.0) return 1;
        tail = u + std::log(g.w - 1.0);
    }
    if (std::isinf(tail) || std::isnan(tail)) return 1;
    r->tailValue = tail;
    if (g.lowerSide) {
        r->logCdf = tail;
        r->logSdf = LogComplement(tail);
    } else {
        r->logSdf = tail;
        r->logCdf = LogComplement(tail);
    }
    r->logDensity = a < 1.0 ? u + std::log(a) - std::log(x) : u;
    return 0;
}

std::int32_t fntrgam(void* request, double* value, double t) {
    auto* r = static_cast<GammaRequest*>(request);
    IntegrationRequest* integration = r->integration;
    const double g = r->workExponent * std::log(t) - t;
    if (g > integration->shift) {
        if (std::fabs(g) > 2147483647.0) return 1;
        integration->shift = static_cast<std::int32_t>(g);
    }
    *value = std::exp(g - integration->shift);
    return 0;
}

std::int32_t zintgam(GammaRequest* r) {
    const double a = r->shape, x = r->x;
    const double o = a < 1.0 ? a + 1.0 : a;
    r->workExponent = a < 1.0 ? a : a - 1.0;
    r->logPeak = r->workExponent * std::log(o) - o;
    const double mode = std::max(o - 1.0, 0.0);

    IntegrationRequest ir;
    ir.epsilon = r->tolerance;
    ir.intervalKind = kIntervalHalfLine;
    ir.lower = x;
    ir.relativeStop = 1;
    ir.maxHalvings = 30;
    ir.initialStep = 1.0 / std::max(1.0, std::log(o));
    ir.logBase = std::exp(1.0);
    ir.logScale = 1;
    ir.shift = kNoShift;
    ir.appliedShift = kNoShift;
    ir.strictEnds = 1;
    ir.acceptUnitLog = 1;
    ir.userData = r;
    ir.integrand = fntrgam;
    ir.centre = x > mode ? x * (1.0 + 1.0 / o) : mode;
    r->integration = &ir;
    double integral = 0.0;
    const std::int32_t status = zhrdys(&ir, &integral);
    r->integration = nullptr;
    if (status != 0) return 1;

    const double logGamma = zlgamma(o);
    r->logDensity = r->workExponent * std::log(x) - logGamma - x;
    const double tail = ir.shift + std::log(integral) - logGamma;
    if (a >= 1.0) {
        r->logSdf = std::min(tail, 0.0);
    } else {
        if (!(tail > r->logDensity)) {
            r->logSdf = tail;
            return 1;
        }
        r->logSdf = std::min(tail + zln1px(-std::exp(r->logDensity - tail)), 0.0);
        r->logDensity += std::log(a) - std::log(x);
    }
    r->logCdf = LogComplement(r->logSdf);
    return 0;
}

std::int32_t zloggam(GammaRequest* r) {
    if (r->flags == 0 || (r->flags & ~0xFu) != 0) return 1;
    r->tolerance = std::max(kFourEps, r->tolerance);
    r->xTiny = std::max(r->xTiny, 2.225073858507202e-305 / r->tolerance);
    if (r->flags & kWantQuantile) return LowerQuantile(r);
    if (r->flags & kWantUpperQuantile) return UpperQuantile(r);
    if (r->flags & kWantTails) {
        if (EvaluateTails(r) != 0) return 1;
    }
    if (r->flags & kWantDensity) return zldngam(&r->logDensity, r->x, r->shape);
    return 0;
}

std::int32_t zldngam(double* logDensity, double x, double a) {
    if (x < 0.0 || a <= 0.0) return 1;
    if (x == 0.0) {
        *logDensity = a == 1.0 ? 0.0 : missing_value();
        return 0;
    }
    if (a >= 10.0 && std::fabs(x / a - 1.0) <= 0.3) {
        *logDensity = (a - 1.0) * zln1px((x - a) / a) + (a - x) - kLogSqrt2Pi - 0.5 * std::log(a) - zlgbern(a);
    } else {
        *logDensity = (a - 1.0) * std::log(x) - x - zlgamma(a);
    }
    return 0;
}

namespace {
constexpr double kLgN1[7] = {0.002126546376940967, 0.05692342633165193, 0.36252537533106266, 0.7494577256954738,
                             0.2079812846119617,   -0.8017986934675778, -0.5772156649015329};
constexpr double kLgD1[7] = {0.0005124543681927987, 0.026724016735058816, 0.31469269123782706, 1.4276752135116328,
                             2.9550965510668346,    2.8139668163177345,   1.0};
constexpr double kLgN2[7] = {9.627912858833401e-05, 0.004410493669232917, 0.05678875296955259, 0.3098673634213962,
                             0.8058203645027399,    0.9712118746069075,   0.42278433509846713};
constexpr double kLgD2[7] = {2.1326962979603636e-05, 0.0016767266689027731, 0.03194668377437606, 0.24611091348667924,
                             0.8949255863507323,     1.5344580849517535,    1.0};

double Horner7(const double* c, double x) {
    double r = c[0];
    for (int i = 1; i < 7; ++i) r = r * x + c[i];
    return r;
}
}  // namespace

double zlgamma(double x) {
    if (!(x > kMinNormal)) return kLogGammaFailed;
    if (std::fabs(x - 1.0) < kHalfEps || std::fabs(x - 2.0) < kHalfEps) return 0.0;
    if (x >= 15.0) return (x - 0.5) * std::log(x) - x + kLogSqrt2Pi + zlgbern(x);
    double g = 1.0, h = x;
    while (h < 1.0) {
        g /= h;
        h += 1.0;
    }
    while (h > 2.0) {
        h -= 1.0;
        g *= h;
    }
    if (std::fabs(x - 0.5 - std::trunc(x)) < kHalfEps) return std::log(g) - 0.12078223763524522;
    if (h < 1.5) {
        const double y = h - 1.0;
        return std::log(g) + y * Horner7(kLgN1, y) / Horner7(kLgD1, y);
    }
    const double z = h - 2.0;
    return std::log(g) + z * Horner7(kLgN2, z) / Horner7(kLgD2, z);
}

double zlgbern(double x) {
    const double e = 1.0 / (x * x);
    return (1.0 / x) *
           (0.08333333333333333 +
            e * (-0.002777777777777778 +
                 e * (0.0007936507936507937 +
                      e * (-0.0005952380952380953 + e * (0.0008417508417508417 + e * -0.0019175269175269176)))));
}

}  // namespace tavro
