#include "frailty/joint_inverse.h"

#include <algorithm>
#include <cmath>

#include "host/packed.h"
#include "linalg/dense/packed_matrix.h"
#include "linalg/parallel/dense_chol_parallel.h"
#include "linalg/parallel/la_blas.h"
#include "linalg/parallel/la_env.h"
#include "linalg/parallel/ltl_product.h"
#include "linalg/parallel/tri_inverse.h"

namespace tavro {

namespace {

constexpr double kPivotScale = 1.110223024625157e-12;
constexpr double kZeroPivotMarker = 1.1579208923731618e77;

// The leading block of order n of the packed H as the lower triangle of a
// column-major n x n matrix, and the pivot tolerances kPivotScale H_ii.
void full_lower(const double* H, std::int32_t n, DenseBuffer& A, std::vector<double>& tol) {
    const auto N = static_cast<std::size_t>(n);
    A.assign(N * N, 0.0);
    for (std::int32_t i = 0; i < n; ++i) {
        const double* row = H + packed_index(i, 0);
        for (std::int32_t j = 0; j <= i; ++j) A[static_cast<std::size_t>(j) * N + static_cast<std::size_t>(i)] = row[j];
        tol[static_cast<std::size_t>(i)] = kPivotScale * row[i];
    }
}

}  // namespace

JointLinearAlgebra::JointLinearAlgebra(std::int32_t threads) : threads_(std::max(threads, 1)) {
    std::int32_t status = 0;
    env_ = LA_CreateLAEnv(la_heap_allocator(), nullptr, &status);
    if (env_ == nullptr) return;
    LA_SetIntParam(env_, 0, std::max(threads, 1));
    LA_SetupLAThreadPool(env_);
}

JointLinearAlgebra::~JointLinearAlgebra() {
    if (env_ != nullptr) LA_FreeLAEnv(&env_);
}

std::int32_t parallel_packed_inverse(JointLinearAlgebra& la, const double* H, std::int32_t n, double* out,
                                     double* logdet, std::int32_t* rank) {
    if (logdet != nullptr) *logdet = 0.0;
    if (rank != nullptr) *rank = 0;
    if (n <= 0) return 0;
    const auto N = static_cast<std::size_t>(n);
    DenseBuffer& A = la.full;
    std::vector<double> tol(N);
    full_lower(H, n, A, tol);
    LaEnv* env = la.env();
    const std::int32_t nb = LA_GetOptimalBlockSizeDenseChol(n, 0, env);
    if (LA_ParallelDenseCholesky(n, 0, nb, n, A.data(), tol.data(), env) != 0) return 1;
    std::vector<char> good(N, 1);
    for (std::size_t i = 0; i < N; ++i) {
        const double d = A[i * N + i];
        if (d == kZeroPivotMarker || (d < 0.0 && std::fabs(d) > tol[i]) || !(d > 0.0)) good[i] = 0;
        if (good[i] == 0) continue;
        if (logdet != nullptr) *logdet += 2.0 * std::log(d);
        if (rank != nullptr) ++*rank;
    }
    if (const std::int32_t rc = LA_ParallelFindInverseTriang(n, 0, nb, n, A.data(), env); rc != 0) return rc;
    if (const std::int32_t rc = LA_ParallelFormLtL(n, 0, nb, n, A.data(), env); rc != 0) return rc;
    for (std::int32_t i = 0; i < n; ++i) {
        double* row = out + packed_index(i, 0);
        for (std::int32_t j = 0; j <= i; ++j)
            row[j] = good[static_cast<std::size_t>(i)] != 0 && good[static_cast<std::size_t>(j)] != 0
                         ? A[static_cast<std::size_t>(j) * N + static_cast<std::size_t>(i)]
                         : 0.0;
    }
    return 0;
}

namespace {

// The BLAS on the fit's threads, as the library's kernels, while it lives.
class BlasThreads {
public:
    explicit BlasThreads(std::int32_t threads) : saved_(openblas_get_num_threads()) { openblas_set_num_threads(threads); }
    ~BlasThreads() { openblas_set_num_threads(saved_); }
    BlasThreads(const BlasThreads&) = delete;
    BlasThreads& operator=(const BlasThreads&) = delete;

private:
    int saved_;
};

// w' C^-1 w for the packed C of order m by its Cholesky factor (pivot
// tolerances kPivotScale C_ii); false when a pivot does not hold.
bool inverse_quadratic(const double* C, std::int32_t m, const double* w, double& out) {
    std::vector<double> L(C, C + packed_size(m)), y(w, w + m);
    for (std::int32_t i = 0; i < m; ++i)
        if (!(zchol(i, L.data(), kPivotScale * C[packed_index(i, i)]) > kPivotScale * C[packed_index(i, i)])) return false;
    zchol2(m, L.data(), y.data());
    out = 0.0;
    for (const double v : y) out += v * v;
    return true;
}

// The summary's quantities (joint_inverse.h) from the Cholesky factor L of
// A in la.full, X = A^-1 B and Y = -X S^-1 (q x m by columns), B by rows
// and C packed; la.full ends holding L^-1. Returns 0, or nonzero when a
// pivot of C does not hold or the triangular inverse fails.
std::int32_t block_summary(JointLinearAlgebra& la, std::int32_t q, std::int32_t m, const double* B, const double* C,
                           const double* penalty, const std::vector<double>& X, const std::vector<double>& Y,
                           const double* x, FrailtyBlockSummary& summary) {
    const auto Q = static_cast<std::size_t>(q), M = static_cast<std::size_t>(m);
    const double* u = x;
    const double* beta = x + q;
    double* L = la.full.data();
    // u'Au = |L'u|^2.
    std::vector<double> t(u, u + q);
    if (q > 0) {
        const BlasThreads threads(la.threads());
        blas::trmv('L', 'T', 'N', q, L, q, t.data(), 1);
    }
    double uAu = 0.0;
    for (const double v : t) uAu += v * v;
    // w = B'u, u'B beta and beta'C beta.
    std::vector<double> w(M, 0.0);
    double uBb = 0.0;
    for (std::size_t k = 0; k < Q; ++k) {
        const double* b = B + k * M;
        double bb = 0.0;
        for (std::size_t i = 0; i < M; ++i) {
            w[i] += b[i] * u[k];
            bb += b[i] * beta[i];
        }
        uBb += u[k] * bb;
    }
    double bCb = 0.0;
    for (std::int32_t i = 0; i < m; ++i) {
        const double* row = C + packed_index(i, 0);
        for (std::int32_t j = 0; j < i; ++j) bCb += 2.0 * beta[i] * row[j] * beta[j];
        bCb += beta[i] * row[i] * beta[i];
    }
    double wCw = 0.0;
    if (!inverse_quadratic(C, m, w.data(), wCw)) return 1;
    summary.jointWald = uAu + 2.0 * uBb + bCb;
    summary.frailtyWald = uAu - wCw;
    // diag(A^-1) from the columns of L^-1, then X S^-1 X' = -Y X'.
    if (q > 0) {
        LaEnv* env = la.env();
        const std::int32_t nb = LA_GetOptimalBlockSizeDenseChol(q, 0, env);
        if (const std::int32_t rc = LA_ParallelFindInverseTriang(q, 0, nb, q, L, env); rc != 0) return rc;
    }
    summary.variance.assign(Q, 0.0);
    summary.penaltyTrace = 0.0;
    for (std::size_t k = 0; k < Q; ++k) {
        const double* column = L + k * Q + k;
        double v = blas::dot(q - static_cast<std::int32_t>(k), column, 1, column, 1);
        for (std::size_t j = 0; j < M; ++j) v -= Y[j * Q + k] * X[j * Q + k];
        summary.variance[k] = v;
        summary.penaltyTrace += penalty[k] * v;
    }
    return 0;
}

}  // namespace

std::int32_t parallel_fixed_rows(JointLinearAlgebra& la, std::int32_t q, std::int32_t m, const double* B,
                                 const double* C, const double* penalty, double* covariance, double* sandwich,
                                 const double* x, FrailtyBlockSummary* summary) {
    const std::int32_t n = q + m;
    const auto Q = static_cast<std::size_t>(q), M = static_cast<std::size_t>(m);
    DenseBuffer& A = la.full;
    std::vector<double> tol(Q);
    for (std::size_t k = 0; k < Q; ++k) tol[k] = kPivotScale * A[k * Q + k];
    LaEnv* env = la.env();
    if (q > 0) {
        const std::int32_t nb = LA_GetOptimalBlockSizeDenseChol(q, 0, env);
        if (LA_ParallelDenseCholesky(q, 0, nb, q, A.data(), tol.data(), env) != 0) return 1;
        for (std::size_t i = 0; i < Q; ++i)
            if (!(A[i * Q + i] > 0.0) || A[i * Q + i] == kZeroPivotMarker) return 1;
    }
    // X = A^-1 B, with B by columns (q x m) in Bc.
    std::vector<double> X(Q * std::max<std::size_t>(M, 1));
    for (std::int32_t i = 0; i < m; ++i)
        for (std::size_t k = 0; k < Q; ++k) X[static_cast<std::size_t>(i) * Q + k] = B[k * M + static_cast<std::size_t>(i)];
    const std::vector<double> Bc = X;
    {
        const BlasThreads threads(la.threads());
        blas::trsm('L', 'L', 'N', 'N', q, m, 1.0, A.data(), q, X.data(), q);
        blas::trsm('L', 'L', 'T', 'N', q, m, 1.0, A.data(), q, X.data(), q);
    }
    // S = C - B'X, then its inverse by Cholesky (order m, small).
    std::vector<double> S(M * M);
    for (std::int32_t i = 0; i < m; ++i)
        for (std::int32_t j = 0; j < m; ++j) {
            double v = C[packed_index(std::max(i, j), std::min(i, j))];
            for (std::int32_t k = 0; k < q; ++k) v -= Bc[static_cast<std::size_t>(i) * Q + k] * X[static_cast<std::size_t>(j) * Q + k];
            S[static_cast<std::size_t>(j) * M + static_cast<std::size_t>(i)] = v;
        }
    // Lower Cholesky in place, each inner product subtracted term by term as
    // bordered_newton.cpp's factor does. Not linalg's zchol on a packed copy:
    // it subtracts the inner product as one sum, so from order 3 the factor,
    // and the covariance rows, can differ in their last bits.
    for (std::int32_t j = 0; j < m; ++j) {
        double* cj = S.data() + static_cast<std::size_t>(j) * M;
        for (std::int32_t k = 0; k < j; ++k) cj[j] -= S[static_cast<std::size_t>(k) * M + j] * S[static_cast<std::size_t>(k) * M + j];
        if (!(cj[j] > kPivotScale * C[packed_index(j, j)])) return 1;
        cj[j] = std::sqrt(cj[j]);
        for (std::int32_t i = j + 1; i < m; ++i) {
            for (std::int32_t k = 0; k < j; ++k)
                cj[i] -= S[static_cast<std::size_t>(k) * M + i] * S[static_cast<std::size_t>(k) * M + j];
            cj[i] /= cj[j];
        }
    }
    std::vector<double> Sinv(M * M, 0.0);  // columns of S^-1 by two solves each
    for (std::int32_t c = 0; c < m; ++c) {
        double* x = Sinv.data() + static_cast<std::size_t>(c) * M;
        x[c] = 1.0;
        for (std::int32_t i = 0; i < m; ++i) {
            for (std::int32_t k = 0; k < i; ++k) x[i] -= S[static_cast<std::size_t>(k) * M + i] * x[k];
            x[i] /= S[static_cast<std::size_t>(i) * M + i];
        }
        for (std::int32_t i = m - 1; i >= 0; --i) {
            for (std::int32_t k = i + 1; k < m; ++k) x[i] -= S[static_cast<std::size_t>(i) * M + k] * x[k];
            x[i] /= S[static_cast<std::size_t>(i) * M + i];
        }
    }
    // Y = -X S^-1 (q x m).
    std::vector<double> Y(Q * std::max<std::size_t>(M, 1), 0.0);
    for (std::int32_t j = 0; j < m; ++j)
        for (std::int32_t l = 0; l < m; ++l) {
            const double s = Sinv[static_cast<std::size_t>(j) * M + l];
            for (std::int32_t k = 0; k < q; ++k) Y[static_cast<std::size_t>(j) * Q + k] -= X[static_cast<std::size_t>(l) * Q + k] * s;
        }
    const auto N = static_cast<std::size_t>(n);
    std::fill(covariance, covariance + M * N, 0.0);
    std::fill(sandwich, sandwich + M * N, 0.0);
    for (std::int32_t i = 0; i < m; ++i) {
        double* c = covariance + static_cast<std::size_t>(i) * N;
        double* w = sandwich + static_cast<std::size_t>(i) * N;
        for (std::int32_t k = 0; k < q; ++k) c[k] = Y[static_cast<std::size_t>(i) * Q + k];
        for (std::int32_t j = 0; j < m; ++j) {
            double ypy = 0.0;
            for (std::int32_t k = 0; k < q; ++k)
                ypy += Y[static_cast<std::size_t>(i) * Q + k] * penalty[k] * Y[static_cast<std::size_t>(j) * Q + k];
            c[q + j] = Sinv[static_cast<std::size_t>(j) * M + i];
            w[q + j] = c[q + j] - ypy;
        }
    }
    if (summary != nullptr) return block_summary(la, q, m, B, C, penalty, X, Y, x, *summary);
    return 0;
}

void penalty_sandwich(JointLinearAlgebra& la, const double* Hinv, std::int32_t n, const double* penalty,
                      std::int32_t q, double* sandwich) {
    if (n <= 0) return;
    const auto N = static_cast<std::size_t>(n);
    // C = H^-1[:, 0..q-1] P^1/2, n x q column-major.
    std::vector<double> C(N * static_cast<std::size_t>(std::max(q, 1)));
    for (std::int32_t k = 0; k < q; ++k) {
        const double s = std::sqrt(penalty[k]);
        double* c = C.data() + static_cast<std::size_t>(k) * N;
        for (std::int32_t i = 0; i < n; ++i) c[i] = s * Hinv[i >= k ? packed_index(i, k) : packed_index(k, i)];
    }
    DenseBuffer& A = la.full;
    A.assign(N * N, 0.0);
    for (std::int32_t i = 0; i < n; ++i) {
        const double* row = Hinv + packed_index(i, 0);
        for (std::int32_t j = 0; j <= i; ++j) A[static_cast<std::size_t>(j) * N + static_cast<std::size_t>(i)] = row[j];
    }
    if (q > 0) {
        const BlasThreads threads(la.threads());
        blas::syrk('L', 'N', n, q, -1.0, C.data(), n, 1.0, A.data(), n);
    }
    for (std::int32_t i = 0; i < n; ++i) {
        double* row = sandwich + packed_index(i, 0);
        for (std::int32_t j = 0; j <= i; ++j) row[j] = A[static_cast<std::size_t>(j) * N + static_cast<std::size_t>(i)];
    }
}

}  // namespace tavro
