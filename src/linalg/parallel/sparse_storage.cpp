/*
 * Converts symmetric sparse matrices between compressed, dense, packed and split-diagonal forms,
 * multiplies by the split form, tests symmetry and applies symmetric permutations. Most routines
 * write into arrays the caller provides; only the expansion of an upper triangle to full storage
 * allocates, and it returns three arrays inside one block. Two permutation families differ in
 * their input: those built on the column walk filter a pattern holding both triangles, while the
 * last routine takes one triangle and flips entries as needed. The in-place split of a CSR matrix
 * produces the zero-based row starts that the product relies on.
 */
#include <algorithm>
#include <cmath>

#include "linalg/parallel/storage.h"

namespace tavro {

namespace {

constexpr double kLargestBlock = 2147483647.0;

// Walks new column j = 0 ... n - 1 from old column perm[j], renumbering rows
// by iperm; keep(q, j) decides, store(j, q, entry) takes a kept entry and
// end(j) closes the column.
template <class Keep, class Store, class End>
void walk_permuted(std::int32_t n, const std::int32_t* colp, const std::int32_t* rows, const std::int32_t* perm,
                   const std::int32_t* iperm, Keep keep, Store store, End end) {
    for (std::int32_t j = 0; j < n; ++j) {
        const std::int32_t old = perm[j];
        for (std::int32_t e = colp[old]; e < colp[old + 1]; ++e) {
            // perm gives the old index of a new column and iperm the new index of an old row, so
            // the two must be inverses. Rows arrive in the old column's order, so the renumbered
            // column is generally unsorted.
            const std::int32_t q = iperm[rows[e]];
            if (keep(q, j)) store(j, q, e);
        }
        end(j);
    }
}

std::int32_t permute_kept(std::int32_t n, const std::int32_t* colp, const std::int32_t* rows, const double* vals,
                          SparseMatrix* out, const std::int32_t* perm, const std::int32_t* iperm, bool lower) {
    // The caller sets out->nnz beforehand and sizes the arrays for every kept entry, because the
    // count is compared only after writing; a mismatch returns 2. An entry that lands in the other
    // triangle is dropped, not mirrored, so the input needs both triangles.
    std::int32_t count = 0;
    out->columnStarts[0] = 0;
    walk_permuted(
        n, colp, rows, perm, iperm, [&](std::int32_t q, std::int32_t j) { return lower ? q >= j : q <= j; },
        [&](std::int32_t, std::int32_t q, std::int32_t e) {
            out->rowIndices[count] = q;
            out->values[count] = vals[e];
            ++count;
        },
        [&](std::int32_t j) { out->columnStarts[j + 1] = count; });
    return count == out->nnz ? 0 : 2;
}

}  // namespace

std::int32_t LA_ConvertSparseSymUpperCSCToFull(std::int32_t n, const std::int32_t* colp, const std::int32_t* rows,
                                               const double* vals, std::int32_t** outColp, std::int32_t** outRows,
                                               double** outVals, std::int32_t* work, LaAllocator* allocator) {
    // work needs n elements and serves twice: first as the length of each full column, later as
    // its write cursor. An off-diagonal entry counts in two columns, a diagonal one in one.
    for (std::int32_t j = 0; j < n; ++j) work[j] = 0;
    std::int64_t total = 0;
    for (std::int32_t j = 0; j < n; ++j) {
        for (std::int32_t e = colp[j]; e < colp[j + 1]; ++e) {
            ++work[j];
            if (rows[e] != j) ++work[rows[e]];
        }
    }
    for (std::int32_t j = 0; j < n; ++j) total += work[j];
    // The size is computed in double so that it cannot overflow before the limit is tested. With n
    // = 2 and total = 3 it is 8 + 4 + 36 = 48 bytes.
    const double bytes = 4.0 * n + 4.0 + 12.0 * static_cast<double>(total);
    if (bytes > kLargestBlock) return 1;
    void* block = allocator->ops->allocate(allocator, static_cast<std::uint64_t>(bytes), 0);
    if (block == nullptr) return 1;
    // Doubles come first to keep their alignment, followed by row indices and column starts. The
    // values pointer is therefore also the address of the whole block, the one to release.
    auto* values = static_cast<double*>(block);
    auto* rowsOut = reinterpret_cast<std::int32_t*>(values + total);
    std::int32_t* starts = rowsOut + total;
    starts[0] = 0;
    for (std::int32_t j = 0; j < n; ++j) {
        starts[j + 1] = starts[j] + work[j];
        work[j] = starts[j];
    }
    // If the input columns are sorted and hold only the upper triangle, the output is sorted too:
    // column j gets its own rows up to j first, then mirrored rows from later columns in rising
    // order.
    for (std::int32_t j = 0; j < n; ++j) {
        for (std::int32_t e = colp[j]; e < colp[j + 1]; ++e) {
            const std::int32_t r = rows[e];
            rowsOut[work[j]] = r;
            values[work[j]++] = vals[e];
            if (r == j) continue;
            rowsOut[work[r]] = j;
            values[work[r]++] = vals[e];
        }
    }
    *outColp = starts;
    *outRows = rowsOut;
    *outVals = values;
    return 0;
}

// Column-major with leading dimension n: for n = 3, row 2 of column 0 goes to A[2]. Only stored
// entries on or below the diagonal are read, and the strict upper part of A is left untouched.
void LA_ConvertSparseSymToLowerDenseLAPACK(std::int32_t n, const std::int32_t* colp, const std::int32_t* rows,
                                           const double* vals, double* A) {
    const std::int64_t N = n;
    for (std::int64_t i = 0; i < N; ++i) {
        for (std::int64_t r = i; r < N; ++r) A[i * N + r] = 0.0;
        for (std::int32_t e = colp[i]; e < colp[i + 1]; ++e) {
            if (rows[e] >= i) A[i * N + rows[e]] = vals[e];
        }
    }
}

// Packs the lower triangle row by row, reading row j from the upper part of column j by symmetry.
// For n = 3, the entry in row 1 of column 2 goes to P[3 + 1] = P[4]. Entries below the diagonal
// are ignored.
void LA_ConvertSparseSymToLowerDensePacked(std::int32_t n, const std::int32_t* colp, const std::int32_t* rows,
                                           const double* vals, double* P) {
    for (std::int64_t j = 0; j < n; ++j) {
        double* row = P + j * (j + 1) / 2;
        for (std::int64_t c = 0; c <= j; ++c) row[c] = 0.0;
        for (std::int32_t e = colp[j]; e < colp[j + 1]; ++e) {
            if (rows[e] <= j) row[rows[e]] = vals[e];
        }
    }
}

// Compacts the strict lower part in place, moves the diagonal out and drops entries right of it. A
// row without a stored diagonal gets 0. The return value is the number of entries kept.
std::int32_t LA_ConvertSparseSymCSRToSSS(std::int32_t n, std::int32_t* rowp, std::int32_t* cols, double* vals,
                                         double* diagonal) {
    for (std::int32_t j = 0; j < n; ++j) diagonal[j] = 0.0;
    std::int32_t count = 0;
    std::int32_t begin = n > 0 ? rowp[0] : 0;
    for (std::int32_t j = 0; j < n; ++j) {
        // The old end must be read before rowp[j + 1] is replaced in the next round, and begin
        // carries it over as the next row's old start. Since count never passes e, no unread entry
        // is overwritten.
        const std::int32_t end = rowp[j + 1];
        rowp[j] = count;
        for (std::int32_t e = begin; e < end; ++e) {
            if (cols[e] < j) {
                cols[count] = cols[e];
                vals[count++] = vals[e];
            } else if (cols[e] == j) {
                diagonal[j] = vals[e];
            }
        }
        begin = end;
    }
    if (n >= 0) rowp[n] = count;
    return count;
}

// Each stored entry acts twice, once for itself and once for its mirror. y needs no clearing,
// because column indices below j address elements already assigned, but it must not overlap x. pos
// starts at 0, so rowp[0] must be 0.
void LA_SparseSymMatVecMultSSS(std::int32_t n, const std::int32_t* rowp, const std::int32_t* cols,
                               const double* vals, const double* diagonal, const double* x, double* y) {
    std::int32_t pos = 0;
    for (std::int32_t j = 0; j < n; ++j) {
        double s = diagonal[j] * x[j];
        for (; pos < rowp[j + 1]; ++pos) {
            y[cols[pos]] += vals[pos] * x[j];
            s += vals[pos] * x[cols[pos]];
        }
        y[j] = s;
    }
}

// Searches column r linearly for the mirror of each off-diagonal entry, so rows need not be
// sorted. Comparison is exact: a stored zero without a stored mirror, or an off-diagonal NaN,
// gives 0. The range test must precede the use of r as an index into colp.
std::int32_t LA_IsMatrixSymmetric(std::int32_t rows, std::int32_t columns, const std::int32_t* colp,
                                  const std::int32_t* rowIndices, const double* vals) {
    if (rows != columns) return 0;
    for (std::int32_t j = 0; j < columns; ++j) {
        for (std::int32_t e = colp[j]; e < colp[j + 1]; ++e) {
            const std::int32_t r = rowIndices[e];
            if (r < 0 || r >= rows) return 0;
            if (r == j) continue;
            std::int32_t m = colp[r];
            while (m < colp[r + 1] && rowIndices[m] != j) ++m;
            if (m == colp[r + 1] || !(vals[m] == vals[e])) return 0;
        }
    }
    return 1;
}

std::int32_t PermuteSymMatrixLower(std::int32_t n, const std::int32_t* colp, const std::int32_t* rows,
                                   const double* vals, SparseMatrix* out, const std::int32_t* perm,
                                   const std::int32_t* iperm) {
    return permute_kept(n, colp, rows, vals, out, perm, iperm, true);
}

std::int32_t PermuteSymMatrixUpper(std::int32_t n, const std::int32_t* colp, const std::int32_t* rows,
                                   const double* vals, SparseMatrix* out, const std::int32_t* perm,
                                   const std::int32_t* iperm) {
    return permute_kept(n, colp, rows, vals, out, perm, iperm, false);
}

// Splits a pattern with both triangles into strict parts; the diagonal goes to neither. Here nnz
// is an output. With UpperOnly, second is never accessed, and other modes return without writing.
void PermuteSymMatrixPattern(std::int32_t n, const std::int32_t* colp, const std::int32_t* rows, PatternSplit mode,
                             SparseMatrix* first, SparseMatrix* second, const std::int32_t* perm,
                             const std::int32_t* iperm) {
    if (mode != PatternSplit::UpperOnly && mode != PatternSplit::UpperAndLower) return;
    const bool both = mode == PatternSplit::UpperAndLower;
    std::int32_t upper = 0, lower = 0;
    first->columnStarts[0] = 0;
    if (both) second->columnStarts[0] = 0;
    walk_permuted(
        n, colp, rows, perm, iperm, [&](std::int32_t q, std::int32_t j) { return q < j || (both && q > j); },
        [&](std::int32_t j, std::int32_t q, std::int32_t) {
            if (q < j) first->rowIndices[upper++] = q;
            else second->rowIndices[lower++] = q;
        },
        [&](std::int32_t j) {
            first->columnStarts[j + 1] = upper;
            if (both) second->columnStarts[j + 1] = lower;
        });
    first->nnz = upper;
    if (both) second->nnz = lower;
}

// Expects each symmetric pair stored once. An entry whose new position falls above the diagonal is
// flipped: with iperm = {2, 1, 0}, row 2 of column 0 becomes row 0 of column 2 and is stored as
// row 2 of column 0. Rows within an output column follow input order. For n of 0 or less nothing
// is written, not even outColp[0].
void LA_SymPermuteSymLowerMatrix(std::int32_t n, const std::int32_t* colp, const std::int32_t* rows,
                                 const double* vals, const std::int32_t* iperm, std::int32_t* outColp,
                                 std::int32_t* outRows, double* outVals) {
    if (n <= 0) return;
    for (std::int32_t k = 0; k <= n; ++k) outColp[k] = 0;
    for (std::int32_t c = 0; c < n; ++c)
        for (std::int32_t e = colp[c]; e < colp[c + 1]; ++e) ++outColp[std::min(iperm[rows[e]], iperm[c])];
    std::int32_t sum = 0;
    for (std::int32_t k = 0; k < n; ++k) {
        const std::int32_t here = outColp[k];
        outColp[k] = sum;
        sum += here;
    }
    outColp[n] = sum;
    for (std::int32_t c = 0; c < n; ++c) {
        for (std::int32_t e = colp[c]; e < colp[c + 1]; ++e) {
            const std::int32_t i = iperm[rows[e]], j = iperm[c];
            const std::int32_t at = outColp[std::min(i, j)]++;
            outRows[at] = std::max(i, j);
            outVals[at] = vals[e];
        }
    }
    // Filling advanced each start to the start of the next column, so the starts are shifted back,
    // from the top down so that each is read before it is replaced. Column lengths 2, 1, 1 give
    // starts 0, 2, 3, 4, which become 2, 3, 4, 4 after filling and 0, 2, 3, 4 again here.
    for (std::int32_t k = n - 1; k >= 1; --k) outColp[k] = outColp[k - 1];
    outColp[0] = 0;
}

}  // namespace tavro
