/*
 * Evaluates the non-central chi-square distribution as a Poisson mixture of central ones, summed
 * outwards from one large term, and integrates the Bessel form of the density where that series
 * fails or lambda exceeds 500. zlogcnc dispatches on the request's flags; its quantile branches
 * search over x by calling ComputeTheProbability repeatedly on the same request. The request
 * therefore carries the shared state: x goes in, logCdf and logSdf come out, and a pointer to the
 * running integration lives there meanwhile. zplbcnc applies the same mixture on the plain
 * probability scale.
 */
#include "prob/noncentral_chisq.h"

#include <algorithm>
#include <cmath>

#include "host/missing.h"
#include "prob/bessel.h"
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

constexpr int kMaxMixtureTerms = 999;
constexpr double kSmallestDf = 1e-08;
constexpr double kSeriesLimit = 500.0;  // largest lambda for the log-scale series
constexpr double kPatnaik = 0.222222222222222;

// The index m near the largest term of the Poisson mixture at y = x/2 with
// shape a = k/2 and Poisson mean mu = lambda/2.
bool StartIndex(double y, double a, double mu, double* m) {
    if (mu == 0.0) {
        *m = 0.0;
        return true;
    }
    // z is a cube-root normal deviate of y about the mixture's mean s, with its sign turned and
    // scaled by 1.2 r. It exceeds 1 when y lies well below the mean, which pulls m down towards
    // the terms that matter there; otherwise 1 is used. For mu = 100 and y at the mean, m =
    // floor(100 / 1.05) = 95.
    const double s = mu + a, r = mu / s;
    const double v = (1.0 + r) * 0.11111111111 / s;
    const double w = std::pow(y / s, 0.333333);
    const double z = -1.2 * r * (w - 1.0 + v) / std::sqrt(v);
    *m = std::floor(mu / (1.0 + std::max(1.0, z) * 0.5 / std::sqrt(mu)));
    return *m <= kMaxInt32;
}

// log w_m of the Poisson(mu) weights.
double LogPoissonWeight(double m, double mu) { return m * std::log(mu) - mu - zlgamma(m + 1.0); }

// D = sum over j != m of (w_j / w_m) (P(a + j, y) - P(a + m, y)) / t_m with
// t_m = y^(a+m) e^-y / Gamma(a + m + 1), built outwards from m, one term on
// each side per pass (below only while j >= 0), until the two newest terms
// together fall below tolerance |D|. Whenever an increment passes 2^512 the
// running quantities are divided by the larger cumulative increment, whose
// log is added to *logScale. 0, or -1 beyond 999 terms.
std::int32_t PoissonDifference(double y, double a, double m, double mu, double tolerance, double* d,
                               double* logScale) {
    // The j = m term is zero by construction, so the sum starts empty and the caller adds P(a + m,
    // y) itself. With a = 1, y = 4, mu = 4 and m = 3 the first pass gives incDown = 4/4,
    // weightDown = 3/4 and a lower term of 0.75, then weightUp = 4/4 and an upper term of -1, so
    // sum = -0.25.
    double sum = 0.0;
    *logScale = 0.0;
    // Downwards: P(s - 1) = P(s) + y^(s-1) e^-y / Gamma(s); upwards:
    // P(s + 1) = P(s) - y^s e^-y / Gamma(s + 1).
    double incDown = 1.0, cumDown = 0.0, weightDown = 1.0, jDown = m;
    double incUp = 1.0, cumUp = 0.0, weightUp = 1.0, jUp = m;
    int terms = 0;
    for (;;) {
        double termDown = 0.0;
        if (jDown >= 1.0) {
            incDown *= (a + jDown) / y;
            cumDown += incDown;
            weightDown *= jDown / mu;
            jDown -= 1.0;
            termDown = weightDown * cumDown;
            ++terms;
        }
        cumUp += incUp;
        incUp *= y / (a + jUp + 1.0);
        weightUp *= mu / (jUp + 1.0);
        jUp += 1.0;
        const double termUp = -weightUp * cumUp;
        ++terms;
        sum += termDown + termUp;
        if (incDown > kHuge || incUp > kHuge) {
            const double scale = std::max(cumDown, cumUp);
            incDown /= scale;
            cumDown /= scale;
            incUp /= scale;
            cumUp /= scale;
            sum /= scale;
            *logScale += std::log(scale);
        }
        // Once the lower side has run out, termDown is 0 and the upper term alone decides. The
        // strict comparison keeps a sum of exactly 0 from counting as settled.
        if (std::fabs(termDown) + std::fabs(termUp) < tolerance * std::fabs(sum)) break;
        if (terms > kMaxMixtureTerms) return -1;
    }
    *d = sum;
    return 0;
}

