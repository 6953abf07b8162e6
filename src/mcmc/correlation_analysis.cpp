/*
 * Computes the correlation functions and white-noise test of one series, keeping arrays in a pool
 * context that later calls reuse. ztssci makes the context without arrays; ztsscc allocates them
 * on first use, or again when a larger lag is asked for, and ztssct frees everything. Within
 * ztsscc the trimmed series gives autocorrelations, ztsspcr turns these into partial and inverse
 * ones, and derive and ztsslbw add the test values. Results are first set to missing, so a step
 * that cannot produce a value simply leaves it so.
 */
#include "mcmc/correlation_analysis.h"

#include <algorithm>
#include <cmath>

#include "host/missing.h"
#include "host/services.h"
#include "linalg/dense/spline_basis.h"
#include "linalg/dense/vector_kernels.h"
#include "mcmc/time_series.h"
#include "prob/gamma.h"
#include "prob/normal.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

constexpr std::int32_t kContextFlags = 0x2006;
constexpr double kLargeStatistic = 100.0;  // Q_k above 100 k has p-value 0

// The outputs a context makes without a switch block.
constexpr CorrelationOutput kDefaultOutputs[] = {kLagIndex, kPairCount, kAutocovariance, kAcf, kAcfStdErr,
                                                 kPacf, kPacfStdErr, kIacf, kIacfStdErr, kWhiteNoise,
                                                 kWhiteNoisePValue};

// An array that is not wanted comes back null without counting as a failure. The flag is only ever
// set, so allocate can take everything and test it once at the end.
template <class T>
T* take(CorrelationContext* c, std::int64_t count, bool wanted, bool* failed) {
    if (!wanted) return nullptr;
    T* p = pool_new<T>(c->pool, std::max<std::int64_t>(count, 1));
    if (p == nullptr) *failed = true;
    return p;
}

// The arrays of one function: value and standard error always (they feed
// the others), the rest when switched on.
void take_function(CorrelationContext* c, CorrelationFunction* f, std::int32_t first, std::int64_t size, bool* failed) {
    // The switches of one function follow the order of the fields in CorrelationFunction, so an
    // offset finds them: with first = kAcf = 3, on(2) reads switch 5, kAcfIndicator. Reordering
    // the enum would break this.
    const auto on = [&](std::int32_t k) { return c->switches[static_cast<std::size_t>(first + k)] != 0; };
    f->value = take<double>(c, size, true, failed);
    f->stdErr = take<double>(c, size, true, failed);
    f->indicator = take<double>(c, size, on(2), failed);
    f->standardised = take<double>(c, size, on(3), failed);
    f->pValue = take<double>(c, size, on(4), failed);
    f->logPValue = take<double>(c, size, on(5), failed);
}

// Null stands for an output that is switched off and is skipped.
void fill_missing(double* a, std::int64_t count) {
    if (a != nullptr) std::fill_n(a, count, missing_value());
}

void clear_function(CorrelationFunction* f, std::int64_t count) {
    for (double* a : {f->value, f->stdErr, f->indicator, f->standardised, f->pValue, f->logPValue}) fill_missing(a, count);
}

// Indicators, standardised values and p-values of lags 1..L.
void derive(CorrelationFunction* f, std::int64_t L) {
    for (std::int64_t k = 1; k <= L; ++k) {
        const double v = f->value[k], s = f->stdErr[k];
        // Such lags keep the missing values that clear_function wrote; a zero standard error would
        // make the division meaningless.
        if (is_missing(v) || is_missing(s) || s == 0.0) continue;
        const double z = v / s;
        // For v = 0.25 and s = 0.1, z is 2.5, p about 0.0124, the indicator 1 and minus log10 p
        // about 1.9. For a large |z| the subtraction can give exactly 0, whose logarithm does not
        // exist, so logPValue then stays missing.
        const double p = 2.0 * (1.0 - zprbnrm(std::fabs(z)));
        if (f->indicator != nullptr) f->indicator[k] = v > 2.0 * s ? 1.0 : (v < -2.0 * s ? -1.0 : 0.0);
        if (f->standardised != nullptr) f->standardised[k] = z;
        if (f->pValue != nullptr) f->pValue[k] = p;
        if (f->logPValue != nullptr && p > 0.0) f->logPValue[k] = -std::log10(p);
    }
}

