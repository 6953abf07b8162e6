// The estimable-function basis recorded while a cross-product or
// information matrix is swept pivot by pivot, and the sweep that records it.
#pragma once

#include <cstdint>

#include "common/model_spec.h"
#include "host/anchor.h"

namespace tavro {

// Zero threshold of the basis and of the Type 3 rows built from it.
inline constexpr double kBasisTolerance = 1e-8;
// Relative sweep criterion: two units in the last place above 5e6 x 2^-52.
inline constexpr double kSweepCriterion = 1.110223024625157e-9;

// The basis H of order p (the model's columnCount): entry (j, k) at j*p + k.
// (k, k) is 1 for a swept pivot k; for an aliased pivot k the entries (j, k),
// j < k, hold its coefficients on the earlier columns. The working matrix
// and flags are followed by saved copies of the same size, which a consumer
// that changes the working halves copies back first.
struct EstimableBasis {
    ModelSpec* spec;
    double* basisMatrix;        // 2 p x p
    std::int32_t* pivotSwept;   // 2 p: 1 swept, 0 aliased
    double tolerance;           // kBasisTolerance
    double* sweepWork;          // the Type 2 rows' work: 3 p doubles
    char* sweepStatus;          // the Type 2 rows' pivot status: p characters
};

// Sweeps pivot k of the packed matrix of order n (status: n characters, '0'
// before the first sweep; work: n doubles). Returns 1 when swept, setting
// (k, k) of the basis; 0 when the diagonal is not above the tolerance (an
// aliased column): its coefficients on the earlier columns, those above the
// tolerance in magnitude, go to column k of the basis, and row and column k
// of the matrix become 0. The basis may be null.
std::int32_t zlevswp(double* matrix, std::int32_t k, std::int32_t n, char* status, double* work, EstimableBasis* basis,
                     double tolerance);

// A cleared basis of the model's order from the pool (null: default pool).
EstimableBasis* estimable_basis_new(ModelSpec* spec, HostPool* pool);
// Copies the working halves into the saved halves, or back.
void estimable_basis_save(EstimableBasis* basis);
void estimable_basis_restore(EstimableBasis* basis);
// Returns the basis and its arrays to the pool.
void estimable_basis_free(EstimableBasis* basis, HostPool* pool);

}  // namespace tavro
