#include "linalg/dense/sweep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/packed.h"
#include "host/services.h"
#include "linalg/lapack.h"
#include "linalg/linalg_fixture.h"
#include "platform/step_exit.h"
#include "support/module_fixture.h"

namespace tavro {
namespace {

using testing::random_spd;
using testing::unpack;

class Sweep : public testing_support::ModuleTest {
protected:
    void SetUp() override { openStep(); }
};

// Inverse of a full symmetric positive definite matrix by dpotrf + dpotri.
std::vector<double> lapack_inverse(std::vector<double> full, int n, double* logdet) {
    int info = 0;
    dpotrf_("L", &n, full.data(), &n, &info);
    EXPECT_EQ(info, 0);
    *logdet = 0;
    for (int i = 0; i < n; ++i) *logdet += 2 * std::log(full[i * n + i]);
    dpotri_("L", &n, full.data(), &n, &info);
    EXPECT_EQ(info, 0);
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) full[j * n + i] = full[i * n + j];  // column-major lower
    return full;
}

// Solves the full m x m system S x = b (row-major) by dgesv.
std::vector<double> solve(std::vector<double> S, std::vector<double> b, int m) {
    std::vector<int> piv(m);
    int info = 0, one = 1;
    dgesv_(&m, &one, S.data(), &m, piv.data(), b.data(), &m, &info);
    EXPECT_EQ(info, 0);
    return b;
}

TEST_F(Sweep, FullSweepIsTheInverseWithItsLogDeterminant) {
    for (int n : {1, 3, 12, 60}) {
        SCOPED_TRACE(n);
        auto A = random_spd(n, 100u + n);
        double refLogdet = 0;
        const auto inv = lapack_inverse(unpack(A, n), n, &refLogdet);
        std::string status(n, 'x');
        std::vector<double> work(n), D(n);
        double logdet = -1;
        EXPECT_EQ(zsweepr(A.data(), 0, n - 1, n, status.data(), D.data(), 1e-8, work.data(), &logdet, "d0", nullptr,
                          -1),
                  n);
        EXPECT_EQ(status, std::string(n, '1'));
        EXPECT_NEAR(logdet, refLogdet, 1e-10);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j <= i; ++j) EXPECT_NEAR(A[packed_index(i, j)], inv[i * n + j], 1e-10);
    }
}

TEST_F(Sweep, PartialSweepLeavesTheSchurComplement) {
    const int n = 7;
    const std::vector<int> swept = {1, 4, 5};
    const std::vector<int> rest = {0, 2, 3, 6};
    const auto A0 = random_spd(n, 42);
    const auto S = unpack(A0, n);
    auto A = A0;
    std::string status(n, '0');
    std::vector<double> work(n);
    for (int k : swept) zsweep(A.data(), k, n, status.data(), work.data(), 0.0);
    EXPECT_EQ(status, "0100110");
    const int m = static_cast<int>(swept.size());
    std::vector<double> A11(m * m);
    for (int a = 0; a < m; ++a)
        for (int b = 0; b < m; ++b) A11[a * m + b] = S[swept[a] * n + swept[b]];
    for (int r : rest) {
        // B = A11^-1 a_{S,r}: the coefficients of r on the swept pivots.
        std::vector<double> col(m);
        for (int a = 0; a < m; ++a) col[a] = S[swept[a] * n + r];
        const auto B = solve(A11, col, m);
        for (int c : rest) {
            if (c > r) continue;
            double schur = S[r * n + c];
            for (int a = 0; a < m; ++a) schur -= S[c * n + swept[a]] * B[a];
            EXPECT_NEAR(A[packed_index(r, c)], schur, 1e-12) << r << "," << c;
        }
        // Cross elements: stored in the row of the later index; positive when
        // that row is the unswept one.
        for (int a = 0; a < m; ++a) {
            const int p = swept[a];
            const double want = r > p ? B[a] : -B[a];
            EXPECT_NEAR(A[packed_index_sym(r, p)], want, 1e-12) << r << "," << p;
        }
    }
    // The swept block is the inverse of A11.
    for (int a = 0; a < m; ++a) {
        std::vector<double> e(m, 0.0);
        e[a] = 1.0;
        const auto x = solve(A11, e, m);
        for (int b = 0; b < m; ++b) EXPECT_NEAR(A[packed_index_sym(swept[a], swept[b])], x[b], 1e-12);
    }
    // Sweeping the same pivots again restores the matrix.
    for (int k : swept) zsweep(A.data(), k, n, status.data(), work.data(), 0.0);
    EXPECT_EQ(status, std::string(n, '0'));
    for (std::size_t t = 0; t < A.size(); ++t) EXPECT_NEAR(A[t], A0[t], 1e-12);
}

