// The score residuals of a Fine-Gray fit with the correction for the
// estimated censoring curve, whose outer products make the sandwich's meat.
//
// For row i with weight path phi_i(t) (1 on its interval (start, stop],
// G(t-)/G(stop-) after stop for a competing event, 0 otherwise):
//   u_i = [event] (x_i - xbar(stop_i))
//         - sum_t r_i phi_i(t) d(t)/S0(t) (x_i - xbar(t))
//         + sum_{c in (start_i, stop_i]} e(c) q(c) / n(c)^2
//         - [a censoring of the curve at stop_i] q(stop_i) / n(stop_i)
// with, at each censoring time c,
//   q(c) = - sum_{competing j, stop_j < c} w_j r_j / G_j
//            sum_{t >= c} d(t) G(t-) / S0(t) (x_j - xbar(t)),
// the influence of the competing events' weights on the score through the
// censoring curve. Both double sums factor into running sums over the
// competing events and over the event times, so the residuals cost
// O(n p) after the pass.
#pragma once

#include <vector>

#include "compete/fine_gray_pass.h"
#include "data/fine_gray_rows.h"

namespace tavro::compete {

// u receives n x p residuals, row i at i p, in the rows' order.
void score_residuals(const StratumRows& s, const EventTimes& e, const CensoringCurve& c, std::vector<double>& u);

// q(c) at every censoring time of the curve (its size x p).
std::vector<double> censoring_influence(const StratumRows& s, const EventTimes& e, const CensoringCurve& c);

}  // namespace tavro::compete
