// The best-subset search against a brute-force oracle that enumerates every
// subset and computes its score chi-square U_S' I_SS^-1 U_S by Gauss-Jordan
// inversion of I_SS, on seeded random problems; and the storing rules of the
// best lists, the forced candidates, the tolerances and the search codes.
//
// Tolerances: the search works on the matrix scaled to a unit diagonal and
// reads a chi-square as 1 - residual, where the residual is 1 minus a sum
// of at most 12 gains; each pivot loses a few units of 2^-52 relative to the
// largest element it touches, and these problems are conditioned below
// 1e3, so 1e-10 relative to max(1, chi-square) bounds the difference with
// room to spare.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fit/subset_search.h"
#include "host/packed.h"
#include "support/module_fixture.h"
#include "support/numbered_name.h"

namespace tavro::testing_support {
namespace {

// A score problem: information matrix I (p x p, dense) and score U.
struct Problem {
    std::int32_t p = 0;
    std::vector<double> info;
    std::vector<double> score;
    double at(std::int32_t i, std::int32_t j) const { return info[static_cast<std::size_t>(i * p + j)]; }
};

// Information from N random rows with correlated columns (I = X'X / N with
// a shared factor), and a score that favours a few columns.
Problem random_problem(std::mt19937_64& rng, std::int32_t p, double shared = 0.5) {
    std::normal_distribution<double> z;
    const std::int32_t rows = 40 + 5 * p;
    std::vector<double> X(static_cast<std::size_t>(rows * p));
    for (std::int32_t r = 0; r < rows; ++r) {
        const double f = z(rng);
        for (std::int32_t j = 0; j < p; ++j) X[static_cast<std::size_t>(r * p + j)] = shared * f + z(rng) * (1.0 + 0.1 * j);
    }
    Problem pr;
    pr.p = p;
    pr.info.assign(static_cast<std::size_t>(p * p), 0.0);
    for (std::int32_t i = 0; i < p; ++i)
        for (std::int32_t j = 0; j < p; ++j) {
            double s = 0.0;
            for (std::int32_t r = 0; r < rows; ++r) s += X[static_cast<std::size_t>(r * p + i)] * X[static_cast<std::size_t>(r * p + j)];
            pr.info[static_cast<std::size_t>(i * p + j)] = s / rows;
        }
    for (std::int32_t j = 0; j < p; ++j) pr.score.push_back(z(rng) * (j % 3 == 0 ? 3.0 : 1.0));
    return pr;
}

// The inverse of the dense symmetric positive definite matrix A (n x n) by
// Gauss-Jordan elimination without pivoting.
std::vector<double> inverse(std::vector<double> A, std::int32_t n) {
    std::vector<double> B(static_cast<std::size_t>(n * n), 0.0);
    for (std::int32_t i = 0; i < n; ++i) B[static_cast<std::size_t>(i * n + i)] = 1.0;
    for (std::int32_t k = 0; k < n; ++k) {
        const double d = A[static_cast<std::size_t>(k * n + k)];
        for (std::int32_t j = 0; j < n; ++j) {
            A[static_cast<std::size_t>(k * n + j)] /= d;
            B[static_cast<std::size_t>(k * n + j)] /= d;
        }
        for (std::int32_t i = 0; i < n; ++i) {
            if (i == k) continue;
            const double f = A[static_cast<std::size_t>(i * n + k)];
            for (std::int32_t j = 0; j < n; ++j) {
                A[static_cast<std::size_t>(i * n + j)] -= f * A[static_cast<std::size_t>(k * n + j)];
                B[static_cast<std::size_t>(i * n + j)] -= f * B[static_cast<std::size_t>(k * n + j)];
            }
        }
    }
    return B;
}

struct Scored {
    std::vector<std::int32_t> members;  // 0-based parameter indices
    double chiSquare = 0.0;
    double tolerance = 1.0;  // smallest 1 - R^2 of a member on the others
};

Scored score_subset(const Problem& pr, const std::vector<std::int32_t>& members) {
    const auto k = static_cast<std::int32_t>(members.size());
    std::vector<double> A(static_cast<std::size_t>(k * k));
    for (std::int32_t i = 0; i < k; ++i)
        for (std::int32_t j = 0; j < k; ++j) A[static_cast<std::size_t>(i * k + j)] = pr.at(members[static_cast<std::size_t>(i)], members[static_cast<std::size_t>(j)]);
    const std::vector<double> inv = inverse(A, k);
    Scored s{members, 0.0, 1.0};
    for (std::int32_t i = 0; i < k; ++i) {
        for (std::int32_t j = 0; j < k; ++j)
            s.chiSquare += pr.score[static_cast<std::size_t>(members[static_cast<std::size_t>(i)])] * inv[static_cast<std::size_t>(i * k + j)] *
                           pr.score[static_cast<std::size_t>(members[static_cast<std::size_t>(j)])];
        const double diag = A[static_cast<std::size_t>(i * k + i)];
        s.tolerance = std::min(s.tolerance, 1.0 / (inv[static_cast<std::size_t>(i * k + i)] * diag));
    }
    return s;
}

struct Settings {
    std::int32_t best = 3;
    std::int32_t forced = 0;
    std::int32_t start = 1;
    std::int32_t stop = 1000;
    double singular = 1e-12;
};

// The oracle's lists: per size, the BEST subsets (containing the forced
// candidates) with the largest chi-square whose every tolerance reaches
// minTolerance.
std::vector<std::vector<Scored>> oracle(const Problem& pr, const Settings& st, double minTolerance) {
    std::vector<std::vector<Scored>> bySize(static_cast<std::size_t>(pr.p) + 1);
    const std::uint32_t forcedMask = (1u << st.forced) - 1u;
    for (std::uint32_t mask = 1; mask < (1u << pr.p); ++mask) {
        if ((mask & forcedMask) != forcedMask) continue;
        std::vector<std::int32_t> members;
        for (std::int32_t j = 0; j < pr.p; ++j)
            if ((mask >> j) & 1u) members.push_back(j);
        const auto size = static_cast<std::int32_t>(members.size());
        if (size < st.start || size > st.stop || (size == st.forced && st.forced < pr.p)) continue;
        const Scored s = score_subset(pr, members);
        if (s.tolerance >= minTolerance) bySize[static_cast<std::size_t>(size)].push_back(s);
    }
    for (auto& list : bySize) {
        std::stable_sort(list.begin(), list.end(), [](const Scored& a, const Scored& b) { return a.chiSquare > b.chiSquare; });
        if (list.size() > static_cast<std::size_t>(st.best)) list.resize(static_cast<std::size_t>(st.best));
    }
    return bySize;
}

// The caller's matrix as the score selection lays it out: order p+2, row 0
// all zero, the information in rows 1..p, the score in row p+1.
struct CallerMatrix {
    std::int32_t order = 0;
    std::vector<double> packed;
    std::vector<double> references;
    std::vector<std::int32_t> candidates;
    std::string names;
    static constexpr std::int32_t kWidth = 8;
};

CallerMatrix caller_matrix(const Problem& pr) {
    CallerMatrix m;
    m.order = pr.p + 2;
    m.packed.assign(static_cast<std::size_t>(packed_size(m.order)), 0.0);
    m.references.assign(static_cast<std::size_t>(m.order), 0.0);
    for (std::int32_t i = 0; i < pr.p; ++i) {
        for (std::int32_t j = 0; j <= i; ++j) m.packed[static_cast<std::size_t>(packed_index(i + 1, j + 1))] = pr.at(i, j);
        m.packed[static_cast<std::size_t>(packed_index(pr.p + 1, i + 1))] = pr.score[static_cast<std::size_t>(i)];
        m.references[static_cast<std::size_t>(i + 1)] = pr.at(i, i);
        m.candidates.push_back(i + 1);
    }
    m.candidates.push_back(pr.p + 1);
    m.names.assign(static_cast<std::size_t>(m.order * CallerMatrix::kWidth), ' ');
    for (std::int32_t i = 1; i <= pr.p; ++i) {
        const std::string n = numbered("x", i);
        m.names.replace(static_cast<std::size_t>(i * CallerMatrix::kWidth), n.size(), n);
    }
    return m;
}

SubsetSearchArgs args_for(CallerMatrix& m, std::int32_t c, const Settings& st) {
    SubsetSearchArgs a;
    a.matrix = m.packed.data();
    a.order = m.order;
    a.candidates = m.candidates.data();
    a.candidateCount = c;
    a.bestCount = st.best;
    a.singular = st.singular;
    a.names = m.names.data();
    a.nameWidth = CallerMatrix::kWidth;
    a.forcedCount = st.forced;
    a.startSize = st.start;
    a.stopSize = st.stop;
    a.referenceDiagonals = m.references.data();
    return a;
}

class SubsetSearchTest : public ModuleTest {
protected:
    void SetUp() override { openStep(); }