TEST_F(Sweep, StepSkipsPivotsAtTheTolerance) {
    std::vector<double> A = {0.5, 0.1, 2.0};
    const auto A0 = A;
    std::string status = "00";
    std::vector<double> work(2);
    zsweep(A.data(), 0, 2, status.data(), work.data(), 0.5);
    EXPECT_EQ(A, A0);
    EXPECT_EQ(status, "00");
    std::vector<double> N = {-3.0, 0.0, 1.0};
    zsweep(N.data(), 0, 2, status.data(), work.data(), -1.0);  // |d| = 3 > 1
    EXPECT_EQ(status, "10");
    EXPECT_DOUBLE_EQ(N[0], -1.0 / 3.0);
}

// The boundary of the singularity test, in the serial and the parallel
// step: a diagonal exactly at the tolerance (or, for a negative tolerance, of
// exactly its magnitude) is not swept; the next double beyond it is. A
// diagonal that is not a number is never above a tolerance: not swept.
TEST_F(Sweep, TheToleranceItselfIsNotSwept) {
    struct Case {
        double d, tol;
        bool swept;
    };
    const double above = std::nextafter(0.5, 1.0);
    const Case cases[] = {
        {0.5, 0.5, false}, {above, 0.5, true}, {0.0, 0.0, false}, {1e-300, 0.0, true},
        {1.0, -1.0, false}, {-1.0, -1.0, false}, {std::nextafter(-1.0, -2.0), -1.0, true},
        {std::nextafter(1.0, 2.0), -1.0, true}, {-0.25, 0.0, false},
        {std::nan(""), 0.0, false}, {std::nan(""), 1e-50, false}, {std::nan(""), -1.0, false},
    };
    const int n = 3;
    SweepPool sp;
    zpsweepi(2, n, 0, 1, &sp);
    ASSERT_EQ(sp.serial, 0);
    std::vector<double> work(n);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "d = " << c.d << ", tol = " << c.tol);
        const std::vector<double> A0 = {c.d, 0.1, 2.0, 0.2, 0.3, 3.0};
        for (bool parallel : {false, true}) {
            std::vector<double> A = A0;
            std::string status(n, '0');
            if (parallel) zpsweep(A.data(), 0, status.data(), &sp, c.tol);
            else zsweep(A.data(), 0, n, status.data(), work.data(), c.tol);
            EXPECT_EQ(status, c.swept ? "100" : "000") << (parallel ? "parallel" : "serial");
            if (c.swept) EXPECT_DOUBLE_EQ(A[0], 1.0 / c.d);
            else EXPECT_EQ(std::memcmp(A.data(), A0.data(), sizeof(double) * A.size()), 0);
        }
    }
    zpsweept(&sp);
}

