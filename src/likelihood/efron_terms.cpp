#include "likelihood/efron_terms.h"

#include <algorithm>
#include <cmath>

#include "prob/progression_sums.h"

namespace tavro {

namespace {

constexpr double kNegligibleSpread = 1e-17;  // n / x below this: every D_k is S0 to rounding

// Every D_k equal to S0 (T0 vanishes against it): the sums over k of 1,
// k/d and (k/d - phibar)^2 in closed form.
GroupSums constant_denominators(double S0, double d, double n) {
    GroupSums t;
    t.logInv = -n * std::log(S0);
    t.A = n / S0;
    t.B = n * (n - 1.0) / (2.0 * d * S0);
    t.W = n / (S0 * S0);
    t.phiBar = (n - 1.0) / (2.0 * d);
    t.V = n * (n * n - 1.0) / (12.0 * d * d * S0 * S0);
    return t;
}

}  // namespace

GroupSums group_sums_closed(double S0, double T0, double R, double d) {
    const double n = std::floor(d);
    const double x = 1.0 + (d - n) + d * std::max(R, 0.0) / T0;
    // The D_k differ by at most n / x of their size: below rounding, they
    // are all S0 (so too where T0 vanishes and x is not finite). For x
    // beyond 1e150, where y^2 would overflow, this holds for any frequency
    // below 1e133.
    if (!(T0 > 0.0) || !(n > kNegligibleSpread * x)) return constant_denominators(S0, d, n);
    const ProgressionSums p = progression_sums(x, n);
    const double c = x + (n - 1.0);
    const double scale = d / T0;  // 1/D_k = scale / y_k
    GroupSums t;
    // -sum log D_k = -n log(T0 c / d) - sum log(y_k / c), T0 c / d being S0.
    t.logInv = -n * std::log(T0 * (c / d)) - p.logRatio;
    t.A = scale * p.inv;
    t.B = scale / d * p.kInv;
    t.W = scale * (scale * p.inv2);  // (scale inv2 is n T0 / (d S0^2) in size)
    t.phiBar = p.kInv2 / (d * p.inv2);
    // sum w (k - d phibar)^2 = kkInv2 - kInv2^2 / inv2, or as the same
    // spread of y (k = c - y): n - inv^2 / inv2.
    const double spread = p.kkInv2 < n ? p.kkInv2 - p.kInv2 * p.kInv2 / p.inv2 : n - p.inv * p.inv / p.inv2;
    t.V = scale / d * (scale / d * std::max(spread, 0.0));
    return t;
}

}  // namespace tavro