    // Runs the search; the record stays for the checks.
    std::int32_t Run(CallerMatrix& m, std::int32_t c, const Settings& st, double stepLimit = kDefaultStepLimit) {
        EXPECT_EQ(zrsqi(args_for(m, c, st), &search), 0);
        search->stepLimit = stepLimit;
        std::int32_t bits = 0;
        const std::int32_t code = zrsqfrw(1, &bits, search);
        EXPECT_EQ(bits, 52);
        return code;
    }
    void TearDown() override {
        if (search != nullptr) zrsqfr(search);
        ModuleTest::TearDown();
    }

    // The kept subsets of a size: members as 0-based parameter indices
    // (caller position - 1) and chi-square 1 - residual; empty slots left out.
    std::vector<Scored> Kept(std::int32_t size) const {
        std::vector<Scored> out;
        for (std::int32_t k = 0; k < search->bestCount; ++k) {
            const std::size_t slot = static_cast<std::size_t>((size - 1) * search->bestCount + k);
            if (search->bestValues[slot] == search->fillFactor) continue;
            Scored s;
            for (std::int32_t x : decode_subset(*search, &search->bestCodes[slot * static_cast<std::size_t>(search->words)])) s.members.push_back(x - 1);
            s.chiSquare = 1.0 - search->bestValues[slot];
            out.push_back(s);
        }
        return out;
    }

