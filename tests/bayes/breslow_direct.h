// Breslow's cumulative hazard written straight from its definition, for the
// tests of the posterior baseline: for each event time s <= t of the
// stratum, d_s over the weighted risk scores of the rows at risk at s
// (entry < s <= exit), times exp(x'beta) of the covariate set. Quadratic
// in the rows, and sharing nothing with the module's passes.
#pragma once

#include <cmath>
#include <cstddef>
#include <set>
#include <vector>

namespace tavro::testing {

struct DirectRow {
    double entry, exit, weight;
    bool event;
    std::vector<double> x;
};

inline double direct_cumhaz(const std::vector<DirectRow>& rows, const std::vector<double>& beta, const std::vector<double>& x, double t) {
    auto score = [&](const std::vector<double>& z) {
        double eta = 0.0;
        for (std::size_t k = 0; k < beta.size(); ++k) eta += z[k] * beta[k];
        return std::exp(eta);
    };
    std::set<double> times;
    for (const DirectRow& r : rows)
        if (r.event && r.exit <= t) times.insert(r.exit);
    double H = 0.0;
    for (double s : times) {
        double d = 0.0, S = 0.0;
        for (const DirectRow& r : rows) {
            if (r.event && r.exit == s) d += r.weight;
            if (r.entry < s && s <= r.exit) S += r.weight * score(r.x);
        }
        H += d / S;
    }
    return H * score(x);
}

}  // namespace tavro::testing
