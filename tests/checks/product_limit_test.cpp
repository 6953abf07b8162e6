// The checks' product-limit estimate on a hand-worked case that catches
// each boundary of the risk set: an observation entering exactly at an
// event time is not at risk there, one leaving at it is, late entries and
// weights count, and a last time whose whole risk set fails drops S to 0.
//   t = 2: at risk A 1 + B 2 + D 0.5 = 3.5 (C enters at 2), 1 dies: 5/7
//   t = 3: B 2 + C 1 + D 0.5 = 3.5 (E enters at 3), 2 die: 5/7 x 3/7
//   t = 5: D 0.5 (E left at 4), 0.5 dies: 0
// Each value is a few roundings from the fraction: tolerance 1e-15.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "checks/group_observations.h"
#include "checks/zph.h"
#include "util/ascending_search.h"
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
// entries among them) give the same bits on 1 and 4 threads, with
// fractional weights (added in the spans' order) and whole ones (added per
// job, exactly: then the same bits as the risk sets summed one by one).
TEST_F(ProductLimitOnWorkersTest, SameOnAnyThreadCount) {
    constexpr double kNoEntry = -1e-12;
    for (const double step : {0.25, 1.0}) {
        SCOPED_TRACE(step);
        std::vector<double> spans;
        std::vector<double> times, deaths;
        for (std::size_t i = 0; i < 120000; ++i) {
            const double exit = static_cast<double>(1 + (i * 7919) % 2003);
            const double entry = i % 5 == 0 ? exit / 3 : kNoEntry;
            spans.insert(spans.end(), {exit, entry, 1.0 + static_cast<double>(i % 4) * step});
        }
        for (std::size_t k = 1; k <= 2003; k += 3) {
            times.push_back(static_cast<double>(k));
            deaths.push_back(static_cast<double>(1 + k % 7) * 0.5);
        }
        const std::vector<double> one = product_limit(times, deaths, spans, 1);
        const std::vector<double> four = product_limit(times, deaths, spans, 4);
        ASSERT_EQ(one.size(), times.size());
        EXPECT_EQ(one, four);
        if (step != 1.0) continue;
        double s = 1.0;
        for (std::size_t k = 0; k < times.size(); ++k) {
            double atRisk = 0.0;
            for (std::size_t i = 0; i < spans.size(); i += 3)
                if (spans[i + 1] < times[k] && times[k] <= spans[i]) atRisk += spans[i + 2];
            if (atRisk > 0.0) s *= 1.0 - deaths[k] / atRisk;
            ASSERT_EQ(one[k], s) << k;
        }
    }
}