    void ExpectOracle(const Problem& pr, const Settings& st, double minTolerance, const std::string& what) {
        const auto expected = oracle(pr, st, minTolerance);
        for (std::int32_t size = 1; size <= pr.p; ++size) {
            const std::vector<Scored> got = Kept(size);
            const std::vector<Scored>& want = expected[static_cast<std::size_t>(size)];
            ASSERT_EQ(got.size(), want.size()) << what << " size " << size;
            for (std::size_t k = 0; k < want.size(); ++k) {
                EXPECT_NEAR(got[k].chiSquare, want[k].chiSquare, 1e-10 * std::max(1.0, want[k].chiSquare)) << what << " size " << size << " rank " << k;
                EXPECT_EQ(got[k].members, want[k].members) << what << " size " << size << " rank " << k;
            }
        }
    }

    SubsetSearch* search = nullptr;
};

TEST_F(SubsetSearchTest, ListsEqualTheBruteForceOracleOnRandomProblems) {
    std::mt19937_64 rng(20261213);
    double visited = 0.0;
    double exhaustive = 0.0;
    for (std::int32_t trial = 0; trial < 60; ++trial) {
        const std::int32_t p = 3 + trial % 10;
        const Problem pr = random_problem(rng, p, 0.3 + 0.1 * (trial % 5));
        Settings st;
        st.best = std::array<std::int32_t, 5>{1, 2, 3, 5, 10}[static_cast<std::size_t>(trial % 5)];
        st.forced = trial % 7 == 3 ? 2 : (trial % 7 == 5 ? 1 : 0);
        st.start = trial % 4 == 1 ? 2 : 1;
        st.stop = trial % 6 == 2 ? p - 1 : p;
        CallerMatrix m = caller_matrix(pr);
        ASSERT_EQ(Run(m, p, st), kSubsetComplete);
        ExpectOracle(pr, st, 0.0, "trial " + std::to_string(trial));
        if (search->orderedCount == p) {
            visited += search->subsetsEvaluated;
            exhaustive += std::ldexp(1.0, p - st.forced);
        }
        zrsqfr(search);
        search = nullptr;
    }
    // The bounds leave out a good part of the subsets over these sizes.
    EXPECT_LT(visited, exhaustive);
}

TEST_F(SubsetSearchTest, TwelveAndSixteenCandidatesForcedAndLargeLists) {
    std::mt19937_64 rng(7);
    struct Case {
        std::int32_t p;
        Settings st;
    };
    for (const Case& k : {Case{12, Settings{.best = 924}}, Case{12, Settings{.best = 4, .forced = 3, .start = 5, .stop = 9}},
                          Case{12, Settings{.best = 1, .start = 12}}, Case{16, Settings{.best = 3}},
                          Case{16, Settings{.best = 2, .forced = 2}}}) {
        const Problem pr = random_problem(rng, k.p, 0.8);
        CallerMatrix m = caller_matrix(pr);
        ASSERT_EQ(Run(m, k.p, k.st), kSubsetComplete);
        ExpectOracle(pr, k.st, 0.0, "p " + std::to_string(k.p) + " best " + std::to_string(k.st.best));
        zrsqfr(search);
        search = nullptr;
    }
}

// Twenty-four candidates, every size searched: the smallest and largest
// sizes against the enumeration of their subsets (those of at most two
// candidates, and those leaving out at most two).
TEST_F(SubsetSearchTest, TwentyFourCandidatesAtBothEnds) {
    std::mt19937_64 rng(13);
    const std::int32_t p = 24;
    const Problem pr = random_problem(rng, p, 0.7);
    CallerMatrix m = caller_matrix(pr);
    ASSERT_EQ(Run(m, p, Settings{.best = 3}), kSubsetComplete);
    for (std::int32_t size : {1, 2, 22, 23, 24}) {
        // The picked sets of `chosen` candidates: the subset itself when
        // small, the candidates left out otherwise.
        const bool small = size <= 2;
        const std::int32_t chosen = small ? size : p - size;
        std::vector<std::vector<std::int32_t>> picks;
        if (chosen == 0) picks.push_back({});
        for (std::int32_t a = 0; a < p && chosen >= 1; ++a) {
            if (chosen == 1) picks.push_back({a});
            for (std::int32_t b = a + 1; b < p && chosen == 2; ++b) picks.push_back({a, b});
        }
        std::vector<Scored> all;
        for (const std::vector<std::int32_t>& pick : picks) {
            std::vector<std::int32_t> members;
            for (std::int32_t j = 0; j < p; ++j)
                if ((std::find(pick.begin(), pick.end(), j) != pick.end()) == small) members.push_back(j);
            all.push_back(score_subset(pr, members));
        }
        std::stable_sort(all.begin(), all.end(), [](const Scored& x, const Scored& y) { return x.chiSquare > y.chiSquare; });
        all.resize(std::min<std::size_t>(all.size(), 3));
        const std::vector<Scored> got = Kept(size);
        ASSERT_EQ(got.size(), all.size()) << size;
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].members, all[k].members) << size;
            EXPECT_NEAR(got[k].chiSquare, all[k].chiSquare, 1e-10 * std::max(1.0, all[k].chiSquare)) << size;
        }
    }
}

