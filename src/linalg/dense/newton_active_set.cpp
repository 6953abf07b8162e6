#include "linalg/dense/newton_active_set.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "host/packed.h"
#include "linalg/dense/packed_matrix.h"
#include "linalg/dense/vector_kernels.h"

namespace tavro {

namespace {

// Relative margin of the feasibility checks of the start point.
constexpr double kFeasibleMargin = 1e-12;

std::int64_t constraint_count(const NewtonProblem* problem) { return problem->nEquality + problem->nInequality; }

double* row_of(NewtonWork* work, std::int64_t n, std::int64_t i) { return work->rows + i * n; }

const double* householder_vector(const double* V, std::int64_t k, std::int64_t n) {
    return V + k * n - k * (k - 1) / 2;
}

void swap_rows(NewtonWork* work, std::int64_t n, std::int64_t a, std::int64_t b) {
    if (a == b) return;
    double* ra = row_of(work, n, a);
    double* rb = row_of(work, n, b);
    for (std::int64_t j = 0; j < n; ++j) std::swap(ra[j], rb[j]);
    std::swap(work->rhs[a], work->rhs[b]);
    std::swap(work->order[a], work->order[b]);
}

// Builds reflection `position` from row `position` after the earlier
// reflections, working on a copy so that the rows stay as given.
void rebuild_reflection(NewtonWork* work, std::int64_t n, std::int64_t position) {
    double* x = work->freeOrRow;
    std::memcpy(x, row_of(work, n, position), sizeof(double) * static_cast<std::size_t>(n));
    for (std::int64_t j = 0; j < position; ++j) zhh2(x, work->householder, j, 1, n, work->beta[j]);
    zhh1(x, work->householder, work->beta, position, 1, n);
}

}  // namespace

std::int64_t newton_area_size(const NewtonProblem& problem) {
    const std::int64_t n = problem.n;
    const std::int64_t m = packed_size(n);
    if (problem.boundsMode != 0) return m + n + n + (n + 1) / 2 + n;
    const std::int64_t c = problem.nEquality + problem.nInequality;
    const std::int64_t projected = n * n > m + n ? n * n : m + n;
    return projected + n + c * n + c + n + (c + 1) / 2;
}

void newton_carve(NewtonProblem* problem, NewtonWork* work, double** d, double** v) {
    const std::int64_t n = problem->n;
    const std::int64_t m = packed_size(n);
    double* at = work->area;
    work->projected = at;
    if (problem->boundsMode != 0) {
        at += m;
        *d = at;
        at += n;
        work->freeOrRow = at;
        at += n;
        if (work->order == nullptr) {
            work->order = reinterpret_cast<std::int32_t*>(at);
            at += (n + 1) / 2;
        }
        *v = at;
        return;
    }
    const std::int64_t c = constraint_count(problem);
    *v = at + m;
    at += n * n > m + n ? n * n : m + n;
    *d = at;
    at += n;
    work->householder = at;
    at += c * n;
    work->beta = at;
    at += c;
    work->freeOrRow = at;
    at += n;
    work->order = reinterpret_cast<std::int32_t*>(at);
}

// ---------------------------------------------------------------- start checks

std::int32_t zbinit(NewtonProblem* problem, NewtonWork* work) {
    const std::int64_t n = problem->n;
    problem->nActive = 0;
    std::int32_t result = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        work->freeOrRow[i] = 1.0;
        work->order[i] = -1;
        const double x = work->trial[i];
        if (x < work->lower[i] || x > work->upper[i]) result = kNewtonInfeasibleStart;
    }
    return result;
}

