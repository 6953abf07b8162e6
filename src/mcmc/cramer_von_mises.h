// The limiting distribution of the Cramer-von Mises statistic, the modified
// Bessel function of the second kind of order 1/4 behind it, and a
// Chebyshev-series evaluator.
#pragma once

#include <cstdint>

namespace tavro {

// What zprbvms computes.
enum class CramerVonMisesKind : std::int32_t { Distribution = 1, Quantile = 2 };

// The request of zprbvms; the caller zeroes it and sets the fields it uses.
struct CramerVonMisesRequest {
    CramerVonMisesKind kind = CramerVonMisesKind::Distribution;
    double statistic = 0.0;             // Distribution: input; Quantile: output
    double probability = 0.0;           // Distribution: output; Quantile: input
    double tolerance = 0.0;             // relative stop of the series, at least 1e-12
    double probabilityTolerance = 0.0;  // Quantile: relative stop, at least 1.053671212772351e-8
    double savedProbability = 0.0;      // Quantile: copy of the input probability
};

// Distribution function F(x) = 1/(pi sqrt(x)) sum_j Gamma(j + 1/2) /
// (Gamma(1/2) j!) sqrt(4j + 1) exp(-u_j) K_1/4(u_j), u_j = (4j + 1)^2 /
// (16 x) (Anderson and Darling), or its inverse. Returns 0, or 1 for a
// negative statistic, a series that has not settled after 100000 terms, a
// probability outside [1.053671212772351e-8, 0.9999999894632878] or an
// unknown kind (the result field is then left as it was).
std::int32_t zprbvms(CramerVonMisesRequest* request);

// K_1/4(x) for x > 0 (about 1e-15 relative), -1 for x <= 0. Computed from
// exp(x) K_nu(x) = integral over t > 0 of exp(-x (cosh t - 1)) cosh(nu t),
// by the trapezoidal rule, which converges geometrically for this
// integrand, analytic and decaying in a strip about the real axis.
double zklv1o4(double x);

// Value of the Chebyshev series sum c_i T_i(y) by Clenshaw's recurrence, y
// = 2x^2 - 1 for kinds 1 and 2, 2x - 1 for kind 3 and x otherwise; kind 5
// halves c_0; kind 1 is the odd series x (b_0 - b_1). kind is set to 0, or
// to 1 with the value 1.7976931348623157e308 when |x| > 1 or count < 0.
double zprcheb(const double* c, std::int32_t count, std::int32_t* kind, double x);

}  // namespace tavro
