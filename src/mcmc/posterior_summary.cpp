/*
 * Builds a summary request from the caller's choices, runs the moments, intervals and convergence
 * diagnostics on a chain of draws, and releases the request. zmcmssc checks the choices, opens a
 * pool and has the fill functions place records, settings and arrays in it, so the request lives
 * and dies with that one pool. zmcmsum is then called once per chain: it clears old results, drops
 * missing draws, scales draws of extreme size, runs the diagnostics so that later ones can read
 * earlier results, and scales back. Some warning flags in the shared status record carry over
 * between chains. zmcmfre ends the request.
 */
#include "mcmc/posterior_summary.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "host/missing.h"
#include "host/services.h"
#include "host/status.h"
#include "mcmc/diagnostics.h"
#include "mcmc/mcmc_constants.h"
#include "mcmc/mcmc_messages.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

using namespace mcmc;

// Must stay in ascending order: fill_autocorrelation counts the lags that fit the chain and copies
// that many from the front.
constexpr std::int32_t kDefaultLags[] = {1, 2, 10, 25, 50};
constexpr double kDefaultPercentiles[] = {0.25, 0.5, 0.75, 0.0, 0.0};
constexpr double kDefaultAlpha = 0.05;
constexpr std::int64_t kDefaultMaxLag = 500;
constexpr std::int32_t kDefaultMinimumEss = 1000;
constexpr std::int32_t kDefaultDefinition = 5;
// The next double above 1, so that two fractions that should add up to exactly 1 are still
// accepted when their sum rounds up by one unit in the last place.
constexpr double kFractionSumLimit = 1.0000000000000002;
constexpr std::int64_t kMinSpectralDraws = 8;
constexpr std::int64_t kPoolBlock = 1024;
constexpr std::int32_t kPoolFlags = 2;
// The flags of a block from the pool (pool_new's own).
constexpr std::int32_t kPoolBlockFlags = 0x3004;

// NaN stands for a setting that was not given; the SummaryChoices constructor puts it there.
double or_default(double v, double d) { return std::isnan(v) ? d : v; }
// Both ends are excluded, and NaN gives false because each comparison with it fails.
bool inside_unit(double v) { return v > 0.0 && v < 1.0; }

// Logs a plain text and hands back the setup code, so that a check can log and leave in one return
// statement. out_of_range does the same for a numeric setting, with a catalogued message and the
// refusal code.
std::int32_t refuse(const char* text) {
    xpslog(text);
    return kExitSetup;
}

std::int32_t out_of_range(Message message, double value) {
    xpmlog(message, {value});
    return kExitRefused;
}

// A list argument: both or neither of the array and the count; the given
// list sorted and made unique.
template <class T>
std::int32_t check_list(T* values, std::int32_t* count, const char* nonNullZero, const char* nullPositive) {
    // A null array with a count of 0 passes as "not given", and the fill functions then use their
    // defaults.
    if (values != nullptr && *count == 0) return refuse(nonNullZero);
    if (values == nullptr && *count > 0) return refuse(nullPositive);
    // Works in the caller's own array and count: {0.5, 0.1, 0.5} with count 3 becomes {0.1, 0.5}
    // with count 2. The fill functions read the shortened count afterwards, and
    // fill_autocorrelation relies on the last lag being the largest.
    if (values != nullptr) sort_unique(values, count);
    return kOk;
}