// The series without its leading and trailing missing values, copied into
// the context; its length (0 when nothing is left, -1 out of memory).
std::int64_t trimmed_copy(CorrelationContext* c, const double* x, std::int64_t n) {
    // Missing values inside the series stay: of (., 3, ., 5, .) the three values from index 1 to 3
    // are kept. When all are missing, first reaches n while last stays n - 1, and the length is 0.
    std::int64_t first = 0, last = n - 1;
    while (first < n && is_missing(x[first])) ++first;
    while (last >= first && is_missing(x[last])) --last;
    const std::int64_t length = last - first + 1;
    if (length <= 0) return 0;
    // A buffer that is already long enough is used again.
    if (length > c->seriesLength) {
        c->series = pool_new<double>(c->pool, length);
        if (c->series == nullptr) return -1;
        c->seriesLength = length;
    }
    std::copy(x + first, x + last + 1, c->series);
    return length;
}

}  // namespace

// Only the context itself is allocated here; allocatedLag stays -1, so the first ztsscc call takes
// the arrays. The cell is written only on success.
std::int32_t ztssci(HostPool* pool, std::int64_t maxLag, std::int32_t centre, const CorrelationSwitches* switches,
                    CorrelationContext** cell) {
    if (pool == nullptr || cell == nullptr) return kCorrelationBadArguments;
    if (maxLag >= kCorrelationLagLimit) return kCorrelationLagTooLarge;
    auto* c = pool_new<CorrelationContext>(pool, 1, kContextFlags);
    if (c == nullptr) {
        xmemmsg(static_cast<std::int64_t>(sizeof(CorrelationContext)));
        return kCorrelationNoMemory;
    }
    *c = CorrelationContext{};
    c->pool = pool;
    c->maxLag = maxLag;
    c->centre = centre;
    if (switches != nullptr) {
        c->switches = *switches;
    } else {
        for (CorrelationOutput o : kDefaultOutputs) c->switches[o] = 1;
    }
    *cell = c;
    return 0;
}

// Overwrites the array pointers, so arrays held before must have gone through deallocate. Some
// arrays are taken whatever their switches say, because later steps read them.
std::int32_t allocate(CorrelationContext* c, std::int64_t L) {
    const std::int64_t size = L + 1;
    bool failed = false;
    const auto on = [&](CorrelationOutput o) { return c->switches[o] != 0; };
    c->lagIndex = take<double>(c, size, on(kLagIndex), &failed);
    c->pairCounts = take<std::int64_t>(c, size, true, &failed);
    c->autocovariances = take<double>(c, size, true, &failed);
    take_function(c, &c->acf, kAcf, size, &failed);
    take_function(c, &c->pacf, kPacf, size, &failed);
    take_function(c, &c->iacf, kIacf, size, &failed);
    c->whiteNoise = take<double>(c, size, true, &failed);
    c->whiteNoisePValue = take<double>(c, size, true, &failed);
    c->whiteNoiseLogPValue = take<double>(c, size, on(kWhiteNoiseLogPValue), &failed);
    // ztsspcr keeps its scaled correlations in the first quarter and shares the other three
    // between the definiteness check and the recursion.
    c->work = take<double>(c, 4 * size, true, &failed);
    // allocatedLag is still -1 here, so the next ztsscc call enters deallocate first, which frees
    // whatever was obtained.
    if (failed) return kCorrelationNoMemory;
    c->allocatedLag = L;
    return 0;
}

void deallocate(CorrelationContext* c) {
    void* arrays[] = {c->lagIndex, c->pairCounts, c->autocovariances, c->whiteNoise, c->whiteNoisePValue,
                      c->whiteNoiseLogPValue, c->work, c->series};
    for (void* a : arrays)
        if (a != nullptr) vmfree_handler(c->pool, a, -1, 4);
    for (CorrelationFunction* f : {&c->acf, &c->pacf, &c->iacf})
        for (double* a : {f->value, f->stdErr, f->indicator, f->standardised, f->pValue, f->logPValue})
            if (a != nullptr) vmfree_handler(c->pool, a, -1, 4);
    // The settings are saved across the reset because allocate needs the pool and the switches
    // again. Resetting the pointers to null and allocatedLag to -1 makes a second call free
    // nothing.
    HostPool* pool = c->pool;
    const std::int64_t maxLag = c->maxLag;
    const std::int32_t centre = c->centre;
    const CorrelationSwitches switches = c->switches;
    *c = CorrelationContext{};
    c->pool = pool;
    c->maxLag = maxLag;
    c->centre = centre;
    c->switches = switches;
}

