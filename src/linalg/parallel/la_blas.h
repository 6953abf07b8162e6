// The BLAS routines of the library, as Fortran entry points (every argument
// by address) and thin wrappers that take their scalars by value.
#pragma once

extern "C" {
// The linked BLAS must use integers as wide as int, since sizes and leading dimensions are passed
// as pointers to int.
void dgemm_(const char* ta, const char* tb, const int* m, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
            const int* ldc);
void dsyrk_(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha, const double* a,
            const int* lda, const double* beta, double* c, const int* ldc);
void dtrsm_(const char* side, const char* uplo, const char* ta, const char* diag, const int* m, const int* n,
            const double* alpha, const double* a, const int* lda, double* b, const int* ldb);
void dtrmm_(const char* side, const char* uplo, const char* ta, const char* diag, const int* m, const int* n,
            const double* alpha, const double* a, const int* lda, double* b, const int* ldb);
void dsymm_(const char* side, const char* uplo, const int* m, const int* n, const double* alpha, const double* a,
            const int* lda, const double* b, const int* ldb, const double* beta, double* c, const int* ldc);
void dgemv_(const char* t, const int* m, const int* n, const double* alpha, const double* a, const int* lda,
            const double* x, const int* incx, const double* beta, double* y, const int* incy);
void dtrmv_(const char* uplo, const char* t, const char* diag, const int* n, const double* a, const int* lda,
            double* x, const int* incx);
void dtrsv_(const char* uplo, const char* t, const char* diag, const int* n, const double* a, const int* lda,
            double* x, const int* incx);
void dscal_(const int* n, const double* a, double* x, const int* incx);
double ddot_(const int* n, const double* x, const int* incx, const double* y, const int* incy);
void dcopy_(const int* n, const double* x, const int* incx, double* y, const int* incy);
void strsm_(const char* side, const char* uplo, const char* ta, const char* diag, const int* m, const int* n,
            const float* alpha, const float* a, const int* lda, float* b, const int* ldb);
void ssyrk_(const char* uplo, const char* trans, const int* n, const int* k, const float* alpha, const float* a,
            const int* lda, const float* beta, float* c, const int* ldc);
void sgemv_(const char* t, const int* m, const int* n, const float* alpha, const float* a, const int* lda,
            const float* x, const int* incx, const float* beta, float* y, const int* incy);
int openblas_get_num_threads();
void openblas_set_num_threads(int threads);
}

namespace tavro::blas {

inline void gemm(char ta, char tb, int m, int n, int k, double alpha, const double* a, int lda, const double* b,
                 int ldb, double beta, double* c, int ldc) {
    // An empty block returns here because BLAS checks its arguments first and rejects a leading
    // dimension of 0 even when there is nothing to do. k is not tested: with k = 0 the call still
    // has to scale c by beta.
    if (m <= 0 || n <= 0) return;
    dgemm_(&ta, &tb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc);
}
// With trans 'N' c becomes alpha a a' + beta c, with 'T' alpha a' a + beta c. The uplo triangle of
// c is the one read and written; as in gemm, k = 0 still applies beta.
inline void syrk(char uplo, char trans, int n, int k, double alpha, const double* a, int lda, double beta, double* c,
                 int ldc) {
    if (n <= 0) return;
    dsyrk_(&uplo, &trans, &n, &k, &alpha, a, &lda, &beta, c, &ldc);
}
// Solves op(a) X = alpha b for side 'L', where a is m x m, or X op(a) = alpha b for side 'R',
// where a is n x n; X overwrites b. BLAS does not test for a zero on the diagonal, so the caller
// must have dealt with zero pivots before.
inline void trsm(char side, char uplo, char ta, char diag, int m, int n, double alpha, const double* a, int lda,
                 double* b, int ldb) {
    if (m <= 0 || n <= 0) return;
    dtrsm_(&side, &uplo, &ta, &diag, &m, &n, &alpha, a, &lda, b, &ldb);
}
// Multiplies b in place by the triangle op(a), from the left (a is m x m) or from the right (a is
// n x n).
inline void trmm(char side, char uplo, char ta, char diag, int m, int n, double alpha, const double* a, int lda,
                 double* b, int ldb) {
    if (m <= 0 || n <= 0) return;
    dtrmm_(&side, &uplo, &ta, &diag, &m, &n, &alpha, a, &lda, b, &ldb);
}
// The symmetric a stands left (m x m) or right (n x n) of b, and its uplo triangle alone is read,
// so the other one may hold anything.
inline void symm(char side, char uplo, int m, int n, double alpha, const double* a, int lda, const double* b, int ldb,
                 double beta, double* c, int ldc) {
    if (m <= 0 || n <= 0) return;
    dsymm_(&side, &uplo, &m, &n, &alpha, a, &lda, b, &ldb, &beta, c, &ldc);
}
// m and n are the dimensions of a as stored, also for t 'T', where x then has m elements and y has
// n. An empty a leaves y as it is, not scaled by beta.
inline void gemv(char t, int m, int n, double alpha, const double* a, int lda, const double* x, int incx, double beta,
                 double* y, int incy) {
    if (m <= 0 || n <= 0) return;
    dgemv_(&t, &m, &n, &alpha, a, &lda, x, &incx, &beta, y, &incy);
}
// Replaces x by op(a) x. With diag 'U' the diagonal counts as ones and is not read.
inline void trmv(char uplo, char t, char diag, int n, const double* a, int lda, double* x, int incx) {
    if (n <= 0) return;
    dtrmv_(&uplo, &t, &diag, &n, a, &lda, x, &incx);
}
// The inverse of trmv: x holds the right-hand side on entry and the solution on return, with no
// test for a zero diagonal.
inline void trsv(char uplo, char t, char diag, int n, const double* a, int lda, double* x, int incx) {
    if (n <= 0) return;
    dtrsv_(&uplo, &t, &diag, &n, a, &lda, x, &incx);
}
inline void scal(int n, double a, double* x, int incx) {
    if (n > 0) dscal_(&n, &a, x, &incx);
}
// An empty product is 0, so callers can use it for the first row or column without a test.
inline double dot(int n, const double* x, int incx, const double* y, int incy) {
    return n > 0 ? ddot_(&n, x, &incx, y, &incy) : 0.0;
}
inline void copy(int n, const double* x, int incx, double* y, int incy) {
    if (n > 0) dcopy_(&n, x, &incx, y, &incy);
}

// While it lives, the BLAS runs each call on the calling thread: the library's
// parallel routines spread their own tiles over threads and must not have
// every tile's call spread again.
class SingleThreaded {
public:
    // The thread count lives in the BLAS, not in this object, so nested objects must end in
    // reverse order. With a count of 8 the outer one saves 8 and sets 1; an inner one saves 1 and
    // changes nothing, and the outer one brings back 8.
    SingleThreaded() : saved_(openblas_get_num_threads()) {
        if (saved_ != 1) openblas_set_num_threads(1);
    }
    ~SingleThreaded() {
        if (saved_ != 1) openblas_set_num_threads(saved_);
    }
    // A copy would restore the saved count when it ended, while the first object still needs
    // single-threaded calls.
    SingleThreaded(const SingleThreaded&) = delete;
    SingleThreaded& operator=(const SingleThreaded&) = delete;

private:
    int saved_;
};

}  // namespace tavro::blas