// log(e^base + s e^l) for s = +1 or -1; false when the sum is not positive.
bool LogSignedSum(double base, double s, double l, double* out) {
    double r;
    // The larger exponent is factored out so that neither exponential overflows. For s = -1 with
    // base <= l the difference is zero or negative, its logarithm is infinite or NaN, and the
    // function returns false.
    if (base <= l) {
        r = std::log(std::exp(base - l) + s) + l;
    } else {
        r = base + zln1px(s * std::exp(l - base));
    }
    if (std::isnan(r) || std::isinf(r)) return false;
    *out = r;
    return true;
}

// The log-scale series of the Poisson mixture (lambda <= 500).
std::int32_t zsercnc(NoncentralChiSquareRequest* r) {
    const double x = r->x, k = r->df, lambda = r->noncentrality;
    if (x < 0.0 || !(k > 0.0) || lambda < 0.0) return 1;
    const double y = x / 2.0, a = k / 2.0, mu = lambda / 2.0;
    double m;
    if (!StartIndex(y, a, mu, &m)) return 1;
    GammaRequest g;
    g.flags = kWantTails;
    g.x = y;
    g.shape = a + m;
    g.tolerance = r->tolerance;
    if (zloggam(&g) != 0) return 1;
    if (mu == 0.0) {
        r->logCdf = g.logCdf;
        r->logSdf = g.logSdf;
        r->logDensity = g.logDensity - kLog2;
        return 0;
    }
    // The gamma density y^(s-1) e^-y / Gamma(s) at s = a + m, times y / s, is t_m, the unit in
    // which PoissonDifference measures D.
    const double logIncrement = g.logDensity + std::log(y / (a + m));
    if (!(std::fabs(logIncrement) <= kMaxInt32)) return 1;
    const double e = std::trunc(logIncrement);
    const double logWeight = LogPoissonWeight(m, mu);
    // Refusing here, like any other nonzero status of this function, makes ComputeTheProbability
    // integrate instead.
    if (logIncrement - e + logWeight <= kLogMinNormal) return 1;
    double d, logScale;
    const std::int32_t status = PoissonDifference(y, a, m, mu, r->tolerance, &d, &logScale);
    if (status != 0) return status;
    const double s = d < 0.0 ? -1.0 : 1.0;
    const double l = d == 0.0 ? kLogZero : logIncrement + logWeight + logScale + std::log(std::fabs(d));
    double logCdf, logSdf;
    // The same correction enters both tails with opposite signs. Each starts from its own gamma
    // tail instead of being one minus the other, so a tiny tail keeps its relative accuracy.
    if (!LogSignedSum(g.logCdf, s, l, &logCdf) || !LogSignedSum(g.logSdf, -s, l, &logSdf)) return 1;
    r->logCdf = std::min(logCdf, 0.0);
    r->logSdf = std::min(logSdf, 0.0);
    return 0;
}

// log(I_nu(z) e^-z); for -1 < nu < 0 from the orders nu + 1 and nu + 2.
bool LogScaledBessel(double z, double nu, double* out) {
    BesselRequest b;
    b.x = z;
    b.mode = 1;
    if (nu >= 0.0) {
        b.order = nu;
        if (zibess(&b) != 0) return false;
        *out = b.result;
        return true;
    }
    // The recurrence I_nu = I_(nu+2) + (2 (nu + 1) / z) I_(nu+1) has positive terms for nu > -1,
    // so nothing cancels. k = 1 gives nu = -0.5 and uses the orders 1.5 and 0.5.
    b.order = nu + 2.0;
    if (zibess(&b) != 0) return false;
    const double high = b.result;
    BesselRequest b1;
    b1.x = z;
    b1.mode = 1;
    b1.order = nu + 1.0;
    if (zibess(&b1) != 0) return false;
    *out = zlnSumOfExp(high, std::log(2.0 * (nu + 1.0) / z) + b1.result);
    return true;
}