TEST_F(Sweep, PivotingSweepEdgeCases) {
    std::vector<double> work(3);
    {  // The identity: three pivots, identity back, log-determinant 0.
        std::vector<double> I = {1, 0, 1, 0, 0, 1};
        std::string status = "xyz";
        double logdet = 5;
        EXPECT_EQ(zsweepr(I.data(), 0, 2, 3, status.data(), nullptr, 1e-8, work.data(), &logdet, "0", nullptr, -1),
                  3);
        EXPECT_EQ(I, (std::vector<double>{1, 0, 1, 0, 0, 1}));
        EXPECT_EQ(status, "111");
        EXPECT_EQ(logdet, 0.0);
    }
    {  // Third row the sum of the first two: rank 2, then option z.
        const std::vector<double> C = {5, -2, 3, 3, 1, 4};
        std::vector<double> A = C;
        std::string status = "000";
        EXPECT_EQ(zsweepr(A.data(), 0, 2, 3, status.data(), nullptr, 1e-8, work.data(), nullptr, "", nullptr, 0), 2);
        EXPECT_EQ(status[2], '0');
        A = C;
        status = "000";
        EXPECT_EQ(zsweepr(A.data(), 0, 2, 3, status.data(), nullptr, 1e-8, work.data(), nullptr, "z", nullptr, 0), 2);
        EXPECT_EQ(A[packed_index(2, 0)], 0.0);
        EXPECT_EQ(A[packed_index(2, 1)], 0.0);
        EXPECT_EQ(A[packed_index(2, 2)], 0.0);
    }
    {
        // Only the pivots of the range are candidates.
        std::vector<double> B = {4.0, 0, 1.0, 0, 0, 2.0};
        std::string status = "000";
        EXPECT_EQ(zsweepr(B.data(), 2, 2, 3, status.data(), nullptr, 1e-8, work.data(), nullptr, "", nullptr, 0), 1);
        EXPECT_EQ(status, "001");
    }
    {  // tol < 0 takes a negative pivot by its magnitude.
        std::vector<double> A = {-2.0, 0.0, 0.5};
        std::string status = "00";
        EXPECT_EQ(zsweepr(A.data(), 0, 1, 2, status.data(), nullptr, -1.0, work.data(), nullptr, "", nullptr, 0), 1);
        EXPECT_EQ(status, "10");
        EXPECT_DOUBLE_EQ(A[0], -0.5);
    }
    {  // With D from before any sweep, a pivot whose remaining diagonal fell
       // below 1e-8 of its start is not swept.
        const double eps = 1e-10;
        std::vector<double> A = {1.0, 1.0, 1.0 + eps};
        std::vector<double> D(2);
        std::string status = "00";
        EXPECT_EQ(zsweepr(A.data(), 0, 1, 2, status.data(), D.data(), 1e-8, work.data(), nullptr, "d", nullptr, 0), 1);
        EXPECT_EQ(status, "10");
        EXPECT_EQ(D, (std::vector<double>{1.0, 1.0 + eps}));
        // Without D the absolute remainder 1e-10 fails 1e-8 as well, but a
        // larger matrix passes without D and fails with it.
        std::vector<double> big = {1e6, 1e6, 1e6 + 1e-3};
        status = "00";
        EXPECT_EQ(zsweepr(big.data(), 0, 1, 2, status.data(), nullptr, 1e-8, work.data(), nullptr, "", nullptr, 0), 2);
        big = {1e6, 1e6, 1e6 + 1e-3};
        status = "00";
        EXPECT_EQ(zsweepr(big.data(), 0, 1, 2, status.data(), D.data(), 1e-8, work.data(), nullptr, "d", nullptr, 0),
                  1);
    }
    {  // Option f drops tiny diagonal elements from D, excluding the pivot.
        std::vector<double> A = {1e-17, 0.0, 1.0};
        std::vector<double> D(2);
        std::string status = "00";
        EXPECT_EQ(zsweepr(A.data(), 0, 1, 2, status.data(), D.data(), -1e-30, work.data(), nullptr, "df", nullptr, 0),
                  1);
        EXPECT_EQ(D[0], 0.0);
        EXPECT_EQ(status, "01");
    }
}

TEST_F(Sweep, CriteriaWithinTheMarginGoToTheLowerIndex) {
    // Two nearly collinear pivots: whichever is swept first leaves the other
    // below the tolerance, so the status shows the choice.
    std::vector<double> work(2);
    struct Case {
        double second;
        const char* status;
    };
    for (const Case c : {Case{3.0 + 5e-9, "10"}, Case{3.0 + 2e-8, "01"}}) {
        std::vector<double> A = {3.0, 3.0, c.second};
        std::string status = "00";
        EXPECT_EQ(zsweepr(A.data(), 0, 1, 2, status.data(), nullptr, 1e-6, work.data(), nullptr, "", nullptr, 0), 1);
        EXPECT_EQ(status, c.status);
    }
}