// The distinct times and their weight sums against a map, exactly: whole
// weights (each job's distinct values merged, ties of several jobs summed
// into one time) and fractional ones or a -0 (the sort of every value), on
// 200,000 values of 1,999 times (four jobs) and on a few, on 1 and 4
// threads; whole weights on many distinct times too (each job's table of
// values grows several times; past a point the sums are added in one pass,
// not per job).
TEST_F(DistinctWeightedTest, SumsPerDistinctTimeInOrder) {
    struct Case {
        const char* name;
        std::size_t n, distinct;
        double (*weight)(std::size_t);
        bool negativeZero;
    };
    const auto whole = [](std::size_t i) { return static_cast<double>(i % 3); };
    const Case cases[] = {
        {"whole weights, many jobs", 200000, 1999, whole, false},
        {"fractional weights", 200000, 1999, [](std::size_t) { return 0.5; }, false},
        {"a -0 among whole weights", 5000, 1999, [](std::size_t) { return 1.0; }, true},
        {"a few", 7, 1999, [](std::size_t i) { return static_cast<double>(i + 1); }, false},
        {"many distinct times", 200000, 99991, whole, false},
        {"every time distinct", 400000, 400000, whole, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> t(c.n), w(c.n);
        std::map<double, double> expected;
        for (std::size_t i = 0; i < c.n; ++i) {
            t[i] = static_cast<double>((i * 7919) % c.distinct) * 0.25;
            w[i] = c.weight(i);
        }
        if (c.negativeZero) t[c.n / 2] = -0.0;
        for (std::size_t i = 0; i < c.n; ++i) expected[t[i]] += w[i];
        for (const std::int32_t threads : {1, 4}) {
            SCOPED_TRACE(threads);
            std::vector<double> times, sums;
            std::vector<std::uint32_t> places{7};
            distinct_weighted(t, w, times, sums, threads, &places);
            ASSERT_EQ(times.size(), expected.size());
            ASSERT_EQ(sums.size(), expected.size());
            std::size_t k = 0;
            for (const auto& [time, sum] : expected) {
                EXPECT_EQ(times[k], time) << k;
                EXPECT_EQ(sums[k], sum) << k;
                ++k;
            }
            // Each value's place where the sums went through places (whole
            // weights, no -0), else the list as it was.
            if (c.negativeZero || c.weight(1) != std::trunc(c.weight(1))) {
                EXPECT_EQ(places, std::vector<std::uint32_t>{7});
                continue;
            }
            ASSERT_EQ(places.size(), c.n);
            for (std::size_t i = 0; i < c.n; ++i)
                ASSERT_EQ(places[i], std::lower_bound(times.begin(), times.end(), t[i]) - times.begin()) << i;
        }
    }
}

// The search from a hint against std::upper_bound for every hint (past the
// end too) and every kind of value: below, at and between the times, above
// them, NaN; on no times, one, and a few.
TEST(UpperBoundNearTest, EveryHintGivesTheUpperBound) {
    const std::vector<std::vector<double>> tables = {{}, {2.0}, {-3.0, -1.0, 0.0, 0.5, 2.0, 7.0, 7.5, 9.0, 40.0}};
    const double kNaN = std::nan("");
    const double values[] = {-100.0, -3.0, -2.0, -1.0, 0.0, -0.0, 0.25, 0.5, 2.0, 3.0, 7.0, 7.25, 9.0, 39.0, 40.0, 1e300, kNaN};
    for (const std::vector<double>& times : tables)
        for (std::size_t hint = 0; hint <= times.size() + 1; ++hint)
            for (const double x : values)
                EXPECT_EQ(upper_bound_near(times, x, hint),
                          static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), x) - times.begin()))
                    << times.size() << " times, hint " << hint << ", x " << x;
}

// The KM transform with t the failures' times (their places serve t) and
// with t some of them or all in another order (t searched on its own): each g the estimate at t,
// 1 - S(t), against the estimate found by a search of its own.
TEST(KaplanMeierTransformTest, EachTimeTakesTheEstimateAtItself) {
    constexpr double kNoEntry = -1e-12;
    std::vector<double> failures, weights, spans;
    for (std::size_t i = 0; i < 3000; ++i) {
        const double t = static_cast<double>((i * 7919) % 997) + 1.0;
        failures.push_back(t);
        weights.push_back(static_cast<double>(1 + i % 2));
        spans.insert(spans.end(), {t, i % 5 == 0 ? t / 2 : kNoEntry, weights.back()});
        spans.insert(spans.end(), {t + 0.5, kNoEntry, 1.0});  // a censored one
    }
    std::vector<double> times, deaths;
    distinct_weighted(failures, weights, times, deaths, 1);
    const std::vector<double> S = product_limit(times, deaths, spans, 1);
    const std::vector<double> some(failures.begin() + 1000, failures.end());
    const std::vector<double> reversed(failures.rbegin(), failures.rend());
    for (const std::vector<double>* t : {static_cast<const std::vector<double>*>(&failures), &some, &reversed}) {
        const std::vector<double> g =
            zph_transformed_times(ZphTransform::KaplanMeier, *t, *t, failures, weights, spans, 2);
        ASSERT_EQ(g.size(), t->size());
        for (std::size_t i = 0; i < t->size(); ++i) {
            const auto at = std::lower_bound(times.begin(), times.end(), (*t)[i]) - times.begin();
            ASSERT_EQ(g[i], 1.0 - S[static_cast<std::size_t>(at)]) << t->size() << " times, " << i;
        }
    }
}

}  // namespace
}  // namespace tavro::testing_support