// The density integrand on the integrator's log scale.
std::int32_t fntrcnc(void* data, double* value, double u) {
    auto* r = static_cast<NoncentralChiSquareRequest*>(data);
    IntegrationRequest* ir = r->integration;
    ir->strictEnds = 0;
    const double lambda = r->noncentrality;
    double logBessel;
    if (!LogScaledBessel(std::sqrt(lambda * u), r->halfDfMinusOne, &logBessel)) return 1;
    // exp(-(lambda + u)/2) times the factor e^sqrt(lambda u) taken out of the Bessel function
    // equals exp(-gap^2 / 2), which avoids subtracting two large exponents.
    const double gap = r->rootNoncentrality - std::sqrt(u);
    const double g = r->quarterDfMinusHalf * std::log(u / lambda) - gap * gap / 2.0 + logBessel;
    // The shift follows the largest logarithm met so far: g = 3.7 sets it to 4 and the value is
    // 0.5 e^-0.3. The caller adds ir.shift back to the log of the integral. The bound leaves room
    // for the + 1 in 32 bits.
    if (g > ir->shift) {
        if (std::fabs(g) > kMaxInt32 - 1.0) return 1;
        ir->shift = static_cast<std::int32_t>(g) + 1;
    }
    *value = 0.5 * std::exp(g - ir->shift);
    return 0;
}

void SetMoments(NoncentralChiSquareRequest* r) {
    if (r->momentsSet != 0) return;
    r->momentsSet = 1;
    r->mean = r->df + r->noncentrality;
    r->standardDeviation = std::sqrt(2.0 * (r->df + 2.0 * r->noncentrality));
}

// Bit 1: log F(x) and log(1 - F(x)).
std::int32_t ComputeTheProbability(NoncentralChiSquareRequest* r) {
    const double x = r->x, k = r->df, lambda = r->noncentrality;
    // The negated comparisons also refuse NaN. x = 0 is refused as well, so a search has to stay
    // at positive x.
    if (!(x > 0.0) || !(k >= kSmallestDf) || !(lambda >= 0.0)) return 1;
    r->tolerance = std::max(r->tolerance, kSeriesTolerance);
    SetMoments(r);
    if (lambda == 0.0) {
        GammaRequest g;
        g.flags = kWantTails;
        g.x = x / 2.0;
        g.shape = k / 2.0;
        g.tolerance = r->tolerance;
        if (zloggam(&g) != 0) return 1;
        r->logCdf = g.logCdf;
        r->logSdf = g.logSdf;
        r->logDensity = g.logDensity - kLog2;
        return 0;
    }
    // A rough normal deviate of x picks the tail to integrate, the lower one from two deviations
    // below the mean. With k = 200 and lambda = 800, v = 0.0004 and sqrt(v) = 0.02: x = 900 gives
    // about -2.5 and the lower tail, x = 980 about -0.5 and the upper.
    const double v = 0.2222222222222222 * (1.0 + lambda / (k + lambda)) / (k + lambda);
    r->lowerTailSmall = (std::sqrt(x / (k + lambda)) - 1.0 + v) / std::sqrt(v) <= -2.0 ? 1 : 0;
    if (lambda <= kSeriesLimit && zsercnc(r) == 0) return 0;

    r->halfDfMinusOne = (k - 2.0) / 2.0;
    r->quarterDfMinusHalf = (k - 2.0) / 4.0;
    r->rootNoncentrality = std::sqrt(lambda);
    IntegrationRequest ir;
    ir.epsilon = r->tolerance;
    if (r->lowerTailSmall != 0) {
        ir.intervalKind = kIntervalFinite;
        ir.lower = 0.0;
        ir.upper = x;
        ir.centre = 0.999 * x;
    } else {
        ir.intervalKind = kIntervalHalfLine;
        ir.lower = x;
        ir.centre = std::max(x + 1.0, lambda);
    }
    ir.initialStep = 1.0;
    ir.maxHalvings = 10;
    ir.relativeStop = 1;
    ir.strictEnds = 1;
    ir.logScale = 1;
    ir.logBase = std::exp(1.0);
    ir.shift = kNoShift;
    ir.appliedShift = kNoShift;
    ir.userData = r;
    ir.integrand = fntrcnc;
    // fntrcnc reaches the integration through this pointer to a local, so it is cleared as soon as
    // the integrator returns and before any exit.
    r->integration = &ir;
    double integral = 0.0;
    const std::int32_t status = zhrdys(&ir, &integral);
    r->integration = nullptr;
    if (status != 0 || !(integral > 0.0)) return 1;
    const double tail = std::min(std::log(integral) + ir.shift, 0.0);
    if (r->lowerTailSmall != 0) {
        r->logCdf = tail;
        r->logSdf = LogComplement(tail);
    } else {
        r->logSdf = tail;
        r->logCdf = LogComplement(tail);
    }
    return 0;
}

// The evaluation routine of zquant for both the non-central and the central
// searches: log S at the solver's x.
constexpr QuantileRoutine ComputeTheQUANTFunction =
    &log_upper_at<NoncentralChiSquareRequest, &ComputeTheProbability>;

