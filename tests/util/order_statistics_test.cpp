#include "util/order_statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

namespace tavro {
namespace {

struct Result {
    std::int32_t rc;
    std::vector<double> low, high;
};

Result run(std::vector<double> x, std::vector<double> ranks, std::vector<double>* w = nullptr) {
    Result r;
    r.low.assign(ranks.size(), -99);
    r.high.assign(ranks.size(), -99);
    r.rc = zqpsort(static_cast<std::int64_t>(x.size()), x.data(), w != nullptr ? w->data() : nullptr,
                   static_cast<std::int32_t>(ranks.size()), ranks.data(), r.low.data(), r.high.data(), nullptr, 0, nullptr);
    return r;
}

TEST(OrderStatistics, Table) {
    struct Case {
        std::vector<double> x, ranks, low, high;
    };
    const Case cases[] = {
        {{5, 1, 4, 2, 3}, {0, 2, 4}, {1, 3, 5}, {2, 4, 5}},
        {{5, 1, 4, 2, 3}, {1.5}, {3}, {3}},
        {{7, 7, 7, 7}, {0, 1.5, 3}, {7, 7, 7}, {7, 7, 7}},
        {{1, 2, 7, 7, 9}, {2, 3, 4}, {7, 7, 9}, {7, 9, 9}},
        {{4, 3, 2, 1}, {1}, {2}, {3}},
        {{4, 3, 2, 1}, {-1}, {1}, {1}},
        {{4, 3, 2, 1}, {-0.5, 3}, {1, 4}, {1, 4}},
        {{42}, {0, 0}, {42, 42}, {42, 42}},
    };
    for (const Case& c : cases) {
        const Result r = run(c.x, c.ranks);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.low, c.low);
        EXPECT_EQ(r.high, c.high);
    }
}

TEST(OrderStatistics, InvalidArguments) {
    std::vector<double> x = {1, 2, 3};
    std::vector<double> out(2, -99);
    const double descending[] = {2, 1};
    EXPECT_EQ(zqpsort(3, x.data(), nullptr, 2, descending, out.data(), nullptr, nullptr, 0, nullptr), -1);
    EXPECT_EQ(out[0], -99);
    const double ok[] = {0, 1};
    EXPECT_EQ(zqpsort(3, x.data(), nullptr, 0, ok, out.data(), nullptr, nullptr, 0, nullptr), -1);
    EXPECT_EQ(zqpsort(0, x.data(), nullptr, 2, ok, out.data(), nullptr, nullptr, 0, nullptr), -1);
    const double below[] = {-1.5};
    EXPECT_EQ(zqpsort(3, x.data(), nullptr, 1, below, out.data(), nullptr, nullptr, 0, nullptr), -1);
    const double above[] = {2.5};
    EXPECT_EQ(zqpsort(3, x.data(), nullptr, 1, above, out.data(), nullptr, nullptr, 0, nullptr), -1);
    std::vector<double> w = {1e-13, 0, 0};
    const double one[] = {1};
    EXPECT_EQ(zqpsort(3, x.data(), w.data(), 1, one, out.data(), nullptr, nullptr, 0, nullptr), -2);
    EXPECT_EQ(out[0], 2.0);  // ranks plus one were stored
}

TEST(OrderStatistics, LowMayBeTheRanksArray) {
    std::vector<double> x = {5, 1, 4, 2, 3};
    std::vector<double> ranks = {0, 2, 4};
    std::vector<double> high(3);
    EXPECT_EQ(zqpsort(5, x.data(), nullptr, 3, ranks.data(), ranks.data(), high.data(), nullptr, 0, nullptr), 0);
    EXPECT_EQ(ranks, (std::vector<double>{1, 3, 5}));
}

// The definitions, by a full sort.
void oracle(std::vector<double> x, const std::vector<double>* w, const std::vector<double>& ranks,
            std::vector<double>* low, std::vector<double>* high) {
    const auto n = x.size();
    std::vector<std::size_t> idx(n);
    std::iota(idx.begin(), idx.end(), 0);
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) { return x[a] < x[b]; });
    double total = 0;
    for (std::size_t i = 0; i < n; ++i) total += w != nullptr ? (*w)[i] : 1.0;
    std::vector<double> cum(n);
    double s = 0;
    for (std::size_t i = 0; i < n; ++i) {
        s += (w != nullptr ? (*w)[idx[i]] : 1.0) * static_cast<double>(n) / total;
        cum[i] = s;
    }
    for (double r : ranks) {
        const double t = r + 1;
        std::size_t k = 0;
        while (k + 1 < n && t > cum[k] * (1 + 1e-12)) ++k;
        const bool boundary = std::fabs(t - cum[k]) <= 1e-9 * cum[k];
        low->push_back(x[idx[k]]);
        high->push_back(boundary && k + 1 < n ? x[idx[k + 1]] : x[idx[k]]);
    }
}

TEST(OrderStatistics, AgreesWithSortAndPick) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 300; ++trial) {
        const std::size_t n = 1 + rng() % (trial < 200 ? 60 : 3000);
        std::vector<double> x(n);
        const int distinct = 1 + static_cast<int>(rng() % 12);  // many ties
        for (double& v : x) v = static_cast<double>(rng() % static_cast<unsigned>(distinct)) - 3;
        const bool weighted = trial % 3 == 0;
        std::vector<double> w(n);
        for (double& v : w) v = static_cast<double>(rng() % 4);  // some zero weights
        w[0] += 1;
        const std::size_t m = 1 + rng() % 8;
        std::vector<double> ranks(m);
        for (double& r : ranks) {
            const double whole = static_cast<double>(rng() % (n + 1)) - 1;  // -1 .. n-1
            r = rng() % 4 == 0 && whole < static_cast<double>(n) - 1 ? whole + 0.25 : whole;
        }
        std::sort(ranks.begin(), ranks.end());
        std::vector<double> wantLow, wantHigh;
        oracle(x, weighted ? &w : nullptr, ranks, &wantLow, &wantHigh);
        std::vector<double> xs = x, ws = w;
        std::vector<double> low(m), high(m);
        std::vector<double> records(n);
        std::iota(records.begin(), records.end(), 0.0);
        double scratch = 0;
        const bool withRecords = trial % 5 == 0;
        ASSERT_EQ(zqpsort(static_cast<std::int64_t>(n), xs.data(), weighted ? ws.data() : nullptr, static_cast<std::int32_t>(m),
                          ranks.data(), low.data(), high.data(), withRecords ? records.data() : nullptr, 8,
                          withRecords ? &scratch : nullptr),
                  0);
        EXPECT_EQ(low, wantLow) << "trial " << trial;
        EXPECT_EQ(high, wantHigh) << "trial " << trial;
        if (withRecords) {
            for (std::size_t i = 0; i < n; ++i) {
                EXPECT_EQ(xs[i], x[static_cast<std::size_t>(records[i])]);  // each record beside its value
                if (weighted) {
                    EXPECT_EQ(ws[i], w[static_cast<std::size_t>(records[i])]);
                }
            }
        }
        std::vector<double> a = xs, b = x;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(a, b);  // a permutation
    }
}

}  // namespace
}  // namespace tavro