void ztssct(CorrelationContext** cell) {
    if (cell == nullptr || *cell == nullptr) return;
    // deallocate keeps the pool in the context, which the next line needs to free the context
    // itself.
    deallocate(*cell);
    vmfree_handler((*cell)->pool, *cell, -1, 4);
    *cell = nullptr;
}

// Needs L < n when incomplete is zero, as the weight divides by n - k; ztsscc ensures it by
// limiting the lags to length - 1. Entry 0 of q and p is not written.
void ztsslbw(const double* rho, const std::int64_t* counts, std::int64_t L, std::int64_t n, std::int32_t incomplete,
             std::int32_t fitted, double* q, double* p) {
    for (std::int64_t k = 1; k <= L; ++k) {
        q[k] = missing_value();
        if (p != nullptr) p[k] = missing_value();
    }
    if (n <= 1 || counts[0] <= 1) return;
    const double dn = static_cast<double>(n);
    double sum = 0.0;
    for (std::int64_t k = 1; k <= L; ++k) {
        const double r = is_missing(rho[k]) ? 0.0 : rho[k];
        // With n = 100, rho_1 = 0.2 and rho_2 = 0.1, the terms are 10200 * 0.04 / 99 = 4.12 and
        // 10200 * 0.01 / 98 = 1.04, so Q_2 is about 5.16.
        sum += incomplete != 0 ? static_cast<double>(counts[k]) * r * r : dn * (dn + 2.0) * r * r / (dn - static_cast<double>(k));
        q[k] = sum;
        if (p == nullptr || k <= fitted) continue;
        // With fitted = 1, lag 3 is tested on 2 degrees of freedom, and a sum above 300 gives 0
        // without calling zpgx2.
        p[k] = sum > kLargeStatistic * static_cast<double>(k) ? 0.0 : zpgx2(sum, std::max<std::int64_t>(1, k - fitted));
    }
}

std::int32_t ztsspcr(const double* rho, std::int64_t count, std::int64_t L, double* pacf, double* iacf, double* work) {
    double* r = work;
    double* cur = work + (L + 1);
    double* prev = work + 2 * (L + 1);
    // A missing or zero lag-0 value is replaced by 1 so that the scaling can divide by it.
    const double r0 = is_missing(rho[0]) || rho[0] == 0.0 ? 1.0 : rho[0];
    for (std::int64_t k = 0; k <= L; ++k) r[k] = is_missing(rho[k]) ? 0.0 : rho[k] / r0;
    if (L >= 1) {
        // Overlaps cur and prev, so both checks must be finished before the recursion starts.
        double* scratch = work + (L + 1);  // 3 (L + 1) doubles, free until the recursion
        const double lambda = zposdef(r + 1, static_cast<std::int32_t>(L), scratch);
        if (lambda < 1.0) {
            // Damping grows with the lag: with lambda = 0.9, a lag-2 value of 0.5 becomes 0.405,
            // while lag 0 stays 1. If the second check still fails, the return comes before pacf
            // or iacf is written, and the caller's missing values remain.
            for (std::int64_t k = 1; k <= L; ++k) r[k] *= std::pow(lambda, static_cast<double>(k));
            if (zposdef(r + 1, static_cast<std::int32_t>(L), scratch) < 1.0) return 1;
        }
    }
    pacf[0] = iacf[0] = 1.0;
    const std::int64_t h = std::min(L, count / 2);
    double variance = 1.0;  // prediction-error variance over gamma_0
    // Raises the autoregression from order k - 1 (prev) to k (cur). For r = (1, 0.5, 0.4): phi is
    // 0.5 and the variance 0.75 at k = 1; then num = 0.4 - 0.25 = 0.15, phi = 0.2, cur[1] = 0.5 -
    // 0.2 * 0.5 = 0.4 and the variance 0.72.
    for (std::int64_t k = 1; k <= L; ++k) {
        double num = r[k];
        for (std::int64_t j = 1; j < k; ++j) num -= prev[j] * r[k - j];
        const double phi = num / variance;
        cur[k] = phi;
        // Reads prev from both ends, so the new coefficients need a buffer of their own until they
        // are complete.
        for (std::int64_t j = 1; j < k; ++j) cur[j] = prev[j] - phi * prev[k - j];
        variance *= 1.0 - phi * phi;
        pacf[k] = phi;
        std::copy(cur + 1, cur + k + 1, prev + 1);
        // The inverse autocorrelations must be taken in this pass, while cur holds the
        // coefficients of order h; the next pass overwrites them.
        if (k != h) continue;
        // The inverse process of the autoregression: a_0 = 1, a_j = -phi_j.
        cur[0] = -1.0;
        // cur holds the a_j with all signs reversed, which cancels in the products. For h = 1 and
        // phi = 0.5, cur is (-1, 0.5), the norm 1.25 and iacf[1] = -0.5 / 1.25 = -0.4.
        const double norm = hzinner(cur, cur, static_cast<std::int32_t>(h + 1));
        for (std::int64_t i = 1; i <= L; ++i)
            iacf[i] = i > h ? 0.0 : hzinner(cur, cur + i, static_cast<std::int32_t>(h - i + 1)) / norm;
    }
    return 0;
}

