// POLYNOMIAL effects: the terms, labels and standardization options of an
// EFFECT statement's polynomial, read into a PolynomialSpec.
#pragma once

#include <cstdint>
#include <vector>

#include "common/constructed_effect.h"
#include "common/model_spec.h"

namespace tavro {

// Names a polynomial record: the record of a whole polynomial gets the
// statement's name and one label per term; a separate term's record the
// statement's name and "_" (with INCLUDENAME) followed by the term's label.
// Records already named or labelled are left alone.
void zlevPolyLabel(const ModelSpec* spec, ConstructedEffect* record, const char* statementName, std::int32_t nameLength);

// The terms of a polynomial in n variables (numbered 0 to n - 1) up to the
// degree, with no variable more than monomialDegree times in a term, in the
// order of the design columns. sizes (degree entries) receives the number of
// terms of each degree; out, the terms one after another, each its degree's
// count of variable numbers, nondecreasing; it holds the sum over d of d
// times the number of terms of degree d (polynomial_term_counts).
void polynomial_terms(std::int32_t n, std::int32_t degree, std::int32_t monomialDegree, std::int32_t* sizes,
                      std::int32_t* out);

// The number of terms of each degree 1, 2, ... up to the highest degree
// that has terms (at most degree), without making them; each count held at
// 2^40.
std::vector<std::int64_t> polynomial_term_counts(std::int32_t n, std::int32_t degree, std::int32_t monomialDegree);

// Their sum, held at 2^40.
std::int64_t polynomial_term_count(std::int32_t n, std::int32_t degree, std::int32_t monomialDegree);

}  // namespace tavro
