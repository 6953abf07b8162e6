#include "rng/variates.h"

#include <cmath>

#include "host/missing.h"

namespace tavro {

namespace {

constexpr double kLn4 = 1.3862943611198906;
constexpr double kExpMinusHalf = 0.606530659712633;

void give_up() { rng_report_degenerate_state(); }

// The next normal value: the cached second value of the last pair, else a
// new polar pair.
double next_normal(RandomStream* s) {
    if (s->normal_cached != 0) {
        s->normal_cached = 0;
        return s->normal_value;
    }
    double (*uniform)(void*) = s->uniform;
    void* state = s->state;
    double z1, z2, q;
    int tries = 0;
    do {
        if (++tries > kVariateTries) {
            give_up();
            return missing_value();
        }
        const double u1 = uniform(state);
        const double u2 = uniform(state);
        z1 = (u1 - 1) + u1;
        z2 = (u2 - 1) + u2;
        q = z1 * z1 + z2 * z2;
    } while (q >= 1 || q == 0);
    const double f = std::sqrt(-2 * std::log(q) / q);
    s->normal_value = z2 * f;
    s->normal_cached = 1;
    return z1 * f;
}

void prepare_gamma(RngGammaCache& g, double a) {
    const double whole = std::floor(a);
    g.n = static_cast<std::int64_t>(whole);
    g.f = a - static_cast<double>(g.n);
    g.shape = a;
    if (a > 1) {
        g.b = 1 / std::sqrt(2 * a - 1);
        g.c = a - kLn4;
        g.d = 1 / g.b + a;
    } else {
        if (g.f != 0) g.inv_f = 1 / g.f;
        g.f_minus_1 = g.f - 1;
        g.q = 0.5 / (kExpMinusHalf * g.f + 0.5);
    }
}

}  // namespace

double zrndmt(RandomStream* s) {
    zrand_check(s, 1);
    if (s->output == nullptr) return s->uniform(s->state);
    for (std::uint64_t i = 0; i < s->count; ++i) s->output[i] = s->uniform(s->state);
    return 0.0;
}

double zrndnor(RandomStream* s) {
    zrand_check(s, 1);
    if (s->output == nullptr) return next_normal(s);
    for (std::uint64_t i = 0;; ++i) {
        s->output[i] = next_normal(s);
        if (!(i + 1 < s->count)) return 0.0;
    }
}

double zrndgam(RandomStream* s, double a) {
    zrand_check(s, 1);
    RngGammaCache& g = s->gamma_cache;
    if (a != g.shape) prepare_gamma(g, a);
    double (*uniform)(void*) = s->uniform;
    void* state = s->state;
    if (a > 1) {
        for (int tries = 0; tries < kVariateTries; ++tries) {
            const double u1 = uniform(state);
            const double u2 = uniform(state);
            const double v = g.b * std::log(u1 / (1 - u1));
            const double x = a * std::exp(v);
            if (g.c - x + g.d * v >= std::log(u1 * u1 * u2)) return x;
        }
        give_up();
        return missing_value();
    }
    double h = 0;
    if (g.f != 0) {
        int tries = 0;
        for (;;) {
            if (++tries > kVariateTries) {
                give_up();
                return missing_value();
            }
            const double u1 = uniform(state);
            const double u2 = uniform(state);
            if (u1 > g.q) {
                const double u3 = uniform(state);
                h = 0.5 - std::log(u2);
                if (std::pow(2 * h, g.f_minus_1) >= u3) break;
            } else {
                const double u3 = uniform(state);
                h = 0.5 * std::pow(u2, g.inv_f);
                if (std::exp(-h) >= u3) break;
            }
        }
    }
    double product = 1;
    for (std::int64_t i = 0; i < g.n; ++i) product *= uniform(state);
    return h - std::log(product);
}

double log_gamma_variate(RandomStream* s, double a) {
    if (a >= 1) return std::log(zrndgam(s, a));
    const double g = zrndgam(s, a + 1);
    return std::log(g) + std::log(zrndmt(s)) / a;
}

}  // namespace tavro
