// The workers' sort gives std::sort's sequence on any number of threads:
// keys with many ties broken by the item's own index (a total order), over
// sizes of one run, runs that pair off evenly, and an odd run left over in
// the merge rounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "linalg/dense/worker_sort.h"
#include "support/module_fixture.h"

namespace tavro::testing_support {
namespace {

class WorkerSortTest : public ModuleTest {
protected:
    void SetUp() override { openStep(); }
};

TEST_F(WorkerSortTest, GivesTheOneSortedSequenceOnAnyThreadCount) {
    using Key = std::pair<double, std::int32_t>;
    const auto less = [](const Key& a, const Key& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; };
    constexpr std::size_t kRun = 64;
    std::mt19937_64 gen(7);
    std::uniform_int_distribution<int> value(0, 9);
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, kRun, 4 * kRun, 5 * kRun + 3, 37 * kRun + 11}) {
        std::vector<Key> keys(n);
        for (std::size_t i = 0; i < n; ++i) keys[i] = {value(gen), static_cast<std::int32_t>(n - i)};
        std::vector<Key> want = keys;
        std::sort(want.begin(), want.end(), less);
        for (std::int32_t threads : {1, 2, 3, 8}) {
            std::vector<Key> got = keys;
            worker_sort(got, less, threads, kRun);
            EXPECT_EQ(got, want) << n << " items on " << threads << " threads";
        }
    }
}

}  // namespace
}  // namespace tavro::testing_support
