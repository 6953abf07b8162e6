// Raftery-Lewis run lengths and the Gelman-Rubin scale reduction.
#include <algorithm>
#include <array>
#include <cmath>

#include "host/missing.h"
#include "host/services.h"
#include "host/status.h"
#include "mcmc/diagnostics.h"
#include "mcmc/mcmc_constants.h"
#include "mcmc/mcmc_messages.h"
#include "prob/central_quantiles.h"
#include "prob/normal.h"
#include "util/sort_doubles.h"

namespace tavro {

namespace {

using namespace mcmc;

constexpr double kTwo53 = 9007199254740992.0;
constexpr double kZeroDenominator = 1e-8;
// Transition probabilities at most this count as zero (they are shares of
// counts, free of the draws' units).
constexpr double kZeroTransition = 1.110223024625157e-16;
constexpr double kChiSquareLimitDf = 1e9;

void raftery_missing(RafterySummary* r, RafteryOutcome outcome) {
    r->outcome = static_cast<double>(outcome);
    r->burnInLength = r->totalLength = r->dependenceFactor = missing_value();
}

// The q quantile of the sorted draws by the (n + 1) q rule.
double quantile_estimate(const double* sorted, std::int64_t n, double q) {
    const double D = static_cast<double>(n + 1) * q;
    const double k = std::floor(D), f = D - k;
    if (k >= static_cast<double>(n - 1)) return sorted[n - 1];
    if (k == 0.0) return sorted[0];
    const auto i = static_cast<std::int64_t>(k);  // x_(k) is sorted[k - 1]
    return (1.0 - f) * sorted[i - 1] + f * sorted[i];
}

// Counts of the triples (Y_i, Y_i+1, Y_i+2) of the indicator chain thinned
// by k, indexed a*4 + b*2 + c; returns the thinned length m.
std::int64_t triple_counts(const double* x, std::int64_t n, double value, std::int64_t k,
                           std::array<double, 8>* counts) {
    counts->fill(0.0);
    const std::int64_t m = n / k;
    const auto Y = [&](std::int64_t i) { return x[i * k] <= value ? 1 : 0; };
    for (std::int64_t i = 0; i + 2 < m; ++i) (*counts)[Y(i) * 4 + Y(i + 1) * 2 + Y(i + 2)] += 1.0;
    return m;
}

// G^2 of the first-order against the second-order Markov chain.
double g_squared(const std::array<double, 8>& n) {
    double g2 = 0.0;
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
            for (int c = 0; c < 2; ++c) {
                const double nabc = n[a * 4 + b * 2 + c];
                if (nabc <= 0.0) continue;
                const double nb = n[b * 2] + n[b * 2 + 1] + n[4 + b * 2] + n[4 + b * 2 + 1];
                const double nab = n[a * 4 + b * 2] + n[a * 4 + b * 2 + 1];
                const double nbc = n[b * 2 + c] + n[4 + b * 2 + c];
                g2 += nabc * std::log(nabc * nb / (nab * nbc));
            }
    return 2.0 * g2;
}

double safe_denominator(double d) { return d == 0.0 ? kZeroDenominator : d; }

// Whether all chains share the first chain's sums and sums of squares.
bool identical_chains(const GelmanSummary* g) {
    const auto same = [](double a, double b) {
        return std::fabs(a - b) <= kZeroSum * std::max(std::fabs(a), std::fabs(b));
    };
    for (std::int64_t j = 1; j < g->chainCount; ++j)
        if (!same(g->chainSums[j], g->chainSums[0]) || !same(g->chainSumsOfSquares[j], g->chainSumsOfSquares[0]))
            return false;
    return true;
}

// The F quantile; for denominator degrees of freedom beyond those the F
// routine takes (long chains of nearly equal variances reach 1e10 and
// more), its limit, the chi-square quantile over the numerator degrees of
// freedom, which it then equals to within about 1e-9 relative.
std::int32_t f_quantile(double* q, double p, double df1, double df2) {
    const std::int32_t status = zqf(q, p, df1, df2);
    if (status == 0 || !(df2 >= kChiSquareLimitDf)) return status;
    double c = 0.0;
    if (zqc(&c, p, df1) != 0) return status;
    *q = c / df1;
    return 0;
}

// The Gelman-Rubin spread of the variances sums fourth powers of the draws:
// chains whose means or root mean squares exceed 2^128 (3.4e38), or whose
// largest is below 2^-128, are taken divided by a power of 2 that brings
// the largest into [1/2, 1) (their sums by 2^e, their sums of squares by
// 2^2e: exactly), and the statistics, ratios of such sums, are the same.
constexpr int kGelmanScaledExponent = 128;

// The e of that power for chains of length n and the sums of g, or 0.
int gelman_exponent(const GelmanSummary* g, double n) {
    double top = 0.0;
    for (std::int64_t j = 0; j < g->chainCount; ++j)
        top = std::max({top, std::fabs(g->chainSums[j]) / n, std::sqrt(g->chainSumsOfSquares[j] / n)});
    return scale_exponent_outside(top, kGelmanScaledExponent);
}

}  // namespace

std::int32_t zmcmraf(const double* x, std::int64_t n, double* work, RafterySummary* r) {
    if (r->requested == 0) {
        r->burnInLength = r->totalLength = r->minimumLength = r->dependenceFactor = missing_value();
        return kOk;
    }
    r->outcome = static_cast<double>(RafteryOutcome::Computed);
    const double q = r->quantile, acc = r->accuracy;
    const double u = zprobit((r->probability + 1.0) / 2.0);
    r->minimumLength = std::ceil(q * (1.0 - q) * u * u / (acc * acc));
    if (r->minimumLength > kTwo53 || static_cast<double>(n) < r->minimumLength) {
        raftery_missing(r, RafteryOutcome::TooShort);
        return kOk;
    }
    std::copy(x, x + n, work);
    if (const std::int32_t sorted = zsdzqsrt(work, nullptr, 0, n - 1); sorted != 0) {
        xpmlog(msg::mcmc::kRafterySortFailed, {name_arg(r->variableName)});
        raftery_missing(r, RafteryOutcome::SortFailed);
        return std::max(kExitWarning, sorted);
    }
    const double value = quantile_estimate(work, n, q);
    std::array<double, 8> c{};
    std::int64_t k = 1;
    for (;; ++k) {
        const std::int64_t m = triple_counts(x, n, value, k, &c);
        // Stops when G^2 no longer exceeds the BIC penalty 2 log(m - 2); a
        // thinned chain of fewer than two values gives a NaN, which stops.
        if (!(g_squared(c) - 2.0 * std::log(static_cast<double>(m - 2)) > 0.0)) break;
    }
    const double n00 = c[0] + c[1], n01 = c[2] + c[3], n10 = c[4] + c[5], n11 = c[6] + c[7];
    const double alpha = n01 / safe_denominator(n00 + n01);
    const double beta = n10 / safe_denominator(n10 + n11);
    if (alpha <= kZeroTransition && beta <= kZeroTransition) {
        xpmlog(msg::mcmc::kRafteryDegenerate, {name_arg(r->variableName)});
        raftery_missing(r, RafteryOutcome::Degenerate);
        return kExitWarning;
    }
    const double dk = static_cast<double>(k), ab = alpha + beta;
    const double M = std::ceil(dk * std::log(r->tolerance * ab / std::max(alpha, beta)) / std::log(std::fabs(1.0 - ab)));
    const double N = std::ceil(dk * alpha * beta * (2.0 - ab) / (ab * ab * ab) * u * u / (acc * acc));
    r->burnInLength = M;
    r->totalLength = M + N;
    r->dependenceFactor = r->totalLength / r->minimumLength;
    return kOk;
}

std::int32_t zmcmgel(GelmanSummary* g) {
    g->scaleReduction = g->estimate = g->upperBound = missing_value();
    if (g->requested == 0) return kOk;
    const MsgArg name = name_arg(g->variableName);
    const std::int64_t m = g->chainCount, n = g->chainLength;
    if (m <= 1) {
        xpmlog(msg::mcmc::kGelmanOneChain, {name});
        return kExitWarning;
    }
    if (n <= 1) {
        xpmlog(msg::mcmc::kGelmanShortChains, {name, n});
        return kExitWarning;
    }
    if (identical_chains(g)) {
        xpmlog(msg::mcmc::kGelmanIdenticalChains, {name});
        return kExitWarning;
    }
    const double dn = static_cast<double>(n), dm = static_cast<double>(m);
    double* xbar = g->chainSums;
    double* s2 = g->chainSumsOfSquares;
    const int e = gelman_exponent(g, dn);
    for (std::int64_t j = 0; e != 0 && j < m; ++j) {
        xbar[j] = std::ldexp(xbar[j], -e);
        s2[j] = std::ldexp(s2[j], -2 * e);
    }
    double grand = 0.0, W = 0.0, meanSquare = 0.0;
    for (std::int64_t j = 0; j < m; ++j) {
        xbar[j] = g->chainSums[j] / dn;
        s2[j] = (g->chainSumsOfSquares[j] - dn * xbar[j] * xbar[j]) / (dn - 1.0);
        grand += xbar[j] / dm;
        W += s2[j] / dm;
        meanSquare += xbar[j] * xbar[j] / dm;
    }
    // The means and variances given back at the draws' scale.
    const auto unscale = [&] {
        for (std::int64_t j = 0; e != 0 && j < m; ++j) {
            xbar[j] = std::ldexp(xbar[j], e);
            s2[j] = std::ldexp(s2[j], 2 * e);
        }
    };
    double B = 0.0, varS = 0.0, covX2 = 0.0, covX = 0.0;
    for (std::int64_t j = 0; j < m; ++j) {
        B += (grand - xbar[j]) * (grand - xbar[j]);
        varS += (s2[j] - W) * (s2[j] - W);
        covX2 += (xbar[j] * xbar[j] - meanSquare) * (s2[j] - W);
        covX += (s2[j] - W) * (xbar[j] - grand);
    }
    B *= dn / (dm - 1.0);
    varS /= dm - 1.0;
    covX2 /= dm - 1.0;
    covX /= dm - 1.0;
    const double fixed = (dn - 1.0) / dn, random = (dm + 1.0) / (dm * dn);
    const double V = fixed * W + random * B;
    unscale();
    if (V / W < 0.0) return kExitWarning;
    g->scaleReduction = std::sqrt(V / W);
    const double varV = fixed * fixed * varS / dm + random * random * 2.0 * B * B / (dm - 1.0) +
                        2.0 * (dm + 1.0) * (dn - 1.0) / (dm * dm * dn) * (covX2 - 2.0 * grand * covX);
    const double d = 2.0 * V * V / varV;
    const double c = (d + 3.0) / (d + 1.0);
    double q = 0.0;
    if (const std::int32_t status = f_quantile(&q, 1.0 - g->alpha / 2.0, dm - 1.0, 2.0 * W * W / (varS / dm));
        status != 0) {
        xpmlog(msg::mcmc::kGelmanQuantileFailed, {name});
        g->scaleReduction = missing_value();
        return std::max(kExitWarning, status);
    }
    g->estimate = std::sqrt(V / W * c);
    g->upperBound = std::sqrt((fixed + q * random * B / W) * c);
    return kOk;
}

}  // namespace tavro
