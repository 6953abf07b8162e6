// Sums of reciprocals over a progression of step 1, in a time that does not
// grow with the number of terms: the denominators of a tie group of d
// events (Efron's approximation, the Fleming-Harrington hazard), where d
// comes from a frequency and may be far beyond what a loop can count.
#pragma once

namespace tavro {

// For x >= 1 and a whole n >= 0, with y_k = c - k (k = 0 .. n-1, c = x +
// n - 1, so that the y_k run from x up to c):
struct ProgressionSums {
    double logRatio = 0.0;  // sum log(y_k / c), at most 0
    double inv = 0.0;       // sum 1 / y_k
    double kInv = 0.0;      // sum k / y_k
    double inv2 = 0.0;      // sum 1 / y_k^2
    double kInv2 = 0.0;     // sum k / y_k^2
    double kkInv2 = 0.0;    // sum k^2 / y_k^2
};

// The terms with y below 64 (at most 64 of them; all of them when n is
// small) are added one by one; the rest by the Euler-Maclaurin formula,
// whose integrals are written so that nothing cancels (log1p and the
// remainders of its series), with five derivative corrections: at y >= 64
// the next one is below 1e-20 of the sum. Every sum is accurate to a few
// units in the last place whatever n is (logRatio to a few units of
// n * 1e-16).
ProgressionSums progression_sums(double x, double n);

// The remainders of log1p's series, accurate for every u >= 0:
//   u - log1p(u),  (1 + u) log1p(u) - u,  u^2 + 2u - 2 (1 + u) log1p(u).
double log1p_remainder(double u);
double log1p_weighted_remainder(double u);
double log1p_second_remainder(double u);

}  // namespace tavro
