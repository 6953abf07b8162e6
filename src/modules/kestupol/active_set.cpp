// Linear constraints and the active set. Bounds become rows e_i'x >= l_i and
// -e_i'x >= -u_i; the caller's rows come through its constraint-row callback,
// equalities first. The iterate moves in the null space of the active rows:
// Z holds an orthonormal basis of it, built by Gram-Schmidt against an
// orthonormal basis of the active rows (rows that depend on earlier active
// rows add nothing and leave the set).
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "host/packed.h"
#include "modules/kestupol/state.h"

namespace tavro::kestupol {

namespace {

// Turns a problem's constraints into rows a'x >= b, corrects a point to meet the equalities, and
// supplies the pieces of a search confined to the active rows. gather_constraints fixes the
// numbering, equalities below c.equalities and the rest from there on, and the other functions
// rely on it. reduce, expand and reduce_hessian read the basis that build_null_space leaves in the
// ActiveSet, so it must run again after each change of the active list. longest_step names a row
// to add and constraint_to_release one to drop, but neither changes the set.
constexpr double kDependent = 1e-10;
constexpr double kFeasible = 1e-8;

double dot(const double* a, const double* b, std::int64_t n) {
    double s = 0.0;
    for (std::int64_t i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

// v minus its projections on the m orthonormal vectors of basis (twice, for
// accuracy); returns its norm afterwards.
double orthogonalise(double* v, const std::vector<double>& basis, std::int64_t m, std::int64_t n) {
    // When v lies almost in the span of the basis, the first pass leaves mostly rounding error,
    // which the second pass clears of its remaining components along the basis.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::int64_t c = 0; c < m; ++c) {
            const double* q = basis.data() + c * n;
            const double a = dot(q, v, n);
            for (std::int64_t i = 0; i < n; ++i) v[i] -= a * q[i];
        }
    }
    return std::sqrt(dot(v, v, n));
}

// Solves the small dense symmetric positive system M y = r (order m) by
// Gaussian elimination with partial pivoting; false when singular.
bool solve_small(std::vector<double> m, std::vector<double>* r, std::int64_t order) {
    // m came by value, so the elimination works on a copy of the matrix, while r is overwritten
    // and ends as the solution. With order 0 no loop runs and the result is true.
    for (std::int64_t c = 0; c < order; ++c) {
        std::int64_t piv = c;
        for (std::int64_t i = c + 1; i < order; ++i)
            if (std::fabs(m[i * order + c]) > std::fabs(m[piv * order + c])) piv = i;
        if (std::fabs(m[piv * order + c]) < 1e-300) return false;
        if (piv != c) {
            for (std::int64_t j = 0; j < order; ++j) std::swap(m[c * order + j], m[piv * order + j]);
            std::swap((*r)[c], (*r)[piv]);
        }
        for (std::int64_t i = c + 1; i < order; ++i) {
            const double f = m[i * order + c] / m[c * order + c];
            for (std::int64_t j = c; j < order; ++j) m[i * order + j] -= f * m[c * order + j];
            (*r)[i] -= f * (*r)[c];
        }
    }
    for (std::int64_t c = order - 1; c >= 0; --c) {
        double s = (*r)[c];
        for (std::int64_t j = c + 1; j < order; ++j) s -= m[c * order + j] * (*r)[j];
        (*r)[c] = s / m[c * order + c];
    }
    return true;
}

// The multipliers lambda of g = A_W' lambda (least squares over the active
// rows).
std::vector<double> multipliers(const Constraints& c, const ActiveSet& a, const double* g) {
    const std::int64_t m = static_cast<std::int64_t>(a.active.size());
    const std::int64_t n = c.n;
    std::vector<double> gram(static_cast<std::size_t>(m * m)), r(static_cast<std::size_t>(m));
    for (std::int64_t i = 0; i < m; ++i) {
        const double* ai = c.row(a.active[i]);
        r[i] = dot(ai, g, n);
        for (std::int64_t j = 0; j < m; ++j) gram[i * m + j] = dot(ai, c.row(a.active[j]), n);
    }
    // If the system is singular all multipliers become 0, and constraint_to_release then finds
    // nothing to release.
    if (!solve_small(gram, &r, m)) std::fill(r.begin(), r.end(), 0.0);
    return r;
}

}  // namespace

Constraints gather_constraints(ModuleState& s) {
    const OptimizerProblem& p = s.problem;
    Constraints c;
    c.n = p.n;
    const std::int64_t n = p.n;
    std::vector<double> row(static_cast<std::size_t>(n));
    auto add = [&](double rhs) {
        c.rows.insert(c.rows.end(), row.begin(), row.end());
        c.rhs.push_back(rhs);
    };
    if (p.linearConstraints && s.callbacks.constraintRow != nullptr) {
        const std::int64_t total = p.equalityCount + p.inequalityCount;
        for (std::int64_t e = 0; e < total; ++e) {
            // Cleared for each row, so coefficients the callback does not write are zero and not
            // left over from the row before.
            std::fill(row.begin(), row.end(), 0.0);
            double rhs = 0.0;
            s.callbacks.constraintRow(s.bridge, e, row.data(), &rhs);
            add(rhs);
        }
        c.equalities = p.equalityCount;
    }
    if (p.boundsGiven) {
        for (std::int64_t i = 0; i < n; ++i) {
            std::fill(row.begin(), row.end(), 0.0);
            // An infinite bound, or one at the DBL_MAX limit, gives no row. Bounds 2 <= x_i <= 5
            // give the row e_i with right side 2 and the row -e_i with right side -5.
            if (p.lower[i] > -DBL_MAX && std::isfinite(p.lower[i])) {
                row[i] = 1.0;
                add(p.lower[i]);
            }
            if (p.upper[i] < DBL_MAX && std::isfinite(p.upper[i])) {
                row[i] = -1.0;
                add(-p.upper[i]);
            }
            row[i] = 0.0;
        }
    }
    return c;
}

// Adds A'y to x, where (A A') y = b - A x over the equality rows. The inequalities are only
// checked afterwards, not repaired, so the correction itself can make the result false. x stays
// changed when the check fails.
bool make_feasible(const Constraints& c, double* x) {
    const std::int64_t n = c.n;
    // The smallest correction that meets the equalities.
    if (c.equalities > 0) {
        ActiveSet eq;
        for (std::int64_t j = 0; j < c.equalities; ++j) eq.active.push_back(j);
        std::vector<double> r(static_cast<std::size_t>(c.equalities));
        for (std::int64_t j = 0; j < c.equalities; ++j) r[j] = c.rhs[j] - dot(c.row(j), x, n);
        std::vector<double> gram(static_cast<std::size_t>(c.equalities * c.equalities));
        for (std::int64_t i = 0; i < c.equalities; ++i)
            for (std::int64_t j = 0; j < c.equalities; ++j) gram[i * c.equalities + j] = dot(c.row(i), c.row(j), n);
        if (!solve_small(gram, &r, c.equalities)) return false;
        // For x1 + x2 = 2 from (0, 0) the residual is 2 and the 1 by 1 matrix is 2, so y = 1 and x
        // moves to (1, 1).
        for (std::int64_t j = 0; j < c.equalities; ++j)
            for (std::int64_t i = 0; i < n; ++i) x[i] += r[j] * c.row(j)[i];
    }
    for (std::int64_t j = 0; j < c.count(); ++j) {
        const double ax = dot(c.row(j), x, n);
        // The margin grows with the right side: 1e-8 up to a magnitude of 1, and 5e-6 for a right
        // side of 500.
        const double margin = kFeasible * std::fmax(1.0, std::fabs(c.rhs[j]));
        if (j < c.equalities ? std::fabs(ax - c.rhs[j]) > margin : ax < c.rhs[j] - margin) return false;
    }
    return true;
}

void build_null_space(const Constraints& c, ActiveSet* a) {
    const std::int64_t n = c.n;
    std::vector<double> q;
    std::vector<std::int64_t> kept;
    std::vector<double> v(static_cast<std::size_t>(n));
    for (std::int64_t j : a->active) {
        std::copy(c.row(j), c.row(j) + n, v.begin());
        const double before = std::sqrt(dot(v.data(), v.data(), n));
        const double after = orthogonalise(v.data(), q, static_cast<std::int64_t>(kept.size()), n);
        // The test is relative to the row's own length, so scaling a constraint does not change
        // the verdict. With (1, 0) kept, the row (-1, 0) is reduced to zero and dropped; of two
        // dependent rows the earlier stays, which favours the equalities when they are listed
        // first.
        if (!(after > kDependent * std::fmax(before, 1e-300))) continue;
        for (double& e : v) e /= after;
        q.insert(q.end(), v.begin(), v.end());
        kept.push_back(j);
    }
    a->active = kept;
    a->identity = kept.empty();
    // Without active rows the basis would be the identity; z is left empty, and the functions that
    // use it copy instead of multiplying.
    if (a->identity) {
        a->z.clear();
        a->k = n;
        return;
    }
    const std::int64_t rank = static_cast<std::int64_t>(kept.size());
    std::vector<double> all = q;
    a->z.clear();
    a->k = 0;
    // Completes the basis from the unit vectors, each made orthogonal to the rows and to the
    // vectors of z found so far, and stops once both together number n. With the row (1, 1), e_1
    // becomes (0.5, -0.5), which is normalised, and k ends at 1. With n independent rows k is 0
    // and no direction is left.
    for (std::int64_t i = 0; i < n && rank + a->k < n; ++i) {
        std::fill(v.begin(), v.end(), 0.0);
        v[i] = 1.0;
        const double norm = orthogonalise(v.data(), all, rank + a->k, n);
        // A unit vector almost inside the span already covered would be mostly rounding error once
        // normalised, so the next one is tried.
        if (norm < 1e-6) continue;
        for (double& e : v) e /= norm;
        all.insert(all.end(), v.begin(), v.end());
        a->z.insert(a->z.end(), v.begin(), v.end());
        ++a->k;
    }
}

// Inequalities are not put in even if x lies on them; when a direction leads out across one,
// longest_step reports it with a step of 0.
void start_active_set(const Constraints& c, ActiveSet* a) {
    a->active.clear();
    for (std::int64_t j = 0; j < c.equalities; ++j) a->active.push_back(j);
    build_null_space(c, a);
}

// Returns HUGE_VAL with *blocking = -1 when no inactive inequality limits the step. On a tie the
// lowest row number is reported.
double longest_step(const Constraints& c, const ActiveSet& a, const double* x, const double* d,
                    std::int64_t* blocking) {
    double best = HUGE_VAL;
    *blocking = -1;
    for (std::int64_t j = c.equalities; j < c.count(); ++j) {
        if (std::find(a.active.begin(), a.active.end(), j) != a.active.end()) continue;
        const double ad = dot(c.row(j), d, c.n);
        if (!(ad < -1e-14)) continue;
        // The slack over the rate at which it shrinks. For x <= 5 at x = 3 with d = 1 the row is
        // -1 with right side -5, so the slack is 2, the rate 1 and the step 2. A point slightly
        // outside its row has negative slack, and the zero floor prevents a backward step.
        const double alpha = std::fmax(0.0, (dot(c.row(j), x, c.n) - c.rhs[j]) / -ad);
        if (alpha < best) {
            best = alpha;
            *blocking = j;
        }
    }
    return best;
}

// Returns a position in a.active, not a constraint number, or -1 when no row should go. A negative
// multiplier means that moving off the row into its feasible side lowers a function whose gradient
// is g.
std::int64_t constraint_to_release(const Constraints& c, const ActiveSet& a, const double* g) {
    const std::vector<double> lambda = multipliers(c, a, g);
    double scale = 0.0;
    for (std::int64_t i = 0; i < c.n; ++i) scale = std::fmax(scale, std::fabs(g[i]));
    // Multipliers within this margin of zero count as zero, so rounding does not release a row; a
    // largest gradient entry of 200 puts the cut at -2e-6.
    double worst = -1e-8 * std::fmax(1.0, scale);
    std::int64_t which = -1;
    for (std::size_t i = 0; i < a.active.size(); ++i) {
        if (a.active[i] < c.equalities) continue;
        if (lambda[i] < worst) {
            worst = lambda[i];
            which = static_cast<std::int64_t>(i);
        }
    }
    return which;
}

// Forms Z'v, with k values in out. Apart from the identity case v is still being read while out is
// written, so the two must not overlap.
void reduce(const ActiveSet& a, std::int64_t n, const double* v, double* out) {
    if (a.identity) {
        std::copy(v, v + n, out);
        return;
    }
    for (std::int64_t c = 0; c < a.k; ++c) out[c] = dot(a.z.data() + c * n, v, n);
}

// Forms Z p, taking k coordinates back to n. The result stays in the null space, so adding it to x
// leaves each active row's a'x unchanged up to rounding.
void expand(const ActiveSet& a, std::int64_t n, const double* p, double* out) {
    if (a.identity) {
        std::copy(p, p + n, out);
        return;
    }
    std::fill(out, out + n, 0.0);
    for (std::int64_t c = 0; c < a.k; ++c)
        for (std::int64_t i = 0; i < n; ++i) out[i] += a.z[c * n + i] * p[c];
}

// Forms Z'HZ in packed storage of order k, one column at a time. h is read again for each column,
// so out must not share its storage.
void reduce_hessian(const ActiveSet& a, std::int64_t n, const double* h, double* out) {
    if (a.identity) {
        std::copy(h, h + packed_size(n), out);
        return;
    }
    std::vector<double> hz(static_cast<std::size_t>(n));
    for (std::int64_t c = 0; c < a.k; ++c) {
        const double* zc = a.z.data() + c * n;
        for (std::int64_t i = 0; i < n; ++i) {
            double s = 0.0;
            for (std::int64_t j = 0; j < n; ++j) s += h[packed_index_sym(i, j)] * zc[j];
            hz[i] = s;
        }
        // The result is symmetric, so only r >= c is computed and stored.
        for (std::int64_t r = c; r < a.k; ++r) out[packed_index(r, c)] = dot(a.z.data() + r * n, hz.data(), n);
    }
}

}  // namespace tavro::kestupol
