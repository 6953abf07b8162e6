// Per-subject influence terms of a stratum's baseline hazard.
#include "output/baseline_robust.h"

#include <algorithm>

#include "host/missing.h"
#include "host/packed.h"

namespace tavro {

// Each subject's influence on the baseline hazard is built here for robust standard errors.
// robust_terms takes one stratum, keeps the subjects' psi for that stratum alone and adds their U
// into the scores shared by the strata, so a subject found again by its key continues its earlier
// sum. finish_subject_scores then replaces every U by phi in place, so it must run once, after the
// last stratum. robust_variance combines the two and is meaningful only after that step. The terms
// hold a pointer to the scores, which must outlive them.
RobustTerms robust_terms(const std::vector<CurveObservation>& obs, const std::vector<double>& x,
                         const std::vector<std::string>& keys, const StratumCurves& c, SubjectScores& scores) {
    const std::int32_t p = scores.p;
    const auto P = static_cast<std::size_t>(p);
    RobustTerms t;
    t.J = c.time.size();
    t.scores = &scores;
    std::vector<double> dL(t.J), Zbar(t.J * P);
    for (std::size_t j = 0; j < t.J; ++j) {
        dL[j] = c.d[j] / c.S0[j];
        for (std::size_t m = 0; m < P; ++m) Zbar[j * P + m] = c.S1[j * P + m] / c.S0[j];
    }
    std::map<std::int64_t, std::size_t> local;  // group subject -> its psi row here
    for (std::size_t i = 0; i < obs.size(); ++i) {
        const CurveObservation& o = obs[i];
        std::int64_t subject;
        if (keys[i].empty()) {
            subject = scores.add_subject();
        } else if (auto found = scores.byId.find(keys[i]); found != scores.byId.end()) {
            subject = found->second;
        } else {
            subject = scores.add_subject();
            scores.byId.emplace(keys[i], subject);
        }
        // A subject already met in this stratum gets its existing psi row back, and only a new one
        // makes psi grow.
        auto [at, fresh] = local.emplace(subject, t.subject.size());
        if (fresh) {
            t.subject.push_back(subject);
            t.psi.resize(t.psi.size() + t.J, 0.0);
        }
        // Both pointers are taken after the resizes above, which may move the arrays.
        double* psi = t.psi.data() + at->second * t.J;
        double* U = scores.phi.data() + static_cast<std::size_t>(subject) * P;
        const double* xi = x.data() + i * P;
        const double wf = o.f * o.w, r = wf * o.e;
        // The event times at which the row is at risk: E < t_j <= T.
        const auto first = static_cast<std::size_t>(std::upper_bound(c.time.begin(), c.time.end(), o.entry) - c.time.begin());
        // With event times 2, 5, 7, entry 2 and exit 5, first is 1 and last is 2, so only time 5
        // counts.
        const auto last = static_cast<std::size_t>(std::upper_bound(c.time.begin(), c.time.end(), o.exit) - c.time.begin());
        for (std::size_t j = first; j < last; ++j) {
            psi[j] -= r * dL[j] / c.S0[j];
            for (std::size_t m = 0; m < P; ++m) U[m] -= r * dL[j] * (xi[m] - Zbar[j * P + m]);
        }
        // The test last > first keeps last - 1 in range and drops rows that are at risk at no
        // event time.
        if (o.event && last > first && c.time[last - 1] == o.exit) {
            const std::size_t j = last - 1;
            psi[j] += wf / c.S0[j];
            for (std::size_t m = 0; m < P; ++m) U[m] += wf * (xi[m] - Zbar[j * P + m]);
        }
    }
    // Until here psi holds increments per event time; the running sum makes it cumulative.
    for (std::size_t s = 0; s < t.subject.size(); ++s)
        for (std::size_t j = 1; j < t.J; ++j) t.psi[s * t.J + j] += t.psi[s * t.J + j - 1];
    return t;
}

void finish_subject_scores(SubjectScores& scores, const double* Cov) {
    const auto P = static_cast<std::size_t>(scores.p);
    std::vector<double> U(P);
    for (std::size_t k = 0; P > 0 && k < scores.phi.size() / P; ++k) {
        double* phi = scores.phi.data() + k * P;
        // The product needs all of U while phi is being overwritten, hence the copy.
        std::copy(phi, phi + P, U.begin());
        for (std::size_t a = 0; a < P; ++a) {
            double s = 0.0;
            for (std::size_t b = 0; b < P; ++b) s += Cov[packed_index_sym(static_cast<std::int64_t>(a), static_cast<std::int64_t>(b))] * U[b];
            phi[a] = s;
        }
    }
}

// Neither the root nor the factor r_x is applied here; the caller gets the plain sum of squares.
double robust_variance(const RobustTerms& t, std::size_t k, const double* h, std::int32_t p) {
    if (t.scores->degenerate) return missing_value();
    const auto P = static_cast<std::size_t>(p);
    double v = 0.0;
    for (std::size_t s = 0; s < t.subject.size(); ++s) {
        const double* phi = t.scores->phi.data() + static_cast<std::size_t>(t.subject[s]) * P;
        double e = t.psi[s * t.J + k];
        for (std::size_t m = 0; m < P; ++m) e -= h[m] * phi[m];
        v += e * e;
    }
    return v;
}

}  // namespace tavro
