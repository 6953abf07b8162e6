#include "linalg/dense/tridiagonal.h"

#include <algorithm>
#include <cmath>

#include "host/packed.h"
#include "linalg/dense/vector_kernels.h"

namespace tavro {

namespace {

constexpr std::int32_t kMaxQlIterations = 50;
constexpr double kStagnationRatio = 1.053671212772351e-8;

// sqrt(g^2 + 1) without overflow.
double pythag_one(double g) {
    const double a = std::fabs(g);
    return a > 1.0 ? a * std::sqrt(1.0 / (g * g) + 1.0) : std::sqrt(g * g + 1.0);
}

struct Rotation {
    double r, c, s;
};

// The plane rotation taking (g, f) to (r, 0): r = hypot(f, g) with the sign
// of the larger, s = f / r, c = g / r.
Rotation rotation(double f, double g) {
    Rotation rot{};
    if (std::fabs(f) >= std::fabs(g)) {
        const double ratio = std::fabs(f) <= kEigenTiny ? 0.0 : g / f;
        const double root = std::sqrt(1.0 + ratio * ratio);
        rot.r = f * root;
        rot.s = 1.0 / root;
        rot.c = ratio * rot.s;
    } else {
        const double ratio = std::fabs(g) <= kEigenTiny ? 0.0 : f / g;
        const double root = std::sqrt(1.0 + ratio * ratio);
        rot.r = g * root;
        rot.c = 1.0 / root;
        rot.s = ratio * rot.c;
    }
    return rot;
}

}  // namespace

void ztred3(std::int32_t n, double* A, double* dee) {
    double* d = dee;
    double* e = dee + n;
    double* e2 = dee + 2 * n;
    // Rows from the last to the first; i and l are 0-based row and length.
    for (std::int32_t i = n - 1; i >= 0; --i) {
        const std::int32_t l = i;  // off-diagonal elements of row i
        double* row = A + packed_index(i, 0);
        double h = 0.0;
        double scale = 0.0;
        for (std::int32_t k = 0; k < l; ++k) {
            d[k] = row[k];
            scale += std::fabs(d[k]);
        }
        if (l < 1 || scale <= kEigenTiny) {
            e[i] = 0.0;
            e2[i] = 0.0;
        } else {
            for (std::int32_t k = 0; k < l; ++k) {
                d[k] /= scale;
                h += d[k] * d[k];
            }
            e2[i] = scale * scale * h;
            double f = d[l - 1];
            double g = -std::copysign(std::sqrt(h), f);
            e[i] = scale * g;
            h -= f * g;
            d[l - 1] = f - g;
            row[l - 1] = scale * d[l - 1];
            if (l > 1) {
                // p = A u / h over the leading block, and f = u'p.
                f = 0.0;
                for (std::int32_t j = 0; j < l; ++j) {
                    e[j] = zvdots1(A + packed_index(j, 0), j, d, l) / h;
                    f += e[j] * d[j];
                }
                const double hh = f / (h + h);
                // q = p - hh u.
                for (std::int32_t j = 0; j < l; ++j) e[j] -= hh * d[j];
                // A = A - u q' - q u' on the leading block.
                for (std::int32_t j = 0; j < l; ++j) {
                    double* rowj = A + packed_index(j, 0);
                    hzvxay11(rowj, e, j + 1, -d[j]);
                    hzvxay11(rowj, d, j + 1, -e[j]);
                }
            }
        }
        d[i] = row[i];
        row[i] = scale * std::sqrt(h);
    }
}

std::int32_t zimtqlv(std::int32_t n, double* dee, double* w, std::int32_t* ind, double* rv1) {
    const double* d = dee;
    const double* e = dee + n;
    double* e2 = dee + 2 * n;
    // 1-based views, as in the published algorithm.
    double* W = w - 1;
    double* R = rv1 - 1;
    std::int32_t* IND = ind - 1;
    const double* E2 = e2 - 1;
    std::int32_t k = 0;
    std::int32_t tag = 0;
    for (std::int32_t i = 1; i <= n; ++i) {
        W[i] = d[i - 1];
        if (i != 1) R[i - 1] = e[i - 1];
    }
    e2[0] = 0.0;
    R[n] = 0.0;
    for (std::int32_t l = 1; l <= n; ++l) {
        std::int32_t j = 0;
        double p = 0.0;
        for (;;) {
            // Look for a negligible subdiagonal element.
            std::int32_t m = l;
            bool underflowed = false;
            for (; m < n; ++m) {
                const double em = std::fabs(R[m]);
                if (em <= kEigenEps * (std::fabs(W[m]) + std::fabs(W[m + 1])) || em <= kEigenSqrtTiny) break;
                if (E2[m + 1] == 0.0) {
                    underflowed = true;
                    break;
                }
            }
            if (underflowed || m > k) {
                if (!underflowed && m != n) e2[m] = 0.0;
                k = m;
                ++tag;
            }
            p = W[l];
            if (m == l) break;
            if (j == kMaxQlIterations) return -l;  // -(index + 1) with a 1-based l
            ++j;
            // Shift.
            double g = (W[l + 1] - p) / (2.0 * R[l]);
            double r = pythag_one(g);
            g = W[m] - p + R[l] / (g + std::copysign(r, g));
            double s = 1.0, c = 1.0;
            p = 0.0;
            const double rl = R[l];
            for (std::int32_t i = m - 1; i >= l; --i) {
                const double f = s * R[i];
                const double b = c * R[i];
                const Rotation rot = rotation(f, g);
                R[i + 1] = rot.r;
                s = rot.s;
                c = rot.c;
                g = W[i + 1] - p;
                r = (W[i] - g) * s + 2.0 * c * b;
                p = s * r;
                W[i + 1] = g + p;
                g = c * r - b;
            }
            const bool stagnant = std::fabs(p) <= kEigenTiny && std::fabs(rl - g) <= kEigenTiny;
            W[l] -= p;
            R[l] = g;
            R[m] = 0.0;
            if (stagnant) {
                const double el = std::fabs(R[l]);
                const bool converged =
                    el <= kEigenSqrtTiny || (std::fabs(W[l]) <= kEigenEps && el <= kStagnationRatio * std::fabs(W[l]));
                if (!converged) return -l;
                p = W[l];
                break;
            }
        }
        // Insert keeping w descending; equal values keep their order.
        std::int32_t i = l;
        for (; i >= 2; --i) {
            if (p <= W[i - 1]) break;
            W[i] = W[i - 1];
            IND[i] = IND[i - 1];
        }
        W[i] = p;
        IND[i] = tag;
    }
    e2[0] = 2.0;
    return 0;
}

std::int32_t zbisect(std::int32_t n, std::int32_t m, double* dee, double* w, std::int32_t* ind, double* rv,
                     double eps1) {
    if (m == 0 || n < 1) return 0;
    const bool largest = m > 0;
    const std::int32_t count = largest ? m : -m;
    if (count > n) return 0;
    const std::int32_t m11 = largest ? n - count + 1 : 1;
    // 1-based views.
    const double* D = dee - 1;
    const double* E = dee + n - 1;
    double* E2 = dee + 2 * n - 1;
    double* W = w - 1;
    std::int32_t* IND = ind - 1;
    double* rv4 = rv - 1;
    double* rv5 = rv + n - 1;

    // Negligible subdiagonal elements and the Gerschgorin interval.
    double xu = D[1], x0 = D[1], u = 0.0;
    for (std::int32_t i = 1; i <= n; ++i) {
        const double x1 = u;
        u = i != n ? std::fabs(E[i + 1]) : 0.0;
        xu = std::min(D[i] - (x1 + u), xu);
        x0 = std::max(D[i] + (x1 + u), x0);
        if (i == 1 || std::fabs(E[i]) <= kEigenEps * (std::fabs(D[i]) + std::fabs(D[i - 1]))) E2[i] = 0.0;
    }
    double widen = n * kEigenEps * std::max(std::fabs(xu), std::fabs(x0));
    // A zero matrix would leave an empty interval that holds no eigenvalue.
    if (widen == 0.0) widen = kEigenTiny;
    xu -= widen;
    x0 += widen;
    double t1 = xu, t2 = x0;

    // Sturm count: the number of eigenvalues below x of the block p..q
    // (plus p - 1).
    auto sturm = [&](std::int32_t p, std::int32_t q, double x) {
        std::int32_t s = p - 1;
        double v = 0.0, uu = 1.0;
        for (std::int32_t i = p; i <= q; ++i) {
            if (uu == 0.0) v = E2[i] == 0.0 ? 0.0 : std::fabs(E[i]) / kEigenEps;
            else v = E2[i] / uu;
            uu = D[i] - x - v;
            if (uu < 0.0) ++s;
        }
        return s;
    };

    // An interval containing exactly the eigenvalues m11 .. m11 + count - 1
    // of the whole matrix.
    auto boundary = [&](std::int32_t target, double lo, double hi, bool* ok) {
        // Bisect on the count of the whole matrix until it equals target.
        double a = lo, b = hi, x = lo;
        for (;;) {
            const double previous = x;
            x = a + (b - a) * 0.5;
            if (x == previous) {
                *ok = false;
                return x;
            }
            const std::int32_t s = sturm(1, n, x);
            if (s < target) a = x;
            else if (s > target) b = x;
            else return x;
        }
    };
    bool ok = true;
    const std::int32_t m1start = m11 - 1;
    if (m1start != 0) {
        t1 = boundary(m1start, xu, x0, &ok);
        if (!ok) return 0;
    }
    const std::int32_t m22 = m1start + count;
    if (m22 != n) {
        t2 = boundary(m22, t1, x0, &ok);
        if (!ok) return 0;
    }

    std::int32_t q = 0, r = 0, tag = 0;
    while (r < count && q < n) {
        ++tag;
        const std::int32_t p = q + 1;
        double bxu = D[p], bx0 = D[p];
        u = 0.0;
        for (q = p; q <= n; ++q) {
            const double x1 = u;
            double v = 0.0;
            u = 0.0;
            if (q != n) {
                u = std::fabs(E[q + 1]);
                v = E2[q + 1];
            }
            bxu = std::min(D[q] - (x1 + u), bxu);
            bx0 = std::max(D[q] + (x1 + u), bx0);
            if (v == 0.0) break;
        }
        if (q > n) q = n;
        const double blockTol = eps1 > 0.0 ? eps1 : kEigenEps * std::max(std::fabs(bxu), std::fabs(bx0));
        std::int32_t m1 = 0, m2 = -1;
        if (p == q) {
            if (t1 > D[p] || D[p] >= t2) continue;
            m1 = m2 = p;
            rv5[p] = D[p];
        } else {
            const double spread = kEigenEps * std::max(std::fabs(bxu), std::fabs(bx0)) * (q - p + 1);
            const double lb = std::max(t1, bxu - spread);
            const double ub = std::min(t2, bx0 + spread);
            m1 = sturm(p, q, lb) + 1;
            m2 = sturm(p, q, ub);
            if (m1 > m2) continue;
            for (std::int32_t i = m1; i <= m2; ++i) {
                rv5[i] = ub;
                rv4[i] = lb;
            }
            double bx = ub;
            for (std::int32_t kk = m2; kk >= m1; --kk) {
                double lo = lb;
                for (std::int32_t i = kk; i >= m1; --i) {
                    if (lo < rv4[i]) {
                        lo = rv4[i];
                        break;
                    }
                }
                if (bx > rv5[kk]) bx = rv5[kk];
                double x1 = 0.0;
                for (;;) {
                    x1 = (lo + bx) * 0.5;
                    if (bx - lo <= 2.0 * kEigenEps * (std::fabs(lo) + std::fabs(bx)) + std::fabs(blockTol)) break;
                    const std::int32_t s = sturm(p, q, x1);
                    if (s >= kk) {
                        bx = x1;
                    } else {
                        lo = x1;
                        if (s >= m1) {
                            rv4[s + 1] = x1;
                            if (rv5[s] > x1) rv5[s] = x1;
                        } else {
                            rv4[m1] = x1;
                        }
                    }
                }
                rv5[kk] = lo < 0.0 && bx > 0.0 ? 0.0 : x1;
            }
        }
        // Merge the block's values into w, ascending, tagged with the block.
        const std::int32_t s = r;
        r += m2 - m1 + 1;
        std::int32_t jj = 1, kk = m1;
        for (std::int32_t l = 1; l <= r; ++l) {
            if (jj > s) {
                W[l] = rv5[kk];
                IND[l] = tag;
                ++kk;
                continue;
            }
            if (kk > m2) break;
            if (rv5[kk] >= W[l]) {
                ++jj;
                continue;
            }
            for (std::int32_t ii = s; ii >= jj; --ii) {
                const std::int32_t i = l + ii - jj;
                W[i + 1] = W[i];
                IND[i + 1] = IND[i];
            }
            W[l] = rv5[kk];
            IND[l] = tag;
            ++kk;
        }
    }
    if (largest) {
        std::reverse(w, w + r);
        std::reverse(ind, ind + r);
        dee[2 * n] = 2.0;
    } else {
        dee[2 * n] = 0.0;
    }
    return r;
}

}  // namespace tavro