// Validation and defaults of the list arguments and settings that come
// before the pool exists.
std::int32_t validate(SummaryChoices* c, std::int64_t n) {
    // A list is looked at only when its summary is wanted, so a mismatched pointer and count of an
    // unwanted summary is no error.
    if (c->wantAutocorrelation != 0) {
        if (const std::int32_t bad = check_list(c->acLags, &c->acCount,
                                                "zmcmssc: cannot have Non-NULL AC_LAGS pointer and AC_LEN == 0.",
                                                "zmcmssc: cannot have NULL AC_LAGS pointer and AC_LEN > 0. "))
            return bad;
    }
    if (c->wantPercentiles != 0) {
        if (const std::int32_t bad = check_list(c->percentiles, &c->percentileCount,
                                                "zmcmssc: cannot have Non-NULL PERC pointer and QLEN == 0.",
                                                "zmcmssc: cannot have NULL PERC pointer and QLEN > 0. "))
            return bad;
        if (const std::int32_t bad = check_list(c->equalTailAlphas, &c->equalTailCount,
                                                "zmcmssc: cannot have Non-NULL EQTALPHA pointer and EQT_LEN == 0.",
                                                "zmcmssc: cannot have NULL EQTALPHA pointer and EQT_LEN > 0. "))
            return bad;
    }
    if (c->wantHpd != 0) {
        if (const std::int32_t bad = check_list(c->hpdAlphas, &c->hpdCount,
                                                "zmcmssc: cannot have Non-NULL HPDALPHA pointer and HPD_LEN == 0.",
                                                "zmcmssc: cannot have NULL HPDALPHA pointer and HPD_LEN > 0. "))
            return bad;
    }
    // MCSE needs this too, because zmcmmcse reads the ESS record. A lag must be shorter than the
    // chain, so 500 draws give 499 and 501 draws give 500. The default is written into the
    // choices, where fill_ess picks it up.
    if ((c->wantEss != 0 || c->wantMcse != 0) && c->essMaxLag == 0) c->essMaxLag = n > kDefaultMaxLag ? kDefaultMaxLag : n - 1;
    if (c->wantEss != 0 && c->minimumEss < 0) return refuse("zmcmssc: cannot have negative MINESS.");
    if (c->wantGeweke != 0) {
        // The defaults go back into the choices, since fill_geweke copies the two fractions from
        // there without checking them again. The Geweke alpha is defaulted and checked only in
        // fill_geweke.
        c->gewekeFirst = or_default(c->gewekeFirst, 0.1);
        c->gewekeLast = or_default(c->gewekeLast, 0.5);
        if (!inside_unit(c->gewekeFirst)) return out_of_range(msg::mcmc::kGewekeFirstFraction, c->gewekeFirst);
        if (!inside_unit(c->gewekeLast)) return out_of_range(msg::mcmc::kGewekeLastFraction, c->gewekeLast);
        // A sum above 1 would make the first and last segments of the chain overlap, while the
        // diagnostic compares two separate stretches.
        if (c->gewekeFirst + c->gewekeLast > kFractionSumLimit) {
            xpmlog(msg::mcmc::kGewekeFractionSum, {c->gewekeFirst, c->gewekeLast});
            return kExitRefused;
        }
    }
    return kOk;
}

// Allocation from the request's pool, remembering a failure: soft
// requests, so that memory that runs out (the draws' arrays are as long as
// the chain) comes back as code 1016 for the caller to report, rather than
// ending the step with the host's bare report.
struct Allocator {
    HostPool* pool;
    bool failed = false;
    template <class T>
    T* take(std::int64_t count = 1) {
        // At least one element is requested even for a count of 0, such as the default lag list of
        // a 2-draw chain, so that a null result can be read as a failure.
        T* p = pool_new<T>(pool, std::max<std::int64_t>(count, 1), kPoolBlockFlags | kPoolSoft);
        // The flag stays set once raised, so a caller may make several requests in a row and test
        // once, provided it does so before writing through any of the pointers.
        if (p == nullptr) failed = true;
        return p;
    }
    template <class T>
    T* record(VariableName* name) {
        // The record is assigned from T{} to give its fields their declared defaults. Each record
        // gets the same name pointer, so a name set once per chain is seen by every summary.
        T* p = take<T>();
        if (p != nullptr) {
            *p = T{};
            p->variableName = name;
        }
        return p;
    }
};

