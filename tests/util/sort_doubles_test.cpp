#include "util/sort_doubles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace tavro {
namespace {

TEST(SortDoubles, CompanionFollows) {
    std::vector<double> x = {3, 1, 2}, y = {30, 10, 20};
    EXPECT_EQ(zsdzqsrt(x.data(), y.data(), 0, 2), 0);
    EXPECT_EQ(x, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(y, (std::vector<double>{10, 20, 30}));
}

TEST(SortDoubles, ShortRangesKeepEqualValuesInOrder) {
    std::vector<double> x = {2, 1, 2, 1, 2, 1, 0, 2}, y = {0, 1, 2, 3, 4, 5, 6, 7};
    zsdzqsrt(x.data(), y.data(), 0, 7);
    EXPECT_EQ(y, (std::vector<double>{6, 1, 3, 5, 0, 2, 4, 7}));
}

TEST(SortDoubles, EqualValuesSubRangesAndRandom) {
    std::vector<double> same(20, 4.0);
    EXPECT_EQ(zsdzqsrt(same.data(), nullptr, 0, 19), 0);
    std::vector<double> part = {9, 8, 7, 3, 2, 1, 0};
    EXPECT_EQ(zsdzqsrt(part.data(), nullptr, 1, 4), 0);
    EXPECT_EQ(part, (std::vector<double>{9, 2, 3, 7, 8, 1, 0}));
    std::vector<double> empty = {5};
    EXPECT_EQ(zsdzqsrt(empty.data(), nullptr, 1, 0), 0);

    std::mt19937 rng(3);
    for (int n : {9, 50, 1000, 100000}) {
        std::vector<double> x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            x[static_cast<std::size_t>(i)] = static_cast<double>(rng() % 97);
            y[static_cast<std::size_t>(i)] = x[static_cast<std::size_t>(i)] * 10;
        }
        std::vector<double> want = x;
        std::sort(want.begin(), want.end());
        ASSERT_EQ(zsdzqsrt(x.data(), y.data(), 0, n - 1), 0);
        EXPECT_EQ(x, want);
        for (int i = 0; i < n; ++i) EXPECT_EQ(y[static_cast<std::size_t>(i)], x[static_cast<std::size_t>(i)] * 10);
    }
}

TEST(SortDoubles, InsertionPieces) {
    std::vector<double> x = {1, 3, 5, 0}, y = {10, 30, 50, 0};
    zinsrt(x.data(), y.data(), 0, 3, 4, 40);
    EXPECT_EQ(x, (std::vector<double>{1, 3, 4, 5}));
    EXPECT_EQ(y, (std::vector<double>{10, 30, 40, 50}));
    std::vector<double> z = {3, 2, 1};
    zsdzisrt(z.data(), nullptr, 0, 2);
    EXPECT_EQ(z, (std::vector<double>{1, 2, 3}));
}

}  // namespace
}  // namespace tavro