std::int32_t ztsscc(CorrelationContext* c, const double* x, std::int64_t n, std::int32_t fitted, std::int64_t L) {
    if (c == nullptr || x == nullptr || n < 1 || L < 0) return kCorrelationBadArguments;
    // Arrays made for a larger lag are kept, and only their first L + 1 entries are used.
    if (c->allocatedLag < L) {
        deallocate(c);
        if (allocate(c, L) != 0) return kCorrelationNoMemory;
    }
    const std::int64_t size = L + 1;
    // Clears up to L, not just the lags computed below, so that no value of an earlier call
    // survives beyond a shortened range.
    for (double* a : {c->lagIndex, c->autocovariances, c->whiteNoise, c->whiteNoisePValue, c->whiteNoiseLogPValue})
        fill_missing(a, size);
    for (CorrelationFunction* f : {&c->acf, &c->pacf, &c->iacf}) clear_function(f, size);
    const std::int64_t length = trimmed_copy(c, x, n);
    if (length == 0) return kSeriesTooShort;
    if (length < 0) return kCorrelationNoMemory;
    // Lag k needs two values k apart, so 5 values allow lags up to 4.
    std::int64_t lags = std::min(length - 1, L);
    double mean = 0.0;
    const std::int32_t status = ztsscor(c->series, length, lags, c->centre != 0 ? &mean : nullptr, c->autocovariances,
                                        c->pairCounts, c->acf.value, c->acf.stdErr);
    if (status != 0) return status;
    std::int32_t result = 0;
    // Cuts the range before the first missing autocorrelation, which also ends the loop: a gap at
    // lag 4 leaves lags 1 to 3 and the result 1.
    for (std::int64_t k = 1; k <= lags; ++k) {
        if (!is_missing(c->acf.value[k])) continue;
        lags = k - 1;
        result = 1;
    }
    for (std::int64_t k = 0; k <= lags && c->lagIndex != nullptr; ++k) c->lagIndex[k] = static_cast<double>(k);
    bool incomplete = false;
    // A missing value inside the series lowers the pair counts below length - k; ztsslbw then
    // weights by the counts instead of the n (n + 2) formula.
    for (std::int64_t k = 0; k <= lags; ++k) incomplete = incomplete || c->pairCounts[k] != length - k;
    // On failure the partial and inverse standard errors stay missing too, so derive skips these
    // functions; the autocorrelations and the white-noise test still go ahead, and the result code
    // is unchanged.
    if (ztsspcr(c->acf.value, length, lags, c->pacf.value, c->iacf.value, c->work) == 0) {
        const double se = 1.0 / std::sqrt(static_cast<double>(length));
        for (std::int64_t k = 1; k <= lags; ++k) c->pacf.stdErr[k] = c->iacf.stdErr[k] = se;
    }
    for (CorrelationFunction* f : {&c->acf, &c->pacf, &c->iacf}) derive(f, lags);
    ztsslbw(c->acf.value, c->pairCounts, lags, length, incomplete ? 1 : 0, fitted, c->whiteNoise, c->whiteNoisePValue);
    for (std::int64_t k = 1; k <= lags && c->whiteNoiseLogPValue != nullptr; ++k)
        if (!is_missing(c->whiteNoisePValue[k]) && c->whiteNoisePValue[k] > 0.0)
            c->whiteNoiseLogPValue[k] = -std::log10(c->whiteNoisePValue[k]);
    // Clamping comes last, so the functions and tests above work from the unclamped
    // autocorrelations.
    for (std::int64_t k = 0; k <= lags; ++k)
        if (!is_missing(c->acf.value[k])) c->acf.value[k] = std::clamp(c->acf.value[k], -1.0, 1.0);
    return result;
}

}  // namespace tavro
