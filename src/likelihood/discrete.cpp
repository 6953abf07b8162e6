#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "likelihood/pass_kernels.h"

namespace tavro {

// TIES=DISCRETE: the conditional logistic likelihood of each event time,
//     exp(s'beta) / e_d,   e_d = sum over the subsets of d members of the
// risk set of the product of their risk weights a = exp(eta),
// s the events' summed covariates, d their count. A row of frequency f is
// trunc(f) identical members. e_k, its gradient u_k and second derivative
// w_k are built one member at a time:
//     e_k += a e_{k-1},  u_k += a (u_{k-1} + x e_{k-1}),
//     w_k += a (w_{k-1} + x u_{k-1}' + u_{k-1} x' + x x' e_{k-1}),
// e_0 = 1, u_0 = w_0 = 0, for the sizes k = 1 .. D the stratum still needs
// (state.depth, the deepest tie group from this time on). Sizes are updated
// from the largest down, so that size k - 1 still holds its old value.
//
// Work (spec.work.subsets, n = spec.subsetDepth sizes): n scalars, n blocks
// of q, n blocks of Q, holding for size k
//   log scale: ln e_k, the mean G_k = u_k / e_k and the covariance
//              V_k = w_k / e_k - G_k G_k';
//   direct:    e_k, u_k and w_k times exp(-k c), c the anchor.
// spec.work.mean: q doubles of scratch. The events' s'beta-tilde (their
// f eta) and f x are added into the outputs as the events are read.
//
// Closing a time with d events adds, on the log scale,
//     ll -= ln e_d,  score -= G_d,  information += V_d;
// directly, with inv = 1 / B_d and m = inv U_d,
//     ll += ln inv - d c,  score -= m,  information += inv W_d - m m',
//     positive += inv W_d.
//
// The log-scale update of size k by a member (eta, x): t = ln e_{k-1} + eta,
// ln e_k' = logaddexp(ln e_k, t), mixing ratios r1 = e_k / e_k',
// r2 = e^t / e_k' (r1 + r2 = 1), z = x + G_{k-1}; then
//     V_k' = r1 V_k + r2 V_{k-1} + r1 r2 (G_k - z)(G_k - z)',
//     G_k' = r1 G_k + r2 z,
// the mixture of the two distributions of subset sums. The covariance is
// formed from the difference G_k - z, not from the products of G_k and z
// with the complements 1 - r1 and 1 - r2: when one side dominates, those
// products cancel and keep few of the digits of the small r1 r2 term.
// ln 0 is represented by -708.3964185, at which every scalar starts.
//
// The direct sums follow the anchor rule of the other passes with margin
// 1.0 (size k rescaled by the k-th power of the factor), and a bound: while
// any stored value exceeds 1e12 the anchor moves up by half the log of the
// largest value over n, every size k being multiplied by exp(-k step).
//
// A row of more than 64 copies joins at once, in time bounded by D whatever
// its frequency f: a subset of size k takes j of the copies in C(f, j) ways,
// so with c_j = C(f, j) a^j (c_0 = 1, e_0 = 1, u_0 = w_0 = 0)
//     e_k' = sum_j c_j e_{k-j},  u_k' = sum_j c_j (u_{k-j} + j x e_{k-j}),
//     w_k' = sum_j c_j (w_{k-j} + j (x u_{k-j}' + u_{k-j} x') + j^2 x x' e_{k-j}),
// j = 0 .. min(k, f). On the log scale this is the mixture of components j
// of log weight ln C(f, j) + j eta + ln e_{k-j}, mean G_{k-j} + j x and
// covariance V_{k-j}; a size k - j above the members joined so far is an
// exact 0 there, left out (its stored ln 0 stand-in, times a binomial
// coefficient of some hundreds of powers of ten, would not stay negligible).
// ln C(f, j) is the sum of ln((f - i) / (i + 1)), i < j. The direct form
// first moves the anchor to eta + ln f, so that f a, and with it every
// factor (f - i) a / (i + 1) of c_j, is at most e.

namespace {

constexpr double kLogZero = -708.3964185;
constexpr double kDirectMargin = 1.0;
constexpr double kDirectBound = 1e12;
constexpr double kBoundStep = 0.5;
constexpr double kCopiesOneByOne = 64.0;  // more copies of a row join at once

struct SubsetSums {
    double* scalar;
    double* vec;
    double* mat;
    std::int64_t n, q, Q;
    double* u(std::int64_t k) const { return vec + (k - 1) * q; }
    double* w(std::int64_t k) const { return mat + (k - 1) * Q; }
    std::int64_t doubles() const { return n * (1 + q + Q); }
};

SubsetSums subset_sums(const PassSpec& s) {
    const std::int64_t n = s.subsetDepth, q = s.selection.count, Q = pass::packed_count(s);
    double* base = s.work.subsets;
    return {base, base + n, base + n + n * q, n, q, Q};
}

// Size k of the direct sums times exp(-k shift), for every k = 1 .. n.
void rescale_sizes(const SubsetSums& S, double shift) {
    for (std::int64_t k = 1; k <= S.n; ++k) {
        const double f = std::exp(-static_cast<double>(k) * shift);
        S.scalar[k - 1] *= f;
        for (double *v = S.u(k), *end = v + S.q; v < end; ++v) *v *= f;
        for (double *v = S.w(k), *end = v + S.Q; v < end; ++v) *v *= f;
    }
}

// The direct recursion's anchor and bound before a row's members join.
void anchor_direct(const SubsetSums& S, PassState& st, double eta) {
    if (eta > st.threshold) {
        if (st.anchored) rescale_sizes(S, eta - st.anchor);
        st.anchored = true;
        st.anchor = eta;
        st.threshold = eta + kDirectMargin;
    }
    for (;;) {
        const double top = *std::max_element(S.scalar, S.scalar + S.doubles());
        if (!(top > kDirectBound)) return;
        const double step = kBoundStep * std::log(top) / static_cast<double>(S.n);
        rescale_sizes(S, step);
        st.anchor += step;
        st.threshold = st.anchor + kDirectMargin;
    }
}

// One member of anchored risk weight a joins the direct sums of sizes D .. 1.
void add_direct_member(const SubsetSums& S, std::int64_t D, double a, const double* x) {
    const std::int64_t q = S.q;
    for (std::int64_t k = D; k >= 1; --k) {
        const double Bp = k == 1 ? 1.0 : S.scalar[k - 2];
        const double* Up = k == 1 ? nullptr : S.u(k - 1);
        const double* Wp = k == 1 ? nullptr : S.w(k - 1);
        double* U = S.u(k);
        double* W = S.w(k);
        std::int64_t idx = 0;
        for (std::int64_t i = 0; i < q; ++i) {
            const double ui = Up ? Up[i] : 0.0;
            for (std::int64_t j = 0; j <= i; ++j, ++idx) {
                const double uj = Up ? Up[j] : 0.0;
                W[idx] += a * ((Wp ? Wp[idx] : 0.0) + x[i] * uj + x[j] * ui + x[i] * x[j] * Bp);
            }
        }
        for (std::int64_t i = 0; i < q; ++i) U[i] += a * ((Up ? Up[i] : 0.0) + x[i] * Bp);
        S.scalar[k - 1] += a * Bp;
    }
}

// One member (eta, x) joins the log-scale sums of sizes D .. 1; z is q
// doubles of scratch. The value mode keeps the scalars alone, the gradient
// mode also the means.
template <PassMode M>
void add_log_member(const SubsetSums& S, std::int64_t D, double eta, const double* x, double* z) {
    const std::int64_t q = S.q;
    for (std::int64_t k = D; k >= 1; --k) {
        const double t = (k == 1 ? 0.0 : S.scalar[k - 2]) + eta;
        const double old = S.scalar[k - 1];
        const double now = t > old ? t + std::log1p(std::exp(old - t)) : old + std::log1p(std::exp(t - old));
        S.scalar[k - 1] = now;
        if constexpr (M != PassMode::Value) {
            const double r1 = std::exp(old - now), r2 = std::exp(t - now);
            double* G = S.u(k);
            const double* Gp = k == 1 ? nullptr : S.u(k - 1);
            for (std::int64_t i = 0; i < q; ++i) z[i] = x[i] + (Gp ? Gp[i] : 0.0);
            if constexpr (M == PassMode::Information) {
                double* V = S.w(k);
                const double* Vp = k == 1 ? nullptr : S.w(k - 1);
                const double r12 = r1 * r2;
                std::int64_t idx = 0;
                for (std::int64_t i = 0; i < q; ++i) {
                    const double di = G[i] - z[i];
                    for (std::int64_t j = 0; j <= i; ++j, ++idx)
                        V[idx] = r1 * V[idx] + r2 * (Vp ? Vp[idx] : 0.0) + r12 * di * (G[j] - z[j]);
                }
            }
            for (std::int64_t i = 0; i < q; ++i) G[i] = r2 * z[i] + r1 * G[i];
        }
    }
}

// ln C(f, j) for j = 0 .. J.
std::vector<double> log_binomials(double f, std::int64_t J) {
    std::vector<double> lc(static_cast<std::size_t>(J) + 1, 0.0);
    for (std::int64_t j = 1; j <= J; ++j)
        lc[static_cast<std::size_t>(j)] =
            lc[static_cast<std::size_t>(j) - 1] + std::log((f - static_cast<double>(j - 1)) / static_cast<double>(j));
    return lc;
}

// f copies of a member of anchored risk weight a (f a at most e) join the
// direct sums of sizes D .. 1.
void add_direct_copies(const SubsetSums& S, std::int64_t D, double f, double a, const double* x) {
    const std::int64_t q = S.q;
    const std::int64_t J = static_cast<std::int64_t>(std::min(f, static_cast<double>(D)));
    std::vector<double> c(static_cast<std::size_t>(J) + 1, 1.0);
    for (std::int64_t j = 1; j <= J; ++j)
        c[static_cast<std::size_t>(j)] = c[static_cast<std::size_t>(j) - 1] * ((f - static_cast<double>(j - 1)) * a / static_cast<double>(j));
    for (std::int64_t k = D; k >= 1; --k) {
        double* U = S.u(k);
        double* W = S.w(k);
        for (std::int64_t j = 1; j <= std::min(k, J); ++j) {
            const double cj = c[static_cast<std::size_t>(j)], dj = static_cast<double>(j);
            const double Bp = k == j ? 1.0 : S.scalar[k - j - 1];
            const double* Up = k == j ? nullptr : S.u(k - j);
            const double* Wp = k == j ? nullptr : S.w(k - j);
            std::int64_t idx = 0;
            for (std::int64_t i = 0; i < q; ++i) {
                const double ui = Up ? Up[i] : 0.0;
                for (std::int64_t l = 0; l <= i; ++l, ++idx) {
                    const double ul = Up ? Up[l] : 0.0;
                    W[idx] += cj * ((Wp ? Wp[idx] : 0.0) + dj * (x[i] * ul + x[l] * ui) + dj * dj * x[i] * x[l] * Bp);
                }
            }
            for (std::int64_t i = 0; i < q; ++i) U[i] += cj * ((Up ? Up[i] : 0.0) + dj * x[i] * Bp);
            S.scalar[k - 1] += cj * Bp;
        }
    }
}

// f copies of a member (eta, x) join the log-scale sums of sizes D .. 1,
// after n members: the mixture over the copies j that a subset takes.
template <PassMode M>
void add_log_copies(const SubsetSums& S, std::int64_t D, double n, double f, double eta, const double* x) {
    const std::int64_t q = S.q, Q = S.Q;
    const std::int64_t J = static_cast<std::int64_t>(std::min(f, static_cast<double>(D)));
    const std::vector<double> lc = log_binomials(f, J);
    std::vector<double> logWeight(static_cast<std::size_t>(J) + 1), G(static_cast<std::size_t>(q)),
        V(static_cast<std::size_t>(Q)), d(static_cast<std::size_t>(q));
    for (std::int64_t k = D; k >= 1; --k) {
        // Components j = first .. last: j copies, with a size k - j that is
        // not an exact 0.
        const std::int64_t first = std::max<std::int64_t>(0, k - static_cast<std::int64_t>(std::min(n, static_cast<double>(D))));
        const std::int64_t last = std::min(k, J);
        if (first > last) continue;
        const auto lnE = [&](std::int64_t size) { return size == 0 ? 0.0 : S.scalar[size - 1]; };
        double top = -std::numeric_limits<double>::infinity();
        for (std::int64_t j = first; j <= last; ++j) {
            const double w = lc[static_cast<std::size_t>(j)] + static_cast<double>(j) * eta + lnE(k - j);
            logWeight[static_cast<std::size_t>(j)] = w;
            top = std::max(top, w);
        }
        double sum = 0.0;
        for (std::int64_t j = first; j <= last; ++j) sum += std::exp(logWeight[static_cast<std::size_t>(j)] - top);
        const double now = top + std::log(sum);
        if constexpr (M != PassMode::Value) {
            // The mean, then the covariance about it.
            std::fill(G.begin(), G.end(), 0.0);
            for (std::int64_t j = first; j <= last; ++j) {
                const double pj = std::exp(logWeight[static_cast<std::size_t>(j)] - now);
                const double* Gp = k == j ? nullptr : S.u(k - j);
                for (std::int64_t i = 0; i < q; ++i) G[static_cast<std::size_t>(i)] += pj * ((Gp ? Gp[i] : 0.0) + static_cast<double>(j) * x[i]);
            }
            if constexpr (M == PassMode::Information) {
                std::fill(V.begin(), V.end(), 0.0);
                for (std::int64_t j = first; j <= last; ++j) {
                    const double pj = std::exp(logWeight[static_cast<std::size_t>(j)] - now);
                    const double* Gp = k == j ? nullptr : S.u(k - j);
                    const double* Vp = k == j ? nullptr : S.w(k - j);
                    for (std::int64_t i = 0; i < q; ++i)
                        d[static_cast<std::size_t>(i)] = (Gp ? Gp[i] : 0.0) + static_cast<double>(j) * x[i] - G[static_cast<std::size_t>(i)];
                    std::int64_t idx = 0;
                    for (std::int64_t i = 0; i < q; ++i)
                        for (std::int64_t l = 0; l <= i; ++l, ++idx)
                            V[static_cast<std::size_t>(idx)] += pj * ((Vp ? Vp[idx] : 0.0) + d[static_cast<std::size_t>(i)] * d[static_cast<std::size_t>(l)]);
                }
                std::copy(V.begin(), V.end(), S.w(k));
            }
            std::copy(G.begin(), G.end(), S.u(k));
        }
        S.scalar[k - 1] = now;
    }
}

template <PassMode M, bool Direct>
struct DiscreteTerms {
    static void add(const PassSpec& s, PassState& st, const double* row, bool event, bool) {
        const double f = pass::row_freq(s.layout, row);
        const double copies = std::trunc(f);
        const double* x = pass::row_covariates(s, row);
        const double eta = pass::linear_predictor(s, row, x);
        if (event) {
            *s.out.logLik += f * eta;
            st.events += std::max(copies, 0.0);
            if constexpr (M != PassMode::Value) pass::add_scaled(s.out.score, x, s.selection.count, f);
        }
        if (!(copies >= 1.0)) return;
        const SubsetSums S = subset_sums(s);
        const double before = st.members;
        st.members += copies;
        const bool atOnce = copies > kCopiesOneByOne;
        if constexpr (Direct) {
            anchor_direct(S, st, atOnce ? eta + std::log(copies) : eta);
            const double a = std::exp(eta - st.anchor);
            if (atOnce) add_direct_copies(S, st.depth, copies, a, x);
            else
                for (double c = 0.0; c < copies; c += 1.0) add_direct_member(S, st.depth, a, x);
        } else if (atOnce) {
            add_log_copies<M>(S, st.depth, before, copies, eta, x);
        } else {
            for (double c = 0.0; c < copies; c += 1.0) add_log_member<M>(S, st.depth, eta, x, s.work.mean);
        }
    }

