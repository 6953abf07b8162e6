/*
 * Factors a symmetric matrix in place, as a lower factor in double or single precision or as an
 * upper one in double, and solves with the finished factor. The factorisations halve the order
 * until kCholeskyLeafOrder is reached; between the halves a triangular solve and a symmetric
 * update carry the first into the second. The leaves go pivot by pivot, and apply_pivot alone
 * decides whether a pivot is accepted, replaced or refused. The solves overwrite the right-hand
 * side and expect a factor already complete.
 */
#include "linalg/parallel/dense_chol_serial.h"

#include <cmath>

#include "linalg/parallel/la_blas.h"

namespace tavro {

namespace {

// The precision-dependent pieces of the factorisations.
template <class T>
struct Prec;

// The signs are fixed here: syrk and gemv subtract their product from the target, as both leaves
// and factor_lower need.
template <>
struct Prec<double> {
    static constexpr double marker = kZeroPivotMarker;
    static constexpr double overflow = kCholeskyOverflow;
    static void trsm(char s, char u, char t, int m, int n, const double* a, int lda, double* b, int ldb) {
        blas::trsm(s, u, t, 'N', m, n, 1.0, a, lda, b, ldb);
    }
    static void syrk(char u, char t, int n, int k, const double* a, int lda, double* c, int ldc) {
        blas::syrk(u, t, n, k, -1.0, a, lda, 1.0, c, ldc);
    }
    static void gemv(char t, int m, int n, const double* a, int lda, const double* x, int incx, double* y, int incy) {
        blas::gemv(t, m, n, -1.0, a, lda, x, incx, 1.0, y, incy);
    }
};

template <>
struct Prec<float> {
    static constexpr float marker = kZeroPivotMarkerSingle;
    static constexpr float overflow = kCholeskyOverflowSingle;
    static void trsm(char s, char u, char t, int m, int n, const float* a, int lda, float* b, int ldb) {
        // Empty blocks are dropped before the Fortran routine is called.
        if (m <= 0 || n <= 0) return;
        const char d = 'N';
        const float one = 1.0f;
        strsm_(&s, &u, &t, &d, &m, &n, &one, a, &lda, b, &ldb);
    }
    static void syrk(char u, char t, int n, int k, const float* a, int lda, float* c, int ldc) {
        if (n <= 0) return;
        const float minus = -1.0f, one = 1.0f;
        ssyrk_(&u, &t, &n, &k, &minus, a, &lda, &one, c, &ldc);
    }
    static void gemv(char t, int m, int n, const float* a, int lda, const float* x, int incx, float* y, int incy) {
        if (m <= 0 || n <= 0) return;
        const float minus = -1.0f, one = 1.0f;
        sgemv_(&t, &m, &n, &minus, a, &lda, x, &incx, &one, y, &incy);
    }
};

// The pivot rule on diagonal element *a with threshold t; the len elements
// of its column (lower) or row (upper) after the diagonal, at stride inc,
// are scaled or cleared. Answers 0, 5 or 8.
template <class T>
std::int32_t apply_pivot(T* a, T t, T* rest, std::int64_t len, std::int64_t inc, std::int32_t stop) {
    const T v = *a;
    // The size test comes first, so a huge negative pivot answers 8 and not 5.
    if (std::fabs(v) >= Prec<T>::overflow) return 8;
    // Example with t = 1e-12: v = 4 gives the root 2 and scales the rest by 0.5, v = -4 answers 5,
    // and v = 1e-20 goes on to the small-pivot rule below.
    if (std::fabs(v) > t) {
        if (v < 0) return 5;
        const T root = std::sqrt(v);
        const T scale = T(1) / root;
        *a = root;
        for (std::int64_t i = 0; i < len; ++i) rest[i * inc] *= scale;
        return 0;
    }
    // A pivot within the threshold, of either sign, is an error only when stop is 1; otherwise the
    // marker replaces it.
    if (stop == 1) return 5;
    *a = Prec<T>::marker;
    // With the rest cleared, this pivot adds nothing to the columns or rows updated later.
    for (std::int64_t i = 0; i < len; ++i) rest[i * inc] = T(0);
    return 0;
}

template <class T>
std::int32_t lower_leaf(std::int32_t n, T* A, std::int32_t lda, const T* D, std::int32_t stop, T tol) {
    const std::int64_t ld = lda;
    for (std::int32_t i = 0; i < n; ++i) {
        T* aii = A + i * ld + i;
        const std::int32_t code = apply_pivot<T>(aii, D != nullptr ? D[i] : tol, aii + 1, n - i - 1, 1, stop);
        if (code != 0) return code;
        if (i + 1 < n) {
            // Left-looking: only column i + 1, from its diagonal down, is brought up to date,
            // using the finished columns 0 to i. The vector is row i + 1 of those columns, hence
            // the stride lda. Column i + 1 is then ready for its pivot in the next round.
            Prec<T>::gemv('N', n - i - 1, i + 1, A + i + 1, lda, A + i + 1, lda, A + (i + 1) * ld + i + 1, 1);
        }
    }
    return 0;
}

template <class T>
std::int32_t upper_leaf(std::int32_t n, T* A, std::int32_t lda, const T* D, std::int32_t stop, T tol) {
    const std::int64_t ld = lda;
    for (std::int32_t i = 0; i < n; ++i) {
        T* aii = A + i * ld + i;
        const std::int32_t code = apply_pivot<T>(aii, D != nullptr ? D[i] : tol, aii + ld, n - i - 1, ld, stop);
        if (code != 0) return code;
        if (i + 1 < n) {
            // The mirror image of lower_leaf: row i + 1 from its diagonal on takes the updates of
            // rows 0 to i, so here the target has stride lda and the vector is contiguous.
            Prec<T>::gemv('T', i + 1, n - i - 1, A + (i + 1) * ld, lda, A + (i + 1) * ld, 1,
                          A + (i + 1) * ld + i + 1, lda);
        }
    }
    return 0;
}

template <class T>
std::int32_t factor_lower(std::int32_t n, T* A, std::int32_t lda, const T* D, std::int32_t stop, T tol) {
    if (n <= kCholeskyLeafOrder) return lower_leaf<T>(n, A, lda, D, stop, tol);
    // An odd order leaves the larger part to the second half: 301 becomes 150 and 151.
    const std::int32_t m = n / 2, r = n - m;
    const std::int64_t ld = lda;
    const std::int32_t first = factor_lower<T>(m, A, lda, D, stop, tol);
    if (first != 0 && stop == 1) return first;
    T* A21 = A + m;
    T* A22 = A + m * ld + m;
    // The order is fixed: A21 needs the finished factor of the first half, and A22 needs the
    // solved A21 before it can be factored itself.
    Prec<T>::trsm('R', 'L', 'T', r, m, A, lda, A21, lda);
    Prec<T>::syrk('L', 'N', r, m, A21, lda, A22, lda);
    // The thresholds move along with the pivots, so the second half starts at D + m.
    return factor_lower<T>(r, A22, lda, D != nullptr ? D + m : nullptr, stop, tol);
}

}  // namespace

std::int32_t LA_DenseCholeskyFactorize(std::int32_t n, double* A, std::int32_t lda, const double* D,
                                       std::int32_t stopOnZeroPivot, double tol) {
    return factor_lower<double>(n, A, lda, D, stopOnZeroPivot, tol);
}

std::int32_t LA_DenseCholeskyFactorizeSingle(std::int32_t n, float* A, std::int32_t lda, const float* D,
                                             std::int32_t stopOnZeroPivot, float tol) {
    return factor_lower<float>(n, A, lda, D, stopOnZeroPivot, tol);
}

std::int32_t LA_DenseCholeskyUFactorize(std::int32_t n, double* A, std::int32_t lda, const double* D,
                                        std::int32_t stopOnZeroPivot, double tol) {
    if (n <= kCholeskyLeafOrder) return upper_leaf<double>(n, A, lda, D, stopOnZeroPivot, tol);
    const std::int32_t m = n / 2, r = n - m;
    const std::int64_t ld = lda;
    const std::int32_t first = LA_DenseCholeskyUFactorize(m, A, lda, D, stopOnZeroPivot, tol);
    // Any code of the first half ends the work here, whatever stopOnZeroPivot says.
    if (first != 0) return first;
    double* A12 = A + m * ld;
    double* A22 = A + m * ld + m;
    blas::trsm('L', 'U', 'T', 'N', m, r, 1.0, A, lda, A12, lda);
    blas::syrk('U', 'T', r, m, -1.0, A12, lda, 1.0, A22, lda);
    return LA_DenseCholeskyUFactorize(r, A22, lda, D != nullptr ? D + m : nullptr, stopOnZeroPivot, tol);
}

// The leading dimension is the order n. L y = b is solved first, then L' x = y, both in b.
void LA_DenseCholeskySolve(std::int32_t n, const double* L, double* b) {
    blas::trsv('L', 'N', 'N', n, L, n, b, 1);
    blas::trsv('L', 'T', 'N', n, L, n, b, 1);
}

void LA_DenseCholeskySolveHybrid(std::int32_t n, std::int32_t nb, const double* L, double* b) {
    if (n <= 0) return;
    // A block size out of range means one single panel, that is, a full upper factor of order n.
    if (nb < 1 || nb > n) nb = n;
    const std::int32_t K = (n - 1) / nb;
    const std::int64_t N = n, B = nb;
    // Panel k holds nb rows by n - k * nb columns, its diagonal block first, so its start is the
    // sum of the panels before it. For n = 10, nb = 4 the panels start at 0, 40 and 64, and the
    // last is 2 wide.
    auto panel = [&](std::int32_t k) { return L + k * B * N - B * B * k * (k - 1) / 2; };
    auto width = [&](std::int32_t k) { return k < K ? nb : n - K * nb; };
    for (std::int32_t i = 0; i <= K; ++i) {
        const std::int32_t w = width(i);
        blas::trsv('U', 'T', 'N', w, panel(i), w, b + i * B, 1);
        // The blocks right of the diagonal one start B * B further on. Applied transposed, they
        // take the part just solved out of all entries below it.
        if (i < K) blas::gemv('T', nb, n - (i + 1) * nb, -1.0, panel(i) + B * B, nb, b + i * B, 1, 1.0,
                              b + (i + 1) * B, 1);
    }
    // Backwards, the order within a step turns round: the later, already final parts are
    // subtracted first, then the diagonal block is solved.
    for (std::int32_t i = K; i >= 0; --i) {
        const std::int32_t w = width(i);
        if (i < K) blas::gemv('N', nb, n - (i + 1) * nb, -1.0, panel(i) + B * B, nb, b + (i + 1) * B, 1, 1.0,
                              b + i * B, 1);
        blas::trsv('U', 'N', 'N', w, panel(i), w, b + i * B, 1);
    }
}

}  // namespace tavro