void fill_percentiles(Allocator& a, PosteriorSummaryRequest* r, const SummaryChoices* c) {
    PercentileSummary* p = r->percentiles;
    p->requested = 1;
    const bool givenLevels = c->percentiles != nullptr;
    p->levelCount = givenLevels ? c->percentileCount : 5;
    p->tailCount = c->equalTailAlphas != nullptr ? c->equalTailCount : 1;
    // A definition outside 1 to 5 falls back to 5 without a message.
    p->definition = c->percentileDefinition >= 1 && c->percentileDefinition <= 5 ? c->percentileDefinition
                                                                                  : kDefaultDefinition;
    p->levels = a.take<double>(p->levelCount);
    p->tailAlphas = a.take<double>(p->tailCount);
    // The copies below write through these two pointers, so a failure has to stop here. The
    // requests further down are not written to in this function, and fill tests the flag at its
    // end.
    if (a.failed) return;
    std::copy_n(givenLevels ? c->percentiles : kDefaultPercentiles, p->levelCount, p->levels);
    if (c->equalTailAlphas != nullptr) {
        std::copy_n(c->equalTailAlphas, p->tailCount, p->tailAlphas);
    } else {
        p->tailAlphas[0] = kDefaultAlpha;
    }
    // Each equal-tail alpha needs a lower and an upper level beside the plain percentiles, and all
    // are worked on together: 5 levels and 1 alpha make 5 + 2 = 7 entries.
    const std::int64_t all = p->levelCount + 2 * p->tailCount;
    p->percentileValues = a.take<double>(p->levelCount);
    p->tailLimits = a.take<double>(2 * p->tailCount);
    p->tailLevels = a.take<double>(2 * p->tailCount);
    p->allLevels = a.take<double>(all);
    p->levelKinds = a.take<char>(all);
    p->weights = a.take<double>(all);
    p->lowPositions = a.take<double>(all);
    p->highPositions = a.take<double>(all);
    p->lowValues = a.take<double>(all);
    p->highValues = a.take<double>(all);
}

void fill_hpd(Allocator& a, PosteriorSummaryRequest* r, const SummaryChoices* c) {
    HpdSummary* h = r->hpd;
    h->requested = 1;
    h->alphaCount = c->hpdAlphas != nullptr ? c->hpdCount : 1;
    h->alphas = a.take<double>(h->alphaCount);
    h->hpdLimits = a.take<double>(2 * h->alphaCount);
    if (a.failed) return;
    if (c->hpdAlphas != nullptr) {
        std::copy_n(c->hpdAlphas, h->alphaCount, h->alphas);
    } else {
        h->alphas[0] = kDefaultAlpha;
    }
    // The window arrays serve one alpha at a time, so they are sized for the alpha that needs the
    // most. With 1010 draws and alpha 0.05 the product is 50.5, its ceiling 51, and 52 entries are
    // taken.
    double widest = 1.0;
    for (std::int32_t k = 0; k < h->alphaCount; ++k)
        widest = std::max(widest, std::ceil(h->alphas[k] * static_cast<double>(r->totalDraws)));
    // One more than the largest ceil(alpha n): the window count n - m may
    // round one above it.
    const auto windows = static_cast<std::int64_t>(widest) + 1;
    h->windowLow = a.take<double>(windows);
    h->windowHigh = a.take<double>(windows);
    h->windowWidth = a.take<double>(windows);
}

void fill_autocorrelation(Allocator& a, PosteriorSummaryRequest* r, const SummaryChoices* c) {
    AutocorrelationSummary* ac = r->autocorrelation;
    ac->requested = 1;
    const std::int64_t n = r->totalDraws;
    if (c->acLags != nullptr) {
        ac->lagCount = c->acCount;
        // The largest lag, as check_list has sorted the list in ascending order.
        ac->maxLag = c->acLags[c->acCount - 1];
    } else {
        ac->maxLag = n >= kDefaultMaxLag ? kDefaultMaxLag : n - 1;
        // Counts the default lags strictly below maxLag: 30 draws give maxLag 29 and the four lags
        // 1, 2, 10 and 25. The count starts from the 0 that the record was created with.
        for (std::int32_t lag : kDefaultLags) ac->lagCount += lag < ac->maxLag ? 1 : 0;
    }
    ac->lags = a.take<std::int32_t>(ac->lagCount);
    ac->lagValues = a.take<double>(ac->lagCount);
    // One entry for each lag from 0 to maxLag. The floor at 0 keeps the size positive when an
    // empty chain makes maxLag -1.
    const std::int64_t size = std::max<std::int64_t>(ac->maxLag, 0) + 1;
    ac->autocovariances = a.take<double>(size);
    ac->pairCounts = a.take<std::int64_t>(size);
    ac->autocorrelations = a.take<double>(size);
    ac->standardErrors = a.take<double>(size);
    if (!a.failed) std::copy_n(c->acLags != nullptr ? c->acLags : kDefaultLags, ac->lagCount, ac->lags);
}

