/*
 * Computes the log tails and log density of a weighted mixture of normals, or finds a quantile by
 * searching on the log of one tail. zmxnorm normalises the weights once per request and then hands
 * over to Tails or ComputeTheQuantile. The search brackets the quantile between component means,
 * lets SolveApproxF propose points and narrows the bracket with true tail values from Tails.
 * Working in logs keeps far tails from underflowing. DiffNormal and zprbigs stand apart from the
 * mixture: a difference of two normal probabilities and the inverse Gaussian distribution function
 * with mean 1.
 */
#include "prob/mixture.h"

#include <algorithm>
#include <cmath>

#include "host/missing.h"
#include "prob/constants.h"
#include "prob/normal.h"

namespace tavro {

using namespace prob;

namespace {

// Stands in for log 0. Being finite, it can be subtracted in Combine without producing NaN, and
// the exponential of the difference simply becomes 0.
constexpr double kLogNothing = -9007199254740992.0;
// Prepare accepts a deviation of zero; this floor turns such a component into a very narrow normal
// and avoids dividing by zero.
constexpr double kSmallestDeviation = 1.053671212772351e-08;
constexpr int kRefinements = 200;

// log(e^a + e^b) as the mixture sums it.
double Combine(double a, double b) {
    // Taking out the larger term keeps the exponential at or below 1, so it cannot overflow. Two
    // halves, log 0.5 and log 0.5, take the equal branch and give 0, the log of 1.
    const double hi = std::max(a, b), lo = std::min(a, b);
    if (hi == lo) return hi + kLog2;
    return hi + zln1px(std::exp(lo - hi));
}

// Normalises the caller's arrays in place. The status tells what was wrong: n + i for a negative
// weight i, 2n + i for a negative deviation i, and 10n when no weight is positive. With n = 3, a
// result of 7 points to deviation 1.
std::int32_t Prepare(NormalMixtureRequest* r) {
    const std::int64_t n = r->count;
    double* w = r->weights;
    double largest = 0.0;
    for (std::int64_t i = 0; i < n; ++i) {
        if (w[i] < 0.0) return static_cast<std::int32_t>(n + i);
        largest = std::max(largest, w[i]);
    }
    if (!(largest > 0.0)) return static_cast<std::int32_t>(10 * n);
    // If the largest weight reaches the double maximum over n, the plain sum could overflow, so
    // the weights are first divided by the largest.
    const double divisor = largest >= kMaxDouble / static_cast<double>(n) ? largest : 1.0;
    double sum = 0.0;
    for (std::int64_t i = 0; i < n; ++i) {
        w[i] /= divisor;
        sum += w[i];
        if (r->deviations[i] < 0.0) return static_cast<std::int32_t>(2 * n + i);
    }
    if (!(sum > 0.0)) return static_cast<std::int32_t>(10 * n);
    for (std::int64_t i = 0; i < n; ++i) w[i] /= sum;
    if (r->flags & kMixtureLowerQuantile) {
        // Shell sort by ascending mean.
        for (std::int64_t gap = n / 2; gap > 0; gap /= 2) {
            for (std::int64_t i = gap; i < n; ++i) {
                for (std::int64_t j = i - gap; j >= 0 && r->means[j] > r->means[j + gap]; j -= gap) {
                    // The three arrays describe the same components, so they must move together.
                    std::swap(r->means[j], r->means[j + gap]);
                    std::swap(w[j], w[j + gap]);
                    std::swap(r->deviations[j], r->deviations[j + gap]);
                }
            }
        }
    }
    r->prepared |= 1;
    return 0;
}

std::int32_t Tails(NormalMixtureRequest* r) {
    double cdf = kLogNothing, sdf = kLogNothing, dens = kLogNothing;
    for (std::int64_t i = 0; i < r->count; ++i) {
        const double w = r->weights[i];
        // A component of zero weight adds nothing, and its logarithm would be minus infinity.
        if (!(w > 0.0)) continue;
        const double sigma = std::max(r->deviations[i], kSmallestDeviation);
        double lc, ls, ld;
        if (zlognrm(&lc, &ls, &ld, (r->x - r->means[i]) / sigma) != 0) {
            r->logCdf = r->logSdf = r->logDensity = missing_value();
            return 1;
        }
        const double lw = std::log(w);
        // Rounding can lift the log of a probability slightly above 0, hence the cap. The density
        // has no such bound and is left uncapped.
        cdf = std::min(Combine(cdf, lc + lw), 0.0);
        sdf = std::min(Combine(sdf, ls + lw), 0.0);
        dens = Combine(dens, ld + lw - std::log(sigma));
    }
    r->logCdf = cdf;
    r->logSdf = sdf;
    r->logDensity = dens;
    return 0;
}

// The log tail searched at x and its slope; false when the tails fail.
bool SearchedTail(NormalMixtureRequest* r, double x, double* value, double* slope) {
    r->x = x;
    if (Tails(r) != 0) return false;
    // The upper tail wins if both quantile bits are set. The slope of a log tail is the density
    // over that tail, negative for the upper one, and is formed from logs so that two tiny numbers
    // are not divided.
    const bool upper = (r->flags & kMixtureUpperQuantile) != 0;
    *value = upper ? r->logSdf : r->logCdf;
    *slope = upper ? -std::exp(r->logDensity - r->logSdf) : std::exp(r->logDensity - r->logCdf);
    return true;
}

// Cubic Hermite model of the log tail on the bracket and its slope at x.
void Hermite(const MixtureBracket* b, const double* v, const double* m, double x, double* h, double* dh) {
    // The end slopes are per unit of x and are therefore multiplied by the span. Halfway along,
    // the model gives (v0 + v1) / 2 + span * (m0 - m1) / 8.
    const double span = b->high - b->low;
    const double s = (x - b->low) / span;
    const double s2 = s * s, s3 = s2 * s;
    *h = (2 * s3 - 3 * s2 + 1) * v[0] + (s3 - 2 * s2 + s) * span * m[0] + (-2 * s3 + 3 * s2) * v[1] +
         (s3 - s2) * span * m[1];
    *dh = ((6 * s2 - 6 * s) * v[0] + (-6 * s2 + 6 * s) * v[1]) / span + (3 * s2 - 4 * s + 1) * m[0] +
          (3 * s2 - 2 * s) * m[1];
}

}  // namespace

std::int32_t zmxnorm(NormalMixtureRequest* r) {
    // The bit makes later calls skip the normalising, so a caller that changes the weights or
    // deviations must clear it.
    if ((r->prepared & 1) == 0) {
        const std::int32_t status = Prepare(r);
        if (status != 0) return status;
    }
    if (r->flags & (kMixtureLowerQuantile | kMixtureUpperQuantile)) return ComputeTheQuantile(r);
    return Tails(r);
}

// Proposes the next point from the bracket's values and slopes without evaluating the mixture. It
// returns 1 with the previous point when the cubic model gives nothing usable.
std::int32_t SolveApproxF(NormalMixtureRequest* r, const MixtureBracket* b, const double* values,
                          const double* slopes, double* x, double previous) {
    const double target = r->targetLog;
    switch (r->bracketMode) {
        case MixtureBracketMode::BelowSmallest:
        case MixtureBracketMode::AboveLargest: {
            // One Newton step from the end at the extreme mean.
            const int known = r->bracketMode == MixtureBracketMode::BelowSmallest ? 1 : 0;
            const double from = known == 1 ? b->high : b->low;
            // For one standard normal and p = 0.1, the step from 0 is (log 0.1 - log 0.5) / 0.798,
            // about -2.02. A bracket of (-1.5, 0) does not contain that, so its midpoint -0.75 is
            // taken.
            double next = from + (target - values[known]) / slopes[known];
            if (!(next > b->low && next < b->high)) next = (b->low + b->high) / 2.0;
            *x = next;
            return 0;
        }
        case MixtureBracketMode::BetweenMeans: {
            double start = b->low + (target - values[0]) * (b->high - b->low) / (values[1] - values[0]);
            if (!(start > b->low && start < b->high)) start = (b->low + b->high) / 2.0;
            for (int attempt = 0; attempt < 2; ++attempt) {
                // If Newton's method leaves the bracket from the straight-line start, the second
                // attempt begins at the end nearer that start.
                double t = attempt == 0 ? start : (std::fabs(start - b->low) < std::fabs(start - b->high) ? b->high : b->low);
                bool left = false;
                for (int step = 0; step < 30; ++step) {
                    double h, dh;
                    Hermite(b, values, slopes, t, &h, &dh);
                    if (dh == 0.0) break;
                    const double next = t - (h - target) / dh;
                    if (!(next >= b->low && next <= b->high)) {
                        left = true;
                        break;
                    }
                    const bool settled = std::fabs(next - t) < 1e-7 * std::max(std::fabs(next), 0.001);
                    t = next;
                    if (settled) break;
                }
                // A point that has not fully settled is accepted too, because the caller checks it
                // against the true tail.
                if (!left) {
                    *x = std::clamp(t, b->low, b->high);
                    return 0;
                }
            }
            *x = previous;
            return 1;
        }
        default:
            return kMixtureBadBracket;
    }
}

std::int32_t ComputeTheQuantile(NormalMixtureRequest* r) {
    const bool upper = (r->flags & kMixtureUpperQuantile) != 0;
    const double p = upper ? r->upperProbability : r->probability;
    // Written so that NaN is rejected along with 0 and 1, whose quantiles are not finite.
    if (!(p > 0.0 && p < 1.0)) return 1;
    r->targetLog = std::log(p);
    const double target = r->targetLog;
    // x lies left of the quantile when its searched tail is on the near side.
    auto leftOf = [upper, target](double value) { return upper ? value > target : value < target; };

    std::int64_t first = -1, last = -1;
    double low = 0.0, high = 0.0;
    bool haveLow = false, haveHigh = false;
    // Each mean with positive weight is tested against the quantile, which leaves the closest
    // means on either side as the bracket. With means 0, 4 and 10 and a quantile of 6, that is (4,
    // 10). The scan does not depend on sorted means.
    for (std::int64_t i = 0; i < r->count; ++i) {
        if (!(r->weights[i] > 0.0)) continue;
        const double mu = r->means[i];
        if (first < 0 || mu < r->means[first]) first = i;
        if (last < 0 || mu > r->means[last]) last = i;
        double v, s;
        if (!SearchedTail(r, mu, &v, &s)) return 1;
        if (leftOf(v)) {
            if (!haveLow || mu > low) low = mu;
            haveLow = true;
        } else {
            if (!haveHigh || mu < high) high = mu;
            haveHigh = true;
        }
    }
    if (first < 0) return 1;
    const double z = zprobit(p);
    if (!haveLow) {
        r->bracketMode = MixtureBracketMode::BelowSmallest;
        high = r->means[first];
        const double sigma = std::max(r->deviations[first], kSmallestDeviation);
        low = upper ? high - sigma * zprobit(1.0 - p) : high + sigma * z;
        if (!(low < high)) low = high - sigma;
    } else if (!haveHigh) {
        r->bracketMode = MixtureBracketMode::AboveLargest;
        low = r->means[last];
        const double sigma = std::max(r->deviations[last], kSmallestDeviation);
        high = upper ? low - sigma * z : low + sigma * zprobit(1.0 - p);
        if (!(high > low)) high = low + sigma;
    } else {
        r->bracketMode = MixtureBracketMode::BetweenMeans;
    }
    // Move an outer start out until it brackets the target.
    double values[2], slopes[2];
    // This loop also fills the values and slopes that SolveApproxF needs, so it runs for both ends
    // even when neither moves. A move doubles the width: from (-1, 0) the low end goes to -2, then
    // -4.
    for (int side = 0; side < 2; ++side) {
        double& end = side == 0 ? low : high;
        for (int widen = 0;; ++widen) {
            if (!SearchedTail(r, end, &values[side], &slopes[side])) return 1;
            if (side == 0 ? leftOf(values[0]) || values[0] == target : !leftOf(values[1])) break;
            if (widen >= 60) return 1;
            const double width = high - low;
            end += side == 0 ? -width : width;
        }
    }
    MixtureBracket bracket{low, high};
    double x = (low + high) / 2.0;
    for (int step = 0; step < kRefinements; ++step) {
        const double previous = x;
        const std::int32_t status = SolveApproxF(r, &bracket, values, slopes, &x, previous);
        if (status == kMixtureBadBracket) return status;
        if (status != 0) x = (bracket.low + bracket.high) / 2.0;
        double v, s;
        if (!SearchedTail(r, x, &v, &s)) return 1;
        // Both the log tail and the last move must be small, so a close value reached by a long
        // jump is checked once more.
        if (std::fabs(v - target) < 1e-5 && std::fabs(x - previous) < 1e-5) {
            r->x = x;
            return 0;
        }
        // Replacing the end on the same side as x keeps the quantile inside the bracket.
        if (leftOf(v)) {
            bracket.low = x;
            values[0] = v;
            slopes[0] = s;
        } else {
            bracket.high = x;
            values[1] = v;
            slopes[1] = s;
        }
        // Both ends now carry a value and a slope, so the cubic model can take over from the
        // single Newton step.
        r->bracketMode = MixtureBracketMode::BetweenMeans;
    }
    return 1;
}

// Gives the normal probability below a less that below b. For close arguments, subtracting would
// cancel most digits, so a series in d around b is used, where d has to equal a - b.
double DiffNormal(double a, double b, double d) {
    if (std::fabs(a - b) < 1e-4) {
        const double y = b, h = y * y;
        const double phi = kInvSqrt2Pi * std::exp(-h / 2.0);
        return phi * d *
               (1.0 + d * (-y / 2.0 + d * ((h - 1.0) / 6.0 +
                                           d * ((0.125 - h / 24.0) * y + d * ((h / 120.0 - 0.05) * h + 0.025)))));
    }
    // Both probabilities would be close to 1, for example at 9 and 8; the mirrored tails are small
    // numbers that keep their digits in the difference.
    if (a > 0.0 && b > 0.0) return zprbnrm(-b) - zprbnrm(-a);
    return zprbnrm(a) - zprbnrm(b);
}

double zprbigs(double x, double lambda) {
    if (x == 0.0) return 0.0;
    const double r = std::sqrt(x);
    const double sl = std::sqrt(lambda);
    const double h = (r + 1.0 / r) * kSqrtHalf * sl;
    double second;
    // The second term is exp(2 lambda) * erfc(h) / 2, whose factors can overflow and underflow
    // separately. Since h * h is at least 2 lambda, the joined exponent is not positive apart from
    // rounding.
    if (h > 4.0) {
        const double e = 2.0 * lambda - h * h;
        second = e < kLogMinNormal ? 0.0 : 0.5 * std::exp(e) / h * cody::large_erfc_ratio(1.0 / (h * h));
    } else {
        // Here lambda is at most 8, so the exponential stays moderate. For x = 1 and lambda = 1, h
        // is 1.414 and this term 0.168, which with 0.5 from the last line makes 0.668.
        second = zferfc(h) * std::exp(2.0 * lambda) / 2.0;
    }
    return second + zprbnrm((r - 1.0 / r) * sl);
}

}  // namespace tavro
