/*
 * Computes tails, density and quantiles of Student's t with non-centrality delta. The log tails
 * come from an integral over u, half the chi-square variable under the root, while the plain-scale
 * zplbtnc sums incomplete beta series or integrates, depending on x and delta. zlogtnc hands one
 * request to ComputeTheProbability, directly or through a quantile search that calls it
 * repeatedly, so x, the log tails and the working fields change during a search. zqtnc runs a
 * secant iteration on zplbtnc instead, and zuniqnc falls back from it to the request route.
 */
#include "prob/noncentral_t.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "host/missing.h"
#include "prob/beta.h"
#include "prob/central_quantiles.h"
#include "prob/constants.h"
#include "prob/gamma.h"
#include "prob/integrate.h"
#include "prob/logit_search.h"
#include "prob/normal.h"
#include "prob/quantile.h"

namespace tavro {

using namespace prob;

namespace {

// Smallest degrees of freedom with a finite variance, 2 + sqrt(2^-53).
constexpr double kVarianceDf = 2.000000010536712;
constexpr double kCentreFloor = kSqrtHalfEps;
// The integrand value that marks the centre of the probability-scale integral.
constexpr double kCentreLevel = 4.0083367200179447e-292;
constexpr double kTinyProbability = 4.450147717014404e-306;

void SetMoments(NoncentralTRequest* r) {
    if (r->momentsSet != 0) return;
    r->momentsSet = 1;
    const double nu = r->df, delta = r->noncentrality;
    if (nu <= kVarianceDf) {
        r->mean = r->standardDeviation = missing_value();
        return;
    }
    double variance;
    if (delta == 0.0) {
        r->mean = 0.0;
        variance = nu / (nu - 2.0);
    } else {
        r->mean = delta * std::sqrt(nu / 2.0) * std::exp(zlgamma((nu - 1.0) / 2.0) - zlgamma(nu / 2.0));
        variance = nu * (1.0 + delta * delta) / (nu - 2.0) - r->mean * r->mean;
    }
    r->standardDeviation = variance < kHalfEps ? missing_value() : std::sqrt(variance);
}

// The gamma(nu/2) log density at u plus the log of the chosen normal tail of
// c sqrt(u) - delta, on the integrator's log scale.
std::int32_t T_EntryProbScale(void* data, double* value, double u) {
    // Given u, T <= x means that the normal variable is at most x sqrt(2u / nu) - delta, which is
    // c sqrt(u) - delta. Averaging that normal tail over the gamma density of u gives the tail of
    // T.
    auto* r = static_cast<NoncentralTRequest*>(data);
    IntegrationRequest* ir = r->integration;
    ir->strictEnds = 0;
    // c was built from the mirrored x, while r->noncentrality still has the caller's sign, so
    // delta is mirrored here to match.
    const double delta = r->reflected != 0 ? -r->noncentrality : r->noncentrality;
    double logLower, logUpper, logPhi;
    if (zlognrm(&logLower, &logUpper, &logPhi, r->c * std::sqrt(u) - delta) != 0) return 1;
    const double g = r->halfDfMinusOne * std::log(u) - u - r->logGammaHalfDf + (r->belowMean ? logLower : logUpper);
    if (g > ir->shift) {
        if (std::fabs(g) > kMaxInt32) return 1;
        ir->shift = static_cast<std::int32_t>(g);
    }
    *value = std::exp(g - ir->shift);
    return 0;
}

// The density integrand exp((nu/2 - 1/2) log u - u - z^2/2 - K) with
// z = c sqrt(u) - delta, on the integrator's log scale.
struct DensityIntegrand {
    // The integrand is the gamma density times phi(z) times dz/dx = sqrt(2u / nu): the root of u
    // raises the exponent from nu/2 - 1 to nu/2 - 1/2, and the constants gather in k.
    double c, delta, exponent, k;
    IntegrationRequest* integration;
};

std::int32_t T_EntryDensityScale(void* data, double* value, double u) {
    auto* d = static_cast<DensityIntegrand*>(data);
    IntegrationRequest* ir = d->integration;
    const double z = d->c * std::sqrt(u) - d->delta;
    const double g = d->exponent * std::log(u) - u - z * z / 2.0 - d->k;
    if (std::isnan(g) || std::fabs(g) > kMaxInt32) {
        ir->status = 1;
        return 1;
    }
    if (g > ir->shift) ir->shift = static_cast<std::int32_t>(g);
    if (g - ir->shift > kLogMaxDouble) {
        ir->status = 1;
        return 1;
    }
    *value = std::exp(g - ir->shift);
    return 0;
}

// g(u) Phi(c sqrt(u) - delta) on the plain scale.
struct PlainIntegrand {
    double c, delta, halfDfMinusOne, logGammaHalfDf;
};

std::int32_t T_EntryProbNoScale(void* data, double* value, double u) {
    const auto* d = static_cast<const PlainIntegrand*>(data);
    double logLower, logUpper, logPhi;
    if (zlognrm(&logLower, &logUpper, &logPhi, d->c * std::sqrt(u) - d->delta) != 0) return 1;
    const double g = d->halfDfMinusOne * std::log(u) - u - d->logGammaHalfDf + logLower;
    *value = g < kLogMinNormal ? 0.0 : std::exp(g);
    return 0;
}

// Bit 1: log P(T <= x) and log P(T > x).
std::int32_t ComputeTheProbability(NoncentralTRequest* r) {
    const double nu = r->df;
    if (nu > kMaxInt32) return 1;
    SetMoments(r);
    double logPhi;
    // T has the sign of its numerator, so P(T <= 0) = Phi(-delta) whatever nu is.
    if (r->x == 0.0) return zlognrm(&r->logCdf, &r->logSdf, &logPhi, -r->noncentrality);
    if (r->noncentrality == 0.0) {
        const double ratio = r->x * r->x / nu;
        BetaRequest b;
        b.tolerance = r->tolerance;
        double small;
        // The ratio decides which of the two complementary beta arguments is at most 1/2, so that
        // one is formed without subtracting from 1. With nu = 4, x = 1 gives b.x = 0.25 / 1.25 =
        // 0.2 and the upper beta tail; x = 4 gives b.x = 1/5 with the shapes swapped and the lower
        // tail. Either way small is the log of half the two-sided tail.
        if (ratio <= 1.0) {
            b.x = ratio / (1.0 + ratio);
            b.alpha = 0.5;
            b.beta = nu / 2.0;
            if (zlogbet(&b) != 0) return 1;
            small = b.logSdf - kLog2;
        } else {
            b.x = 1.0 / (1.0 + ratio);
            b.alpha = nu / 2.0;
            b.beta = 0.5;
            if (zlogbet(&b) != 0) return 1;
            small = b.logCdf - kLog2;
        }
        const double other = LogComplement(small);
        r->logSdf = r->x > 0.0 ? small : other;
        r->logCdf = r->x > 0.0 ? other : small;
        return 0;
    }
    if (!(nu >= 0.5 || (r->smallDf != 0 && nu > 0.01))) return 1;

    double x = r->x, delta = r->noncentrality;
    // P(T <= x) for delta equals P(T > -x) for -delta, so the work below can assume delta > 0 and
    // the two tails are exchanged at the end.
    r->reflected = delta < 0.0 ? 1 : 0;
    if (r->reflected != 0) {
        x = -x;
        delta = -delta;
    }
    r->absX = std::fabs(x);
    r->xSquared = x * x;
    r->xSquaredOverDf = r->xSquared / nu;
    r->c = x * std::sqrt(2.0) / std::sqrt(nu);
    r->halfDf = nu / 2.0;
    r->halfDfMinusOne = r->halfDf - 1.0;
    r->logGammaHalfDf = zlgamma(r->halfDf);
    // The tail on x's side of delta is the one integrated, as it is usually the smaller, and its
    // complement then loses little.
    r->belowMean = x < delta ? 1 : 0;

    IntegrationRequest ir;
    ir.epsilon = r->tolerance;
    ir.intervalKind = kIntervalHalfLine;
    ir.lower = 0.0;
    ir.logScale = 1;
    ir.logBase = std::exp(1.0);
    ir.shift = kNoShift;
    ir.appliedShift = kNoShift;
    ir.relativeStop = 1;
    ir.maxHalvings = 20;
    ir.toleranceSelector = kThreeQuarterTolerance;
    ir.maxNodes = std::max(r->nodeLimit, 0);
    ir.strictEnds = 1;
    ir.userData = r;
    ir.integrand = T_EntryProbScale;
    if (r->halfDfMinusOne < 0.5) {
        ir.centre = kCentreFloor;
        ir.initialStep = 1.0;
    } else {
        const double sd = r->standardDeviation;
        ir.initialStep = is_missing(sd) ? 1.0 : 1.0 / std::sqrt(sd);
        // For c >= 1 the centre is the u at which c sqrt(u) - delta crosses 0: x = 4, nu = 8 and
        // delta = 3 give c = 2 and a centre of 1.5^2 = 2.25. With x negative there is no crossing
        // and the centre drops to the floor.
        const double u = delta / std::max(r->c, 1.0);
        ir.centre = x * delta < 0.0 ? kCentreFloor : u * u;
    }
    r->integration = &ir;
    double integral = 0.0;
    const std::int32_t status = zhrdys(&ir, &integral);
    r->integration = nullptr;

    double logCdf, logSdf;
    // A failed or zero integral does not fail the request: a normal approximation replaces it and
    // the status is still 0, so callers cannot tell the two apart.
    if (status == 0 && integral > 0.0) {
        const double tail = std::min(std::log(integral) + ir.shift, 0.0);
        const double other = LogComplement(tail);
        logCdf = r->belowMean ? tail : other;
        logSdf = r->belowMean ? other : tail;
    } else {
        // The normal approximation of the distribution of T.
        if (zlognrm(&logCdf, &logSdf, &logPhi, (x - delta) / std::sqrt(1.0 + r->xSquared / (2.0 * nu))) != 0)
            return 1;
    }
    if (r->reflected != 0) std::swap(logCdf, logSdf);
    r->logCdf = logCdf;
    r->logSdf = logSdf;
    return 0;
}

// Cornish-Fisher expansion of the quantile at the normal deviate z.
double CornishFisher(double z, double nu, double delta) {
    // With z = 0, delta = 1 and nu = 10 the terms are 1 + 1/40 + 7/9600 = 1.0257. The corrections
    // fade as nu grows, leaving z + delta; for small nu the result can have the wrong sign, which
    // the callers check.
    const double z2 = z * z, d2 = delta * delta;
    return z + delta + ((1.0 + z2 + d2) * z + (1.0 + 2.0 * z2) * delta) / (4.0 * nu) +
           (((6.0 * z2 + 24.0 - 3.0 * d2) * d2 + 16.0 * z2 + 3.0 + 5.0 * z2 * z2) * z +
            (3.0 + 36.0 * z2 + 12.0 * z2 * z2 - 4.0 * (z2 - 1.0) * d2) * delta) /
               (96.0 * nu * nu);
}

std::int32_t ComputeTheQUANTInitialGuess(QuantileRequest* q) {
    auto* r = static_cast<NoncentralTRequest*>(q->params);
    const double z = -zprobit(r->q);
    const double x0 = CornishFisher(z, r->df, r->noncentrality);
    r->increaseFactor = q->increaseFactor = 1.5;
    r->decreaseFactor = q->decreaseFactor = 0.7;
    // P(T > 0) = Phi(delta), so comparing q with it tells the sign of the quantile. A start on the
    // wrong side of 0 is replaced by 1 or -1.
    if (r->q <= zprbnrm(r->noncentrality)) {
        q->startX = x0 > 0.0 ? x0 : 1.0;
    } else {
        q->startX = x0 < 0.0 ? x0 : -1.0;
    }
    return 0;
}

constexpr QuantileRoutine ComputeTheQUANTFunction = &log_upper_at<NoncentralTRequest, &ComputeTheProbability>;

// Bit 8: the quantile of the upper-tail probability q through zquant.
std::int32_t UpperQuantile(NoncentralTRequest* r) {
    r->logSdf = std::log(r->q);
    return solve_log_upper({.logUpper = &r->logSdf,
                            .params = r,
                            .initialGuess = ComputeTheQUANTInitialGuess,
                            .evaluate = ComputeTheQUANTFunction,
                            .method = kQuantileLinear,
                            .tolerance = r->stepTolerance,
                            .lowerBound = -kMaxDouble},
                           &r->x);
}

// Bit 4: the quantile of the lower-tail probability p by its own search.
std::int32_t LowerQuantile(NoncentralTRequest* r) {
    const double p = r->p, nu = r->df, delta = r->noncentrality;
    if (nu < kSqrtHalfEps || !(p > 0.0) || p > kMaxSearchProbability) return 1;
    const double x0 = CornishFisher(zprobit(p), nu, delta);
    LogitSearchSettings s;
    double start;
    // Phi(-delta) is P(T <= 0); if it exceeds p, the quantile is negative. Multiplying a negative
    // x by 1.5 lowers it and by 0.7 raises it, hence the exchanged factors.
    if (zprbnrm(-delta) > p) {
        s.increaseFactor = 0.7;
        s.decreaseFactor = 1.5;
        start = x0 < 0.0 ? x0 : -1.0;
    } else {
        start = x0 > 0.0 ? x0 : 1.0;
    }
    r->increaseFactor = s.increaseFactor;
    r->decreaseFactor = s.decreaseFactor;
    s.pairTolerance = r->tolerance;
    s.stepTolerance = r->stepTolerance;
    s.stepFloor = r->stepFloor;
    return LogitSearchRequest<NoncentralTRequest, &ComputeTheProbability>(r, p, start, s);
}

// y^a (1 - y)^b / (a B(a, b)) from logarithms, each taken where it is exact.
double LogIncrement(double y, double a, double b) {
    const double logY = y < 0.5 ? std::log(y) : zln1px(-(1.0 - y));
    const double logC = y > 0.5 ? std::log(1.0 - y) : zln1px(-y);
    return a * logY + b * logC - std::log(a) - zlbeta(a, b);
}

// Half the Poisson-weighted series sum_i w_i I_y(i + 1/2, nu/2) over
// i = k/2 + integers, split into S = sum_i w_i (I_y(i + 1/2) - I_a) / 2 and
// E = I_a W / 2 with W the total weight of the series.
bool ComputePartialSeries(double k, double x, double nu, double delta, double* sum, double* extra) {
    const double h = k / 2.0, a = h + 0.5, b = nu / 2.0;
    const double y = x * x / (x * x + nu);
    // With y this close to 1, the difference 1 - y keeps too few digits for the beta terms, so the
    // series declines.
    if (1.0 - y < 1e-15) return false;
    if (y == 0.0) {
        // x^2 underflows: every I_y is 0.
        *sum = *extra = 0.0;
        return true;
    }
    const double lambda = delta * delta / 2.0;
    double ia, density;
    if (zibeta(&ia, &density, y, a, b) != 0) return false;
    const double logWeight = h * std::log(lambda) - lambda - zlgamma(h + 1.0);
    if (logWeight < kLogMinNormal) return false;
    const double weightH = std::exp(logWeight);
    // This is t_a, the step between I_y(a) and I_y(a + 1). Both directions start from it, so a
    // single incomplete beta evaluation serves the whole series.
    const double incrementA = std::exp(LogIncrement(y, a, b));

    double s = 0.0;
    // Downwards: I_y(a - 1) = I_y(a) + t_(a-1), t_(a-1) = t_a a / (y (a + b - 1)).
    double downI = 0.0, downT = incrementA, downA = a, downW = weightH, downIndex = h;
    const double downFloor = std::max(std::floor(h) - 1000.0, 0.0);
    // Upwards: I_y(a + 1) = I_y(a) - t_a, t_(a+1) = t_a y (a + b) / (a + 1).
    double upI = 0.0, upT = incrementA, upA = a, upW = weightH, upIndex = h;
    for (int step = 1;; ++step) {
        if (step > 1000) return false;
        double downTerm = 0.0;
        if (downIndex - 1.0 >= downFloor && downIndex - 1.0 >= 0.0) {
            downT *= downA / (y * (downA + b - 1.0));
            downA -= 1.0;
            downI += downT;
            downW *= downIndex / lambda;
            downIndex -= 1.0;
            downTerm = downW * downI / 2.0;
        }
        upI -= upT;
        upW *= lambda / (upIndex + 1.0);
        upIndex += 1.0;
        upT *= y * (upA + b) / (upA + 1.0);
        upA += 1.0;
        const double upTerm = upW * upI / 2.0;
        s += downTerm + upTerm;
        if (std::fabs(downTerm) + std::fabs(upTerm) < 2e-15 * std::fabs(s)) break;
        if (downTerm == 0.0 && upTerm == 0.0) break;
    }
    // For even k the indices are the integers and the Poisson weights sum to 1. For odd k they are
    // half-integers, where lambda^i e^-lambda / Gamma(i + 1) sums to erf(|delta| / sqrt(2)).
    // Multiplying I_a by that total restores what was subtracted from each term.
    const double weight = std::fmod(k, 2.0) == 0.0 ? 1.0 : zferf(std::fabs(delta) * kSqrtHalf);
    *sum = s;
    *extra = ia * weight / 2.0;
    return true;
}

// Integrates T_EntryProbNoScale over [0, inf).
bool PlainIntegral(double x, double nu, double delta, double* probability) {
    if (nu < 0.5) return false;
    PlainIntegrand d{x * std::sqrt(2.0) / std::sqrt(nu), delta, nu / 2.0 - 1.0, zlgamma(nu / 2.0)};
    double centre = 1.0;
    bool found = false;
    // The centre doubles from 1 up to 512 until the integrand is not negligible; if all ten points
    // fail, there is no usable start and the function gives up.
    for (int tries = 0; tries < 10; ++tries, centre *= 2.0) {
        double v;
        if (T_EntryProbNoScale(&d, &v, centre) != 0) return false;
        if (v >= kCentreLevel) {
            found = true;
            break;
        }
    }
    if (!found) return false;
    IntegrationRequest ir;
    ir.epsilon = 2e-15;
    ir.intervalKind = kIntervalHalfLine;
    ir.lower = 0.0;
    ir.centre = centre;
    ir.initialStep = 1.0;
    ir.maxHalvings = 8;
    ir.relativeStop = 1;
    ir.strictEnds = 0;
    ir.userData = &d;
    ir.integrand = T_EntryProbNoScale;
    return zhrdys(&ir, probability) == 0;
}

}  // namespace

std::int32_t zlogtnc(NoncentralTRequest* r) {
    if (r->flags == 0 || r->flags >= 16) return 1;
    r->tolerance = std::max(r->tolerance, kFourEps);
    r->stepFloor = std::max(r->stepFloor, kSqrtHalfEps);
    r->stepTolerance = std::max(r->stepTolerance, kSqrtHalfEps);
    if (r->flags & kWantUpperQuantile) return UpperQuantile(r);
    if (r->flags & kWantQuantile) return LowerQuantile(r);
    if ((r->flags & kWantTails) && ComputeTheProbability(r) != 0) return 1;
    if (r->flags & kWantDensity) return zldntnc(r->x, r->df, r->noncentrality, &r->logDensity);
    return 0;
}

std::int32_t zldntnc(double x, double nu, double delta, double* logDensity) {
    if (!(nu > 0.0)) return 1;
    if (x == 0.0) {
        *logDensity = (-delta * delta + 2.0 * (zlgamma((nu + 1.0) / 2.0) - zlgamma(nu / 2.0)) - std::log(kPi * nu)) / 2.0;
        return 0;
    }
    // y has a beta density when delta is 0, and logJ is the log of |dy/dx| / 2, halved because x
    // and -x share one y.
    const double x2 = x * x;
    const double y = x2 / (nu + x2);
    const double logJ = std::log(std::fabs(x)) + std::log(nu) - 2.0 * std::log(nu + x2);
    if (std::fabs(delta) < 2.0) {
        if (std::fabs(delta) < kHalfEps) {
            double logB;
            if (zldnbet(&logB, y, 0.5, nu / 2.0) != 0 || is_missing(logB)) return 1;
            *logDensity = logB + logJ;
            return 0;
        }
        const double lambda = delta * delta / 2.0, d2 = delta * delta;
        const double sign = x * delta > 0.0 ? 1.0 : -1.0;
        // log pi_k + log b_k, missing when either is.
        auto logTerm = [&](double k) {
            double logPi, logB;
            if (zldngam(&logPi, lambda, k / 2.0 + 1.0) != 0 || zldnbet(&logB, y, (k + 1.0) / 2.0, nu / 2.0) != 0)
                return missing_value();
            return logPi + logB;
        };
        // term_k / term_(k-2).
        auto ratio = [&](double k) { return 2.0 * lambda * y * (k + nu - 1.0) / (k * (k - 1.0)); };
        // k0 is the truncated root of ratio(k + 2) = 1, beyond which the terms shrink, made odd
        // and at least 1. With delta = 1, nu = 23 and x^2 = 23, y = 0.5, beta = 1.25 and disc =
        // 11.56, so the root 2.15 truncates to 2 and k0 becomes 3.
        const double beta = (3.0 - d2 * y) / 2.0;
        const double disc = beta * beta - 2.0 + d2 * (nu + 1.0) * y;
        double k0 = disc <= 0.0 ? 1.0 : std::trunc(std::sqrt(disc) - beta);
        if (std::fmod(k0, 2.0) == 0.0) k0 += 1.0;
        k0 = std::max(k0, 1.0);
        const double ref = logTerm(k0), below = logTerm(k0 - 1.0);
        bool seriesOk = !is_missing(ref) && !is_missing(below);
        double sum = 0.0;
        if (seriesOk) {
            // Terms relative to term k0, signed by s^k (k0 odd).
            const double t0 = sign;
            const double tBelow = std::exp(below - ref);
            sum = t0 + tBelow;
            double odd = t0, even = tBelow;
            for (double k = k0 - 1.0; k >= 2.0; k -= 2.0) {
                odd /= ratio(k + 1.0);
                even /= ratio(k);
                sum += odd + even;
            }
            odd = t0;
            even = tBelow;
            bool settled = false;
            for (int step = 0; step < 1000 && !settled; ++step) {
                const double k = k0 + 1.0 + 2.0 * step;
                even *= ratio(k);
                odd *= ratio(k + 1.0);
                sum += even + odd;
                settled = std::fabs(even) + std::fabs(odd) <= 2e-15 * std::fabs(sum);
            }
            // A tiny sum relative to term k0 means that odd and even terms of opposite sign have
            // cancelled and few digits are left, so the integral below is used instead.
            seriesOk = settled && std::fabs(sum) > kSqrtHalfEps;
        }
        if (seriesOk) {
            *logDensity = ref + logJ + std::log(std::fabs(sum));
            return 0;
        }
    }
    if (nu < 0.5) return 1;
    DensityIntegrand d{x * std::sqrt(2.0) / std::sqrt(nu), delta, nu / 2.0 - 0.5,
                       zlgamma(nu / 2.0) + kLogSqrt2Pi + std::log(nu / 2.0) / 2.0, nullptr};
    IntegrationRequest ir;
    ir.epsilon = 2e-15;
    ir.intervalKind = kIntervalHalfLine;
    ir.lower = 0.0;
    ir.centre = 1.0;
    ir.initialStep = 1.0;
    ir.maxHalvings = 7;
    ir.relativeStop = 1;
    ir.strictEnds = 1;
    ir.logScale = 1;
    ir.logBase = std::exp(1.0);
    ir.shift = -100000;
    ir.appliedShift = -100000;
    ir.userData = &d;
    ir.integrand = T_EntryDensityScale;
    d.integration = &ir;
    double integral;
    if (zhrdys(&ir, &integral) != 0 || !(integral > 0.0)) return 1;
    *logDensity = std::log(integral) + ir.shift;
    return 0;
}

std::int32_t zplbtnc(double x, double nu, double delta, double* probability) {
    *probability = missing_value();
    if (!(nu > 0.0)) return 1;
    if (x == 0.0) {
        *probability = zprbnrm(-delta);
        return 0;
    }
    if (delta == 0.0) {
        double ib, density;
        if (zibeta(&ib, &density, nu / (nu + x * x), nu / 2.0, 0.5) != 0) return 1;
        *probability = x <= 0.0 ? ib / 2.0 : 1.0 - ib / 2.0;
        return 0;
    }
    double p;
    // For negative x and positive delta the series would leave p as a small difference Phi(-delta)
    // - w, so that case is integrated directly, as is |delta| > 20.
    if ((x < 0.0 && delta > 0.0) || std::fabs(delta) > 20.0) {
        if (!PlainIntegral(x, nu, delta, &p)) return 1;
    } else {
        // The start index grows with delta^2, as the Poisson mean does, and is made even and at
        // least 0. delta = 5 gives 0.55 * 24 = 13.2, truncated to 13 and lowered to 12; the odd
        // series then starts at 13.
        double m = std::trunc(0.55 * (delta * delta - 1.0));
        if (m > kMaxInt32) return 1;
        if (std::fmod(m, 2.0) != 0.0) m -= 1.0;
        m = std::max(m, 0.0);
        double evenSum, evenExtra, oddSum, oddExtra;
        if (!ComputePartialSeries(m, x, nu, delta, &evenSum, &evenExtra) ||
            !ComputePartialSeries(m + 1.0, x, nu, delta, &oddSum, &oddExtra))
            return 1;
        const double even = evenSum + evenExtra, odd = oddSum + oddExtra;
        // w is the probability between 0 and x. The odd series adds to it when x and delta have
        // the same sign and subtracts otherwise. It is added to P(T <= 0) = Phi(-delta) for
        // positive x and taken from it for negative x.
        const double w = x * delta > 0.0 ? even + odd : even - odd;
        p = x > 0.0 ? zprbnrm(-delta) + w : zprbnrm(-delta) - w;
    }
    *probability = std::clamp(p, 0.0, 1.0);
    return 0;
}

std::int32_t zqtnc(double* out, double p, double nu, double delta) {
    // The central quantile is the answer for delta = 0 and part of the start when nu > 10. It
    // stays in *out if the iteration fails.
    if (zqt(out, p, nu) != 0) return 1;
    if (delta == 0.0) return 0;
    double x0, x1;
    if (nu <= 10.0) {
        if (zprbnrm(-delta) <= p) {
            x1 = std::fabs(delta) + 1.0;
            x0 = x1 / 2.0;
        } else {
            x0 = -1.0;
            x1 = -1.0 - std::fabs(delta);
        }
    } else {
        x0 = *out + delta;
        x1 = x0 + 0.1;
    }
    // The secant step needs two distinct points; x0 and x1 nearly coincide in the negative branch
    // above when delta is tiny.
    if (std::fabs(x1 - x0) < kSqrtHalfEps) x1 = x0 + 0.1;
    double p1;
    if (zplbtnc(x1, nu, delta, &p1) != 0 || p1 < kTinyProbability) return 1;
    const double tau = 1e-6 * std::min(p, 1.0 - p);
    for (int evaluation = 0; evaluation < 70; ++evaluation) {
        double p0;
        if (zplbtnc(x0, nu, delta, &p0) != 0 || p0 < kTinyProbability) return 1;
        // Near 1 the logit of p0 is unreliable, so x0 is moved left, halved if positive or doubled
        // if negative, and x1 keeps its value.
        if (p0 <= 0.999999999999) {
            // A secant step on the logit scale: x0 + (x1 - x0) (logit p0 - logit p) / (logit p0 -
            // logit p1).
            const double next = x0 + (x1 - x0) * std::log((1.0 - p) * p0 / ((1.0 - p0) * p)) /
                                         std::log((1.0 - p1) * p0 / ((1.0 - p0) * p1));
            x1 = x0;
            p1 = p0;
            x0 = next;
        } else {
            x0 = x0 > 0.0 ? x0 / 2.0 : x0 * 2.0;
        }
        // Equal p0 and p1 make the divisor 0; the infinite or NaN step ends the search here.
        if (!std::isfinite(x0)) return 1;
        // p0 belongs to the x0 before the step, so the value returned is one step further than the
        // point tested.
        if (std::fabs(p0 - p) <= tau) {
            *out = x0;
            return 0;
        }
    }
    return 1;
}

std::int32_t zuniqnc(double* out, double p, double nu, double delta) {
    // The secant search gives up when a probability falls below kTinyProbability or it does not
    // settle in 70 evaluations; the request route then searches on the log tails. If both fail,
    // *out may still hold the central quantile.
    if (zqtnc(out, p, nu, delta) == 0) return 0;
    NoncentralTRequest r;
    r.flags = kWantQuantile;
    r.p = p;
    r.df = nu;
    r.noncentrality = delta;
    r.tolerance = 1e-14;
    if (zlogtnc(&r) != 0) return 1;
    *out = r.x;
    return 0;
}

}  // namespace tavro