void fill_ess(Allocator& a, PosteriorSummaryRequest* r, const SummaryChoices* c) {
    EssSummary* e = r->ess;
    // The record is also filled when only MCSE is wanted, because zmcmmcse takes it as input;
    // requested then stays 0 to show that ESS itself was not asked for.
    e->requested = static_cast<std::int16_t>(c->wantEss != 0 ? 1 : 0);
    // 0 means "use the default" here; validate has already refused a negative threshold when ESS
    // is wanted.
    e->minimumEss = c->minimumEss == 0 ? kDefaultMinimumEss : c->minimumEss;
    e->maxLag = c->essMaxLag;
    const std::int64_t size = std::max<std::int64_t>(e->maxLag, 0) + 1;
    e->autocovariances = a.take<double>(size);
    e->pairCounts = a.take<std::int64_t>(size);
    e->autocorrelations = a.take<double>(size);
    e->standardErrors = a.take<double>(size);
}

std::int32_t fill_geweke(Allocator& a, PosteriorSummaryRequest* r, const SummaryChoices* c) {
    GewekeSummary* g = r->geweke;
    g->requested = 1;
    g->alpha = or_default(c->gewekeAlpha, kDefaultAlpha);
    if (!inside_unit(g->alpha)) return out_of_range(msg::mcmc::kGewekeAlpha, g->alpha);
    g->firstFraction = c->gewekeFirst;
    g->lastFraction = c->gewekeLast;
    const auto n = static_cast<double>(r->totalDraws);
    // The lengths of the two segments, rounded to whole draws. With 25 draws and the default
    // fractions the first has floor(2.5 + 0.5) = 3 and the last 25 - floor(12.5 + 0.5) = 12, so
    // both work arrays get 12 entries. They are sized on totalDraws, the most that a chain can
    // have after missing draws are dropped.
    const double first = std::floor(g->firstFraction * n + 0.5);
    const double last = n - std::floor(n * (1.0 - g->lastFraction) + 0.5);
    const auto longer = static_cast<std::int64_t>(std::max(first, last));
    g->segmentWork = a.take<double>(longer);
    g->spectralWork = a.take<double>(longer);
    return kOk;
}

std::int32_t fill_heidelberger(Allocator& a, PosteriorSummaryRequest* r, const SummaryChoices* c) {
    HeidelbergerSummary* h = r->heidelberger;
    h->requested = 1;
    h->stationarityAlpha = or_default(c->hwStationarityAlpha, kDefaultAlpha);
    if (!inside_unit(h->stationarityAlpha)) return out_of_range(msg::mcmc::kHeidelbergerStationarityAlpha, h->stationarityAlpha);
    h->halfwidthAlpha = or_default(c->hwHalfwidthAlpha, kDefaultAlpha);
    if (!inside_unit(h->halfwidthAlpha)) return out_of_range(msg::mcmc::kHeidelbergerHalfwidthAlpha, h->halfwidthAlpha);
    h->halfwidthTolerance = or_default(c->hwTolerance, 0.1);
    // The tolerance is a ratio with no upper bound, unlike the two alphas, which must lie strictly
    // between 0 and 1.
    if (!(h->halfwidthTolerance > 0.0)) return out_of_range(msg::mcmc::kHeidelbergerTolerance, h->halfwidthTolerance);
    const auto n = static_cast<double>(r->totalDraws);
    h->startCount = 0;
    // Counts the starting points 0, n/10, 2n/10 and so on that lie below half the chain: 1000
    // draws give 0, 100, 200, 300 and 400, so 5.
    for (double s = 0.0; s < n / 2.0; s += n / 10.0) {
        ++h->startCount;
    }
    h->startPoints = a.take<double>(h->startCount);
    return kOk;
}

