// Chi-square, beta, F and t quantiles that need no request record.
#pragma once

#include <cstdint>

namespace tavro {

std::int32_t zqc(double* out, double p, double df);
std::int32_t zprobin(double* out, double p, double a, double b);
double zqunf(double q, double df1, double df2);
std::int32_t zqf(double* out, double p, double df1, double df2);
std::int32_t zqt(double* out, double p, double df);
// The starting point of zqc for the gamma(a) quantile of p: Wilson-Hilferty,
// else the small-x expansion of P(a, x), else a.
double GammaQuantileStart(double p, double a);

}  // namespace tavro