TEST_F(Sweep, ParallelStepEqualsTheSerialStep) {
    const int n = 300;
    const auto A0 = random_spd(n, 7);
    auto serial = A0, parallel = A0;
    std::string s1(n, '0'), s2(n, '0');
    // A partly swept start, so that both status signs occur.
    for (int k = 0; k < n; k += 3) s1[k] = s2[k] = '1';
    std::vector<double> work(n);
    SweepPool sp;
    zpsweepi(4, n, 0, 0, &sp);
    ASSERT_EQ(sp.serial, 0);
    ASSERT_NE(sp.puddle.pool, nullptr);
    EXPECT_EQ(sp.bands[0].first, 0);
    EXPECT_EQ(sp.bands[0].end, 150);  // floor(floor(300 / 2) * sqrt(1))
    EXPECT_EQ(sp.bands[1].end, 212);  // floor(150 * sqrt(2))
    EXPECT_EQ(sp.bands[3].end, n);
    for (int k : {5, 0, 299, 150, 151, 212, 3, 100}) {
        zsweep(serial.data(), k, n, s1.data(), work.data(), 1e-12);
        zpsweep(parallel.data(), k, s2.data(), &sp, 1e-12);
    }
    zpsweept(&sp);
    EXPECT_EQ(s1, s2);
    for (std::size_t t = 0; t < serial.size(); ++t) ASSERT_NEAR(parallel[t], serial[t], 1e-13 * (1 + std::fabs(serial[t])));
}

TEST_F(Sweep, PivotingSweepGoesParallelFromOrder251) {
    // Without the pool extension the parallel set-up ends the step, which
    // shows whether it was tried.
    host.kernel.setExtensionsAvailable(false);
    for (int n : {250, 251}) {
        SCOPED_TRACE(n);
        auto A = random_spd(n, 3);
        std::string status(n, '0');
        std::vector<double> work(n);
        auto run = [&](int threads) {
            return zsweepr(A.data(), 0, n - 1, n, status.data(), nullptr, 1e-8, work.data(), nullptr, "0", nullptr,
                           threads);
        };
        EXPECT_EQ(run(1), n);  // one thread: always serial
        if (n == 250) {
            EXPECT_EQ(run(4), n);
        } else {
            try {
                run(4);
                ADD_FAILURE() << "no parallel set-up at order 251";
            } catch (const platform::StepExit& e) {
                EXPECT_EQ(e.code, 1012);
            }
            // A negative count asks the kernel.
            host.kernel.setValue("host.cpucount", std::int64_t{1});
            EXPECT_EQ(run(-1), n);
            host.kernel.setValue("host.cpucount", std::int64_t{8});
            EXPECT_THROW(run(-1), platform::StepExit);
        }
    }
}

TEST_F(Sweep, PivotingSweepInParallelMatchesSerial) {
    const int n = 320;
    const auto A0 = random_spd(n, 21);
    auto a = A0, b = A0;
    std::string s1(n, '0'), s2(n, '0');
    std::vector<double> work(n), D1(n), D2(n);
    double l1 = 0, l2 = 0;
    EXPECT_EQ(zsweepr(a.data(), 0, n - 1, n, s1.data(), D1.data(), 1e-9, work.data(), &l1, "d0", nullptr, 1), n);
    EXPECT_EQ(zsweepr(b.data(), 0, n - 1, n, s2.data(), D2.data(), 1e-9, work.data(), &l2, "d0", nullptr, 4), n);
    EXPECT_EQ(s1, s2);
    EXPECT_NEAR(l1, l2, 1e-10);
    for (std::size_t t = 0; t < a.size(); ++t) ASSERT_NEAR(a[t], b[t], 1e-12);
}

TEST_F(Sweep, PoolWrapperResults) {
    PuddlePool pp;
    EXPECT_EQ(zpudi(&pp, 0, 0, &sweepcb), kPuddleNoPool);  // no workers: no pool
    EXPECT_NE(pp.extension, nullptr);
    zpudt(&pp);
    EXPECT_EQ(pp.extension, nullptr);
    host.kernel.setExtensionsAvailable(false);
    EXPECT_EQ(zpudi(&pp, 2, 0, &sweepcb), kPuddleNoExtension);
    try {
        zpudi(&pp, 2, kPuddleFatal, &sweepcb);
        ADD_FAILURE();
    } catch (const platform::StepExit& e) {
        EXPECT_EQ(e.code, 1012);
    }
}

