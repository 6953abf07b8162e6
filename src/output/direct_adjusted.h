// Direct adjusted survival (BASELINE DIRADJ): the weighted mean of the
// predicted survival curves of a reference population, in one stratum.
//
// With the stratum's baseline hazard H0(t), its variance sum V0(t) and its
// p-vector G(t) (BaselineHazard: hazard, variance, a), and members i of
// centred design rows z_i, linear predictors eta_i = z_i' beta (+ the
// centred offset), r_i = exp(eta_i), weights w_i, W = sum w_i:
//   s_i(t) = exp(-r_i H0(t)),  S(t) = sum w_i s_i(t) / W,
//   A(t) = sum w_i r_i s_i(t),  D(t) = sum w_i r_i s_i(t) (G(t) - H0(t) z_i),
//   se(t) = sqrt(D' V D + A^2 V0(t)) / W,
// the delta method's standard error: D is the gradient of sum w s in beta
// (the baseline hazard moving with beta), A its derivative in H0 (sign
// dropped), the estimates and the baseline hazard taken as independent.
// D is formed as B G - H0 C with B = sum w r s and C = sum w r s z, so a
// time costs one pass over the members of p operations each. Members with
// equal design rows are taken once with their weights added; the sums run
// over fixed blocks of members, on the worker pool under THREADS, and are
// added in block order, so that the curve is the same with any number of
// threads.
//
// Limits from S and e = z se (CLTYPE=): linear S -+ e within [0, 1]; log
// S exp(-+ e / S), the upper at most 1, none unless S > e / 709; log-log
// S^(1/k) and S^k with k = exp(e / (S log S)), none when S is below
// 1.491668147e-154 or unless S log S < -e / 708.
#pragma once

#include <cstdint>
#include <vector>

#include "output/baseline_curves.h"

namespace tavro {

// The members of a reference population: per member its model variables'
// values, CLASS level indices, offset and weight.
struct ReferencePopulation {
    std::int32_t variables = 0, classes = 0;
    std::vector<double> values;
    std::vector<std::int32_t> levels;
    std::vector<double> offset, weight;
    std::size_t size() const { return weight.size(); }
    void add(const double* v, const std::int32_t* l, double o, double w) {
        values.insert(values.end(), v, v + variables);
        levels.insert(levels.end(), l, l + classes);
        offset.push_back(o);
        weight.push_back(w);
    }
};

// What the differences of two curves need per event time: S, the
// gradient D (J x p), A and V0, and the population's weight W.
struct AdjustedTerms {
    std::vector<double> time, S, D, A, V0;
    double W = 0;
};

// The curve's rows (baseline_cell cells, missing unless formed): time 0
// with S = 1 and STDERR = 0, then one per event time with SURVIVAL,
// STDERR, LOWER, UPPER, LOGSURV and LOGLOGS (these two missing where S is
// 0 or 1). zc: n x p centred design rows; etaC, w: n values; V packed.
// terms, when given, receives the terms of the differences.
std::vector<double> adjusted_curve_rows(const BaselineHazard& h, const std::vector<double>& zc, const std::vector<double>& etaC,
                                        const std::vector<double>& w, const double* V, LimitTransform limits, double z,
                                        AdjustedTerms* terms = nullptr);

// One row of OUTDIFF=: the time, the difference of the two survivals and
// its standard error (missing before the first event time).
struct DifferenceRow {
    double time, difference, stdErr;
};

// The differences of two levels' curves of one stratum (one population,
// one baseline): at each event time S_a - S_b with the standard error
// sqrt(d' V d + (A_a - A_b)^2 V0) / W, d = D_a - D_b.
std::vector<DifferenceRow> level_differences(const AdjustedTerms& a, const AdjustedTerms& b, const double* V, std::int32_t p);

// The differences of two strata's curves over the merged event times of
// both (ascending, distinct) up to the smaller of their largest observed
// times (maxTime + 1e-12): each curve's latest values carried forward (S =
// 1, D = 0, A = 0 before its first event time), the standard error
// sqrt(d' V d + A_a^2 V0_a + A_b^2 V0_b) / W.
std::vector<DifferenceRow> stratum_differences(const AdjustedTerms& a, const AdjustedTerms& b, const std::vector<double>& merged,
                                               double limit, const double* V, std::int32_t p);

}  // namespace tavro
