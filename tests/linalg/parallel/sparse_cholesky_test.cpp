/*
 * Checks a supernodal sparse Cholesky factorization against CHOLMOD and against structures counted
 * by hand. Test matrices are built dense and column-major with only the lower triangle filled,
 * then compressed to the lower CSC form that both libraries read. LA_SymbolicCholesky comes first
 * and creates the factor object, NumericCholParallel fills in its values, the log-determinant and
 * solve calls read them, and LA_CleanUpCholesky ends each sequence. The remaining tests cover
 * supernode merging, an indefinite matrix, orders 0 and 1, and the postorder walk of a forest.
 */
#include <gtest/gtest.h>

#include <suitesparse/cholmod.h>

#include <cmath>
#include <random>
#include <vector>

#include "linalg/parallel/dense_chol_serial.h"
#include "linalg/parallel/la_fixture.h"
#include "linalg/parallel/sparse_chol.h"
#include "linalg/parallel/sparse_tiles.h"

namespace tavro {
namespace {

// A symmetric matrix by its lower triangle in CSC (rows sorted).
struct LowerCsc {
    int n = 0;
    std::vector<std::int32_t> colp, rows;
    std::vector<double> vals;
};

// Walks each column downward from its diagonal, so row indices come out ascending and the diagonal
// is the first entry of its column.
LowerCsc from_dense_lower(const std::vector<double>& A, int n) {
    LowerCsc m;
    m.n = n;
    m.colp.push_back(0);
    for (int j = 0; j < n; ++j) {
        for (int i = j; i < n; ++i) {
            const double v = A[static_cast<std::size_t>(j) * n + i];
            // A zero diagonal is still stored, which guarantees that no column is empty.
            if (v != 0.0 || i == j) {
                m.rows.push_back(i);
                m.vals.push_back(v);
            }
        }
        m.colp.push_back(static_cast<std::int32_t>(m.rows.size()));
    }
    return m;
}

// A frailty-shaped system: `clusters` diagonal blocks of order `block`, and
// a dense border of `fixed` rows coupling with every cluster.
std::vector<double> arrow(int clusters, int block, int fixed, unsigned seed) {
    const int n = clusters * block + fixed;
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> A(static_cast<std::size_t>(n) * n, 0.0);
    // Puts (i, j) in column min and row max, so callers may name the indices in either order and
    // still write the lower triangle.
    auto set = [&](int i, int j, double v) { A[static_cast<std::size_t>(std::min(i, j)) * n + std::max(i, j)] = v; };
    // The diagonal 4 + fixed outweighs the rest of its row: for blocks of 4 with 7 border rows it
    // is 11, against at most 3 * 0.3 + 7 * 0.5 = 4.4. That makes the matrix positive definite.
    for (int c = 0; c < clusters; ++c)
        for (int a = 0; a < block; ++a)
            for (int b = 0; b <= a; ++b) set(c * block + a, c * block + b, a == b ? 4.0 + fixed : 0.3 * u(gen));
    // A border row has at most n - 1 off-diagonal entries of size up to 0.5, well under its
    // diagonal of 2n. The loop also fills the border's own corner.
    for (int f = clusters * block; f < n; ++f)
        for (int j = 0; j <= f; ++j) set(f, j, f == j ? 2.0 * n : 0.5 * u(gen));
    return A;
}

// A random sparse symmetric, diagonally dominant matrix.
std::vector<double> random_sparse(int n, double density, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0), coin(0.0, 1.0);
    std::vector<double> A(static_cast<std::size_t>(n) * n, 0.0);
    for (int j = 0; j < n; ++j) {
        // The diagonal grows with the expected number of entries in a row. With n = 40 and density
        // 1 it is 81, against 39 off-diagonal entries of size at most 1.
        A[static_cast<std::size_t>(j) * n + j] = 1.0 + density * n * 2;
        for (int i = j + 1; i < n; ++i)
            if (coin(gen) < density) A[static_cast<std::size_t>(j) * n + i] = u(gen);
    }
    return A;
}

// CHOLMOD's factor in the natural order (dense, column-major) and a solve.
struct Cholmod {
    std::vector<double> L, x;
    double logdet = 0;
};

// Factors and solves with CHOLMOD, then spreads its sparse factor into a dense square so that it
// can be compared entry by entry with dense_factor().
Cholmod cholmod_reference(const LowerCsc& m, const std::vector<double>& b) {
    cholmod_common c;
    cholmod_start(&c);
    // One method, natural ordering and no postordering keep the rows and columns where they are.
    // Any permutation would put the entries of L in other positions and make the comparison
    // meaningless.
    c.nmethods = 1;
    c.method[0].ordering = CHOLMOD_NATURAL;
    c.postorder = 0;
    // Asks for LL' instead of LDL', so the diagonal of L holds square roots of pivots, as the
    // log-determinant sum below expects.
    c.final_ll = 1;
    // The flags after the entry count say sorted, packed and, by -1, that only the lower triangle
    // is stored. The sorted flag relies on the row order from from_dense_lower().
    cholmod_sparse* A = cholmod_allocate_sparse(m.n, m.n, m.vals.size(), 1, 1, -1, CHOLMOD_REAL, &c);
    std::copy(m.colp.begin(), m.colp.end(), static_cast<int*>(A->p));
    std::copy(m.rows.begin(), m.rows.end(), static_cast<int*>(A->i));
    std::copy(m.vals.begin(), m.vals.end(), static_cast<double*>(A->x));
    cholmod_factor* F = cholmod_analyze(A, &c);
    cholmod_factorize(A, F, &c);
    EXPECT_EQ(c.status, CHOLMOD_OK);
    cholmod_dense* B = cholmod_zeros(m.n, 1, CHOLMOD_REAL, &c);
    std::copy(b.begin(), b.end(), static_cast<double*>(B->x));
    cholmod_dense* X = cholmod_solve(CHOLMOD_A, F, B, &c);
    Cholmod r;
    r.x.assign(static_cast<double*>(X->x), static_cast<double*>(X->x) + m.n);
    // The conversion to sparse form takes the numeric values out of the factor it is given, so it
    // works on a copy and leaves F whole.
    cholmod_factor* copy = cholmod_copy_factor(F, &c);
    cholmod_sparse* Ls = cholmod_factor_to_sparse(copy, &c);
    r.L.assign(static_cast<std::size_t>(m.n) * m.n, 0.0);
    const int* p = static_cast<int*>(Ls->p);
    const int* i = static_cast<int*>(Ls->i);
    const double* x = static_cast<double*>(Ls->x);
    for (int j = 0; j < m.n; ++j)
        for (int e = p[j]; e < p[j + 1]; ++e) {
            r.L[static_cast<std::size_t>(j) * m.n + i[e]] = x[e];
            // det A is the squared product of the diagonal of L, hence twice the sum of the
            // logarithms.
            if (i[e] == j) r.logdet += 2 * std::log(x[e]);
        }
    cholmod_free_sparse(&Ls, &c);
    cholmod_free_factor(&copy, &c);
    cholmod_free_dense(&X, &c);
    cholmod_free_dense(&B, &c);
    cholmod_free_factor(&F, &c);
    cholmod_free_sparse(&A, &c);
    cholmod_finish(&c);
    return r;
}

// Expands the supernodes into a dense column-major L. Local column c maps to global column first +
// c and local row p to global row rows[p]. Starting p at c skips the part above the diagonal,
// which stays zero as in the reference. Zeros stored explicitly inside a supernode also agree with
// the reference.
std::vector<double> dense_factor(const SparseCholFactor* f) {
    const int n = f->order;
    std::vector<double> L(static_cast<std::size_t>(n) * n, 0.0);
    for (int s = 0; s < f->snodeCount; ++s) {
        const SnodeTiles t = snode_tiles(f, s);
        for (int c = 0; c < t.C; ++c)
            for (int p = c; p < t.R; ++p) L[static_cast<std::size_t>(t.first + c) * n + t.rows[p]] = *t.at(p, c);
    }
    return L;
}

class SparseCholesky : public testing::LaFixture {};

TEST_F(SparseCholesky, EqualsCholmodOnArrowsAndRandomMatrices) {
    struct Case {
        const char* name;
        std::vector<double> A;
        int n;
    };
    const std::vector<Case> cases = {
        {"arrow of single rows", arrow(60, 1, 5, 1), 65},
        {"arrow of blocks", arrow(40, 4, 7, 2), 167},
        {"random sparse", random_sparse(150, 0.03, 3), 150},
        {"dense", random_sparse(40, 1.0, 4), 40},
    };
    for (const Case& c : cases) {
        const LowerCsc m = from_dense_lower(c.A, c.n);
        std::vector<double> b(c.n);
        for (int i = 0; i < c.n; ++i) b[i] = std::sin(i + 1.0);
        const Cholmod ref = cholmod_reference(m, b);
        // Four tile sizes, three thread counts and two pool settings give 24 set-ups for each
        // matrix, all held to the same reference.
        for (int tile : {0, 1, 3, 8})
        for (int threads : {1, 3, 8})
            for (bool pooled : {true, false}) {
                SCOPED_TRACE(::testing::Message() << c.name << " tile " << tile << " threads " << threads << " pool "
                                                  << pooled);
                configure(threads, pooled, 1);
                SparseCholFactor* f = LA_SymbolicCholesky(env_, c.n, m.colp.data(), m.rows.data(), tile);
                ASSERT_NE(f, nullptr);
                for (int run = 0; run < 2; ++run) {  // the same structure factors again
                    ASSERT_EQ(NumericCholParallel(env_, f, m.colp.data(), m.rows.data(), m.vals.data()), 0);
                    const auto L = dense_factor(f);
                    // The largest difference is measured against the largest entry of the
                    // reference factor, so the bound is relative to the scale of the matrix and
                    // not to each entry.
                    double d = 0, big = 0;
                    for (std::size_t k = 0; k < L.size(); ++k) {
                        d = std::max(d, std::fabs(L[k] - ref.L[k]));
                        big = std::max(big, std::fabs(ref.L[k]));
                    }
                    EXPECT_LT(d, 1e-12 * big);
                    std::int32_t rank = 0;
                    double logdet = 0;
                    // The flags start at 9, so finding 1 in the first shows that the call wrote
                    // it.
                    std::vector<std::uint8_t> flags(c.n, 9);
                    EXPECT_EQ(LA_GetLRankLogDeterminant(f, &rank, flags.data(), &logdet), 0);
                    EXPECT_EQ(rank, c.n);
                    EXPECT_NEAR(logdet, ref.logdet, 1e-12 * std::fabs(ref.logdet));
                    EXPECT_EQ(flags[0], 1);
                    // The solve overwrites its right-hand side, so it gets a copy and b stays
                    // intact for the next run.
                    auto x = b;
                    LA_SparseCholeskySolve(f, x.data());
                    for (int i = 0; i < c.n; ++i) ASSERT_NEAR(x[i], ref.x[i], 1e-12 * (1 + std::fabs(ref.x[i])));
                }
                LA_CleanUpCholesky(env_, &f);
                EXPECT_EQ(f, nullptr);
            }
    }
}

TEST_F(SparseCholesky, ArrowSupernodes) {
    // Clusters of three: one supernode each (their rows below differ), the
    // last one taking the border, whose rows are its rows below.
    const LowerCsc m = from_dense_lower(arrow(10, 3, 4, 5), 34);
    SparseCholFactor* f = LA_SymbolicCholesky(env_, m.n, m.colp.data(), m.rows.data(), 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->snodeCount, 10);
    EXPECT_EQ(f->leafCount, 9);
    // The first tile of the last supernode starts with a count of 9, equal to the number of
    // leaves, whose rows below all lie in the border it holds.
    EXPECT_EQ(f->initialCounts[f->snodeTileStart[9]], 9);
    EXPECT_EQ(f->snodeRowStart[1], 3 + 4);
    // Nine clusters of three columns come before it, so it starts at column 27 and spans 3 + 4 = 7
    // columns.
    EXPECT_EQ(f->snodeFirstColumn[9], 27);
    LA_CleanUpCholesky(env_, &f);
    // Single-row clusters share their rows below: 16 to a supernode, with
    // explicit zeros between them.
    const LowerCsc single = from_dense_lower(arrow(40, 1, 4, 5), 44);
    f = LA_SymbolicCholesky(env_, single.n, single.colp.data(), single.rows.data(), 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->snodeCount, 3);  // 16, 16, then 8 clusters with the border
    EXPECT_EQ(f->snodeRowStart[1], 16 + 4);
    LA_CleanUpCholesky(env_, &f);
}

TEST_F(SparseCholesky, AFailingTileEndsTheRun) {
    auto A = arrow(30, 2, 3, 6);
    const int n = 63;
    // Column 20 is the first of cluster 10 and has no entries to its left, so no earlier column
    // changes its pivot and it is still -100 when reached.
    A[static_cast<std::size_t>(20) * n + 20] = -100.0;  // cluster 10 is not positive definite
    const LowerCsc m = from_dense_lower(A, n);
    for (int tile : {0, 2})
        for (int threads : {1, 4}) {
            configure(threads, true, 1);
            SparseCholFactor* f = LA_SymbolicCholesky(env_, n, m.colp.data(), m.rows.data(), tile);
            // The 5 is a status and not a position, since the failing column is 20. It must be the
            // same for both tile settings and thread counts, and the factor object still has to be
            // cleaned up.
            EXPECT_EQ(NumericCholParallel(env_, f, m.colp.data(), m.rows.data(), m.vals.data()), 5);
            LA_CleanUpCholesky(env_, &f);
        }
}

TEST_F(SparseCholesky, OrdersZeroAndOne) {
    configure(4, true, 1);
    // Order 0 still needs the single column start, while the row and value arrays may be null.
    std::vector<std::int32_t> colp0 = {0};
    SparseCholFactor* f = LA_SymbolicCholesky(env_, 0, colp0.data(), nullptr, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(NumericCholParallel(env_, f, colp0.data(), nullptr, nullptr), 0);
    LA_CleanUpCholesky(env_, &f);
    std::vector<std::int32_t> colp = {0, 1}, rows = {0};
    std::vector<double> vals = {9.0};
    f = LA_SymbolicCholesky(env_, 1, colp.data(), rows.data(), 0);
    ASSERT_EQ(NumericCholParallel(env_, f, colp.data(), rows.data(), vals.data()), 0);
    EXPECT_EQ(f->factorValues[0], 3.0);
    std::int32_t rank = 0;
    double logdet = 0;
    // The flags array is optional here. The factor is 3, so the log-determinant is 2 log 3 = log
    // 9.
    EXPECT_EQ(LA_GetLRankLogDeterminant(f, &rank, nullptr, &logdet), 0);
    EXPECT_EQ(rank, 1);
    EXPECT_NEAR(logdet, std::log(9.0), 1e-15);
    LA_CleanUpCholesky(env_, &f);
}

TEST(SparseCholeskyForest, PostOrder) {
    // 0 has children 1, 2; 2 has child 3; 4 is a second root.
    std::vector<std::int32_t> firstChild = {1, -1, 3, -1, -1}, nextSibling = {-1, 2, -1, -1, -1};
    std::vector<std::int32_t> roots = {0, 4}, post(5), stack(5);
    // Children come before their parent and siblings keep their list order: 1, then 3 before its
    // parent 2, then 0, then the second root. The result is the number of nodes placed.
    EXPECT_EQ(LA_PostorderForestDFS(2, roots.data(), firstChild.data(), nextSibling.data(), post.data(), stack.data()), 5);
    EXPECT_EQ(post, (std::vector<std::int32_t>{1, 3, 2, 0, 4}));
    // The walk uses up firstChild, leaving -1 throughout, so a caller that needs the child lists
    // afterwards must keep a copy.
    EXPECT_EQ(firstChild, (std::vector<std::int32_t>(5, -1)));
}

}  // namespace
}  // namespace tavro