TEST_F(Sweep, ParallelStepRejectsAPivotOutsideTheMatrix) {
    SweepPool sp;
    zpsweepi(2, 10, 0, 1, &sp);
    ASSERT_EQ(sp.serial, 0);
    const std::vector<double> A0 = testing::random_spd(10, 5);
    for (int k : {10, -1}) {
        SCOPED_TRACE(k);
        std::vector<double> A = A0;
        std::string status(10, '0');
        const std::string logged = logOf([&] { zpsweep(A.data(), k, status.data(), &sp, 0.0); });
        EXPECT_EQ(status, std::string(10, '0'));
        EXPECT_EQ(A, A0);  // the matrix is left as it was
        EXPECT_NE(logged.find("sweep: invalid k: " + std::to_string(k)), std::string::npos) << logged;
    }
    zpsweept(&sp);
}

TEST_F(Sweep, GuardedStep) {
    std::vector<double> work(3), out(3, 9.0);
    std::int32_t which = 7;
    {  // A pivot at or below tol |D[k]| is refused, A unchanged.
        std::vector<double> A = {4.0, 1.0, 2.0};
        const auto A0 = A;
        std::vector<double> D = {4.0, 200.0};
        std::string status = "00";
        EXPECT_EQ(zsweeps(A.data(), 1, 2, status.data(), D.data(), nullptr, 0.01, work.data(), &which, ""), 0);
        EXPECT_EQ(which, 1);
        EXPECT_EQ(A, A0);
        EXPECT_EQ(status, "00");
        // Passing: swept like the host step.
        EXPECT_EQ(zsweeps(A.data(), 0, 2, status.data(), D.data(), out.data(), 0.01, work.data(), &which, ""), 0);
        EXPECT_EQ(which, -1);
        EXPECT_EQ(status, "10");
        EXPECT_DOUBLE_EQ(A[0], 0.25);
    }
    {  // Sweeping k = 1 (remaining diagonal 1 - 0.99^2 = 0.0199, above tol)
        // would raise swept pivot 0 to 10 (1 + 0.99^2 / 0.0199) = 502.5,
        // past 1/tol = 100: blocked by 0.
        const std::vector<double> S = {1.0, 0.99, 1.0, 0.5, 0.5, 2.0};
        std::vector<double> A = S;
        std::vector<double> D = {10.0, 1.0, 1.0};
        std::string status = "000";
        zsweep(A.data(), 0, 3, status.data(), work.data(), 0.0);
        const auto A1 = A;
        EXPECT_EQ(zsweeps(A.data(), 1, 3, status.data(), D.data(), out.data(), 0.01, work.data(), &which, ""), 0);
        EXPECT_EQ(which, 0);
        EXPECT_EQ(A, A1);
        EXPECT_EQ(status, "100");
        // out: column 0 against the exchanged set {1}: the coefficient of 0 on
        // 1, and zeros for the unswept pivots (0 and 2 once exchanged).
        EXPECT_EQ(out[0], 0.0);
        EXPECT_NEAR(out[1], 0.99, 1e-15);
        EXPECT_EQ(out[2], 0.0);
        // Without the block (larger 1/tol) the step goes through.
        EXPECT_EQ(zsweeps(A.data(), 1, 3, status.data(), D.data(), out.data(), 0.001, work.data(), &which, ""), 0);
        EXPECT_EQ(which, -1);
        EXPECT_EQ(status, "110");
    }
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

// The crew of the parallel sweep updates every row with the serial step's
// arithmetic, whichever thread claims it: the results are the same bits.
TEST_F(Sweep, ParallelSweepGivesTheSerialBits) {
    const int n = 400;
    const auto A0 = testing::random_spd(n, 33);
    std::vector<double> work(n);
    std::vector<double> first;
    for (int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(threads);
        auto A = A0;
        std::string status(n, '0');
        EXPECT_EQ(zsweepr(A.data(), 0, n - 1, n, status.data(), nullptr, 1e-10, work.data(), nullptr, "0", nullptr,
                          threads),
                  n);
        if (first.empty()) first = A;
        EXPECT_EQ(A, first);
    }
}

}  // namespace
}  // namespace tavro
