// The checks' product-limit estimate on a hand-worked case that catches
// each boundary of the risk set: an observation entering exactly at an
// event time is not at risk there, one leaving at it is, late entries and
// weights count, and a last time whose whole risk set fails drops S to 0.
//   t = 2: at risk A 1 + B 2 + D 0.5 = 3.5 (C enters at 2), 1 dies: 5/7
//   t = 3: B 2 + C 1 + D 0.5 = 3.5 (E enters at 3), 2 die: 5/7 x 3/7
//   t = 5: D 0.5 (E left at 4), 0.5 dies: 0
// Each value is a few roundings from the fraction: tolerance 1e-15.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "checks/group_observations.h"
#include "support/module_fixture.h"

namespace tavro::testing_support {
namespace {

// The searches and sorts on several threads take the host's worker pool.
class OnWorkersTest : public ModuleTest {
protected:
    void SetUp() override { openStep(); }
};
using ProductLimitOnWorkersTest = OnWorkersTest;
using DistinctWeightedTest = OnWorkersTest;

TEST(ProductLimitTest, RiskSetBoundariesEntriesAndWeights) {
    constexpr double kNoEntry = -1e-12;
    // exit, entry, weight (the cells of SpanCells)
    const std::vector<double> spans = {
        2, kNoEntry, 1,    // A, dies
        3, 1, 2,           // B, dies
        3, 2, 1,           // C, censored
        5, kNoEntry, 0.5,  // D, dies
        4, 3, 1,           // E, censored
    };
    const std::vector<double> times = {2, 3, 5}, deaths = {1, 2, 0.5};
    const std::vector<double> S = product_limit(times, deaths, spans, 1);
    ASSERT_EQ(S.size(), 3u);
    EXPECT_NEAR(S[0], 5.0 / 7.0, 1e-15);
    EXPECT_NEAR(S[1], 15.0 / 49.0, 1e-15);
    EXPECT_EQ(S[2], 0.0);
}

// The risk sets' searches run in jobs on the workers: 120,000 spans (late
// entries among them) give the same bits on 1 and 4 threads.
TEST_F(ProductLimitOnWorkersTest, SameOnAnyThreadCount) {
    constexpr double kNoEntry = -1e-12;
    std::vector<double> spans;
    std::vector<double> times, deaths;
    for (std::size_t i = 0; i < 120000; ++i) {
        const double exit = static_cast<double>(1 + (i * 7919) % 2003);
        const double entry = i % 5 == 0 ? exit / 3 : kNoEntry;
        spans.insert(spans.end(), {exit, entry, 1.0 + static_cast<double>(i % 4) * 0.25});
    }
    for (std::size_t k = 1; k <= 2003; k += 3) {
        times.push_back(static_cast<double>(k));
        deaths.push_back(static_cast<double>(1 + k % 7) * 0.5);
    }
    const std::vector<double> one = product_limit(times, deaths, spans, 1);
    const std::vector<double> four = product_limit(times, deaths, spans, 4);
    ASSERT_EQ(one.size(), times.size());
    EXPECT_EQ(one, four);
}

// The distinct times and their weight sums against a map, exactly: whole
// weights (each job's distinct values merged, ties of several jobs summed
// into one time) and fractional ones or a -0 (the sort of every value), on
// 200,000 values of 1,999 times (four jobs) and on a few, on 1 and 4
// threads.
TEST_F(DistinctWeightedTest, SumsPerDistinctTimeInOrder) {
    struct Case {
        const char* name;
        std::size_t n;
        double (*weight)(std::size_t);
        bool negativeZero;
    };
    const Case cases[] = {
        {"whole weights, many jobs", 200000, [](std::size_t i) { return static_cast<double>(i % 3); }, false},
        {"fractional weights", 200000, [](std::size_t) { return 0.5; }, false},
        {"a -0 among whole weights", 5000, [](std::size_t) { return 1.0; }, true},
        {"a few", 7, [](std::size_t i) { return static_cast<double>(i + 1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> t(c.n), w(c.n);
        std::map<double, double> expected;
        for (std::size_t i = 0; i < c.n; ++i) {
            t[i] = static_cast<double>((i * 7919) % 1999) * 0.25;
            w[i] = c.weight(i);
        }
        if (c.negativeZero) t[c.n / 2] = -0.0;
        for (std::size_t i = 0; i < c.n; ++i) expected[t[i]] += w[i];
        for (const std::int32_t threads : {1, 4}) {
            std::vector<double> times, sums;
            distinct_weighted(t, w, times, sums, threads);
            ASSERT_EQ(times.size(), expected.size()) << threads;
            ASSERT_EQ(sums.size(), expected.size()) << threads;
            std::size_t k = 0;
            for (const auto& [time, sum] : expected) {
                EXPECT_EQ(times[k], time) << threads << " " << k;
                EXPECT_EQ(sums[k], sum) << threads << " " << k;
                ++k;
            }
        }
    }
}

}  // namespace
}  // namespace tavro::testing_support