// The storing rules on a list of two per size.
TEST_F(SubsetSearchTest, TiesWithTheWorstAreRefusedAndEqualsRankAfterDuplicatesOnce) {
    std::mt19937_64 rng(3);
    const Problem pr = random_problem(rng, 3);
    CallerMatrix m = caller_matrix(pr);
    ASSERT_EQ(zrsqi(args_for(m, 3, Settings{.best = 2, .stop = 3}), &search), 0);
    std::fill(search->bestValues.begin(), search->bestValues.end(), 2.0);
    const double a[] = {1.0}, b[] = {2.0}, c[] = {4.0}, d[] = {8.0};
    EXPECT_TRUE(zrsqstr(*search, 1, 0.5, a));
    EXPECT_FALSE(zrsqstr(*search, 1, 0.4, a));  // the same subset again
    EXPECT_TRUE(zrsqstr(*search, 1, 0.5, b));   // equal to a kept one: after it
    EXPECT_EQ(search->bestCodes[0], 1.0);
    EXPECT_EQ(search->bestCodes[1], 2.0);
    EXPECT_FALSE(zrsqstr(*search, 1, 0.5, c));  // equal to the worst kept: refused
    EXPECT_TRUE(zrsqstr(*search, 1, 0.2, d));   // better: first, the worst drops out
    EXPECT_EQ(search->bestCodes[0], 8.0);
    EXPECT_EQ(search->bestCodes[1], 1.0);
    EXPECT_EQ(search->bestValues[1], 0.5);
}

TEST_F(SubsetSearchTest, SizesOutsideStartStopNeverEnterAList) {
    std::mt19937_64 rng(11);
    const Problem pr = random_problem(rng, 6);
    CallerMatrix m = caller_matrix(pr);
    ASSERT_EQ(Run(m, 6, Settings{.best = 20, .start = 3, .stop = 4}), kSubsetComplete);
    for (std::int32_t size : {1, 2, 5, 6}) EXPECT_TRUE(Kept(size).empty()) << size;
    EXPECT_EQ(Kept(3).size(), 20u);
    EXPECT_EQ(Kept(4).size(), 15u);
}

