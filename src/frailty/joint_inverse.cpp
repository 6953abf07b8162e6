#include "frailty/joint_inverse.h"

#include <algorithm>
#include <cmath>

#include "host/packed.h"
#include "linalg/parallel/dense_chol_parallel.h"
#include "linalg/parallel/la_blas.h"
#include "linalg/parallel/la_env.h"
#include "linalg/parallel/ltl_product.h"
#include "linalg/parallel/tri_inverse.h"

namespace tavro {

namespace {

constexpr double kPivotScale = 1.110223024625157e-12;
constexpr double kZeroPivotMarker = 1.1579208923731618e77;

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
    std::vector<double>& A = la.full;
    A.assign(N * N, 0.0);
    std::vector<double> tol(N);
    for (std::int32_t i = 0; i < n; ++i) {
        const double* row = H + packed_index(i, 0);
        for (std::int32_t j = 0; j <= i; ++j) A[static_cast<std::size_t>(j) * N + static_cast<std::size_t>(i)] = row[j];
        tol[static_cast<std::size_t>(i)] = kPivotScale * row[i];
    }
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
    std::vector<double>& A = la.full;
    A.assign(N * N, 0.0);
    for (std::int32_t i = 0; i < n; ++i) {
        const double* row = Hinv + packed_index(i, 0);
        for (std::int32_t j = 0; j <= i; ++j) A[static_cast<std::size_t>(j) * N + static_cast<std::size_t>(i)] = row[j];
    }
    if (q > 0) {
        // The BLAS on the fit's threads, as the library's kernels.
        const int saved = openblas_get_num_threads();
        openblas_set_num_threads(la.threads());
        blas::syrk('L', 'N', n, q, -1.0, C.data(), n, 1.0, A.data(), n);
        openblas_set_num_threads(saved);
    }
    for (std::int32_t i = 0; i < n; ++i) {
        double* row = sandwich + packed_index(i, 0);
        for (std::int32_t j = 0; j <= i; ++j) row[j] = A[static_cast<std::size_t>(j) * N + static_cast<std::size_t>(i)];
    }
}

}  // namespace tavro
