// The lower-tail quantile search shared by the non-central families: the
// start is multiplied by a factor until log F(x) passes log p, then secant
// steps on the logit scale close in, either linear in x or linear in log x.
#pragma once

#include <cmath>
#include <cstdint>

#include "prob/constants.h"

namespace tavro::prob {

struct LogitSearchSettings {
    double increaseFactor = 1.5;  // applied while log F(x) < log p
    double decreaseFactor = 0.7;  // applied while log F(x) > log p
    bool logX = false;            // secant in log x (x > 0)
    double pairTolerance = 0.0;   // stop at the older point when the pair's logits differ by less (times |G|)
    double hitTolerance = 0.0;    // stop at any point whose logit is within this (times |G|) of G
    double stepTolerance = kSqrtHalfEps;
    double stepFloor = kSqrtHalfEps;
};

// evaluate(x, &logCdf, &logSdf) returns false on failure. Returns 0 with the
// quantile of p in *x, or 1 (then *x holds the last point tried).
template <typename Evaluate>
std::int32_t LogitSearch(Evaluate evaluate, double p, double start, const LogitSearchSettings& s, double* x) {
    const double target = std::log(p);
    const double goal = std::log(p / (1.0 - p));
    const double hit = s.hitTolerance * std::fabs(goal);
    double logCdf = 0.0, logSdf = 0.0;
    *x = start;
    if (!evaluate(start, &logCdf, &logSdf)) return 1;
    double xB = start, lB = logCdf - logSdf;
    if (logCdf == target || std::fabs(goal - lB) < hit) return 0;
    double xA = xB, lA = lB;
    const bool above = logCdf > target;
    for (int step = 0; step < 50; ++step) {
        xA = xB;
        lA = lB;
        xB *= above ? s.decreaseFactor : s.increaseFactor;
        *x = xB;
        if (!evaluate(xB, &logCdf, &logSdf)) return 1;
        lB = logCdf - logSdf;
        if (logCdf == target || std::fabs(goal - lB) < hit) return 0;
        if (above ? logCdf < target : logCdf > target) break;
    }
    // Pairs (P1, P2): first (A, B), then (x', P1).
    double x1 = xA, l1 = lA, x2 = xB, l2 = lB;
    for (int step = 1; step <= 70; ++step) {
        if (std::fabs(l2 - l1) < s.pairTolerance * std::fabs(goal)) {
            *x = x1;
            return 0;
        }
        const double ratio = (goal - l1) / (l2 - l1);
        const double next = s.logX ? x1 * std::pow(x2 / x1, ratio) : x1 + ratio * (x2 - x1);
        *x = next;
        if (!std::isfinite(next) || !evaluate(next, &logCdf, &logSdf)) return 1;
        const double l = logCdf - logSdf;
        if (std::fabs(goal - l) < hit) return 0;
        if (std::fabs(x1 - next) < std::fmax(std::fabs(next), s.stepFloor) * s.stepTolerance) return 0;
        x2 = x1;
        l2 = l1;
        x1 = next;
        l1 = l;
    }
    return 1;
}

// LogitSearch on a distribution's request: compute(r) fills r->logCdf and
// r->logSdf at r->x, returning 0 when it could. The status as LogitSearch's,
// with the quantile (or the last point tried) in r->x.
template <class Request, std::int32_t (*compute)(Request*)>
std::int32_t LogitSearchRequest(Request* r, double p, double start, const LogitSearchSettings& s) {
    auto tails = [r](double x, double* logCdf, double* logSdf) {
        r->x = x;
        if (compute(r) != 0) return false;
        *logCdf = r->logCdf;
        *logSdf = r->logSdf;
        return true;
    };
    double x;
    const std::int32_t status = LogitSearch(tails, p, start, s, &x);
    r->x = x;
    return status;
}

}  // namespace tavro::prob
