#include "linalg/dense/eigen.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "host/packed.h"
#include "linalg/dense/tridiagonal.h"
#include "linalg/dense/vector_kernels.h"

namespace tavro {

namespace {

constexpr double kClusterRatio = 1.110223024625157e-13;
constexpr double kClusterTolerance = 2.2250738585072018e-307;
constexpr double kSignMargin = 1.053671212772351e-8;
constexpr double kSmallComponent = 1.110223024625157e-14;

// Accepted-with-reduced-accuracy codes of the inverse iteration.
constexpr std::int32_t kInvitLoose = -10;
constexpr std::int32_t kInvitLooser = -20;
constexpr std::int32_t kInvitLoosest = -30;

}  // namespace

// ---------------------------------------------------------------- inverse iteration

std::int32_t ztinvit(std::int32_t n, std::int32_t m, double* dee, const double* w, std::int32_t* ind, double* Z,
                     double* rv) {
    std::memset(Z, 0, sizeof(double) * static_cast<std::size_t>(n) * static_cast<std::size_t>(m));
    if (m <= 0) return 0;
    if (n == 1) ind[0] = 1;
    // 1-based views.
    const double* D = dee - 1;
    const double* E = dee + n - 1;
    const double* E2 = dee + 2 * n - 1;
    double* rv1 = rv - 1;
    double* rv2 = rv + n - 1;
    double* rv3 = rv + 2 * n - 1;
    double* rv4 = rv + 3 * n - 1;
    double* rv6 = rv + 4 * n - 1;
    const double order = 1.0 - dee[2 * n];
    std::int32_t result = 0;
    std::int32_t tag = 0;
    std::int32_t q = 0;
    double x0 = 0.0;
    while (q < n) {
        const std::int32_t p = q + 1;
        for (q = p; q < n; ++q) {
            if (E2[q + 1] == 0.0) break;
        }
        ++tag;
        std::int32_t rot = 0;  // rotating position, 0 before the first vector of the block
        double norm = 0.0, eps2 = 0.0, eps3 = 0.0, eps4 = 0.0, uk = 0.0;
        std::int32_t group = 0;
        for (std::int32_t r = 1; r <= m; ++r) {
            if (ind[r - 1] != tag) continue;
            double* z = Z + static_cast<std::int64_t>(r - 1) * n;
            double x1 = w[r - 1];
            if (p == q) {
                // A block of order 1: the unit vector.
                z[p - 1] = 1.0;
                x0 = x1;
                continue;
            }
            if (rot == 0) {
                norm = std::fabs(D[p]);
                for (std::int32_t i = p + 1; i <= q; ++i) norm += std::fabs(D[i]) + std::fabs(E[i]);
                eps2 = 1.0e-3 * norm;
                eps3 = kEigenEps * norm;
                const double size = q - p + 1;
                eps4 = size * eps3;
                uk = eps4 / std::sqrt(size);
                rot = p;
                group = 0;
            } else if (std::fabs(x1 - x0) >= eps2) {
                group = 0;
            } else {
                ++group;
                if (order * (x1 - x0) <= 0.0) x1 = x0 + order * eps3;
            }
            // Elimination with interchanges and the start vector.
            double u = 0.0, v = 0.0, xu = 1.0;
            for (std::int32_t i = p; i <= q; ++i) {
                rv6[i] = uk;
                if (i != p) {
                    if (std::fabs(E[i]) >= std::fabs(u)) {
                        xu = u / E[i];
                        rv4[i] = xu;
                        rv1[i - 1] = E[i];
                        rv2[i - 1] = D[i] - x1;
                        rv3[i - 1] = i != q ? E[i + 1] : 0.0;
                        u = v - xu * rv2[i - 1];
                        v = -xu * rv3[i - 1];
                        continue;
                    }
                    xu = E[i] / u;
                    rv4[i] = xu;
                    rv1[i - 1] = u;
                    rv2[i - 1] = v;
                    rv3[i - 1] = 0.0;
                }
                u = D[i] - x1 - xu * v;
                if (i != q) v = E[i + 1];
            }
            if (u == 0.0) u = eps3;
            rv1[q] = u;
            rv2[q] = 0.0;
            rv3[q] = 0.0;
            std::int32_t code = 0;
            for (std::int32_t its = 1;; ++its) {
                // Back substitution.
                for (std::int32_t i = q; i >= p; --i) {
                    rv6[i] = (rv6[i] - u * rv2[i] - v * rv3[i]) / rv1[i];
                    v = u;
                    u = rv6[i];
                }
                // Orthogonalise against the earlier vectors of the group.
                std::int32_t j = r;
                for (std::int32_t jj = 1; jj <= group; ++jj) {
                    do {
                        --j;
                    } while (ind[j - 1] != tag);
                    const double* zj = Z + static_cast<std::int64_t>(j - 1) * n + (p - 1);
                    const double dot = hzinner(rv6 + p, zj, q - p + 1);
                    hzvaxpy(rv6 + p, rv6 + p, zj, q - p + 1, -dot);
                }
                double s = 0.0;
                for (std::int32_t i = p; i <= q; ++i) s += std::fabs(rv6[i]);
                if (s >= 1.0) break;
                if (its >= 3 && s >= 0.01) {
                    code = kInvitLoose;
                    break;
                }
                if (its >= 10 && s >= 1.0e-4) {
                    code = kInvitLooser;
                    break;
                }
                if (its >= 10 && s > 0.0) {
                    code = kInvitLoosest;
                    break;
                }
                if (s == 0.0) {
                    rv6[rot] = eps4;
                    ++rot;
                    if (rot > q) rot = p;
                } else {
                    const double f = eps4 / s;
                    for (std::int32_t i = p; i <= q; ++i) rv6[i] *= f;
                }
                // Elimination on the next iterate.
                for (std::int32_t i = p + 1; i <= q; ++i) {
                    double t = rv6[i];
                    if (rv1[i - 1] == E[i]) {
                        t = rv6[i - 1];
                        rv6[i - 1] = rv6[i];
                    }
                    rv6[i] = t - rv4[i] * rv6[i - 1];
                }
            }
            if (code < result) result = code;
            // Normalise and expand to full order.
            double big = 0.0;
            for (std::int32_t i = p; i <= q; ++i) big = std::fmax(big, std::fabs(rv6[i]));
            if (big > kEigenSqrtHuge) {
                for (std::int32_t i = p; i <= q; ++i) rv6[i] /= big;
            }
            const double length = std::sqrt(hzinner(rv6 + p, rv6 + p, q - p + 1));
            for (std::int32_t i = p; i <= q; ++i) z[i - 1] = rv6[i] / length;
            x0 = x1;
        }
    }
    return result;
}

// ---------------------------------------------------------------- back transformation

void ztrbak3(std::int32_t n, std::int32_t m, const double* A, double* Z) {
    if (m <= 0 || n <= 1) return;
    for (std::int32_t i = 1; i < n; ++i) {
        const double* u = A + packed_index(i, 0);
        const double h = u[i];
        if (std::fabs(h) <= kEigenSqrtTiny) continue;
        for (std::int32_t j = 0; j < m; ++j) {
            double* z = Z + static_cast<std::int64_t>(j) * n;
            const double s = hzinner(u, z, i) / (-h) / h;
            hzvaxpy(z, z, u, i, s);
        }
    }
}

// ---------------------------------------------------------------- clusters

std::int32_t modqrd(std::int32_t g, std::int32_t n, const std::int32_t* members, std::int32_t* pivots, double* Z,
                    double* qraux, double tol, double* norms, double* v) {
    // X(i, c): component c of member vector i.
    auto X = [&](std::int32_t i, std::int32_t c) -> double& {
        return Z[static_cast<std::int64_t>(members[i]) * n + c];
    };
    auto column_norm = [&](std::int32_t c, std::int32_t from) {
        for (std::int32_t i = from; i < g; ++i) v[i] = X(i, c);
        return zvenorm(g - from, 1, v + from);
    };
    for (std::int32_t c = 0; c < n; ++c) norms[c] = qraux[c] = column_norm(c, 0);
    std::int32_t deficient = 0;
    for (std::int32_t j = 0; j < g; ++j) {
        // Pivot: the largest remaining column norm, the first of equals.
        std::int32_t best = j;
        for (std::int32_t c = j + 1; c < n; ++c) {
            if (qraux[c] > qraux[best]) best = c;
        }
        pivots[j] = best;
        if (best != j) {
            for (std::int32_t i = 0; i < g; ++i) std::swap(X(i, j), X(i, best));
            std::swap(qraux[j], qraux[best]);
            std::swap(norms[j], norms[best]);
        }
        double nrm = column_norm(j, j);
        qraux[j] = 0.0;
        if (nrm <= tol) {
            ++deficient;
            for (std::int32_t i = j; i < g; ++i) X(i, j) = 0.0;
            continue;
        }
        if (X(j, j) != 0.0) nrm = std::copysign(nrm, X(j, j));
        for (std::int32_t i = j; i < g; ++i) X(i, j) /= nrm;
        X(j, j) += 1.0;
        for (std::int32_t c = j + 1; c < n; ++c) {
            double dot = 0.0;
            for (std::int32_t i = j; i < g; ++i) dot += X(i, j) * X(i, c);
            const double t = -dot / X(j, j);
            for (std::int32_t i = j; i < g; ++i) X(i, c) += t * X(i, j);
            if (qraux[c] != 0.0) {
                const double ratio = std::fabs(X(j, c)) / qraux[c];
                const double tt = std::fmax(0.0, 1.0 - ratio * ratio);
                const double rel = qraux[c] / norms[c];
                if (1.0 + 0.5 * tt * rel * rel == 1.0) {
                    norms[c] = qraux[c] = column_norm(c, j + 1);
                } else {
                    qraux[c] *= std::sqrt(tt);
                }
            }
        }
        for (std::int32_t i = j + 1; i < g; ++i) X(i, j) = 0.0;
        X(j, j) = -nrm;
    }
    // Undo the component swaps, last first.
    for (std::int32_t j = g - 1; j >= 0; --j) {
        if (pivots[j] != j) {
            for (std::int32_t i = 0; i < g; ++i) std::swap(X(i, j), X(i, pivots[j]));
        }
    }
    return deficient;
}

std::int32_t zeiggrp(std::int32_t n, std::int32_t m, const double* dee, const double* w, double* Z, double* scratch) {
    const double* d = dee;
    const double* e = dee + n;
    double norm = std::fabs(d[0]);
    for (std::int32_t i = 1; i < n; ++i) norm += std::fabs(d[i]) + std::fabs(e[i]);
    auto* members = reinterpret_cast<std::int32_t*>(scratch);
    std::int32_t* pivots = members + n;
    double* qraux = scratch + n;
    double* norms = scratch + 2 * n;
    double* v = scratch + 3 * n;
    std::int32_t start = 0;
    for (std::int32_t i = 1; i <= m; ++i) {
        if (i < m && std::fabs(w[i] - w[i - 1]) < kClusterRatio * norm) continue;
        const std::int32_t g = i - start;
        if (g >= 2) {
            for (std::int32_t k = 0; k < g; ++k) members[k] = start + k;
            if (modqrd(g, n, members, pivots, Z, qraux, kClusterTolerance, norms, v) != 0) return 1;
        }
        start = i;
    }
    return 0;
}

void zeigref(std::int32_t n, std::int32_t m, double* Z) {
    const double small = n * kSmallComponent;
    for (std::int32_t k = 0; k < m; ++k) {
        double* z = Z + static_cast<std::int64_t>(k) * n;
        double s = 0.0;
        for (std::int32_t j = 0; j < n; ++j) {
            if (std::fabs(z[j]) <= small) z[j] = 0.0;
            s += z[j];
        }
        bool negate = false;
        if (std::fabs(s) >= kSignMargin) {
            negate = s < 0.0;
        } else {
            double biggest = 0.0;
            std::int32_t ref = -1;
            for (std::int32_t j = 0; j < n; ++j) {
                if (std::fabs(z[j]) > biggest + kSignMargin) {
                    biggest = std::fabs(z[j]);
                    ref = j;
                }
            }
            negate = ref >= 0 && z[ref] < 0.0;
        }
        if (negate) {
            for (std::int32_t j = 0; j < n; ++j) z[j] = -z[j];
        }
    }
}

// ---------------------------------------------------------------- driver

std::int32_t zeigen2(std::int32_t n, double* A, double* w, std::int32_t m, double* Z, double* work) {
    if (n < 1 || m < 0 || m > n || A == nullptr || w == nullptr || work == nullptr || (m > 0 && Z == nullptr)) {
        return kEigenBadArguments;
    }
    double* dee = work;
    auto* ind = reinterpret_cast<std::int32_t*>(work + 3 * n);
    double* scratch = work + 4 * n;
    double* saved = work + 5 * n;
    const std::size_t block = sizeof(double) * static_cast<std::size_t>(n);
    ztred3(n, A, dee);
    std::memcpy(saved, dee, 3 * block);
    std::int32_t result = 0;
    if (zimtqlv(n, dee, w, ind, scratch) != 0) {
        std::memcpy(dee, saved, 3 * block);
        if (zbisect(n, n, dee, w, ind, scratch, 0.0) < n) return kEigenNoConvergence;
        result = kEigenBisected;
    }
    if (m >= 1 && Z != nullptr) {
        result += ztinvit(n, m, dee, w, ind, Z, scratch);
        ztrbak3(n, m, A, Z);
        if (m > 1 && zeiggrp(n, m, dee, w, Z, scratch) != 0) return kEigenClusterDeficient;
        zeigref(n, m, Z);
    }
    return result;
}

}  // namespace tavro
