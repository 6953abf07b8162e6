#include "linalg/dense/udu.h"

#include <cmath>
#include <utility>

namespace tavro {

namespace {

// The factor works in the 1-based indices of the packed upper triangle by
// columns, which is the lower triangle by rows: column k of that layout
// starts after ik = k(k-1)/2 elements.

// 1-based position of the largest |x| among n elements (the first of ties).
std::int64_t largest_at(const double* x, std::int64_t n) {
    std::int64_t at = 1;
    double m = std::fabs(x[0]);
    for (std::int64_t i = 1; i < n; ++i) {
        if (std::fabs(x[i]) > m) {
            m = std::fabs(x[i]);
            at = i + 1;
        }
    }
    return at;
}

void swap_ranges(double* x, double* y, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) std::swap(x[i], y[i]);
}

void axpy(std::int64_t n, double a, const double* x, double* y) {
    for (std::int64_t i = 0; i < n; ++i) y[i] += a * x[i];
}

// Determinant and inertia over the blocks of D.
void factor_stats(std::int64_t n, const double* A, const std::int64_t* kpvt, double tol, bool negligibleSeen,
                  double* stats) {
    double mantissa = 1.0, power = 0.0;
    std::int64_t positive = 0, negative = 0, zero = 0;
    double t = 0.0;
    std::int64_t ik = 0;
    for (std::int64_t k = 1; k <= n; ++k) {
        const std::int64_t kk = ik + k;
        double d = A[kk - 1];
        if (kpvt[k - 1] < 0) {
            // A 2x2 block (d s; s c): det = (d/t c - t) t with t = |s|, taken
            // in two passes.
            if (t == 0.0) {
                const std::int64_t kkp1 = ik + k + k;
                t = std::fabs(A[kkp1 - 1]);
                d = (d / t) * A[kkp1] - t;
            } else {
                d = t;
                t = 0.0;
            }
        }
        if (std::fabs(d) <= tol) {
            ++zero;
            negligibleSeen = true;
        } else if (d > 0.0) {
            ++positive;
        } else if (d < 0.0) {
            ++negative;
        }
        mantissa *= d;
        if (mantissa != 0.0 && std::isfinite(mantissa)) {
            while (std::fabs(mantissa) < 1.0) {
                mantissa *= 10.0;
                power -= 1.0;
            }
            while (std::fabs(mantissa) >= 10.0) {
                mantissa /= 10.0;
                power += 1.0;
            }
        }
        ik += k;
    }
    if (negligibleSeen) mantissa = power = 0.0;
    stats[0] = mantissa;
    stats[1] = power;
    stats[2] = static_cast<double>(positive);
    stats[3] = static_cast<double>(negative);
    stats[4] = static_cast<double>(zero);
}

}  // namespace

std::int64_t zududec(std::int64_t n, double* stats, double* A, std::int64_t* kpvt, double tol) {
    // A matrix of order 0 (nothing estimable) may come without storage.
    if (n <= 0) {
        if (stats != nullptr) factor_stats(0, A, kpvt, tol, false, stats);
        return 0;
    }
    double* ap = A - 1;  // 1-based view
    std::int64_t negligible = 0;
    std::int64_t k = n;
    std::int64_t ik = n * (n - 1) / 2;
    while (k > 0) {
        if (k == 1) {
            kpvt[0] = 0;
            if (std::fabs(ap[1]) <= tol) ++negligible;
            break;
        }
        // Pivot size and interchange.
        const std::int64_t km1 = k - 1;
        const std::int64_t kk = ik + k;
        const double absakk = std::fabs(ap[kk]);
        const std::int64_t imax = largest_at(ap + ik + 1, k - 1);
        const std::int64_t imk = ik + imax;
        const double colmax = std::fabs(ap[imk]);
        std::int64_t kstep = 1;
        bool swap = false;
        std::int64_t im = 0;
        if (absakk < kBunchKaufmanAlpha * colmax) {
            double rowmax = 0.0;
            im = imax * (imax - 1) / 2;
            std::int64_t imj = im + 2 * imax;
            for (std::int64_t j = imax + 1; j <= k; ++j) {
                rowmax = std::fmax(rowmax, std::fabs(ap[imj]));
                imj += j;
            }
            if (imax != 1) {
                const std::int64_t jmax = largest_at(ap + im + 1, imax - 1);
                rowmax = std::fmax(rowmax, std::fabs(ap[jmax + im]));
            }
            const std::int64_t imim = imax + im;
            if (std::fabs(ap[imim]) >= kBunchKaufmanAlpha * rowmax) {
                kstep = 1;
                swap = true;
            } else if (absakk >= kBunchKaufmanAlpha * colmax * (colmax / rowmax)) {
                kstep = 1;
                swap = false;
            } else {
                kstep = 2;
                swap = imax != km1;
            }
        }
        if (std::fmax(absakk, colmax) <= tol) {
            // Negligible pivot: no elimination; the entries keep their rows.
            kpvt[k - 1] = k - 1;
            if (kstep == 2) kpvt[k - 2] = k - 2;
            negligible += kstep;
        } else if (kstep == 1) {
            if (swap) {
                swap_ranges(ap + im + 1, ap + ik + 1, imax);
                std::int64_t imj = ik + imax;
                for (std::int64_t jj = imax; jj <= k; ++jj) {
                    const std::int64_t j = k + imax - jj;
                    const std::int64_t jk = ik + j;
                    std::swap(ap[jk], ap[imj]);
                    imj -= j - 1;
                }
            }
            std::int64_t ij = ik - (k - 1);
            for (std::int64_t jj = 1; jj <= km1; ++jj) {
                const std::int64_t j = k - jj;
                const std::int64_t jk = ik + j;
                const double mulk = -ap[jk] / ap[kk];
                axpy(j, mulk, ap + ik + 1, ap + ij + 1);
                ap[jk] = mulk;
                ij -= j - 1;
            }
            kpvt[k - 1] = swap ? imax - 1 : k - 1;
        } else {
            const std::int64_t km1k = ik + k - 1;
            const std::int64_t ikm1 = ik - (k - 1);
            if (swap) {
                swap_ranges(ap + im + 1, ap + ikm1 + 1, imax);
                std::int64_t imj = ikm1 + imax;
                for (std::int64_t jj = imax; jj <= km1; ++jj) {
                    const std::int64_t j = km1 + imax - jj;
                    const std::int64_t jkm1 = ikm1 + j;
                    std::swap(ap[jkm1], ap[imj]);
                    imj -= j - 1;
                }
                std::swap(ap[km1k], ap[imk]);
            }
            const std::int64_t km2 = k - 2;
            if (km2 != 0) {
                const double ak = ap[kk] / ap[km1k];
                const std::int64_t km1km1 = ikm1 + k - 1;
                const double akm1 = ap[km1km1] / ap[km1k];
                const double denom = 1.0 - ak * akm1;
                std::int64_t ij = ik - (k - 1) - (k - 2);
                for (std::int64_t jj = 1; jj <= km2; ++jj) {
                    const std::int64_t j = km1 - jj;
                    const std::int64_t jk = ik + j;
                    const double bk = ap[jk] / ap[km1k];
                    const std::int64_t jkm1 = ikm1 + j;
                    const double bkm1 = ap[jkm1] / ap[km1k];
                    const double mulk = (akm1 * bk - bkm1) / denom;
                    const double mulkm1 = (ak * bkm1 - bk) / denom;
                    axpy(j, mulk, ap + ik + 1, ap + ij + 1);
                    axpy(j, mulkm1, ap + ikm1 + 1, ap + ij + 1);
                    ap[jk] = mulk;
                    ap[jkm1] = mulkm1;
                    ij -= j - 1;
                }
            }
            // -(r + 1) for the interchange row r (0-based), or the block's
            // upper row k - 2 when there is none.
            kpvt[k - 1] = swap ? -imax : 1 - k;
            kpvt[k - 2] = kpvt[k - 1];
        }
        ik -= k - 1;
        if (kstep == 2) ik -= k - 2;
        k -= kstep;
    }
    if (stats != nullptr) factor_stats(n, A, kpvt, tol, negligible > 0, stats);
    return negligible;
}

