// Convergence diagnostics of one parameter's chain: effective sample size,
// Heidelberger-Welch, Geweke, Raftery-Lewis, and Gelman-Rubin over several
// chains. Each reads its settings from its sub-record and writes its
// results there; a result that cannot be computed is the missing value.
// Status: 0, 4 (a result could not be computed; most such cases write a
// note) or 3000 (invalid Geweke settings).
#pragma once

#include <cstdint>

#include "mcmc/posterior_records.h"

namespace tavro {

// Effective sample size n / (1 + 2 S), S the sum of the autocorrelations
// below the first lag k (1..L, L = min(maxLag, n - 1)) whose absolute value
// is below min(0.01, 2 standard errors); all L lags with a note when none
// is. A chain without spread of its own (every draw equal, or a standard
// deviation within the draws' rounding: 2^-52 of the largest |draw|) has
// size 1. A stuck chain (one that moves in fewer than a tenth of its steps)
// has at most its number of runs of equal draws, and is warned of by name
// where that bound cuts the estimate or it never moved. work: n doubles;
// the moments are used when they were computed.
std::int32_t zmcmess(const double* draws, std::int64_t n, double* work, EssSummary* ess, const MomentSummary* moments);

// Heidelberger-Welch: Cramer-von Mises test of the Brownian bridge of the
// cumulative sums, scaled by the spectral density at zero of the chain's
// second half, from starts 0, n/10, 2n/10, ... below n/2, until one
// passes; then the half-width test of the retained draws' mean. A second
// half without spread of its own (as zmcmess judges it) has no spectral
// density: a note, and the tests are not performed. work, cumulativeWork,
// bridgeWork: n doubles each.
std::int32_t zmcmhei(const double* draws, std::int64_t n, double* work, double* cumulativeWork, double* bridgeWork,
                     HeidelbergerSummary* hw, SummaryStatus* status);

// Geweke: z = (mean of the first segment - mean of the last) / sqrt(the sum
// of their spectral variances), with its two-sided normal p-value; missing,
// with a note, when neither segment has a spread of its own (as zmcmess
// judges it). work: n doubles.
std::int32_t zmcmgew(const double* draws, std::int64_t n, double* work, GewekeSummary* geweke, SummaryStatus* status);

// Raftery-Lewis run lengths for estimating the quantile q to within r with
// probability s: the thinning that makes the indicator chain (draw <= the
// q quantile) first-order Markov by the BIC of the second-order fit, then
// the burn-in and total lengths of the two-state chain. work: n doubles.
std::int32_t zmcmraf(const double* draws, std::int64_t n, double* work, RafterySummary* raftery);

// Gelman-Rubin potential scale reduction from the caller's chain sums and
// sums of squares, its degrees-of-freedom correction and upper bound.
std::int32_t zmcmgel(GelmanSummary* gelman);

// Running sums: sums[i] = values[0] + ... + values[i].
void zcumsum(const double* values, double* sums, std::int64_t count);

// The exponent e of the power of 2 that brings top into [1/2, 1) when top
// is finite and exceeds 2^limit or is positive and below 2^-limit, else 0:
// draws divided by 2^e scale exactly, their sums by 2^e and their sums of
// squares by 2^2e.
int scale_exponent_outside(double top, int limit);

}  // namespace tavro
