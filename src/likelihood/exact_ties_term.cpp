// The term of one event time of the exact likelihood: the ratios and their
// derivatives, the closed form of a lone event or the integral, and the
// updates of the log likelihood, the score and the information.
#include <algorithm>
#include <cmath>

#include "likelihood/exact_ties.h"
#include "likelihood/pass_kernels.h"
#include "prob/integrate.h"
#include "prob/normal.h"

namespace tavro {

namespace {

constexpr double kFloor = 1.491668147e-154;          // what is divided by or logged is at least this
constexpr double kRatioClamp = 5.643803094122288e+102;  // the cube root of the largest double
constexpr double kLogRatioClamp = 212.9348138680152;    // 0.3 kLogLargest
constexpr double kSmallRatio = 1.110223024625157e-13;   // a/(1 + a) is a below this
constexpr double kNoShift = -2147483647.0;

// What the integrand reads: its component count n (1, 1 + d, or
// 1 + d + d(d+1)/2), the event count d, the ratios and the frequencies.
struct ExactIntegrandBlock {
    std::int32_t componentCount = 0;
    std::int32_t eventCount = 0;
    const double* eventRatios = nullptr;
    const double* eventFrequencies = nullptr;
    const double* eventLogRatios = nullptr;  // or null: a factor below kFloor is floored
};

// log q_j at t, q_j = 1 - exp(-a t) (given): below kFloor, where q_j is
// a t to the double's precision, log a + log t when the log ratio is kept,
// else log kFloor.
double log_factor(double q, const double* logRatios, std::int64_t j, double t) {
    if (q >= kFloor) return std::log(q);
    if (logRatios != nullptr && t > 0.0) return logRatios[j] + std::log(t);
    return std::log(kFloor);
}

// The integrand at t, f(t) = exp(-t) prod_j q_j^W_j with q_j = 1 - exp(-a_j t)
// and W_j the whole frequency, and, by the component count, its first
// derivatives df/da_j = f W_j g_j, g_j = t exp(-a_j t)/q_j, and its second
// derivatives (packed by rows after the first), f W_j W_k g_j g_k off the
// diagonal and f W_j g_j ((W_j - 1) g_j - t) on it.
// The log of f is carried as a whole number I plus a fraction F, so that a
// product over many events neither underflows nor loses digits; every
// component is written times exp(F + I - M), M the integrator's exponent
// reference, which the integrand raises to I when I passes it. A factor
// below kFloor enters log f by log_factor; the derivatives divide by it
// floored.
std::int32_t exact_integrand(double* out, VectorIntegrationRequest* v, double t, double /*jacobian*/) {
    IntegrationRequest* r = v->request;
    const auto* b = static_cast<const ExactIntegrandBlock*>(r->userData);
    const std::int64_t n = v->count, d = b->eventCount;
    double I = std::trunc(-t), F = -t - I;
    for (std::int64_t j = 0; j < d; ++j) {
        const double at = b->eventRatios[j] * t;
        const double exact = -zexpm1(-at);
        const double q = std::max(exact, kFloor);
        const double W = std::trunc(b->eventFrequencies[j]);
        F += W * log_factor(exact, b->eventLogRatios, j, t);
        const double whole = std::trunc(F);
        I += whole;
        F -= whole;
        if (n > 1) out[1 + j] = W * t * std::exp(-at) / q;
    }
    out[0] = 1.0;
    if (n > 1 + d) {
        double* second = out + 1 + d;
        for (std::int64_t j = 0; j < d; ++j) {
            const double dj = out[1 + j], W = std::trunc(b->eventFrequencies[j]);
            const double g = W > 0.0 ? dj / W : 0.0;
            double* row = second + packed_index(j, 0);
            for (std::int64_t k = 0; k < j; ++k) row[k] = dj * out[1 + k];
            row[j] = ((W - 1.0) * g - t) * dj;
        }
    }
    double scale;
    if (I > static_cast<double>(r->shift)) {
        r->shift = static_cast<std::int32_t>(I);
        scale = std::exp(F);
    } else {
        scale = std::exp(F + (I - static_cast<double>(r->shift)));
    }
    for (std::int64_t i = 0; i < n; ++i) out[i] *= scale;
    return 0;
}

// Integrates the n components over (0, inf) into w.integral, the factors
// below kFloor by logRatios where given (log_factor); returns the exponent
// reference M: the integrals are the results times exp(M). The
// integrator's status is not examined.
double integrate_term(ExactWork& w, std::int64_t d, std::int64_t n, const double* logRatios) {
    ExactIntegrandBlock block;
    block.componentCount = static_cast<std::int32_t>(n);
    block.eventCount = static_cast<std::int32_t>(d);
    block.eventRatios = w.ratios;
    block.eventFrequencies = w.frequencies;
    block.eventLogRatios = logRatios;
    IntegrationRequest r;
    r.epsilon = w.tolerance;
    r.strictEnds = 1;
    r.centre = 1.0;
    r.initialStep = 1.0;
    r.maxHalvings = 10;
    r.intervalKind = kIntervalHalfLine;
    r.lower = 0.0;
    r.relativeStop = 1;
    r.logBase = 2.718281828459045;
    r.logScale = 1;
    r.shift = static_cast<std::int32_t>(kNoShift);
    r.appliedShift = r.shift;
    r.userData = &block;
    VectorIntegrationRequest v;
    v.request = &r;
    v.count = n;
    v.work = w.integral;
    v.callback = exact_integrand;
    zhrdyv(&v);
    return static_cast<double>(r.shift);
}

// The ratios a_k = exp(eta_k) / S0 from the slots and S0, which stand
// against two anchors: a_k = slot_k / S0 times exp(delta), delta the event
// anchor less the risk anchor. Past the double range a rescaled ratio is
// clamped at the cube root of the largest double, so that the integrand's
// products of three ratios stay finite. Where their logarithms are kept
// (the slots' logarithms until now), log a_k = log slot_k - log S0 + delta,
// never clamped and never underflowing.
void event_ratios(ExactWork& w, double S0, double delta) {
    if (w.logRatios != nullptr) {
        const double shift = delta - std::log(S0);
        for (std::int64_t k = 0; k < w.events; ++k) w.logRatios[k] += shift;
    }
    for (std::int64_t k = 0; k < w.events; ++k) {
        const double a = w.ratios[k] / S0;
        if (delta == 0.0 || !(a > 0.0)) {
            w.ratios[k] = a;
            continue;
        }
        const double la = std::log(a) + delta;
        w.ratios[k] = la > kLogRatioClamp ? kRatioClamp : std::exp(la);
    }
}

// The derivatives of the ratios, by the mode: with the risk-set mean
// m = S1/S0 and covariance V = S2/S0 - m m' (in w.scratch), u_k = x_k - m,
//     d a_k = a_k u_k,   d2 a_k = a_k (u_k u_k' - V),
// taken with the ratios as they enter the term (a clamped ratio gives the
// derivatives of the clamped value, never a scale that outgrows it).
template <PassMode M>
void ratio_derivatives(const PassSpec& s, ExactWork& w, double S0) {
    const std::int32_t q = s.selection.count;
    const std::int64_t Q = pass::packed_count(s);
    const double* S = s.work.risk;
    double* m = s.work.mean;
    for (std::int32_t i = 0; i < q; ++i) m[i] = S[Q + i] / S0;
    if constexpr (M == PassMode::Information) {
        for (std::int32_t i = 0; i < q; ++i)
            for (std::int32_t j = 0; j <= i; ++j) w.scratch[packed_index(i, j)] = S[packed_index(i, j)] / S0 - m[i] * m[j];
    }
    for (std::int64_t k = 0; k < w.events; ++k) {
        const double a = w.ratios[k];
        double* u = w.rows + k * q;
        for (std::int32_t i = 0; i < q; ++i) u[i] -= m[i];
        if constexpr (M == PassMode::Information) {
            double* blk = w.blocks + k * Q;
            for (std::int32_t i = 0; i < q; ++i)
                for (std::int32_t j = 0; j <= i; ++j)
                    blk[packed_index(i, j)] = a * (u[i] * u[j] - w.scratch[packed_index(i, j)]);
        }
        for (std::int32_t i = 0; i < q; ++i) u[i] *= a;
    }
}

// info += c x x' over the packed triangle.
void add_outer(double* info, const double* x, std::int32_t q, double c) {
    for (std::int32_t i = 0; i < q; ++i)
        for (std::int32_t j = 0; j <= i; ++j) info[packed_index(i, j)] += c * x[i] * x[j];
}

// A lone event of frequency 1 with ratio a: L = a/(1 + a), c1 = -L'/L,
// c2 = -L''/L; score += -c1 d a, information += c1 d2 a + (c2 + c1^2) da da'.
// A ratio at the clamp has L = 1 and no derivatives; below 1.1e-13 L is a,
// floored at 1.49e-154 (below it, in the value pass, log L is log a where
// the log ratio is kept).
template <PassMode M>
void closed_form_term(const PassSpec& s, ExactWork& w) {
    const std::int32_t q = s.selection.count;
    const double a = w.ratios[0];
    if (a >= kRatioClamp) return;
    double L, c1, c2;
    if (a < kSmallRatio) {
        L = std::max(a, kFloor);
        c1 = -1.0 / L;
        c2 = 2.0 / L;
    } else {
        const double u = 1.0 / (1.0 + a);
        L = a * u;  // 1 - u, without its cancellation for small a
        c1 = -u * u / L;
        c2 = 2.0 * u * u * u / L;
    }
    *s.out.logLik += M == PassMode::Value && a < kFloor && w.logRatios != nullptr ? w.logRatios[0] : std::log(L);
    if constexpr (M == PassMode::Value) return;
    pass::add_scaled(s.out.score, w.rows, q, -c1);
    if constexpr (M == PassMode::Information) {
        pass::add_scaled(s.out.information, w.blocks, pass::packed_count(s), c1);
        add_outer(s.out.information, w.rows, q, c2 + c1 * c1);
    }
}

// Z = Q M Q' into w.scratch: Q the q x d matrix of the derivative rows, M
// the packed d x d second-derivative components R (after the first d);
// w.ratios serves as the row of Q M being formed.
void second_order_term(const PassSpec& s, ExactWork& w, const double* R) {
    const std::int32_t q = s.selection.count;
    const std::int64_t d = w.events;
    const double* Mk = R + 1 + d;
    double* qm = w.ratios;
    for (std::int32_t i = 0; i < q; ++i) {
        for (std::int64_t l = 0; l < d; ++l) {
            double sum = 0.0;
            for (std::int64_t k = 0; k < d; ++k) sum += w.rows[k * q + i] * Mk[packed_index_sym(k, l)];
            qm[l] = sum;
        }
        for (std::int32_t j = 0; j <= i; ++j) {
            double sum = 0.0;
            for (std::int64_t l = 0; l < d; ++l) sum += qm[l] * w.rows[l * q + j];
            w.scratch[packed_index(i, j)] = sum;
        }
    }
}

// The integrated term: log L = M + log R0; with R_i = -(dL/da)_i / L,
// G = sum_k R_k d a_k; score -= G; information += sum_k R_k d2 a_k +
// Q M Q' + G G'.
template <PassMode M>
void integral_term(const PassSpec& s, ExactWork& w) {
    const std::int32_t q = s.selection.count;
    const std::int64_t Q = pass::packed_count(s), d = w.events;
    std::int64_t n = 1;
    if constexpr (M == PassMode::Gradient) n = 1 + d;
    if constexpr (M == PassMode::Information) n = 1 + d + packed_size(d);
    const double shift = integrate_term(w, d, n, M == PassMode::Value ? w.logRatios : nullptr);
    double* R = w.integral;
    const double R0 = std::max(R[0], kFloor);
    *s.out.logLik += shift + std::log(R0);
    if constexpr (M == PassMode::Value) return;
    for (std::int64_t i = 1; i < n; ++i) R[i] = -R[i] / R0;
    double* G = s.work.mean;
    std::fill(G, G + q, 0.0);
    for (std::int64_t k = 0; k < d; ++k) pass::add_scaled(G, w.rows + k * q, q, R[1 + k]);
    pass::add_scaled(s.out.score, G, q, -1.0);
    if constexpr (M == PassMode::Information) {
        for (std::int64_t k = 0; k < d; ++k) pass::add_scaled(s.out.information, w.blocks + k * Q, Q, R[1 + k]);
        second_order_term(s, w, R);
        pass::add_scaled(s.out.information, w.scratch, Q, 1.0);
        add_outer(s.out.information, G, q, 1.0);
    }
}

template <PassMode M>
void event_time_term(const PassSpec& s, const PassState& st) {
    ExactWork& w = *s.work.exact;
    const std::int64_t Q = pass::packed_count(s);
    const double S0 = s.work.risk[Q + s.selection.count];
    if (w.events == 0 || !(S0 > kFloor)) return;  // only the events are at risk: L = 1
    const double delta = w.anchor - st.anchor;
    event_ratios(w, S0, std::fabs(delta) > kSmallRatio ? delta : 0.0);
    if constexpr (M != PassMode::Value) ratio_derivatives<M>(s, w, S0);
    if (w.events == 1 && std::trunc(w.frequencies[0]) == 1.0) closed_form_term<M>(s, w);
    else integral_term<M>(s, w);
}

}  // namespace

void exact_event_time_term(const PassSpec& spec, const PassState& state) {
    pass::with_mode(spec.mode, [&](auto mode) { event_time_term<decltype(mode)::value>(spec, state); });
}

}  // namespace tavro
