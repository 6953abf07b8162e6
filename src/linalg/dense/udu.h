// Symmetric indefinite factorisation A = U D U' by diagonal pivoting
// (Bunch-Kaufman) on packed storage, and the solve with the factor.
#pragma once

#include <cstdint>

namespace tavro {

// Bunch-Kaufman pivot-size constant (1 + sqrt(17)) / 8.
inline constexpr double kBunchKaufmanAlpha = 0.6403882032022076;

// Factors the packed symmetric A of order n in place. kpvt: n pivot entries
// (0-based; both entries of a 2x2 block hold -(r + 1)). stats, when given:
// determinant mantissa and power of ten, then the counts of positive,
// negative and negligible eigenvalues of D. Returns the number of rows whose
// pivot was negligible (at most tol in magnitude); 0 means a usable factor.
std::int64_t zududec(std::int64_t n, double* stats, double* A, std::int64_t* kpvt, double tol);
// Solves A X = B in place with the factor; element j of right-hand side i is
// B[j * stride + i].
void zudusol(std::int64_t n, std::int64_t nrhs, std::int64_t stride, const double* A, double* B,
             const std::int64_t* kpvt);

}  // namespace tavro