// Takes no allocator, as this diagnostic has settings only and no arrays of its own. The accuracy
// needs only to be positive; the other three settings must lie strictly between 0 and 1.
std::int32_t fill_raftery(PosteriorSummaryRequest* r, const SummaryChoices* c) {
    RafterySummary* q = r->raftery;
    q->requested = 1;
    q->quantile = or_default(c->rafteryQuantile, 0.025);
    if (!inside_unit(q->quantile)) return out_of_range(msg::mcmc::kRafteryQuantile, q->quantile);
    q->accuracy = or_default(c->rafteryAccuracy, 0.005);
    if (!(q->accuracy > 0.0)) return out_of_range(msg::mcmc::kRafteryAccuracy, q->accuracy);
    q->probability = or_default(c->rafteryProbability, 0.95);
    if (!inside_unit(q->probability)) return out_of_range(msg::mcmc::kRafteryProbability, q->probability);
    q->tolerance = or_default(c->rafteryTolerance, 0.001);
    if (!inside_unit(q->tolerance)) return out_of_range(msg::mcmc::kRafteryTolerance, q->tolerance);
    q->outcome = 0.0;
    return kOk;
}

// Fills the request; a code other than 0 ends the build.
std::int32_t fill(Allocator& a, PosteriorSummaryRequest* r, const double* initialDraws, const SummaryChoices* c) {
    const std::int64_t n = r->totalDraws;
    r->draws = a.take<double>(n);
    r->work = a.take<double>(n);
    if (c->wantHeidelberger != 0 || c->wantRaftery != 0) r->cumulativeWork = a.take<double>(n);
    if (c->wantHeidelberger != 0) r->bridgeWork = a.take<double>(n);
    // The name and status come before the records, because each record stores the name pointer
    // when it is created.
    r->variableName = a.take<VariableName>();
    r->status = a.take<SummaryStatus>();
    if (a.failed) return kExitMemory;
    *r->variableName = VariableName{};
    *r->status = SummaryStatus{};
    // Without initial draws the array is left for the caller to fill before zmcmsum runs.
    if (initialDraws != nullptr) std::copy_n(initialDraws, n, r->draws);
    VariableName* name = r->variableName;
    // All ten records are created whether wanted or not, since zmcmsum and reset_results follow
    // these pointers without testing them. Whether a summary was asked for is told by its
    // requested field; the arrays inside a record are allocated only when something needs them.
    r->moments = a.record<MomentSummary>(name);
    r->percentiles = a.record<PercentileSummary>(name);
    r->hpd = a.record<HpdSummary>(name);
    r->autocorrelation = a.record<AutocorrelationSummary>(name);
    r->ess = a.record<EssSummary>(name);
    r->mcse = a.record<McseSummary>(name);
    r->geweke = a.record<GewekeSummary>(name);
    r->heidelberger = a.record<HeidelbergerSummary>(name);
    r->raftery = a.record<RafterySummary>(name);
    r->gelman = a.record<GelmanSummary>(name);
    if (a.failed) return kExitMemory;
    r->moments->requested = static_cast<std::int16_t>(c->wantMoments != 0);
    r->mcse->requested = static_cast<std::int16_t>(c->wantMcse != 0);
    r->gelman->requested = static_cast<std::int16_t>(c->wantGelman != 0);
    if (c->wantPercentiles != 0) fill_percentiles(a, r, c);
    if (c->wantHpd != 0) fill_hpd(a, r, c);
    if (c->wantAutocorrelation != 0) fill_autocorrelation(a, r, c);
    if (c->wantEss != 0 || c->wantMcse != 0) fill_ess(a, r, c);
    std::int32_t code = kOk;
    if (code == kOk && c->wantGeweke != 0) code = fill_geweke(a, r, c);
    if (code == kOk && c->wantHeidelberger != 0) code = fill_heidelberger(a, r, c);
    if (code == kOk && c->wantRaftery != 0) code = fill_raftery(r, c);
    r->dropMissing = true;
    // A failed allocation takes precedence over a refused setting, because the fill functions
    // without a return code report only through the flag.
    return a.failed ? kExitMemory : code;
}

