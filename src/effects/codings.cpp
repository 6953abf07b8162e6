// Codings of CLASS levels: the coding matrices of the orthogonal codings and
// the coded columns of one level.
#include <cmath>
#include <cstring>

#include "effects/level_lists.h"
#include "host/missing.h"
#include "linalg/dense/vector_kernels.h"

namespace tavro {

namespace {

// Columns of a norm at or below this are taken as zero before the
// orthonormalization; during it, columns whose remaining norm is at or below
// 500 machine epsilons are dependent.
constexpr double kZeroColumn = 1.491668147e-154;
constexpr double kDependentColumn = 1.110223024625157e-13;

// The raw columns of an orthogonal coding, row i for level i, before centring:
// m = n - 1 columns, reference level r.
void raw_coding(ClassCoding coding, std::int32_t n, std::int32_t r, const LevelValue* numbers, double* a) {
    const std::int32_t m = n - 1;
    std::memset(a, 0, sizeof(double) * static_cast<std::size_t>(n) * static_cast<std::size_t>(m));
    const double bath = std::sqrt(1.5 * n / (static_cast<double>(n) * n - 1.0));
    for (std::int32_t i = 0; i < n; ++i) {
        double* row = a + static_cast<std::size_t>(i) * static_cast<std::size_t>(m);
        switch (coding) {
        case ClassCoding::OrthEffect:
        case ClassCoding::OrthReference:
            if (i < r) row[i] = 1;
            else if (i > r) row[i - 1] = 1;
            else if (coding == ClassCoding::OrthEffect) {
                for (std::int32_t c = 0; c < m; ++c) row[c] = -1;
            }
            break;
        case ClassCoding::OrthPolynomial: {
            const double x = numbers != nullptr ? numbers[i].number : (i - m / 2.0) / (m / 2.0);
            if (x == 0 || is_missing(x)) break;
            double p = x;
            for (std::int32_t c = 0; c < m; ++c, p *= x) row[c] = p;
            break;
        }
        case ClassCoding::OrthOrdinal:
            for (std::int32_t c = 0; c < i && c < m; ++c) row[c] = 1;
            break;
        case ClassCoding::OrthBathtub:
            for (std::int32_t c = 0; c < m; ++c) row[c] = c < i ? bath : -bath;
            break;
        default: break;
        }
    }
}

}  // namespace

std::int32_t zgsorth(std::int32_t n, std::int32_t m, const double* a, double* q, double* r) {
    const auto cols = static_cast<std::size_t>(m);
    std::memset(r, 0, sizeof(double) * cols * (cols + 1) / 2);
    const auto at = [cols](std::int32_t i, std::int32_t c) { return static_cast<std::size_t>(i) * cols + static_cast<std::size_t>(c); };
    for (std::int32_t c = 0; c < m; ++c) {
        const double h = zvenorm(n, m, a + c);
        for (std::int32_t i = 0; i < n; ++i) q[at(i, c)] = h > kZeroColumn ? a[at(i, c)] / h : 0.0;
        if (h > kZeroColumn) r[zisub(c, c)] = h;
    }
    std::int32_t dependent = 0;
    for (std::int32_t c = 0; c < m; ++c) {
        const double h = zvenorm(n, m, q + c);
        if (h <= kDependentColumn) {
            for (std::int32_t i = 0; i < n; ++i) q[at(i, c)] = 0.0;
            for (std::int32_t k = c; k < m; ++k) r[zisub(c, k)] = 0.0;
            ++dependent;
            continue;
        }
        r[zisub(c, c)] *= h;
        for (std::int32_t i = 0; i < n; ++i) q[at(i, c)] /= h;
        for (std::int32_t k = c + 1; k < m; ++k) {
            double s = 0;
            for (std::int32_t i = 0; i < n; ++i) s += q[at(i, c)] * q[at(i, k)];
            for (std::int32_t i = 0; i < n; ++i) q[at(i, k)] -= s * q[at(i, c)];
            r[zisub(c, k)] = s * r[zisub(k, k)];
        }
    }
    return dependent;
}

// The columns are centred, orthonormalized and scaled by sqrt(n), so that
// every kept column has mean 0 and sum of squares n.
void orthogonal_coding_matrix(ClassCoding coding, std::int32_t n, std::int32_t reference, const LevelValue* numbers,
                              double* matrix, double* work, double* triangle) {
    const std::int32_t m = n - 1;
    raw_coding(coding, n, reference, numbers, work);
    for (std::int32_t c = 0; c < m; ++c) {
        double mean = 0;
        for (std::int32_t i = 0; i < n; ++i) mean += work[static_cast<std::size_t>(i) * static_cast<std::size_t>(m) + static_cast<std::size_t>(c)];
        mean /= n;
        for (std::int32_t i = 0; i < n; ++i) work[static_cast<std::size_t>(i) * static_cast<std::size_t>(m) + static_cast<std::size_t>(c)] -= mean;
    }
    zgsorth(n, m, work, matrix, triangle);
    const double scale = std::sqrt(static_cast<double>(n));
    for (std::int64_t k = 0; k < static_cast<std::int64_t>(n) * m; ++k) matrix[k] *= scale;
}

// Codes of one level l with reference r and scale x (n coded columns):
// effect coding, reference coding, powers of the stored value, ordinal and
// bathtub codings; the orthogonal codings read their coding matrix.
void zlevflr(const ClassVarRecord* v, double* out, std::int32_t l, std::int32_t n, double x) {
    const auto r = static_cast<std::int32_t>(v->reference);
    for (std::int32_t c = 0; c < n; ++c) out[c] = 0;
    switch (v->coding) {
    case ClassCoding::Effect:
    case ClassCoding::Reference:
        if (l < r) out[l] = x;
        else if (l > r) out[l - 1] = x;
        else if (v->coding == ClassCoding::Effect) {
            for (std::int32_t c = 0; c < n; ++c) out[c] = -x;
        }
        return;
    case ClassCoding::Polynomial: {
        const bool character = v->variable != nullptr && v->variable->type == kVariableCharacter;
        const double value = character ? l + 1.0 : v->representatives[l].number;
        if (value == 0) return;
        double p = value;
        for (std::int32_t c = 0; c < n; ++c, p *= value) out[c] = p * x;
        return;
    }
    case ClassCoding::Ordinal:
        for (std::int32_t c = 0; c < l && c < n; ++c) out[c] = x;
        return;
    case ClassCoding::Bathtub: {
        const double k = std::sqrt(1.5 * (n + 1.0) / ((n + 1.0) * (n + 1.0) - 1.0));
        for (std::int32_t c = 0; c < n; ++c) out[c] = c < l ? k * x : -k * x;
        return;
    }
    default:
        if (v->codingMatrix == nullptr) return;
        for (std::int32_t c = 0; c < n; ++c) out[c] = v->codingMatrix[static_cast<std::size_t>(l) * static_cast<std::size_t>(n) + static_cast<std::size_t>(c)] * x;
        return;
    }
}

}  // namespace tavro