// The cube-root normal approximation gives x0 = k w^3, with z subtracted because q is an upper
// tail. For k = 2 and q = 0.5, z = 0, w = 0.8889 and x0 = 1.405, against a true median of 1.386.
// When w is too small to cube, q^(2/k) takes its place, or k itself if that underflows.
std::int32_t ComputeTheQUANTCentralInitialGuess(QuantileRequest* q) {
    auto* r = static_cast<NoncentralChiSquareRequest*>(q->params);
    const double k = r->df;
    const double z = zprobit(r->q);
    const double w = 1.0 - 0.2222222222222222 / k - z * std::sqrt(0.2222222222222222 / k);
    double x0 = w > 1e-08 ? k * w * w * w : std::exp(std::log(r->q) / (k / 2.0));
    if (!(x0 > 0.0)) x0 = k;
    q->startX = x0;
    q->increaseFactor = r->increaseFactor = k < 0.5 ? 5.0 : 1.5;
    q->decreaseFactor = r->decreaseFactor = k < 0.5 ? 0.2 : 0.7;
    return 0;
}

// zquant on the request's log S = log q.
std::int32_t SolveUpper(NoncentralChiSquareRequest* r, QuantileRoutine initialGuess, double* x) {
    r->logSdf = std::log(r->q);
    return solve_log_upper({.logUpper = &r->logSdf,
                            .params = r,
                            .initialGuess = initialGuess,
                            .evaluate = ComputeTheQUANTFunction,
                            .tolerance = kSqrtHalfEps},
                           x);
}

// Patnaik's approximation: chi-square(k, lambda) ~ c chi-square(k*).
void Patnaik(double k, double lambda, double* c, double* kStar) {
    *c = 1.0 + lambda / (k + lambda);
    *kStar = (k + lambda) / *c;
}

std::int32_t ComputeTheQUANTInitialGuess(QuantileRequest* q) {
    auto* r = static_cast<NoncentralChiSquareRequest*>(q->params);
    double c, kStar;
    Patnaik(r->df, r->noncentrality, &c, &kStar);
    // A separate request keeps the central solve from disturbing r. Its noncentrality is 0, so
    // ComputeTheProbability takes the gamma branch. With k = lambda = 4, c = 1.5 and k* = 5.33;
    // the mean c k* = 8 matches k + lambda, which is why the central quantile is multiplied by c.
    NoncentralChiSquareRequest central;
    central.df = kStar;
    central.tolerance = r->tolerance;
    central.q = r->q;
    double xStar;
    if (SolveUpper(&central, ComputeTheQUANTCentralInitialGuess, &xStar) == 0) {
        q->startX = c * xStar;
    } else {
        q->startX = std::fabs(1.0 - kPatnaik * c + std::sqrt(2.0 * c) * zprobit(r->q));
    }
    q->increaseFactor = r->increaseFactor = 1.5;
    q->decreaseFactor = r->decreaseFactor = 0.7;
    return 0;
}

// Bit 8: the quantile of the upper-tail probability q.
std::int32_t UpperQuantile(NoncentralChiSquareRequest* r) {
    return SolveUpper(r, r->noncentrality != 0.0 ? ComputeTheQUANTInitialGuess : ComputeTheQUANTCentralInitialGuess,
                      &r->x);
}

// Bit 4: the quantile of the lower-tail probability p by its own search,
// started from Patnaik's approximation.
std::int32_t LowerQuantile(NoncentralChiSquareRequest* r) {
    const double k = r->df, lambda = r->noncentrality, p = r->p;
    if (!(k > kSmallestDf && k <= kTwo53) || !(lambda >= 0.0) || !(p > 0.0) || p > kMaxSearchProbability) return 1;
    double c, kStar;
    Patnaik(k, lambda, &c, &kStar);

    LogitSearchSettings central;
    central.logX = true;
    central.increaseFactor = 1.5;
    central.decreaseFactor = 0.7;
    central.stepTolerance = kSqrtHalfEps;
    central.stepFloor = r->xFloor;
    auto gammaTails = [kStar, r](double x, double* logCdf, double* logSdf) {
        GammaRequest g;
        g.flags = kWantTails;
        g.x = x / 2.0;
        g.shape = kStar / 2.0;
        g.tolerance = r->tolerance;
        if (zloggam(&g) != 0) return false;
        *logCdf = g.logCdf;
        *logSdf = g.logSdf;
        return true;
    };
    double xStar, start;
    if (LogitSearch(gammaTails, p, 2.0 * GammaQuantileStart(p, kStar / 2.0), central, &xStar) == 0) {
        start = c * xStar;
    } else {
        start = std::fabs(1.0 - kPatnaik * c + std::sqrt(2.0 * c) * zprobit(p));
    }

    LogitSearchSettings s = central;
    s.hitTolerance = kSqrtHalfEps;
    r->increaseFactor = s.increaseFactor;
    r->decreaseFactor = s.decreaseFactor;
    return LogitSearchRequest<NoncentralChiSquareRequest, &ComputeTheProbability>(r, p, start, s);
}

}  // namespace

