#include "linalg/dense/bordered_sweeps.h"

#include <cmath>
#include <vector>

#include "host/packed.h"
#include "host/services.h"

namespace tavro {

namespace {

constexpr double kNoReference = 1e-12;
constexpr double kAbsoluteTolerance = 1e-50;
constexpr double kSmallestTolerance = 1.491668147e-154;

void clear_status(char* status, std::int32_t n) {
    for (std::int32_t i = 0; i <= n; ++i) status[i] = '0';
}

// The candidate of largest absolute diagonal; -1 when none is above 0.
std::int32_t largest_candidate(const double* A, std::int32_t n, const char* wanted, const char* status) {
    std::int32_t best = -1;
    double largest = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
        if (wanted[i] != '1' || status[i] != '0') continue;
        const double d = std::fabs(A[packed_index(i, i)]);
        if (d > largest) {
            largest = d;
            best = i;
        }
    }
    return best;
}

}  // namespace

std::int32_t tvgswp(double* A, std::int32_t n, const char* wanted, char* status, double* work, double tol) {
    double* reference = A + packed_size(static_cast<std::int64_t>(n) + 1);
    for (std::int32_t i = 0; i < n; ++i) {
        const double d = A[packed_index(i, i)];
        reference[i] = d > 0.0 ? d : kNoReference;
    }
    clear_status(status, n);
    std::int32_t swept = 0;
    for (std::int32_t pass = 0; pass < n; ++pass) {
        const std::int32_t k = largest_candidate(A, n, wanted, status);
        if (k < 0) continue;
        zsweep(A, k, n + 1, status, work, reference[k] * tol);
        if (status[k] == '1') ++swept;
    }
    return swept;
}

double ordered_pivot_tolerance(double reference, double tol) {
    if (!(tol > kSmallestTolerance)) return kSmallestTolerance;
    return reference > kAbsoluteTolerance / tol ? reference * tol : kAbsoluteTolerance;
}

std::int32_t tvgfswp(double* A, std::int32_t n, const char* wanted, char* status, double* work, double tol) {
    const double* reference = A + packed_size(static_cast<std::int64_t>(n) + 1);
    clear_status(status, n);
    std::int32_t swept = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        if (wanted[i] >= '2') continue;
        zsweep(A, i, n + 1, status, work, ordered_pivot_tolerance(reference[i], tol));
        if (status[i] == '1') ++swept;
    }
    return swept;
}

void tvgfill(double* A, std::int32_t n, const char* status, double value) {
    for (std::int32_t i = 0; i < n; ++i) {
        double* row = A + packed_index(i, 0);
        for (std::int32_t j = 0; j <= i; ++j)
            if (status[i] == '0' || status[j] == '0') row[j] = value;
    }
}

std::int32_t sweep_in_order(double* M, std::int32_t r, double tol) {
    std::vector<double> diagonal(static_cast<std::size_t>(r)), work(static_cast<std::size_t>(r) + 1);
    for (std::int32_t i = 0; i < r; ++i) diagonal[static_cast<std::size_t>(i)] = M[packed_index(i, i)];
    std::vector<char> pivots(static_cast<std::size_t>(r) + 1, '0');
    std::int32_t swept = 0;
    for (std::int32_t i = 0; i < r; ++i) {
        zsweep(M, i, r + 1, pivots.data(), work.data(), diagonal[static_cast<std::size_t>(i)] * tol);
        if (pivots[static_cast<std::size_t>(i)] == '1') ++swept;
    }
    return swept;
}

}  // namespace tavro
