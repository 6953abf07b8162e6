// The smooths that the residual graphs draw through a scatter of weighted
// points (x_i, y_i, w_i), each evaluated at points evenly spread over the
// range of x, with a pointwise confidence band of level 1 - alpha.
//
// Natural cubic spline: the weighted least-squares fit on the natural cubic
// spline basis of 4 degrees of freedom, knots at min x, the 1/3 and 2/3
// quantiles of x (linear interpolation between order statistics) and max x;
// truncated-power form N_1 = 1, N_2 = u, N_{k+2} = d_k - d_3 with
// d_k = ((u - k_k)_+^3 - (u - k_4)_+^3) / (k_4 - k_k), u = x scaled to
// [0, 1]. Fewer than four distinct knots: the straight line. Band:
// fit +- z sqrt(s^2 b' (B'WB)^-1 b), s^2 = sum w r^2 / (sum w - df).
//
// LOESS: at each point x0 the weighted quadratic fit of the q = floor(span n)
// points nearest to x0 (n the number of points; all of them when q > n, the
// distance h then stretched by span, as R's loess does), weights
// w_i (1 - (|x_i - x0| / h)^3)^3. fit(x0) = sum l_i(x0) y_i; band
// fit +- z s sqrt(sum l_i^2 / w_i), s^2 = sum w r^2 / (sum w - nu), the
// residuals r and the trace nu = sum l_ii read off the evaluation points by
// linear interpolation (l_ii = w_i [(X'WX)^-1]_11 at the point's own x).
//
// z is the upper alpha/2 point of the standard normal distribution.
#pragma once

#include <cstddef>
#include <vector>

namespace tavro::platform {

struct SmoothCurve {
    std::vector<double> x, fit, lower, upper;  // empty when the points cannot carry a smooth
};

SmoothCurve natural_spline_smooth(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& w,
                                  double alpha, std::size_t points);

SmoothCurve loess_smooth(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& w, double alpha,
                         double span, std::size_t points);

// The type-7 quantile of sorted values (linear interpolation between order
// statistics, as R's default): at h = p (n - 1), x_(floor h) plus the
// fraction of h times the step to the next order statistic. n >= 1.
double sorted_quantile(const std::vector<double>& sorted, double p);

// The upper p point of the standard normal distribution (0 < p < 1).
double normal_upper_point(double p);

}  // namespace tavro::platform