TEST_F(SubsetSearchTest, EveryCandidateForcedKeepsOnlyTheFullSet) {
    std::mt19937_64 rng(5);
    const Problem pr = random_problem(rng, 4);
    CallerMatrix m = caller_matrix(pr);
    ASSERT_EQ(Run(m, 4, Settings{.best = 6, .forced = 4, .stop = 4}), kSubsetComplete);
    for (std::int32_t size = 1; size < 4; ++size) EXPECT_TRUE(Kept(size).empty());
    const std::vector<Scored> full = Kept(4);
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full[0].members, (std::vector<std::int32_t>{0, 1, 2, 3}));
    EXPECT_NEAR(full[0].chiSquare, score_subset(pr, {0, 1, 2, 3}).chiSquare, 1e-10 * full[0].chiSquare);
    EXPECT_NEAR(1.0 - search->forcedResidual, full[0].chiSquare, 1e-12 * full[0].chiSquare);
}

// A problem whose candidate 3 is candidate 1 plus a sliver: with candidate 1
// forced its pivot falls below the pivot tolerance, the ordering stops before
// it and it appears in no list; with SINGULAR=1e-3 a milder collinearity
// only switches the tolerance tracking on, and the lists hold the subsets
// whose every tolerance reaches 1e-3.
Problem with_near_copy(const Problem& base, std::int32_t copy, std::int32_t of, double sliver) {
    Problem pr = base;
    const std::int32_t p = pr.p;
    for (std::int32_t j = 0; j < p; ++j) {
        pr.info[static_cast<std::size_t>(copy * p + j)] = pr.info[static_cast<std::size_t>(of * p + j)];
        pr.info[static_cast<std::size_t>(j * p + copy)] = pr.info[static_cast<std::size_t>(j * p + of)];
    }
    pr.info[static_cast<std::size_t>(copy * p + copy)] = pr.info[static_cast<std::size_t>(of * p + of)] * (1.0 + sliver);
    pr.score[static_cast<std::size_t>(copy)] = pr.score[static_cast<std::size_t>(of)] * 1.01;
    return pr;
}

TEST_F(SubsetSearchTest, CandidateCollinearWithTheForcedStopsTheOrdering) {
    std::mt19937_64 rng(17);
    const Problem pr = with_near_copy(random_problem(rng, 5), 2, 0, 1e-14);
    CallerMatrix m = caller_matrix(pr);
    ASSERT_EQ(Run(m, 5, Settings{.best = 10, .forced = 1, .stop = 5}), kSubsetComplete);
    EXPECT_EQ(search->orderedCount, 4);
    for (std::int32_t size = 2; size <= 5; ++size)
        for (const Scored& s : Kept(size)) EXPECT_EQ(std::count(s.members.begin(), s.members.end(), 2), 0);
    EXPECT_TRUE(Kept(5).empty());
    // The rest: the oracle over the other candidates.
    Settings st{.best = 10, .forced = 1, .stop = 4};
    Problem rest;
    rest.p = 4;
    const std::int32_t keep[] = {0, 1, 3, 4};
    for (std::int32_t i : keep) {
        for (std::int32_t j : keep) rest.info.push_back(pr.at(i, j));
        rest.score.push_back(pr.score[static_cast<std::size_t>(i)]);
    }
    const auto expected = oracle(rest, st, 0.0);
    for (std::int32_t size = 2; size <= 4; ++size) {
        const std::vector<Scored> got = Kept(size);
        ASSERT_EQ(got.size(), expected[static_cast<std::size_t>(size)].size());
        for (std::size_t k = 0; k < got.size(); ++k)
            EXPECT_NEAR(got[k].chiSquare, expected[static_cast<std::size_t>(size)][k].chiSquare, 1e-10 * std::max(1.0, got[k].chiSquare));
    }
}

TEST_F(SubsetSearchTest, ToleranceTrackingKeepsOnlyWellConditionedSubsets) {
    std::mt19937_64 rng(23);
    for (std::int32_t trial = 0; trial < 6; ++trial) {
        const Problem pr = with_near_copy(random_problem(rng, 6 + trial % 3), 3, 1, 2e-4);
        const Settings st{.best = 4, .stop = 100, .singular = 1e-3};
        CallerMatrix m = caller_matrix(pr);
        ASSERT_EQ(Run(m, pr.p, st), kSubsetComplete);
        EXPECT_LT(search->lastTolerance, search->storeTolerance);
        ExpectOracle(pr, st, 1e-3, "trial " + std::to_string(trial));
        zrsqfr(search);
        search = nullptr;
    }
}