std::int32_t zcinit(NewtonProblem* problem, NewtonWork* work, double* ridge) {
    const std::int64_t n = problem->n;
    const std::int64_t c = constraint_count(problem);
    problem->nActive = 0;
    for (std::int64_t j = 0; j < c; ++j) work->order[j] = static_cast<std::int32_t>(j);
    for (std::int64_t i = 0; i < c; ++i) {
        const double ax = zvdotj1(row_of(work, n, i), 1, work->trial, n);
        const double margin = std::fmax(1.0, std::fabs(ax)) * kFeasibleMargin;
        if (i < problem->nEquality) {
            if (!(std::fabs(ax - work->rhs[i]) <= margin)) return kNewtonInfeasibleStart;
            zconadd(problem, work, i, ridge);
        } else if (!(ax >= work->rhs[i] - margin)) {
            return kNewtonInfeasibleStart;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- projection

void zhproj(NewtonProblem* problem, NewtonWork* work) {
    const std::int64_t n = problem->n;
    const std::int64_t na = problem->nActive;
    double* P = work->projected;
    if (problem->boundsMode != 0) {
        double* out = P;
        for (std::int64_t i = 0; i < n; ++i) {
            if (work->freeOrRow[i] == 0.0) continue;
            for (std::int64_t j = 0; j <= i; ++j) {
                if (work->freeOrRow[j] != 0.0) *out++ = work->hessian[packed_index(i, j)];
            }
        }
        return;
    }
    if (na == 0) {
        std::memcpy(P, work->hessian, sizeof(double) * static_cast<std::size_t>(packed_size(n)));
        return;
    }
    zmmovsr(work->hessian, P, n);
    for (std::int64_t k = 0; k < na; ++k) {
        for (std::int64_t j = 0; j < n; ++j) zhh2(P + j, work->householder, k, n, n, work->beta[k]);
    }
    for (std::int64_t k = 0; k < na; ++k) {
        for (std::int64_t i = na; i < n; ++i) zhh2(P + i * n, work->householder, k, 1, n, work->beta[k]);
    }
    zmmovrs(P, P, na + 1, n, n);
}

void zgproj(NewtonProblem* problem, NewtonWork* work, double* d, double* v) {
    const std::int64_t n = problem->n;
    const std::int64_t na = problem->nActive;
    const auto k = static_cast<std::int32_t>(n - na);
    if (problem->boundsMode != 0) {
        std::int64_t f = 0;
        for (std::int64_t i = 0; i < n; ++i) {
            if (work->freeOrRow[i] != 0.0) v[f++] = work->gradient[i];
        }
        zchol2(k, work->projected, v);
        zbaksub(k, work->projected, v);
        f = 0;
        for (std::int64_t i = 0; i < n; ++i) d[i] = work->freeOrRow[i] != 0.0 ? -v[f++] : 0.0;
        return;
    }
    std::memcpy(v, work->gradient, sizeof(double) * static_cast<std::size_t>(n));
    for (std::int64_t j = 0; j < na; ++j) zhh2(v, work->householder, j, 1, n, work->beta[j]);
    for (std::int64_t j = 0; j < na; ++j) v[j] = 0.0;
    zchol2(k, work->projected, v + na);
    zbaksub(k, work->projected, v + na);
    for (std::int64_t j = na - 1; j >= 0; --j) zhh2(v, work->householder, j, 1, n, work->beta[j]);
    for (std::int64_t i = 0; i < n; ++i) d[i] = -v[i];
}

// ---------------------------------------------------------------- active set

void zconadd(NewtonProblem* problem, NewtonWork* work, std::int64_t k, double* ridge) {
    const std::int64_t n = problem->n;
    if (problem->boundsMode != 0) {
        work->freeOrRow[k] = 0.0;
        work->order[problem->nActive] = static_cast<std::int32_t>(k);
        ++problem->nActive;
    } else {
        const std::int64_t at = problem->nActive;
        swap_rows(work, n, k, at);
        rebuild_reflection(work, n, at);
        ++problem->nActive;
    }
    *ridge = 0.0;
}

void zcondrp(NewtonProblem* problem, NewtonWork* work, std::int64_t k, double* ridge) {
    const std::int64_t n = problem->n;
    if (problem->boundsMode != 0) {
        std::int64_t at = 0;
        while (at < problem->nActive && work->order[at] != k) ++at;
        if (at < problem->nActive) {
            for (std::int64_t j = at; j + 1 < problem->nActive; ++j) work->order[j] = work->order[j + 1];
            work->order[problem->nActive - 1] = -1;
            work->freeOrRow[k] = 1.0;
            --problem->nActive;
        }
    } else {
        --problem->nActive;
        swap_rows(work, n, k, problem->nActive);
        for (std::int64_t j = k; j < problem->nActive; ++j) rebuild_reflection(work, n, j);
    }
    *ridge = 0.0;
}

// ---------------------------------------------------------------- reflections

std::int32_t zhh1(double* x, double* V, double* beta, std::int64_t k, std::int64_t incx, std::int64_t n) {
    const std::int64_t len = n - k;
    double* s = x + k * incx;
    const double g = zvamxj(s, incx, len);
    if (g == 0.0) {
        beta[k] = 0.0;
        return 1;
    }
    double* v = V + k * n - k * (k - 1) / 2;
    for (std::int64_t j = 0; j < len; ++j) {
        v[j] = s[j * incx] / g;
        s[j * incx] = 0.0;
    }
    double h = zvenorm(len, 1, v);
    if (!(v[0] > 0.0)) h = -h;
    v[0] += h;
    beta[k] = v[0] * h;
    s[0] = -h * g;
    return 0;
}

std::int32_t zhh2(double* x, const double* V, std::int64_t k, std::int64_t incx, std::int64_t n, double beta) {
    if (beta == 0.0) return 1;
    const std::int64_t len = n - k;
    const double* v = householder_vector(V, k, n);
    double* s = x + k * incx;
    const double a = zvdotj1(s, incx, v, len) / (-beta);
    zvxayj1(s, incx, v, len, a);
    return 0;
}

}  // namespace tavro
