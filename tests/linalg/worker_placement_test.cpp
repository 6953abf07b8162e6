// The workers' placement gives the one-thread placement's keys, or its
// refusal with the keys untouched, on any number of threads: 300,000 items
// (five jobs) numbered at random among 400,000 numbers, then the same with
// two items sharing a number (of different jobs, and of one job), one
// number past the rows and one negative.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "host/huge_pages.h"
#include "linalg/dense/worker_placement.h"
#include "support/module_fixture.h"

namespace tavro::testing_support {
namespace {

class WorkerPlacementTest : public ModuleTest {
protected:
    void SetUp() override { openStep(); }
};

TEST_F(WorkerPlacementTest, SameKeysOrRefusalOnAnyThreadCount) {
    constexpr std::size_t kItems = 300000, kRows = 400000;
    std::vector<std::int64_t> numbers(kRows);
    std::iota(numbers.begin(), numbers.end(), std::int64_t{0});
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937_64(11));
    numbers.resize(kItems);
    struct Case {
        const char* name;
        std::size_t item;     // the item whose number changes
        std::int64_t number;  // its new number
    };
    const Case cases[] = {
        {"distinct numbers", 0, numbers[0]},
        {"a number held twice", 250000, numbers[3]},
        {"a number held twice in one job", 5, numbers[3]},
        {"a number past the rows", 140000, static_cast<std::int64_t>(kRows)},
        {"no number", 299999, -1},
    };
    for (const Case& c : cases) {
        std::vector<std::int64_t> n = numbers;
        n[c.item] = c.number;
        const auto numberOf = [&](std::size_t i) { return n[i]; };
        std::vector<std::uint64_t> want{7};
        const bool placed = placed_by_number(kItems, kRows, numberOf, want);
        EXPECT_EQ(placed, c.item == 0) << c.name;
        for (std::int32_t threads : {1, 2, 4, 8}) {
            UnsetVector<std::uint64_t> got{7};
            EXPECT_EQ(worker_placed_by_number(kItems, kRows, numberOf, got, threads), placed) << c.name << " on " << threads;
            EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin(), want.end())) << c.name << " on " << threads;
        }
    }
}

}  // namespace
}  // namespace tavro::testing_support
