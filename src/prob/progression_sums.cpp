#include "prob/progression_sums.h"

#include <algorithm>
#include <cmath>

namespace tavro {

namespace {

constexpr double kSmoothFrom = 64.0;    // y from which the Euler-Maclaurin formula takes over
constexpr double kFewTerms = 32.0;      // this many terms or fewer are added one by one
constexpr double kSeriesLimit = 2.0;    // u up to which the remainders come from their series
constexpr int kSeriesTerms = 60;        // s <= 1/2: s^(2j) is below 1e-17 well before this
constexpr double kSeriesEnd = 1e-18;    // a term this small against the sum ends the series

// B_2j / (2j)!, j = 1 .. 5: the Euler-Maclaurin coefficients of the odd
// derivatives at the ends.
constexpr double kBernoulli[5] = {1.0 / 12.0, -1.0 / 720.0, 1.0 / 30240.0, -1.0 / 1209600.0, 1.0 / 47900160.0};

// With s = u / (2 + u) (so that log1p(u) = 2 atanh(s) = 2 sum s^(2j+1) /
// (2j + 1)), the three remainders are sums of terms of one sign or of
// positive pairs:
//   u - log1p(u)                  = (2 + u)   sum_{j>=1} s^2j (1/(2j-1) - s/(2j+1))
//   (1 + u) log1p(u) - u          = (2 + u)   sum_{j>=1} s^2j (1/(2j-1) + s/(2j+1))
//   u^2 + 2u - 2 (1 + u) log1p(u) = (2 + u)^2 sum_{j>=1} 2 s^(2j+1) / ((2j-1)(2j+1))
// Up to u = 2 (s <= 1/2) the series are used; beyond, the direct forms
// lose less than a factor 6.
enum class Remainder { Plain, Weighted, Second };

double remainder_series(double u, Remainder kind) {
    const double s = u / (2.0 + u), s2 = s * s;
    double power = s2, sum = 0.0;
    for (int j = 1; j <= kSeriesTerms; ++j, power *= s2) {
        const double a = 2.0 * j - 1.0, b = 2.0 * j + 1.0;
        double term = 0.0;
        switch (kind) {
        case Remainder::Plain: term = power * (1.0 / a - s / b); break;
        case Remainder::Weighted: term = power * (1.0 / a + s / b); break;
        case Remainder::Second: term = 2.0 * power * s / (a * b); break;
        }
        sum += term;
        if (term <= kSeriesEnd * sum) break;
    }
    return kind == Remainder::Second ? (2.0 + u) * (2.0 + u) * sum : (2.0 + u) * sum;
}

// The derivatives of order r in z of 1/z and 1/z^2, and of log z.
double inv_derivative(int r, double z) {
    double f = (r % 2 == 0 ? 1.0 : -1.0) / z;
    for (int m = 1; m <= r; ++m) f *= m / z;
    return f;
}
double inv2_derivative(int r, double z) {
    double f = (r % 2 == 0 ? 1.0 : -1.0) / (z * z);
    for (int m = 1; m <= r; ++m) f *= (m + 1) / z;
    return f;
}
double log_derivative(int r, double z) { return r == 0 ? std::log(z) : inv_derivative(r - 1, z); }

// The six functions of i (0 <= i <= M) that the Euler-Maclaurin part sums,
// with z = x + i and K = M - i the progression's k: their derivatives of
// order r >= 1 (Leibniz's rule over K, whose derivative is -1).
ProgressionSums derivatives(int r, double z, double K) {
    ProgressionSums d;
    d.logRatio = log_derivative(r, z);
    d.inv = inv_derivative(r, z);
    d.kInv = K * d.inv - r * inv_derivative(r - 1, z);
    d.inv2 = inv2_derivative(r, z);
    d.kInv2 = K * d.inv2 - r * inv2_derivative(r - 1, z);
    d.kkInv2 = K * K * d.inv2 - 2.0 * r * K * inv2_derivative(r - 1, z) +
               (r >= 2 ? r * (r - 1.0) * inv2_derivative(r - 2, z) : 0.0);
    return d;
}

void add_scaled(ProgressionSums& to, const ProgressionSums& from, double a) {
    to.logRatio += a * from.logRatio;
    to.inv += a * from.inv;
    to.kInv += a * from.kInv;
    to.inv2 += a * from.inv2;
    to.kInv2 += a * from.kInv2;
    to.kkInv2 += a * from.kkInv2;
}

// One term: y = c - k with its k. Its log ratio from whichever of y and k
// is the smaller part of c (both are rounded when n is beyond 2^53).
void add_term(ProgressionSums& s, double y, double k, double c) {
    s.logRatio += k < 0.5 * c ? std::log1p(-k / c) : std::log(y / c);
    s.inv += 1.0 / y;
    s.kInv += k / y;
    const double w = 1.0 / (y * y);
    s.inv2 += w;
    s.kInv2 += k * w;
    s.kkInv2 += k * k * w;
}

// The sums over i = 0 .. M (z = x + i from x >= kSmoothFrom up to c = x +
// M, K = M - i) by the Euler-Maclaurin formula: the integral, half the end
// values, and the odd derivatives' corrections.
ProgressionSums smooth_part(double x, double M) {
    const double c = x + M, u = M / x;
    ProgressionSums s;
    s.logRatio = -x * log1p_remainder(u);
    s.inv = std::log1p(u);
    s.kInv = x * log1p_weighted_remainder(u);
    s.inv2 = M / (x * c);
    s.kInv2 = log1p_remainder(u);
    s.kkInv2 = x * log1p_second_remainder(u);
    // Half the values at i = 0 (z = x, K = M) and at i = M (z = c, K = 0).
    ProgressionSums ends;
    ends.logRatio = -std::log1p(u);
    ends.inv = 1.0 / x + 1.0 / c;
    ends.kInv = M / x;
    ends.inv2 = 1.0 / (x * x) + 1.0 / (c * c);
    ends.kInv2 = M / (x * x);
    ends.kkInv2 = (M / x) * (M / x);
    add_scaled(s, ends, 0.5);
    for (int j = 1; j <= 5; ++j) {
        const int r = 2 * j - 1;
        add_scaled(s, derivatives(r, c, 0.0), kBernoulli[j - 1]);
        add_scaled(s, derivatives(r, x, M), -kBernoulli[j - 1]);
    }
    return s;
}

}  // namespace

double log1p_remainder(double u) {
    return u <= kSeriesLimit ? remainder_series(u, Remainder::Plain) : u - std::log1p(u);
}

double log1p_weighted_remainder(double u) {
    return u <= kSeriesLimit ? remainder_series(u, Remainder::Weighted) : (1.0 + u) * std::log1p(u) - u;
}

double log1p_second_remainder(double u) {
    return u <= kSeriesLimit ? remainder_series(u, Remainder::Second) : u * (u + 2.0) - 2.0 * (1.0 + u) * std::log1p(u);
}

ProgressionSums progression_sums(double x, double n) {
    ProgressionSums s;
    if (!(n >= 1.0)) return s;
    const double c = x + (n - 1.0);
    // The terms nearest the pole (y small), one by one.
    const double head = n <= kFewTerms ? n : std::min(n, std::max(0.0, std::ceil(kSmoothFrom - x)));
    for (double i = 0.0; i < head; i += 1.0) add_term(s, x + i, (n - 1.0) - i, c);
    if (head < n) add_scaled(s, smooth_part(x + head, (n - 1.0) - head), 1.0);
    return s;
}

}  // namespace tavro
