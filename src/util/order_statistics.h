// Several order statistics of a vector of doubles at once, by partial
// selection: for each requested rank the value at that sorted position and
// the value at the next one.
#pragma once

#include <cstdint>

namespace tavro {

// n values x (permuted in place), optional weights w (ranks then count
// cumulative weight scaled to sum n), m non-decreasing 0-based ranks (may be
// fractional; -1 allowed). low receives the order statistic at each rank
// and may be the ranks array itself; high (or null) the next one: for a
// whole rank r, x(r + 1) (x(0) for r = -1, x(n - 1) for r = n - 1); for a
// fractional rank the same value as low. Optional records of recordLength
// bytes travel with the values. Returns 0; -1 for invalid arguments
// (nothing written); -2 when the weights sum to 1e-12 or less.
std::int32_t zqpsort(std::int64_t n, double* x, double* w, std::int32_t m, const double* ranks, double* low,
                     double* high, void* records, std::int32_t recordLength, void* scratchRecord);
// The same routine under its second name.
std::int32_t zqpsort_qobnobs(std::int64_t n, double* x, double* w, std::int32_t m, const double* ranks, double* low,
                             double* high, void* records, std::int32_t recordLength, void* scratchRecord);

}  // namespace tavro
