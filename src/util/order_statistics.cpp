#include "util/order_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

namespace tavro {

namespace {

// Tolerance of the cumulative-weight comparisons: 2^-42 relative.
constexpr double kWeightTolerance = 1.0 / 4398046511104.0;

// Sorted position of a rank stored as rank + 1 (in low): its ceiling,
// at least 0, and whether the rank is whole.
std::int64_t rank_position(double rankPlusOne, bool* whole) {
    const double r = rankPlusOne - 1.0;
    *whole = r == std::floor(r);
    const double k = std::ceil(r);
    return k < 0 ? 0 : static_cast<std::int64_t>(k);
}

// Serves ranks [jlo, jhi) whose positions lie in [lo, hi) of x, where x[hi]
// (when hi < n) already holds its sorted value. low[j] holds rank j + 1 on
// entry. Recursion halves the ranks each time, so its depth is log2(m).
void select_ranks(double* x, std::int64_t n, std::int64_t lo, std::int64_t hi, double* low, double* high,
                  std::int32_t jlo, std::int32_t jhi) {
    if (jlo >= jhi) return;
    const std::int32_t jm = jlo + (jhi - jlo) / 2;
    bool whole = false;
    const std::int64_t k = rank_position(low[jm], &whole);
    std::nth_element(x + lo, x + k, x + hi);
    // Ranks on either side, found before low is overwritten.
    std::int32_t first = jm;
    while (first > jlo) {
        bool w = false;
        if (rank_position(low[first - 1], &w) != k) break;
        --first;
    }
    std::int32_t last = jm + 1;
    while (last < jhi) {
        bool w = false;
        if (rank_position(low[last], &w) != k) break;
        ++last;
    }
    const double value = x[k];
    double next = value;
    if (k + 1 < hi) next = *std::min_element(x + k + 1, x + hi);
    else if (k + 1 < n) next = x[k + 1];
    for (std::int32_t j = first; j < last; ++j) {
        bool w = false;
        rank_position(low[j], &w);
        // A rank of -1 sits at position 0 and takes x(0) for both.
        const bool belowFirst = low[j] <= 0.0;
        if (high != nullptr) high[j] = w && !belowFirst ? next : value;
        low[j] = value;
    }
    select_ranks(x, n, lo, k, low, high, jlo, first);
    select_ranks(x, n, k + 1, hi, low, high, last, jhi);
}

// Weighted ranks, or records that must travel with the values: sort an
// index, serve the ranks by cumulative weight, then put the values (and
// weights and records) in sorted order.
void weighted_ranks(std::int64_t n, double* x, double* w, double scale, std::int32_t m, double* low, double* high,
                    void* records, std::int32_t recordLength, void* scratch) {
    std::vector<std::int64_t> order(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), std::int64_t{0});
    std::stable_sort(order.begin(), order.end(), [x](std::int64_t a, std::int64_t b) { return x[a] < x[b]; });
    std::vector<double> cumulative(static_cast<std::size_t>(n));
    double sum = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        sum += w != nullptr ? w[order[static_cast<std::size_t>(i)]] * scale : 1.0;
        cumulative[static_cast<std::size_t>(i)] = sum;
    }
    std::int64_t k = 0;
    for (std::int32_t j = 0; j < m; ++j) {
        const double t = low[j];
        // Ranks are non-decreasing, so the search goes on from the last one.
        while (k < n - 1 && t > cumulative[static_cast<std::size_t>(k)] * (1 + kWeightTolerance)) ++k;
        const double value = x[order[static_cast<std::size_t>(k)]];
        const double wk = cumulative[static_cast<std::size_t>(k)];
        const bool onBoundary = t >= wk * (1 - kWeightTolerance) && t <= wk * (1 + kWeightTolerance);
        double next = value;
        if (onBoundary && k + 1 < n) next = x[order[static_cast<std::size_t>(k + 1)]];
        low[j] = value;
        if (high != nullptr) high[j] = next;
    }
    // Apply the permutation by cycles (position i receives element order[i]).
    std::vector<char> done(static_cast<std::size_t>(n), 0);
    auto* rec = static_cast<char*>(records);
    const auto len = static_cast<std::size_t>(recordLength);
    for (std::int64_t i = 0; i < n; ++i) {
        if (done[static_cast<std::size_t>(i)] != 0) continue;
        const double x0 = x[i];
        const double w0 = w != nullptr ? w[i] : 0;
        if (rec != nullptr) std::memcpy(scratch, rec + i * len, len);
        std::int64_t to = i;
        for (;;) {
            done[static_cast<std::size_t>(to)] = 1;
            const std::int64_t from = order[static_cast<std::size_t>(to)];
            if (from == i) break;
            x[to] = x[from];
            if (w != nullptr) w[to] = w[from];
            if (rec != nullptr) std::memcpy(rec + to * len, rec + from * len, len);
            to = from;
        }
        x[to] = x0;
        if (w != nullptr) w[to] = w0;
        if (rec != nullptr) std::memcpy(rec + to * len, scratch, len);
    }
}

}  // namespace

std::int32_t zqpsort(std::int64_t n, double* x, double* w, std::int32_t m, const double* ranks, double* low,
                     double* high, void* records, std::int32_t recordLength, void* scratchRecord) {
    if (n < 1 || m < 1 || x == nullptr || ranks == nullptr || low == nullptr) return -1;
    if (!(ranks[0] >= -1)) return -1;
    for (std::int32_t j = 1; j < m; ++j) {
        if (!(ranks[j] >= ranks[j - 1])) return -1;
    }
    if (w == nullptr && ranks[m - 1] > static_cast<double>(n - 1)) return -1;
    if (records != nullptr && (recordLength <= 0 || scratchRecord == nullptr)) return -1;
    for (std::int32_t j = 0; j < m; ++j) low[j] = ranks[j] + 1.0;
    double scale = 1;
    if (w != nullptr) {
        double sum = 0;
        for (std::int64_t i = 0; i < n; ++i) sum += w[i];
        if (sum <= 1e-12) return -2;
        scale = static_cast<double>(n) / sum;
    }
    if (w != nullptr || records != nullptr) {
        weighted_ranks(n, x, w, scale, m, low, high, records, recordLength, scratchRecord);
        return 0;
    }
    select_ranks(x, n, 0, n, low, high, 0, m);
    return 0;
}

std::int32_t zqpsort_qobnobs(std::int64_t n, double* x, double* w, std::int32_t m, const double* ranks, double* low,
                             double* high, void* records, std::int32_t recordLength, void* scratchRecord) {
    return zqpsort(n, x, w, m, ranks, low, high, records, recordLength, scratchRecord);
}

}  // namespace tavro