void zudusol(std::int64_t n, std::int64_t nrhs, std::int64_t stride, const double* A, double* B,
             const std::int64_t* kpvt) {
    if (n <= 0) return;
    const double* ap = A - 1;  // 1-based view
    for (std::int64_t r = 0; r < nrhs; ++r) {
        // b(j), 1-based, of right-hand side r.
        auto b = [&](std::int64_t j) -> double& { return B[(j - 1) * stride + r]; };
        auto axpy_b = [&](std::int64_t len, double a, const double* x) {
            for (std::int64_t j = 1; j <= len; ++j) b(j) += a * x[j - 1];
        };
        auto dot_b = [&](std::int64_t len, const double* x) {
            double s = 0.0;
            for (std::int64_t j = 1; j <= len; ++j) s += x[j - 1] * b(j);
            return s;
        };
        // Backward: interchanges, U^-1 and D^-1.
        std::int64_t k = n;
        std::int64_t ik = n * (n - 1) / 2;
        while (k > 0) {
            std::int64_t kk = ik + k;
            if (kpvt[k - 1] >= 0) {
                if (k != 1) {
                    const std::int64_t kp = kpvt[k - 1] + 1;
                    if (kp != k) std::swap(b(k), b(kp));
                    axpy_b(k - 1, b(k), ap + ik + 1);
                }
                b(k) /= ap[kk];
                k -= 1;
                ik -= k;
            } else {
                const std::int64_t ikm1 = ik - (k - 1);
                if (k != 2) {
                    const std::int64_t kp = -kpvt[k - 1];
                    if (kp != k - 1) std::swap(b(k - 1), b(kp));
                    axpy_b(k - 2, b(k), ap + ik + 1);
                    axpy_b(k - 2, b(k - 1), ap + ikm1 + 1);
                }
                const std::int64_t km1k = ik + k - 1;
                kk = ik + k;
                const double ak = ap[kk] / ap[km1k];
                const std::int64_t km1km1 = ikm1 + k - 1;
                const double akm1 = ap[km1km1] / ap[km1k];
                const double bk = b(k) / ap[km1k];
                const double bkm1 = b(k - 1) / ap[km1k];
                const double denom = ak * akm1 - 1.0;
                b(k) = (akm1 * bk - bkm1) / denom;
                b(k - 1) = (ak * bkm1 - bk) / denom;
                k -= 2;
                ik = ik - (k + 1) - k;
            }
        }
        // Forward: U'^-1 and the interchanges.
        k = 1;
        ik = 0;
        while (k <= n) {
            if (kpvt[k - 1] >= 0) {
                if (k != 1) {
                    b(k) += dot_b(k - 1, ap + ik + 1);
                    const std::int64_t kp = kpvt[k - 1] + 1;
                    if (kp != k) std::swap(b(k), b(kp));
                }
                ik += k;
                k += 1;
            } else {
                if (k != 1) {
                    b(k) += dot_b(k - 1, ap + ik + 1);
                    const std::int64_t ikp1 = ik + k;
                    b(k + 1) += dot_b(k - 1, ap + ikp1 + 1);
                    const std::int64_t kp = -kpvt[k - 1];
                    if (kp != k) std::swap(b(k), b(kp));
                }
                ik += k + k + 1;
                k += 2;
            }
        }
    }
}

}  // namespace tavro
