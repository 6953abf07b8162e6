// Correlation analysis of a series: autocorrelation, partial and inverse
// autocorrelation functions with standard errors, two-standard-error
// indicators, standardised values and p-values, and the Ljung-Box
// white-noise test. A context made by ztssci holds the output switches and
// the arrays of one largest lag.
#pragma once

#include <array>
#include <cstdint>

#include "host/anchor.h"

namespace tavro {

// The output switches, one byte each, in block order.
enum CorrelationOutput : std::int32_t {
    kLagIndex, kPairCount, kAutocovariance,
    kAcf, kAcfStdErr, kAcfIndicator, kAcfStandardised, kAcfPValue, kAcfLogPValue,
    kPacf, kPacfStdErr, kPacfIndicator, kPacfStandardised, kPacfPValue, kPacfLogPValue,
    kIacf, kIacfStdErr, kIacfIndicator, kIacfStandardised, kIacfPValue, kIacfLogPValue,
    kWhiteNoise, kWhiteNoisePValue, kWhiteNoiseLogPValue,
    kReservedOutput,
    kCorrelationOutputCount  // 25
};
using CorrelationSwitches = std::array<std::uint8_t, kCorrelationOutputCount>;

// One function's results per lag 0..L: value, standard error, indicator
// (+1 above two standard errors, -1 below minus two, else 0), standardised
// value, two-sided normal p-value and minus its log10. Arrays exist only
// for the enabled outputs.
struct CorrelationFunction {
    double* value = nullptr;
    double* stdErr = nullptr;
    double* indicator = nullptr;
    double* standardised = nullptr;
    double* pValue = nullptr;
    double* logPValue = nullptr;
};

struct CorrelationContext {
    HostPool* pool = nullptr;
    std::int64_t maxLag = 0;
    std::int32_t centre = 0;  // nonzero: the series' mean is subtracted
    CorrelationSwitches switches{};
    std::int64_t allocatedLag = -1;  // the largest lag the arrays hold, -1 none
    double* lagIndex = nullptr;
    std::int64_t* pairCounts = nullptr;
    double* autocovariances = nullptr;
    CorrelationFunction acf, pacf, iacf;
    double* whiteNoise = nullptr;
    double* whiteNoisePValue = nullptr;
    double* whiteNoiseLogPValue = nullptr;
    double* work = nullptr;  // 4 (L + 1): the partial-autocorrelation recursion
    double* series = nullptr;
    std::int64_t seriesLength = 0;
};

// Results of the engine.
inline constexpr std::int32_t kCorrelationBadArguments = -99;
inline constexpr std::int32_t kCorrelationLagTooLarge = -2;
inline constexpr std::int32_t kCorrelationNoMemory = -1;
inline constexpr std::int64_t kCorrelationLagLimit = 715827883;

// A context in the pool with the switches (null: lag index, counts,
// autocovariances, the three functions with their standard errors, and the
// white-noise statistics with p-values). 0, -99, -2 or -1.
std::int32_t ztssci(HostPool* pool, std::int64_t maxLag, std::int32_t centre, const CorrelationSwitches* switches,
                    CorrelationContext** contextCell);
// Arrays of L + 1 values for every enabled output: 0 or -1.
std::int32_t allocate(CorrelationContext* context, std::int64_t maxLag);
// Frees the arrays.
void deallocate(CorrelationContext* context);
// Frees the arrays and the context and clears the cell.
void ztssct(CorrelationContext** contextCell);

// Analyses n values (missing values allowed) up to lag L with `fitted`
// fitted parameters: 0, 1 when the lag range had to be shortened before a
// lag without pairs, -99 for null arguments, n < 1 or a negative lag,
// -10 or -12 from the autocorrelations.
std::int32_t ztsscc(CorrelationContext* context, const double* series, std::int64_t n, std::int32_t fitted,
                    std::int64_t maxLag);

// Cumulative Ljung-Box statistics Q_k = sum_{j<=k} n (n + 2) rho_j^2 /
// (n - j) (or sum count_j rho_j^2 when incomplete is nonzero) for k = 1..L
// with chi-square p-values on max(1, k - fitted) degrees of freedom (missing
// for k <= fitted, 0 when Q_k > 100 k); all missing when n <= 1 or the
// lag-0 count is at most 1. pValues may be null.
void ztsslbw(const double* rho, const std::int64_t* counts, std::int64_t maxLag, std::int64_t n,
             std::int32_t incomplete, std::int32_t fitted, double* statistics, double* pValues);

// Partial autocorrelations (Durbin-Levinson) of lags 1..L and the inverse
// autocorrelations of the autoregression of order h = min(L, count / 2);
// the autocorrelations are normalised by lag 0 (missing as 0) and damped
// by lambda^lag when they are not positive definite. work: 4 (L + 1)
// doubles. 0, or 1 when they stay not positive definite.
std::int32_t ztsspcr(const double* rho, std::int64_t count, std::int64_t maxLag, double* pacf, double* iacf,
                     double* work);

}  // namespace tavro
