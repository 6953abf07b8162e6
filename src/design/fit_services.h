// The least-squares services over the current data: the weighted cross
// products of the design columns and the responses, their sweep, the
// coefficients, residual and total sums of squares and cross products, a
// Cholesky factor and its inverse, and tests of linear hypotheses, cached by
// code in the design block's fit-service record.
#pragma once

#include <cstdint>

#include "common/proc_context.h"
#include "design/contrast_rows.h"
#include "design/estimable_basis.h"

namespace tavro {

// Cache codes of zlevfit. Matrices are packed lower triangular by rows, the
// design columns (fitColumnCount of them) first, then the responses.
namespace fitcode {
inline constexpr std::int32_t kCrossProducts = 0;  // [X Y]'W[X Y]
inline constexpr std::int32_t kSwept = 1;          // code 0 swept on the design pivots
inline constexpr std::int32_t kBeta = 2;           // d coefficients per response; (k) response k's
inline constexpr std::int32_t kRelease = 3;        // releases every cached item
inline constexpr std::int32_t kCholesky = 4;       // lower Cholesky factor of code 0
inline constexpr std::int32_t kCholeskyInverse = 5;  // code 4 with its leading d x d block inverted
inline constexpr std::int32_t kSSE = 6;            // residual SSCP, packed r x r; (k) element (k, k)
inline constexpr std::int32_t kSST = 7;            // uncorrected total SSCP; (k) element (k, k)
inline constexpr std::int32_t kSSModel = 8;        // code 7 minus code 6; (k) element (k, k)
inline constexpr std::int32_t kTest = 9;           // (rows, response, options): a FitTest, not cached
inline constexpr std::int32_t kStore = 10;         // (code, value): stores a caller's item
inline constexpr std::int32_t kBasis = 12;         // the EstimableBasis of the code 1 sweep
}  // namespace fitcode

// fitOptions bits.
inline constexpr std::uint64_t kFitSweepInPlace = 1;
inline constexpr std::uint64_t kFitSingularFloor = 2;

// The result of a test of L b = 0 (from the data-set pool): the hypothesis
// sums of squares (packed Q x Q over the responses tested), degrees of
// freedom, the estimates L b (Q x k) and their variance L S L' (packed k x k).
struct FitTest {
    double* testSS;
    std::int64_t testDF;
    std::int64_t estimateCount;
    double* estimates;
    double* estimateVariance;
};

// Registers the six fit services in the record.
std::int32_t zlevfx(FitServices* services);

// The cached item of the code, computed and cached when absent. Codes 2, 6,
// 7 and 8 take an int k (negative: 0); code 9 (const ContrastRows*, int
// response, const char* options); code 10 (int code, void* value). Code 3,
// 11 and codes above 12 return null.
void* zlevfit(LevelBlock* lb, std::int32_t code, ...);

// The services (new results from the data-set pool).
double* GetXpX(LevelBlock* lb);
double* GetR(LevelBlock* lb);
double* GetBeta(LevelBlock* lb);
double* GetSSE(LevelBlock* lb);
double* GetSST(LevelBlock* lb);
// Options: 'd' degrees of freedom, 's' sums of squares, 'e' estimates, 'v'
// their variance; response < 0 tests every response.
FitTest* Test(LevelBlock* lb, const ContrastRows* lRows, std::int32_t response, const char* options);

// Inverts in place the leading n x n block of a packed lower-triangular
// matrix; pivots not above tol in magnitude give zero columns.
void invlo(double* matrix, std::int32_t n, double* work, double tolerance);

// Adds the current observation to the cross products with weight w.
void XpX1Nonsing(LevelBlock* lb, FitServices* fs, ModelSpec* spec, double* row, double* matrix, double weight);
void XpX1Perm(LevelBlock* lb, FitServices* fs, ModelSpec* spec, double* row, double* matrix, double weight);
void XpX1Noperm(LevelBlock* lb, FitServices* fs, ModelSpec* spec, double* row, double* matrix, double weight);

}  // namespace tavro
