// The inverse of the frailty fit's joint Hessian on the parallel
// linear-algebra library, and the sandwich that follows from it.
#pragma once

#include <cstdint>
#include <vector>

#include "frailty/dense_buffer.h"

namespace tavro {

struct LaEnv;

// An environment of the library on `threads` threads (pooled) for one BY
// group's fit; freed when the value goes.
class JointLinearAlgebra {
public:
    explicit JointLinearAlgebra(std::int32_t threads);
    ~JointLinearAlgebra();
    JointLinearAlgebra(const JointLinearAlgebra&) = delete;
    JointLinearAlgebra& operator=(const JointLinearAlgebra&) = delete;
    LaEnv* env() const { return env_; }

    // The full-storage work of order n (column-major, lower triangle used).
    DenseBuffer full;

    std::int32_t threads() const { return threads_; }

private:
    LaEnv* env_ = nullptr;
    std::int32_t threads_ = 1;
};

// out = H^-1 for the packed H of order n: the blocked Cholesky factor L
// (pivot tolerances 1.110223024625157e-12 H_ii), L^-1 and L^-T L^-1. A pivot
// that fails leaves its row and column of out at 0. Returns 0, or 1 when
// the factorisation fails, or the library's code of a failed inversion.
// With logdet, it receives ln det over the pivots that held (2 sum ln L_ii);
// with rank, their count. Work: la.full (n^2 doubles).
std::int32_t parallel_packed_inverse(JointLinearAlgebra& la, const double* H, std::int32_t n, double* out,
                                     double* logdet = nullptr, std::int32_t* rank = nullptr);

// What the printed tables read from H^-1 beyond the fixed effects' rows,
// for H = [A B; B' C] at x = (u, beta) with penalty P = diag(penalty) on
// the frailty block (V = H^-1, V2 = V I V = V - V P V):
//   variance  the q diagonal elements of V_uu = A^-1 + X S^-1 X',
//   jointWald x' V^-1 x = x' H x,
//   frailtyWald u' (V_uu)^-1 u = u' (A - B C^-1 B') u,
//   penaltyTrace sum_k P_k (V_uu)_kk,
// so that trace(V^-1 V2) = n - penaltyTrace over the whole joint vector and
// trace((V_uu)^-1 (V2)_uu) = q - penaltyTrace over the frailties (V2_uu =
// V_uu - V_uu P V_uu, as P lives in the frailty block alone).
struct FrailtyBlockSummary {
    std::vector<double> variance;
    double jointWald = 0.0;
    double frailtyWald = 0.0;
    double penaltyTrace = 0.0;
};

// The fixed-effect rows of H^-1 and of the sandwich H^-1 I H^-1 (I = H -
// diag(penalty) on the first q elements) without the whole inverse, for
// H = [A B; B' C] (A the q x q frailty block): the Cholesky factor of A
// (parallel, pivot tolerances 1.110223024625157e-12 A_kk), X = A^-1 B,
// S = C - B'X, then
//   (H^-1)_beta,beta = S^-1,  (H^-1)_beta,u = -(X S^-1)' = Y',
//   sandwich_beta,beta = S^-1 - Y' P Y.
// Inputs: A in la.full (column-major, lower triangle; it is overwritten by
// its factor, and with summary by the factor's inverse), B by rows (row k:
// the m values of cluster k), C packed (order m). Outputs: covariance and
// sandwich, m rows of q + m doubles each, row i the fixed effect i's row of
// the matrix (the sandwich's frailty columns 0). With summary (and x, the n
// joint estimates) also the quantities above: u'Au = |L'u|^2 from the
// factor L, diag(A^-1) as the squared column norms of L^-1 (the parallel
// triangular inverse, in place: q^3/3 more flops, no more memory),
// diag(X S^-1 X') = -rows of Y . X, and w' C^-1 w (w = B'u) by the Cholesky
// factor of C. Returns 0, or nonzero when a pivot of A, S or (with
// summary) C does not hold (the caller then takes the whole inverse).
std::int32_t parallel_fixed_rows(JointLinearAlgebra& la, std::int32_t q, std::int32_t m, const double* B,
                                 const double* C, const double* penalty, double* covariance, double* sandwich,
                                 const double* x = nullptr, FrailtyBlockSummary* summary = nullptr);

// sandwich = H^-1 I H^-1 with I = H - diag(penalty) on the first q
// elements: H^-1 - (H^-1 P^1/2)(H^-1 P^1/2)', one rank-q update (BLAS
// dsyrk) in place of two products of order n. penalty: q positive values;
// Hinv and sandwich packed, order n. Work: la.full and n q doubles.
void penalty_sandwich(JointLinearAlgebra& la, const double* Hinv, std::int32_t n, const double* penalty,
                      std::int32_t q, double* sandwich);

}  // namespace tavro
