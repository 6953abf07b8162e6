#include "util/sort_doubles.h"

#include <utility>

#include "host/missing.h"

namespace tavro {

namespace {

constexpr int kStackRanges = 31;

void swap_at(double* x, double* y, std::int64_t i, std::int64_t j) {
    std::swap(x[i], x[j]);
    if (y != nullptr) std::swap(y[i], y[j]);
}

}  // namespace

void zinsrt(double* x, double* y, std::int64_t first, std::int64_t i, double v, double w) {
    std::int64_t j = i;
    while (j > first && x[j - 1] > v) {
        x[j] = x[j - 1];
        if (y != nullptr) y[j] = y[j - 1];
        --j;
    }
    x[j] = v;
    if (y != nullptr) y[j] = w;
}

void zsdzisrt(double* x, double* y, std::int64_t first, std::int64_t last) {
    for (std::int64_t i = first + 1; i <= last; ++i) zinsrt(x, y, first, i, x[i], y != nullptr ? y[i] : missing_value());
}

std::int32_t zsdzqsrt(double* x, double* y, std::int64_t first, std::int64_t last) {
    std::int64_t stack[kStackRanges][2];
    int depth = 0;
    std::int64_t lo = first;
    std::int64_t hi = last;
    for (;;) {
        if (hi - lo <= 7) {
            if (hi > lo) zsdzisrt(x, y, lo, hi);
            if (depth == 0) return 0;
            --depth;
            lo = stack[depth][0];
            hi = stack[depth][1];
            continue;
        }
        swap_at(x, y, (lo + hi) / 2, lo + 1);
        if (x[lo + 1] > x[hi]) swap_at(x, y, lo + 1, hi);
        if (x[lo] > x[hi]) swap_at(x, y, lo, hi);
        if (x[lo + 1] > x[lo]) swap_at(x, y, lo + 1, lo);
        const double pivot = x[lo];
        const double companion = y != nullptr ? y[lo] : 0;
        std::int64_t i = lo + 1;
        std::int64_t j = hi;
        for (;;) {
            do ++i; while (x[i] < pivot);
            do --j; while (x[j] > pivot);
            if (j < i) break;
            swap_at(x, y, i, j);
        }
        x[lo] = x[j];
        if (y != nullptr) y[lo] = y[j];
        x[j] = pivot;
        if (y != nullptr) y[j] = companion;
        if (depth == kStackRanges) return 1;
        if (hi - i + 1 >= j - lo) {
            stack[depth][0] = i;
            stack[depth][1] = hi;
            ++depth;
            hi = j - 1;
        } else {
            stack[depth][0] = lo;
            stack[depth][1] = j - 1;
            ++depth;
            lo = i;
        }
    }
}

void shell(double* values, std::int32_t count) {
    for (std::int32_t gap = count / 2; gap >= 1; gap /= 2) {
        for (std::int32_t i = gap; i < count; ++i) {
            for (std::int32_t j = i - gap; j >= 0 && values[j] > values[j + gap]; j -= gap) {
                std::swap(values[j], values[j + gap]);
            }
        }
    }
}

std::int32_t dunique(double* values, std::int32_t count) {
    std::int32_t kept = 1;
    for (std::int32_t i = 1; i < count; ++i) {
        if (values[i] > values[kept - 1]) values[kept++] = values[i];
    }
    return kept;
}

}  // namespace tavro
