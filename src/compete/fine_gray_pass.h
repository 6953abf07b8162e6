// The Fine-Gray weighted partial likelihood of one stratum and the
// event-time quantities that its variance, residuals and cumulative
// incidence read.
//
// The subdistribution risk set at an event time t of the cause of interest
// holds every row at risk in the ordinary sense (stop >= t, and start < t
// with entry times) with weight 1, and every competing event at s < t with
// weight G(t-)/G(s-) (data/fine_gray_rows.h). Rather than rescanning the
// rows before t at every t, the competing part is one running sum over the
// competing events in increasing time, scaled by G(t-) at each t, so a pass
// costs O(n p^2) for right-censored rows (entry times rescan the rows at
// risk per event time).
//
// Exponentials are kept relative to anchors, as in the Cox passes: each
// running sum holds w exp(eta - a) and moves its anchor a up to a row's eta
// when that eta exceeds it by more than 5, so calendar-year covariates
// neither overflow nor underflow.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "data/fine_gray_rows.h"

namespace tavro::compete {

// A sum of terms v exp(s) kept as value * exp(scale), the scale the largest
// exponent added so far, so that no term overflows.
struct ScaledSum {
    double value = 0.0;
    double scale = -std::numeric_limits<double>::infinity();
    void add(double v, double s);
    // value * exp(scale + eta): the sum times exp(eta).
    double times_exp(double eta) const;
};

// The same for vectors that share one scale.
struct ScaledVector {
    std::vector<double> value;
    double scale = -std::numeric_limits<double>::infinity();
    explicit ScaledVector(std::int32_t p = 0) : value(static_cast<std::size_t>(p), 0.0) {}
    // Back to p zeros with no scale, the vector's room kept.
    void clear(std::int32_t p) {
        value.assign(static_cast<std::size_t>(p), 0.0);
        scale = -std::numeric_limits<double>::infinity();
    }
    void add(const double* v, double factor, double s);
};

// One stratum's rows, latest stop first.
struct StratumRows {
    const double* rows = nullptr;
    std::int64_t n = 0;
    FineGrayRowLayout layout;
    bool entryTimes = false;  // (start, stop] or entry-time input
};

// The quantities at the stratum's event times t_0 < t_1 < ... of the
// cause of interest, for one beta.
struct EventTimes {
    std::int32_t p = 0;
    std::vector<double> eta;       // per row: offset + x'beta
    std::vector<double> t, d, g;   // time, weighted events, G(t-)
    std::vector<double> s0, m;     // S0 = s0 exp(m) of the subdistribution risk set
    std::vector<double> xbar;      // k * p: its weighted covariate mean
    std::vector<double> eventEta;  // sum of w eta over the events at t
    std::vector<double> eventX;    // k * p: sum of w x over the events at t
    std::vector<ScaledSum> cumulative;    // prefix: Lambda(t_k) = sum_{j<=k} d_j / S0_j
    std::vector<ScaledVector> weighted;   // prefix: sum_{j<=k} d_j xbar_j / S0_j
    std::vector<ScaledSum> beyond;        // suffix: sum_{j>=k} d_j G_j / S0_j
    std::vector<ScaledVector> beyondMean; // suffix: sum_{j>=k} d_j G_j xbar_j / S0_j
    bool zeroRiskSet = false;      // some S0 is zero: no likelihood
    std::int64_t size() const { return static_cast<std::int64_t>(t.size()); }
};

double row_weight(const StratumRows& s, const double* row);

// Fills e from the rows at beta (p values).
void event_times(const StratumRows& s, const double* beta, EventTimes& e);

// For row i: rho = exp(eta_i) sum over the event times in its window of
// d/S0 times phi, the window (start, stop] with phi = 1 and, for a
// competing event, the times after stop with phi = G(t-)/G(stop-); and,
// when mean is given, the same sum of d xbar / S0 phi (p values).
double row_exposure(const StratumRows& s, const EventTimes& e, std::int64_t i, double* mean);

// The first event time above t (its index; size() when none).
std::int64_t first_after(const EventTimes& e, double t);

// Adds the stratum's log likelihood, score (p) and information (packed),
// and the information's positive part (packed, may be null).
void add_likelihood(const StratumRows& s, const EventTimes& e, double* logLik, double* score, double* information,
                    double* positive);

}  // namespace tavro::compete
