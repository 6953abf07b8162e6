// Normal distribution, error function and the elementary helpers that keep
// sums of tiny or huge terms accurate.
#pragma once

#include <cstdint>

namespace tavro {

// W. J. Cody's rational Chebyshev coefficients for erf and erfc (Math. Comp.
// 23 (1969) 631-637, as in his routine CALERF), under his names.
namespace cody {
extern const double a[5];
extern const double b[4];
extern const double c[9];
extern const double d[8];
extern const double p[6];
extern const double q[5];
// erfc(y) for y > 4 on the rational function in r = 1/y^2 (0 once exp(-y^2)
// underflows); exposed for the inverse Gaussian.
double large_erfc_ratio(double r);
}  // namespace cody

// The error function erf(x).
double zferf(double x);
// The complementary error function erfc(x).
double zferfc(double x);
// The standard normal distribution function Phi(x).
double zprbnrm(double x);
// The standard normal quantile of p.
double zprobit(double p);
// The standard normal log distribution function, log survival function and log density at x.
std::int32_t zlognrm(double* logCdf, double* logSdf, double* logDensity, double x);
// The Mills ratio (1 - Phi(x)) / phi(x) of the standard normal.
std::int32_t zmillsr(double* ratio, double x);
// exp(x) - 1, accurate for small x.
double zexpm1(double x);
// log(1 + x), accurate for small x.
double zln1px(double x);
// log(exp(a) + exp(b)) without overflow.
double zlnSumOfExp(double a, double b);
// log(1 - e^t) for a log probability t, with the library's log 0 when that
// is minus infinity (t = 0).
double LogComplement(double t);

// zprobit's sentinels.
inline constexpr double kProbitOfZero = -37.64030867301702;
inline constexpr double kProbitOfOne = 7.941345326170997;
inline constexpr double kProbitFailed = -37.51776241585513;

}  // namespace tavro