TEST_F(SubsetSearchTest, EveryFreeCandidateCollinearWithTheForcedIsCodeSeven) {
    std::mt19937_64 rng(29);
    const Problem pr = with_near_copy(random_problem(rng, 2), 1, 0, 1e-15);
    CallerMatrix m = caller_matrix(pr);
    EXPECT_EQ(Run(m, 2, Settings{.best = 1, .forced = 1, .stop = 2}), kSubsetCollinear);
}

TEST_F(SubsetSearchTest, InvalidCandidatesAreRefused) {
    std::mt19937_64 rng(31);
    const Problem pr = random_problem(rng, 3);
    const Settings st{.best = 1, .stop = 3};
    {
        CallerMatrix m = caller_matrix(pr);
        m.candidates[2] = 1;  // repeated
        EXPECT_EQ(Run(m, 3, st), kSubsetBadCandidate);
        zrsqfr(search);
        search = nullptr;
    }
    {
        CallerMatrix m = caller_matrix(pr);
        m.names.replace(2 * CallerMatrix::kWidth, CallerMatrix::kWidth, "x1      ");  // repeated name
        EXPECT_EQ(Run(m, 3, st), kSubsetBadCandidate);
        zrsqfr(search);
        search = nullptr;
    }
    {
        CallerMatrix m = caller_matrix(pr);
        m.names.replace(3 * CallerMatrix::kWidth, CallerMatrix::kWidth, std::string(CallerMatrix::kWidth, ' '));
        EXPECT_EQ(Run(m, 3, st), kSubsetBadCandidate);
        zrsqfr(search);
        search = nullptr;
    }
    CallerMatrix m = caller_matrix(pr);
    m.packed[static_cast<std::size_t>(packed_index(2, 2))] = 1e-15 * m.references[2];
    EXPECT_EQ(Run(m, 3, st), kSubsetNoVariance);
}

TEST_F(SubsetSearchTest, TheStepLimitEndsTheWalkWithWhatWasFound) {
    std::mt19937_64 rng(37);
    const Problem pr = random_problem(rng, 10);
    CallerMatrix m = caller_matrix(pr);
    ASSERT_EQ(Run(m, 10, Settings{.best = 10, .stop = 10}, 2.0), kSubsetStepLimit);
    EXPECT_EQ(Kept(1).size(), 10u);  // the first level is stored before the walk
}

// Fifty-two candidates in a matrix of order 54: a code has two doubles, the
// first candidate being bit 0 of the second.
TEST_F(SubsetSearchTest, FiftyTwoCandidatesUseTwoWordCodes) {
    EXPECT_EQ(zrsqcnv(1, 54).word, 1);
    EXPECT_EQ(zrsqcnv(1, 54).bit, 0);
    EXPECT_EQ(zrsqcnv(53, 54).word, 0);
    EXPECT_EQ(zrsqcnv(2, 54).bit, 51);
    std::mt19937_64 rng(41);
    const Problem pr = random_problem(rng, 52);
    CallerMatrix m = caller_matrix(pr);
    const Settings st{.best = 5, .stop = 2};
    ASSERT_EQ(Run(m, 52, st), kSubsetComplete);
    EXPECT_EQ(search->words, 2);
    for (std::int32_t size = 1; size <= 2; ++size) {
        std::vector<Scored> all;
        for (std::int32_t i = 0; i < 52; ++i) {
            if (size == 1) all.push_back(score_subset(pr, {i}));
            else
                for (std::int32_t j = i + 1; j < 52; ++j) all.push_back(score_subset(pr, {i, j}));
        }
        std::stable_sort(all.begin(), all.end(), [](const Scored& a, const Scored& b) { return a.chiSquare > b.chiSquare; });
        const std::vector<Scored> got = Kept(size);
        ASSERT_EQ(got.size(), 5u);
        for (std::size_t k = 0; k < 5; ++k) {
            EXPECT_EQ(got[k].members, all[k].members);
            EXPECT_NEAR(got[k].chiSquare, all[k].chiSquare, 1e-10 * std::max(1.0, all[k].chiSquare));
        }
    }
}

}  // namespace
}  // namespace tavro::testing_support
