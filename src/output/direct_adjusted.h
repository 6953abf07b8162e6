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
// time costs one pass over the members of p operations each.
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

// The curve's rows (baseline_cell cells, missing unless formed): time 0
// with S = 1 and STDERR = 0, then one per event time with SURVIVAL,
// STDERR, LOWER, UPPER, LOGSURV and LOGLOGS (these two missing where S is
// 0 or 1). zc: n x p centred design rows; etaC, w: n values; V packed.
std::vector<double> adjusted_curve_rows(const BaselineHazard& h, const std::vector<double>& zc, const std::vector<double>& etaC,
                                        const std::vector<double>& w, const double* V, LimitTransform limits, double z);

}  // namespace tavro
