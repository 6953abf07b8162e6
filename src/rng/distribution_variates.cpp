// Beta, binomial, Cauchy, discrete-table, Tweedie, Poisson and Wald variates.
#include <cfloat>
#include <cmath>
#include <numbers>

#include "host/missing.h"
#include "rng/rng_messages.h"
#include "rng/variates.h"

namespace tavro {

namespace {

constexpr double kLn4 = 1.3862944;
constexpr double kOnePlusLn5 = 2.609438;
constexpr double kExpMax = 709.782712893384;
constexpr double kTinyProbability = 2.2250738585072018e-307;
constexpr double kTwoPi = 2 * std::numbers::pi;

double draw(RandomStream* s) { return s->uniform(s->state); }

double give_up() {
    rng_report_degenerate_state();
    return missing_value();
}

// b * e^v, held at the largest double beyond the exponent range.
double scaled_exp(double b, double v) {
    if (v > kExpMax) return DBL_MAX;
    const double w = b * std::exp(v);
    return std::isinf(w) ? DBL_MAX : w;
}

// Beta cache: [0] a, [1] b, [2] method (1 switching, 2 BB, 3 BC, 4
// inversion, 0 none), then the method's constants.
enum BetaMethod { kBetaNone = 0, kBetaSwitch = 1, kBetaBB = 2, kBetaBC = 3, kBetaInversion = 4 };

void prepare_beta(double* c, double a, double b) {
    c[0] = a;
    c[1] = b;
    if (!(a > 0) || !(b > 0)) {
        c[2] = kBetaNone;
    } else if (a == 1 || b == 1) {
        c[2] = kBetaInversion;
    } else if (a < 1 && b < 1) {
        c[2] = kBetaSwitch;
        const double t = 1 / (1 + std::sqrt(b * (1 - b) / (a * (1 - a))));
        c[3] = t;
        c[4] = b * t / (b * t + a * (1 - t));
    } else if (a > 1 && b > 1) {
        c[2] = kBetaBB;
        const double lo = std::min(a, b), hi = std::max(a, b), alpha = a + b;
        const double beta = std::sqrt((alpha - 2) / (2 * lo * hi - alpha));
        c[3] = lo;
        c[4] = hi;
        c[5] = alpha;
        c[6] = beta;
        c[7] = lo + 1 / beta;
    } else {
        c[2] = kBetaBC;
        const double lo = std::min(a, b), hi = std::max(a, b), alpha = a + b;
        const double beta = 1 / lo;
        const double delta = 1 + hi - lo;
        c[3] = lo;
        c[4] = hi;
        c[5] = alpha;
        c[6] = beta;
        c[7] = delta * (0.0138888889 + 0.0416666667 * lo) / (hi * beta - 0.777777778);
        c[8] = 0.25 + (0.5 + 0.25 / delta) * lo;
    }
}

// Poisson cache constants: [0] mode m, [1] P(m), [2] F(m) = P(X <= m),
// [3] e^-lambda, [4] e^(m - lambda).
void prepare_poisson(RngPoissonCache& c, double lambda) {
    c.mean = lambda;
    if (lambda >= 85) {
        c.method = PoissonMethod::Normal;
        return;
    }
    c.method = PoissonMethod::Inversion;
    const double m = std::floor(lambda);
    c.constants[0] = m;
    c.constants[3] = std::exp(-lambda);
    c.constants[4] = std::exp(m - lambda);
    // P(m) = e^-lambda lambda^m / m!, and the cumulative sum up to m.
    double p = c.constants[3];
    double f = p;
    for (double k = 1; k <= m; ++k) {
        p *= lambda / k;
        f += p;
    }
    c.constants[1] = p;
    c.constants[2] = std::min(f, 1.0);
}

}  // namespace

double zrndbet(RandomStream* s, double a, double b) {
    zrand_check(s, 1);
    double* c = s->beta_cache;
    if (!(a == c[0] && b == c[1])) prepare_beta(c, a, b);
    switch (static_cast<int>(c[2])) {
    case kBetaInversion:
        if (b == 1) return std::pow(draw(s), 1 / a);
        return 1 - std::pow(draw(s), 1 / b);
    case kBetaSwitch: {
        const double t = c[3], p = c[4];
        for (int tries = 0; tries < kVariateTries; ++tries) {
            const double u1 = draw(s), u2 = draw(s);
            if (u1 <= p) {
                const double x = t * std::pow(u1 / p, 1 / a);
                if (u2 <= std::pow((1 - x) / (1 - t), b - 1)) return x;
            } else {
                const double x = 1 - (1 - t) * std::pow((1 - u1) / (1 - p), 1 / b);
                if (u2 <= std::pow(x / t, a - 1)) return x;
            }
        }
        return give_up();
    }
    case kBetaBB: {
        const double lo = c[3], hi = c[4], alpha = c[5], beta = c[6], gamma = c[7];
        for (int tries = 0; tries < kVariateTries; ++tries) {
            const double u1 = draw(s), u2 = draw(s);
            const double v = beta * std::log(u1 / (1 - u1));
            const double w = scaled_exp(lo, v);
            const double z = u1 * u1 * u2;
            const double r = gamma * v - kLn4;
            const double sum = lo + r - w;
            bool accept = sum + kOnePlusLn5 >= 5 * z;
            if (!accept) {
                const double t = std::log(z);
                accept = sum > t || r + alpha * std::log(alpha / (hi + w)) >= t;
            }
            if (accept) return a == lo ? w / (hi + w) : hi / (hi + w);
        }
        return give_up();
    }
    case kBetaBC: {
        const double lo = c[3], hi = c[4], alpha = c[5], beta = c[6], k1 = c[7], k2 = c[8];
        for (int tries = 0; tries < kVariateTries; ++tries) {
            const double u1 = draw(s), u2 = draw(s);
            double z;
            if (u1 < 0.5) {
                const double y = u1 * u2;
                z = u1 * y;
                if (0.25 * u2 + z - y >= k1) continue;
            } else {
                z = u1 * u1 * u2;
                if (z <= 0.25) {
                    const double w = scaled_exp(hi, beta * std::log(u1 / (1 - u1)));
                    return a == lo ? lo / (lo + w) : w / (lo + w);
                }
                if (z >= k2) continue;
            }
            const double v = beta * std::log(u1 / (1 - u1));
            const double w = scaled_exp(hi, v);
            if (alpha * (std::log(alpha / (lo + w)) + v) - kLn4 >= std::log(z)) {
                return a == lo ? lo / (lo + w) : w / (lo + w);
            }
        }
        return give_up();
    }
    default: return missing_value();
    }
}

double zrndbin(std::int64_t n, RandomStream* s, double p) {
    zrand_check(s, 1);
    if (n <= 0 || !(p > 0)) return 0;
    if (p >= 1) return static_cast<double>(n);
    RngBinomialCache& c = s->binomial_cache;
    const double dn = static_cast<double>(n);
    if (p != c.p || n != c.n) {
        c.p = p;
        c.n = n;
        const bool mirrored = p > 0.5;
        const double r = mirrored ? 1 - p : p;
        c.constants[0] = r;
        c.constants[1] = 1 - r;
        c.constants[2] = std::pow(1 - r, dn);
        c.constants[3] = mirrored ? 1 : 0;
        c.constants[4] = std::sqrt(dn * p * (1 - p));
    }
    if (n > 300 && dn * p > 5 && dn * (1 - p) > 5) {
        for (int tries = 0; tries < kVariateTries; ++tries) {
            const double u1 = draw(s), u2 = draw(s);
            const double k = std::floor(0.5 + dn * p + std::sqrt(-2 * std::log(u1)) * c.constants[4] * std::cos(kTwoPi * u2));
            if (k >= 0 && k <= dn) return k;
        }
        return give_up();
    }
    const double r = c.constants[0], q = c.constants[1], p0 = c.constants[2];
    if (p0 < kTinyProbability) {
        if (c.warned == 0) {
            c.warned = 1;
            zrngmsg(kJournalSeverityError, rng_id::kBinomialUnderflow, {MsgArg(static_cast<long long>(n)), MsgArg(p)});
        }
        return missing_value();
    }
    const double u = draw(s);
    double prob = p0, cumulative = p0;
    std::int64_t k = 0;
    while (u > cumulative && k < n) {
        prob *= (dn - static_cast<double>(k)) / static_cast<double>(k + 1) * (r / q);
        ++k;
        cumulative += prob;
    }
    return c.constants[3] != 0 ? static_cast<double>(n - k) : static_cast<double>(k);
}

double zrndcau(RandomStream* s) {
    zrand_check(s, 1);
    for (int tries = 0; tries < kVariateTries; ++tries) {
        const double z1 = draw(s) - 0.5, z2 = draw(s) - 0.5;
        if (z1 * z1 + z2 * z2 <= 0.25 && z2 != 0) return z1 / z2;
    }
    return give_up();
}

double zrndtbl(std::int64_t count, const double* probabilities, RandomStream* s) {
    zrand_check(s, 1);
    const double u = draw(s);
    double cumulative = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        cumulative += probabilities[i];
        if (cumulative >= u) return static_cast<double>(i + 1);
    }
    return static_cast<double>(count + 1);
}