// A quantile bit takes precedence over tails and density, and bit 8 over bit 4, so one call yields
// either a quantile or the values at x. The raised tolerance and floor are written back into the
// request.
std::int32_t zlogcnc(NoncentralChiSquareRequest* r) {
    if (r->flags == 0 || r->flags >= 16) return 1;
    r->tolerance = std::max(r->tolerance, kFourEps);
    // This divides by the tolerance, so it has to follow the line that raises it above zero.
    r->xFloor = std::max(r->xFloor, kMinNormal / r->tolerance);
    if (r->flags & kWantUpperQuantile) return UpperQuantile(r);
    if (r->flags & kWantQuantile) return LowerQuantile(r);
    if ((r->flags & kWantTails) && ComputeTheProbability(r) != 0) return 1;
    if (r->flags & kWantDensity) return zldncnc(r->x, r->df, r->noncentrality, &r->logDensity);
    return 0;
}

std::int32_t zplbcnc(double x, double k, double lambda, double* cdf, double* sdf) {
    *cdf = *sdf = missing_value();
    if (x < 0.0 || !(k > 0.0) || !(lambda >= 0.0)) return 1;
    if (x == 0.0) {
        *cdf = 0.0;
        *sdf = 1.0;
        return 0;
    }
    const double y = x / 2.0, a = k / 2.0, mu = lambda / 2.0;
    double m;
    if (!StartIndex(y, a, mu, &m)) return 1;
    double lower, upper, density;
    if (zigamma(&lower, &upper, &density, y, a + m) != 0) return 1;
    if (mu == 0.0) {
        *cdf = lower;
        *sdf = upper;
        return 0;
    }
    const double s = a + m;
    // This is log t_m again, now from logarithms of y and s. Above 15 the Stirling form groups s
    // log(y / s) with s - y, so that for y near s no large terms are left to cancel.
    const double logIncrement = s <= 15.0 ? s * std::log(y) - y - zlgamma(s + 1.0)
                                          : s * std::log(y / s) + (s - y) - 0.5 * std::log(s) - kLogSqrt2Pi - zlgbern(s);
    const double logWeight = LogPoissonWeight(m, mu);
    if (logIncrement + logWeight <= kLogMinNormal) return 1;
    double d, logScale;
    const std::int32_t status = PoissonDifference(y, a, m, mu, kHalfEps, &d, &logScale);
    if (status != 0) return status;
    const double f = std::clamp(lower + std::exp(logIncrement + logWeight + logScale) * d, 0.0, 1.0);
    *cdf = f;
    *sdf = 1.0 - f;
    return 0;
}

std::int32_t zldncnc(double x, double k, double lambda, double* logDensity) {
    if (!(k > 0.0) || !(lambda >= 0.0)) return 1;
    if (lambda == 0.0) {
        double d;
        if (zldngam(&d, x / 2.0, k / 2.0) != 0) return 1;
        *logDensity = d - kLog2;
        return 0;
    }
    if (!(x > 0.0)) return 1;
    double logBessel;
    if (!LogScaledBessel(std::sqrt(lambda * x), k / 2.0 - 1.0, &logBessel)) return 1;
    const double gap = std::sqrt(lambda) - std::sqrt(x);
    *logDensity = ((k / 2.0 - 1.0) / 2.0) * std::log(x / lambda) - gap * gap / 2.0 - kLog2 + logBessel;
    return 0;
}

std::int32_t zqcl(double* out, double p, double k) {
    if (!(p >= 0.0 && p < 1.0) || !(k > 0.0)) return 1;
    if (p == 0.0) {
        *out = 0.0;
        return 0;
    }
    // Noncentrality stays 0, which makes c = 1 and k* = k: the first search of LowerQuantile
    // already solves the problem and the second starts at its answer. p = 0 is answered above
    // because that search refuses it. On failure *out is not written.
    NoncentralChiSquareRequest r;
    r.flags = kWantQuantile;
    r.p = p;
    r.df = k;
    const std::int32_t status = zlogcnc(&r);
    if (status == 0) *out = r.x;
    return status;
}

}  // namespace tavro
