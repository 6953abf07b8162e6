// Level lists of CLASS variables: the collected levels in the order that
// ORDER= and DESCENDING ask for, the byte-sorted lookup table, the reference
// level, and the coding of each level.
#pragma once

#include <cstdint>

#include "common/model_spec.h"
#include "effects/level_work.h"

namespace tavro {

// Builds CLASS variable j's level list from its level set (levels,
// sortedLevels, sortedIndex, representatives, the reference level and the
// coding matrix, in memory of pool); levelsCell receives the level texts.
// Returns the level count, which the caller stores as levelCount.
std::int32_t zlevlls(HostPool* pool, LevelWork* work, ModelSpec* model, std::int32_t j, char*** levelsCell);

// Orders the level list of variable j, fixes the reference level and builds
// the coding matrix. nodes holds the n levels' nodes in list order (form
// 'L': the collected set already turned into a list), in step with the
// variable's levels and representatives.
void zlevror(HostPool* pool, LevelWork* work, ModelSpec* model, std::int32_t j, char*** levelsCell, char form,
             LevelNode** nodes, std::int32_t n);

// Orthonormalizes the m columns of the n-by-m row-major matrix a into q by
// modified Gram-Schmidt; r receives the triangular factor (packed, m(m+1)/2).
// Returns the number of columns found dependent (set to 0 in q).
std::int32_t zgsorth(std::int32_t n, std::int32_t m, const double* a, double* q, double* r);

// The level position of a formatted value (formatted width long; left-aligned
// in place unless the variable keeps blanks), or -1.
std::int32_t zlevlwh(void* ignored, const ClassVarRecord* classVar, char* text);

// Whether a coding has a coding matrix (the orthogonal codings).
bool coding_has_matrix(ClassCoding coding);

// Fills the n-by-(n - 1) coding matrix of an orthogonal coding in place:
// n levels with representatives (numeric variable) or none (character), the
// reference level at r. matrix and work hold n(n - 1) doubles each, r
// receives m(m + 1)/2 doubles of scratch.
void orthogonal_coding_matrix(ClassCoding coding, std::int32_t n, std::int32_t reference, const LevelValue* numbers,
                              double* matrix, double* work, double* triangle);

// The n coded columns of level l of a CLASS variable (n = levelCount - 1),
// each times x.
void zlevflr(const ClassVarRecord* classVar, double* out, std::int32_t level, std::int32_t n, double x);

}  // namespace tavro
