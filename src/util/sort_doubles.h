// In-place sorting of a range of doubles, optionally carrying a companion
// vector along: a non-recursive quicksort that finishes short ranges by
// insertion.
#pragma once

#include <cstdint>

namespace tavro {

// Sorts x[first..last] ascending (y follows when given); 0, or 1 when the
// stack of pending ranges is full (the range is then only partly sorted).
std::int32_t zsdzqsrt(double* x, double* y, std::int64_t first, std::int64_t last);
// Insertion sort of x[first..last]; equal values keep their order.
void zsdzisrt(double* x, double* y, std::int64_t first, std::int64_t last);
// Inserts v (and w) into the sorted x[first..i-1], shifting greater values
// up; x[i] is overwritten.
void zinsrt(double* x, double* y, std::int64_t first, std::int64_t i, double v, double w);

// Sorts count doubles ascending in place (Shell sort, halving gaps).
void shell(double* values, std::int32_t count);
// Keeps each value strictly greater than the last kept one; returns the kept
// count (count must be at least 1).
std::int32_t dunique(double* values, std::int32_t count);

}  // namespace tavro
