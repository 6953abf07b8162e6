// Chi-square, beta, F and t quantiles that need no request record.
#pragma once

#include <cstdint>

namespace tavro {

// The chi-square quantile of lower-tail probability p with df degrees of freedom.
std::int32_t zqc(double* out, double p, double df);
// The beta(a, b) quantile of lower-tail probability p.
std::int32_t zprobin(double* out, double p, double a, double b);
// The F quantile of upper-tail probability q with df1 and df2 degrees of freedom; -1 on failure.
double zqunf(double q, double df1, double df2);
// The F quantile of lower-tail probability p with df1 and df2 degrees of freedom.
std::int32_t zqf(double* out, double p, double df1, double df2);
// The t quantile of lower-tail probability p with df degrees of freedom.
std::int32_t zqt(double* out, double p, double df);
// The starting point of zqc for the gamma(a) quantile of p: Wilson-Hilferty,
// else the small-x expansion of P(a, x), else a.
double GammaQuantileStart(double p, double a);

}  // namespace tavro