// Every result of every sub-record to missing, every count and flag to 0.
void reset_results(PosteriorSummaryRequest* r) {
    // The request is reused from chain to chain, so a result that is not computed this time would
    // otherwise still show the previous chain's value. The Gelman-Rubin record is left alone, as
    // it holds the sums that the caller gathered over the chains.
    const double m = missing_value();
    r->moments->mean = r->moments->variance = r->moments->standardDeviation = m;
    r->mcse->mcse = r->mcse->standardDeviation = r->mcse->mcseRatio = m;
    PercentileSummary* p = r->percentiles;
    // A summary that was not asked for has null arrays, hence the tests here and below.
    if (p->percentileValues != nullptr) std::fill_n(p->percentileValues, p->levelCount, m);
    if (p->tailLimits != nullptr) std::fill_n(p->tailLimits, 2 * p->tailCount, m);
    if (r->hpd->hpdLimits != nullptr) std::fill_n(r->hpd->hpdLimits, 2 * r->hpd->alphaCount, m);
    AutocorrelationSummary* ac = r->autocorrelation;
    if (ac->lagValues != nullptr) std::fill_n(ac->lagValues, ac->lagCount, m);
    if (ac->autocorrelations != nullptr) std::fill_n(ac->autocorrelations, ac->maxLag + 1, m);
    EssSummary* e = r->ess;
    e->essAdequate = 0;
    e->effectiveSize = e->correlationTime = e->efficiency = e->mean = e->variance = m;
    if (e->autocorrelations != nullptr) std::fill_n(e->autocorrelations, e->maxLag + 1, m);
    r->geweke->passed = 0;
    r->geweke->zScore = r->geweke->pValue = m;
    HeidelbergerSummary* h = r->heidelberger;
    h->stationarityTest = h->halfwidthTest = 0;
    h->discarded = h->cvmStatistic = h->cvmProbability = h->cvmPValue = m;
    h->relativeHalfwidth = h->halfwidth = h->mean = m;
    RafterySummary* q = r->raftery;
    q->outcome = 0.0;
    q->burnInLength = q->totalLength = q->minimumLength = q->dependenceFactor = m;
}

// Drops the missing draws (keeping the order); false when none is left.
bool drop_missing(PosteriorSummaryRequest* r) {
    std::int64_t kept = 0;
    // The kept draws are gathered in work and copied back to the front of draws: 3, missing, 5
    // becomes 3, 5 with drawCount 2. The entries after them keep their old values, so the caller
    // must refill the whole array before the next zmcmsum, which starts again from totalDraws.
    for (std::int64_t i = 0; i < r->drawCount; ++i)
        if (!is_missing(r->draws[i])) r->work[kept++] = r->draws[i];
    const std::int64_t dropped = r->drawCount - kept;
    const bool named = has_name(r->variableName);
    if (kept == 0) {
        // The messages name the variable, so they are written only when there is a name; the
        // result is the same either way.
        if (named) xpmlog(msg::mcmc::kAllDrawsMissing, {name_arg(r->variableName)});
        return false;
    }
    if (dropped > 0) {
        if (named) xpmlog(msg::mcmc::kSomeDrawsMissing, {name_arg(r->variableName), dropped, kept});
        r->drawCount = kept;
        std::copy_n(r->work, kept, r->draws);
    }
    return true;
}

