// The scalar sums of Efron's d denominator terms of a closing tie group,
// which the Breslow-and-Efron passes and the frailty likelihood share.
#pragma once

#include <cmath>
#include <cstdint>

namespace tavro {

// The d denominator terms of a closing tie group (Efron's approximation).
//
// Inputs: S = (S2, S1, S0) over the rows at risk and T = (T2, T1, T0) over
// the group's events, both anchored at a; d the group's frequency (a whole
// number) and m = W/d its mean event weight.
// Outputs, added into, summed over k = 0 .. d-1 with phi_k = k/d and
// D_k = S0 - phi_k T0, v_k = S1 - phi_k T1:
//     ll += m (log(1/D_k) - a),  score -= m v_k / D_k,
//     information += m ((S2 - phi_k T2)/D_k - v_k v_k'/D_k^2),  positive += (m/D_k) S2,
// and, for a pass begun part-way, prefixCoef += m A times the prefix's
// factor (PassState).
// The sums over k are taken on scalars first, so that a group costs a few
// passes over the packed arrays whatever d is: with A = sum 1/D_k,
// B = sum phi_k/D_k, w_k = 1/D_k^2, W = sum w_k, the weighted mean phibar
// of phi_k and V = sum w_k (phi_k - phibar)^2,
//     sum w_k v_k v_k' = W u u' + V T1 T1',  u = S1 - phibar T1,
// two positive terms (the cross terms vanish), so nothing cancels there;
// the group's information m (A S2 - B T2 - W u u' - V T1 T1') is formed
// element by element before it is added.
struct GroupSums {
    double logInv = 0.0, A = 0.0, B = 0.0, W = 0.0, phiBar = 0.0, V = 0.0;
};

// Groups of more terms than this take their sums from closed forms
// (group_sums_closed); smaller ones, the common case, add the terms one by
// one.
inline constexpr double kLoopedTerms = 1024.0;

// The same sums in a time that does not grow with d, from the sums over
// the progression y_k = c - k (prob/progression_sums.h): D_k = (T0/d) y_k
// with c = d S0 / T0, so that the smallest y is x = 1 + (d - n) + d R / T0,
// n = floor(d) the number of terms. R is S0 - T0, the risk of those at risk
// that do not fail, given apart because a caller may have it more exactly
// than the difference (a group's own frequency can swamp the rest of S0).
// The spread V comes from the deviations of k or of y, whichever is the
// smaller part of c, so that it does not cancel.
GroupSums group_sums_closed(double S0, double T0, double R, double d);

inline GroupSums group_sums(double S0, double T0, double d) {
    if (d >= kLoopedTerms + 1.0) return group_sums_closed(S0, T0, S0 - T0, d);
    GroupSums t;
    const auto terms = static_cast<std::int64_t>(d);
    double wPhi = 0.0;
    for (std::int64_t k = 0; k < terms; ++k) {
        const double phi = static_cast<double>(k) / d;
        const double inv = 1.0 / (S0 - phi * T0);
        t.logInv += std::log(inv);
        t.A += inv;
        t.B += phi * inv;
        t.W += inv * inv;
        wPhi += inv * inv * phi;
    }
    t.phiBar = t.W > 0.0 ? wPhi / t.W : 0.0;
    for (std::int64_t k = 0; k < terms; ++k) {
        const double phi = static_cast<double>(k) / d;
        const double inv = 1.0 / (S0 - phi * T0);
        t.V += inv * inv * (phi - t.phiBar) * (phi - t.phiBar);
    }
    return t;
}

}  // namespace tavro