    static void close(const PassSpec& s, PassState& st) {
        const double d = st.events;
        st.events = 0.0;
        const auto k = static_cast<std::int64_t>(d);
        if (k < 1 || k > s.subsetDepth) return;
        const SubsetSums S = subset_sums(s);
        const std::int32_t q = s.selection.count;
        if constexpr (Direct) {
            const double inv = 1.0 / S.scalar[k - 1];
            *s.out.logLik += std::log(inv) - d * st.anchor;
            double* m = s.work.mean;
            for (std::int32_t i = 0; i < q; ++i) m[i] = inv * S.u(k)[i];
            pass::add_scaled(s.out.score, m, q, -1.0);
            pass::add_time_information(s.out.information, S.w(k), m, q, 1.0, inv);
            if (s.out.positive != nullptr) pass::add_scaled(s.out.positive, S.w(k), S.Q, inv);
        } else {
            *s.out.logLik -= S.scalar[k - 1];
            if constexpr (M == PassMode::Value) return;
            pass::add_scaled(s.out.score, S.u(k), q, -1.0);
            if constexpr (M == PassMode::Information) pass::add_scaled(s.out.information, S.w(k), S.Q, 1.0);
        }
    }
};

// Calls f with the terms of the pass's mode and recursion; the direct sums
// serve the information mode of the fit routine alone.
template <class F>
void with_terms(const PassSpec& s, F&& f) {
    pass::with_mode(s.mode, [&](auto mode) {
        constexpr PassMode M = decltype(mode)::value;
        if constexpr (M == PassMode::Information)
            if (s.directSubsets) return f(DiscreteTerms<M, true>{});
        f(DiscreteTerms<M, false>{});
    });
}

}  // namespace

void discrete_begin(const PassSpec& spec, PassState& state) {
    const SubsetSums S = subset_sums(spec);
    std::fill(S.scalar, S.scalar + S.doubles(), 0.0);
    if (!spec.directSubsets) std::fill(S.scalar, S.scalar + S.n, kLogZero);
    state.depth = S.n;
}

void discrete_rows(const PassSpec& spec, PassState& state, const double* rows, std::int64_t count) {
    with_terms(spec, [&](auto terms) {
        for (std::int64_t r = 0; r < count; ++r) {
            const double* row = rows + r * spec.layout.width;
            decltype(terms)::add(spec, state, row, row_status(row[spec.layout.tieCode]) == RowStatus::Event, false);
        }
    });
}

void discrete_block(const PassSpec& spec, PassState& state, const double* rows, std::int64_t count,
                    std::int64_t first, std::int64_t candidatesFrom) {
    with_terms(spec, [&](auto terms) {
        pass::block_rows<decltype(terms)>(spec, state, rows, count, first, candidatesFrom);
    });
}

void discrete_close(const PassSpec& spec, PassState& state) {
    if (state.events == 0.0) return;
    with_terms(spec, [&](auto terms) { decltype(terms)::close(spec, state); });
}

}  // namespace tavro