double zrndpoi(RandomStream* s, double lambda) {
    zrand_check(s, 1);
    if (!(lambda > 0)) return 0;
    RngPoissonCache& c = s->poisson_cache;
    if (lambda != c.mean) prepare_poisson(c, lambda);
    if (c.method == PoissonMethod::Normal) {
        const double u1 = draw(s), u2 = draw(s);
        const double k = std::floor(0.5 + lambda + std::sqrt(-2 * lambda * std::log(u1)) * std::cos(kTwoPi * u2));
        return std::max(k, 0.0);
    }
    // Inversion from the mode, up or down.
    const double u = draw(s);
    double k = c.constants[0], p = c.constants[1], f = c.constants[2];
    if (u > f) {
        while (u > f && p > 0) {
            k += 1;
            p *= lambda / k;
            f += p;
        }
        return k;
    }
    while (k > 0 && u <= f - p) {
        f -= p;
        p *= k / lambda;
        k -= 1;
    }
    return k;
}

double zrndtw12(RandomStream* s, std::int32_t* status, double p, double mu, double phi) {
    if (status != nullptr) *status = 0;
    const double n = zrndpoi(s, std::pow(mu, 2 - p) / (phi * (2 - p)));
    if (n == 0) return 0;
    return zrndgam(s, n * (2 - p) / (p - 1)) * phi * (p - 1) * std::pow(mu, p - 1);
}

double zrndwald(RandomStream* s, double lambda, double mu) {
    const double normal = zrndnor(s);
    const double y = normal * normal;
    double x;
    if (lambda / mu < 1e-6) {
        x = lambda / y;
    } else {
        const double my = mu * y;
        x = mu + (mu / (2 * lambda)) * (my - std::sqrt(my * (4 * lambda + my)));
    }
    const double u = draw(s);
    return u <= mu / (mu + x) ? x : mu * mu / x;
}

}  // namespace tavro