// Draws whose largest |value| exceeds 2^256 (1.2e77), or is below 2^-256
// (8.6e-78), are summarised divided by the power of 2 that brings it into
// [1/2, 1): the squares and sums of squares of the moments, the
// autocovariances and the spectral estimates would overflow from about
// 1e150 on (and the standard deviation is left missing where a draw lies
// 5.6e102 below the mean), or fall below the least normal double from about
// 1e-150 on, where the autocorrelations count a variance as too small to
// divide by. A power of 2 scales every draw exactly: the locations and
// spreads come back exactly as the unscaled draws' would be without
// overflow or underflow.
constexpr int kScaledExponent = 256;

int summary_exponent(const double* x, std::int64_t n) {
    double top = 0.0;
    // A NaN is passed over, because std::max keeps its first argument when the comparison is
    // false. If the largest size is 2^300, the exponent is 301, which brings that draw to 1/2.
    for (std::int64_t i = 0; i < n; ++i) top = std::max(top, std::fabs(x[i]));
    return summary_scale_exponent(top);
}

// The results of summaries run on the draws divided by 2^e, brought back
// to the draws' scale: each result that its record lists in scaled_results
// times 2^(power e) (locations and spreads 2^e, variances and
// autocovariances 2^2e), unless it is missing.
void rescale_results(PosteriorSummaryRequest* r, int e) {
    // With e = 301 a mean of 0.5 returns as 2^300 and a variance of 0.25 as 2^600. A variance too
    // large for a double becomes infinity. A null array belongs to a summary that was not asked
    // for, and a missing value must keep its exact form to be recognised later.
    r->scaled_results([e](double* values, std::int64_t count, int power) {
        for (std::int64_t i = 0; values != nullptr && i < count; ++i)
            if (!is_missing(values[i])) values[i] = std::ldexp(values[i], power * e);
    });
}

}  // namespace

int summary_scale_exponent(double top) { return scale_exponent_outside(top, kScaledExponent); }

// Both interval lists point at the caller's single alpha, so the equal-tail and HPD limits are for
// the same level. The pointer must stay valid until zmcmssc has copied the value into the request.
SummaryChoices interval_choices(double* alpha) {
    SummaryChoices c;
    c.wantMoments = 1;
    c.wantPercentiles = 1;
    c.equalTailAlphas = alpha;
    c.equalTailCount = 1;
    c.wantHpd = 1;
    c.hpdAlphas = alpha;
    c.hpdCount = 1;
    return c;
}

// NaN rather than 0 marks a setting as not given, so that an explicit 0 still reaches the range
// checks and is refused.
SummaryChoices::SummaryChoices() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    gewekeAlpha = gewekeFirst = gewekeLast = nan;
    hwStationarityAlpha = hwTolerance = hwHalfwidthAlpha = nan;
    rafteryQuantile = rafteryAccuracy = rafteryProbability = rafteryTolerance = nan;
}

// On success the cell owns a request that the caller ends with zmcmfre; on failure the cell stays
// null and the pool, if opened, is deleted. The choices may be changed (lists sorted, defaults
// filled in), but the lists are copied, so they need not outlive the call.
std::int32_t zmcmssc(PosteriorSummaryRequest** cell, const double* initialDraws, std::int64_t n, SummaryChoices* c) {
    // Overwriting a live pointer would lose the only handle to its pool.
    if (*cell != nullptr) return kExitSetup;
    if (const std::int32_t bad = validate(c, n); bad != kOk) return bad;
    HostPool* pool = xmpoolc(0, kPoolBlock, kPoolFlags);
    auto* r = pool != nullptr ? pool_new<PosteriorSummaryRequest>(pool) : nullptr;
    if (r == nullptr) {
        xpmlog(msg::mcmc::kRequestNotAllocated);
        if (pool != nullptr) xmpoold(pool);
        return kExitMemory;
    }
    *r = PosteriorSummaryRequest{};
    r->pool = pool;
    r->drawCount = r->totalDraws = n;
    Allocator a{pool};
    if (const std::int32_t code = fill(a, r, initialDraws, c); code != kOk) {
        xmpoold(pool);
        return code;
    }
    *cell = r;
    return kOk;
}

