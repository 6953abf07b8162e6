// Posterior summaries of one table's chains through one request: built by
// zmcmssc, run chain by chain by zmcmsum, freed by zmcmfre. The summaries
// that are not convergence diagnostics are here: mean and standard
// deviation, percentiles and equal-tail intervals, HPD intervals,
// autocorrelations and the Monte Carlo standard error.
#pragma once

#include <cstdint>

#include "mcmc/posterior_records.h"

namespace tavro {

// The caller's choices for zmcmssc. A setting that is not a number (or 0
// where stated) takes its default. The list arrays (acLags, percentiles,
// equalTailAlphas, hpdAlphas) are sorted and made unique in place, and
// their counts lowered to match.
struct SummaryChoices {
    std::int32_t wantMoments = 0;
    std::int32_t wantMcse = 0;
    std::int32_t wantAutocorrelation = 0;
    double gewekeAlpha;                // default 0.05
    double gewekeFirst;                // default 0.1
    double gewekeLast;                 // default 0.5
    double hwStationarityAlpha;        // default 0.05
    double hwTolerance;                // default 0.1
    double hwHalfwidthAlpha;           // default 0.05
    double rafteryQuantile;            // default 0.025
    double rafteryAccuracy;            // default 0.005
    std::int64_t essMaxLag = 0;        // 0: min(500, n - 1)
    std::int32_t* acLags = nullptr;    // AC_LAGS
    std::int32_t acCount = 0;          // AC_LEN
    std::int32_t wantPercentiles = 0;
    double* percentiles = nullptr;     // PERC, levels in [0, 1]
    std::int32_t percentileCount = 0;  // QLEN
    double* equalTailAlphas = nullptr; // EQTALPHA
    std::int32_t equalTailCount = 0;   // EQT_LEN
    std::int32_t percentileDefinition = 5;
    std::int32_t wantHpd = 0;
    double* hpdAlphas = nullptr;       // HPDALPHA
    std::int32_t hpdCount = 0;         // HPD_LEN
    std::int32_t wantEss = 0;
    std::int32_t minimumEss = 0;       // MINESS, 0: 1000
    std::int32_t wantGeweke = 0;
    std::int32_t wantHeidelberger = 0;
    std::int32_t wantRaftery = 0;
    double rafteryProbability;         // default 0.95
    double rafteryTolerance;           // default 0.001
    std::int32_t wantGelman = 0;

    SummaryChoices();
};

// The choices of a curve or ratio summary: mean and standard deviation,
// one equal-tail and one HPD interval, both at the level in *alpha (which
// must outlive the request's making).
SummaryChoices interval_choices(double* alpha);

// Builds the request in a pool of its own; *requestCell must be null. The
// draws are copied in when initialDraws is given. Returns 0, 1012 for an
// inconsistent list argument or a negative MINESS, 3000 for a setting out
// of range (with its message), or 1016 when memory is exhausted.
std::int32_t zmcmssc(PosteriorSummaryRequest** requestCell, const double* initialDraws, std::int64_t chainLength,
                     SummaryChoices* choices);

// Summarises the chain in the request's draws (named by its variableName):
// drops missing draws, then runs every requested summary and diagnostic.
// Returns the largest code (0, 4 when all draws are missing or a summary
// warned, or a diagnostic's code).
std::int32_t zmcmsum(PosteriorSummaryRequest* request);

// Destroys the request's pool (nothing for null); the caller clears its cell.
void zmcmfre(PosteriorSummaryRequest* request);

// Draws whose largest |value| is top are summarised divided by 2^e, e this
// (0 from 2^-256 to 2^256; else the largest |value| then lies in
// [1/2, 1)), and their results multiplied back: a power of 2 scales
// exactly, and the sums of squares of draws beyond about 1e150 would
// overflow, those of draws below about 1e-150 underflow. zmcmsum does so;
// the posterior covariance of the draws does so column by column.
int summary_scale_exponent(double top);

// Shell sort ascending (gaps n/2, n/4, ..., 1), then keeps each value only
// when it exceeds the last one kept; *count becomes the number kept.
void sortuniqued(double* values, std::int32_t* count);

// The summaries, each on (draws, n, work, its sub-record). work: n doubles.
// The chain's mean, variance and standard deviation.
std::int32_t zmcmcst(const double* draws, std::int64_t n, MomentSummary* moments);
// The chain's requested percentiles.
std::int32_t zmcmqua(const double* draws, std::int64_t n, double* work, PercentileSummary* percentiles);
// The chain's highest-posterior-density intervals at the requested alphas.
std::int32_t zmcmhpd(const double* draws, std::int64_t n, double* work, HpdSummary* hpd);
// The chain's autocorrelations at the requested lags.
std::int32_t zmcmacor(const double* draws, std::int64_t n, double* work, AutocorrelationSummary* ac);
// The Monte Carlo standard error of the chain's mean, its ratio to the standard deviation.
std::int32_t zmcmmcse(const double* draws, std::int64_t n, double* work, McseSummary* mcse,
                      const MomentSummary* moments, EssSummary* ess);

}  // namespace tavro

namespace tavro {

// The Shell sort and compaction of sortuniqued, for any ordered type.
template <class T>
void sort_unique(T* v, std::int32_t* count) {
    const std::int32_t n = *count;
    for (std::int32_t gap = n / 2; gap > 0; gap /= 2)
        for (std::int32_t i = gap; i < n; ++i) {
            const T t = v[i];
            std::int32_t j = i;
            for (; j >= gap && v[j - gap] > t; j -= gap) v[j] = v[j - gap];
            v[j] = t;
        }
    std::int32_t kept = n > 0 ? 1 : 0;
    for (std::int32_t i = 1; i < n; ++i)
        if (v[i] > v[kept - 1]) v[kept++] = v[i];
    *count = kept;
}

}  // namespace tavro
