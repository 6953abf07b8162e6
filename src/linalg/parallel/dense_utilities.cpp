/*
 * Implements elementwise kernels on column-major blocks, where element (i, j) sits at j * ld + i,
 * and two norm computations on sparse matrices. The block kernels other than my_dgemdmv hand a
 * lambda to each, with a test on i and j where one triangle is wanted. The residual collects its
 * maxima through track_max, so a NaN stays in a maximum instead of being lost in a comparison.
 */
#include "linalg/parallel/dense_utilities.h"

#include <cmath>

namespace tavro {

namespace {

// Calls f(i, j) for every element of an m x n block, column by column.
template <class F>
void each(std::int32_t m, std::int32_t n, F f) {
    for (std::int64_t j = 0; j < n; ++j)
        for (std::int64_t i = 0; i < m; ++i) f(i, j);
}

// The running maximum; a NaN, once met, stays.
void track_max(double* m, double v) {
    // Comparisons with NaN are false, so a NaN needs its own test to get in; after that v > *m
    // fails for every number.
    if (v > *m || std::isnan(v)) *m = std::isnan(*m) ? *m : v;
}

}  // namespace

void my_copyMatrix(std::int32_t m, std::int32_t n, const double* A, std::int32_t ldA, double* B, std::int32_t ldB) {
    each(m, n, [&](std::int64_t i, std::int64_t j) { B[j * ldB + i] = A[j * ldA + i]; });
}

void my_copyTransposedMatrix(std::int32_t m, std::int32_t n, const double* A, std::int32_t ldA, double* B,
                             std::int32_t ldB) {
    each(m, n, [&](std::int64_t i, std::int64_t j) { B[i * ldB + j] = A[j * ldA + i]; });
}

void my_copyLowerMatrix(std::int32_t n, const double* A, std::int32_t ldA, double* B, std::int32_t ldB) {
    each(n, n, [&](std::int64_t i, std::int64_t j) {
        if (i >= j) B[j * ldB + i] = A[j * ldA + i];
    });
}

void my_copyUpperMatrix(std::int32_t n, const double* A, std::int32_t ldA, double* B, std::int32_t ldB) {
    each(n, n, [&](std::int64_t i, std::int64_t j) {
        if (i <= j) B[j * ldB + i] = A[j * ldA + i];
    });
}

void my_setMatrixToID(std::int32_t n, double* A, std::int32_t ldA) {
    each(n, n, [&](std::int64_t i, std::int64_t j) { A[j * ldA + i] = i == j ? 1.0 : 0.0; });
}

void my_setMatrixToZero(std::int32_t m, std::int32_t n, double* A, std::int32_t ldA) {
    each(m, n, [&](std::int64_t i, std::int64_t j) { A[j * ldA + i] = 0.0; });
}

void my_subtractMatrix(std::int32_t m, std::int32_t n, const double* A, std::int32_t ldA, double* B,
                       std::int32_t ldB) {
    each(m, n, [&](std::int64_t i, std::int64_t j) { B[j * ldB + i] -= A[j * ldA + i]; });
}

void my_dsyr_dscal(std::int32_t n, double* x, double* A, std::int32_t ldA, double alpha) {
    each(n, n, [&](std::int64_t i, std::int64_t j) {
        // Reads the unscaled x, so the scaling has to wait until the whole triangle is done. With
        // alpha = 0.5 and x = (2, 4) the three elements lose 2, 4 and 8, and x ends as (1, 2).
        if (i >= j) A[j * ldA + i] -= alpha * x[i] * x[j];
    });
    for (std::int32_t j = 0; j < n; ++j) x[j] *= alpha;
}

void my_outer_prod(std::int32_t m, std::int32_t n, const double* x, const double* y, double* P) {
    each(m, n, [&](std::int64_t i, std::int64_t j) { P[j * m + i] = y[j] * x[i]; });
}

void my_dgemdmv(std::int32_t m, std::int32_t n, const double* A, std::int32_t ldA, const double* d, const double* x,
                double* y) {
    for (std::int64_t j = 0; j < n; ++j) {
        const double* col = A + j * ldA;
        double s = 0.0;
        for (std::int64_t i = 0; i < m; ++i) s += col[i] * x[i];
        s *= d[j];
        // The first column assigns, so y needs no initial value. y must not overlap x, which the
        // later columns still read.
        for (std::int64_t i = 0; i < m; ++i) y[i] = j == 0 ? s * col[i] : y[i] + s * col[i];
    }
}

double LA_CalculateSymInfNormResidual(std::int32_t n, const std::int32_t* rowp, const std::int32_t* cols,
                                      const double* vals, const double* x, std::int32_t stride, const double* b) {
    double residual = 0.0, bNorm = 0.0, aNorm = 0.0, xNorm = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
        double ax = 0.0, rowSum = 0.0;
        for (std::int32_t e = rowp[i]; e < rowp[i + 1]; ++e) {
            ax += vals[e] * x[static_cast<std::int64_t>(stride) * cols[e]];
            rowSum += std::fabs(vals[e]);
        }
        track_max(&residual, std::fabs(ax - b[i]));
        track_max(&bNorm, std::fabs(b[i]));
        track_max(&aNorm, rowSum);
        track_max(&xNorm, std::fabs(x[static_cast<std::int64_t>(stride) * i]));
    }
    // Past this test bNorm is positive or NaN, so the divisor cannot be zero, and a NaN carries
    // through to the answer.
    if (bNorm == 0.0) return 0.0;
    return residual / (bNorm + aNorm * xNorm);
}

double Get1NormOfLowerTriangMatrix(std::int32_t n, const std::int32_t* colp, const std::int32_t* rows,
                                   const double* vals, double* work) {
    if (n < 1) return 0.0;
    // The last column of a lower triangle can hold nothing but its diagonal; its sum must be set
    // before earlier columns add to it.
    work[n - 1] = std::fabs(vals[colp[n - 1]]);
    // Backwards, because an entry (i, j) below the diagonal also stands for (j, i) and is added to
    // work[i], which must already be set. For the columns (2, -1) and (3), work[1] starts at 3,
    // column 0 raises it to 4 and sets work[0] to 3, so the norm is 4.
    for (std::int32_t j = n - 2; j >= 0; --j) {
        double s = 0.0;
        for (std::int32_t e = colp[j + 1] - 1; e >= colp[j]; --e) {
            const double a = std::fabs(vals[e]);
            s += a;
            if (rows[e] != j) work[rows[e]] += a;
        }
        work[j] = s;
    }
    double norm = 0.0;
    for (std::int32_t j = 0; j < n; ++j) norm = std::fmax(norm, work[j]);
    return norm;
}

}  // namespace tavro