std::int32_t zmcmsum(PosteriorSummaryRequest* r) {
    r->drawCount = r->totalDraws;
    // Done before the missing draws are dropped, so that a chain with no draws left returns with
    // its results missing and not those of the chain before.
    reset_results(r);
    SummaryStatus* st = r->status;
    st->quiet = 1;
    st->reserved = 0;
    st->missingWarned = 0;
    const bool spectral = r->geweke->requested != 0 || r->heidelberger->requested != 0;
    // spectralSkipped is not cleared here, so this note appears at most once per request, however
    // many short chains follow.
    if (st->spectralSkipped == 0 && spectral && r->drawCount < kMinSpectralDraws) {
        xpmlog(msg::mcmc::kTooFewForSpectral, {kMinSpectralDraws});
        st->spectralSkipped = 1;
    }
    if (r->dropMissing && !drop_missing(r)) return kExitWarning;
    const std::int64_t n = r->drawCount;
    double* w = r->work;
    // Draws beyond 2^kScaledExponent are summarised divided by 2^e, a copy
    // (the request's draws stay as given), and their results brought back
    // (summary_exponent, rescale_results).
    const int e = summary_exponent(r->draws, n);
    // Declared outside the branch because x points into it until the last diagnostic has run. It
    // stays empty for draws of ordinary size, which are read in place.
    std::vector<double> scaled;
    if (e != 0) {
        scaled.resize(static_cast<std::size_t>(n));
        for (std::int64_t i = 0; i < n; ++i) scaled[static_cast<std::size_t>(i)] = std::ldexp(r->draws[i], -e);
    }
    const double* x = e != 0 ? scaled.data() : r->draws;
    // The moments come first, since zmcmess and zmcmmcse take them, and ESS comes before MCSE,
    // which takes its record. One diagnostic's code does not stop the others: the largest code is
    // kept, and the outer max with 0 keeps a negative one from being the start.
    std::int32_t code = std::max(zmcmcst(x, n, r->moments), 0);
    code = std::max(code, zmcmqua(x, n, w, r->percentiles));
    code = std::max(code, zmcmhpd(x, n, w, r->hpd));
    code = std::max(code, zmcmacor(x, n, w, r->autocorrelation));
    code = std::max(code, zmcmess(x, n, w, r->ess, r->moments));
    code = std::max(code, zmcmmcse(x, n, w, r->mcse, r->moments, r->ess));
    code = std::max(code, zmcmhei(x, n, w, r->cumulativeWork, r->bridgeWork, r->heidelberger, st));
    code = std::max(code, zmcmgew(x, n, w, r->geweke, st));
    code = std::max(code, zmcmraf(x, n, w, r->raftery));
    // Must follow all the diagnostics that read the draws: ESS and MCSE combine x with the
    // moments, and both have to be on the same scale.
    if (e != 0) rescale_results(r, e);
    // The outcome is stored as a double, so the enumerator is cast for the comparison. The count
    // reported is the one after missing draws were dropped.
    if (r->raftery->outcome == static_cast<double>(RafteryOutcome::TooShort) && st->rafteryShortWarned == 0) {
        xpmlog(msg::mcmc::kRafteryChainTooShort, {n, static_cast<std::int64_t>(std::floor(r->raftery->minimumLength))});
        st->rafteryShortWarned += 1;
    }
    // Works from the caller's sums over chains and not from x, so it takes no part in the scaling.
    return std::max(code, zmcmgel(r->gelman));
}

// The request lies in its own pool, so this one call frees it with its records and arrays. The
// caller's cell is not cleared, and zmcmssc refuses a cell that is not null, so the caller must
// reset it before building another request there.
void zmcmfre(PosteriorSummaryRequest* r) {
    if (r != nullptr) xmpoold(r->pool);
}

}  // namespace tavro
