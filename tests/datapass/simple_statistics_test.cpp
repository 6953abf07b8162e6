// Descriptive statistics of a stratum against R: weighted means and standard
// deviations, extremes, and table() of the CLASS levels (lung, veteran,
// colon; tests/reference/datapass/reference.R).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "data/simple_statistics.h"
#include "datapass/summary_cases.h"
#include "host/missing.h"

namespace tavro::testing_support {
namespace {

// One stratum's columns: five arrays of n doubles.
struct Columns {
    // Gives `stats` five pointers into `data`, spaced n doubles apart, so `data` must be declared
    // before `stats` and must not be resized later. A copy of this struct would still point into
    // the original's storage. n must be at least 1, since `data[0]` is taken.
    explicit Columns(std::size_t n) : data(5 * n), stats{&data[0], &data[n], &data[2 * n], &data[3 * n], &data[4 * n]} {}
    std::vector<double> data;
    ColumnStatistics stats;
};

TEST(SimpleStatistics, HandWorkedMomentsExtremesAndMissingValues) {
    Columns c(2);
    // The extremes start at the opposite ends of the double range, so the first value added
    // replaces both the maximum and the minimum.
    clear_column_statistics(c.stats, 2);
    EXPECT_EQ(c.stats.maxima[0], -std::numeric_limits<double>::max());
    EXPECT_EQ(c.stats.minima[1], std::numeric_limits<double>::max());
    // Rows (x, y) with w = f * weight: (1, -4) w 2 from f 2; (3, .) w 1; (-2, 5) w 0.5.
    const double rows[3][2] = {{1, -4}, {3, missing_value()}, {-2, 5}};
    const double w[3] = {2, 1, 0.5};
    // The function receives the product of frequency and weight. The missing y of the second row
    // must leave column 1 with only -4 and 5, while the x of the same row still counts.
    for (int i = 0; i < 3; ++i) add_column_values(c.stats, rows[i], 2, w[i]);
    EXPECT_EQ(c.stats.maxima[0], 3);
    EXPECT_EQ(c.stats.minima[0], -2);
    EXPECT_EQ(c.stats.largest[0], 3);
    EXPECT_EQ(c.stats.largest[1], 5);
    // F = 4 frequencies, W = 3.5.
    finish_column_statistics(c.stats, 2, 4, 3.5);
    // `finish_column_statistics` replaces the sums by the means in place: (2 * 1 + 1 * 3 + 0.5 *
    // -2) / 3.5 = 4 / 3.5, about 1.143.
    const double mean = (2 * 1 + 3 - 1) / 3.5;
    EXPECT_DOUBLE_EQ(c.stats.sums[0], mean);
    // The weighted squares are 2 * 1 + 1 * 9 + 0.5 * 4 = 13. Less 3.5 * mean^2 = 4.571 that leaves
    // 8.429, and the divisor is F - 1 = 3, from the frequencies and not from the weights; the
    // result is about 1.676.
    EXPECT_DOUBLE_EQ(c.stats.spread[0], std::sqrt((2 + 9 + 2 - 3.5 * mean * mean) / 3));
    // One frequency: a mean but no standard deviation; a constant: 0.
    Columns one(1);
    clear_column_statistics(one.stats, 1);
    const double x = 7;
    add_column_values(one.stats, &x, 1, 0.25);
    // With F = 1 the divisor F - 1 is 0, so the spread is set to missing instead of being divided.
    // The mean is still 1.75 / 0.25 = 7.
    finish_column_statistics(one.stats, 1, 1, 0.25);
    EXPECT_DOUBLE_EQ(one.stats.sums[0], 7);
    EXPECT_TRUE(is_missing(one.stats.spread[0]));
    // The arrays must be cleared before reuse, because finishing has overwritten the sums with
    // means and the spread with a missing value.
    clear_column_statistics(one.stats, 1);
    for (int i = 0; i < 3; ++i) add_column_values(one.stats, &x, 1, 1.0);
    finish_column_statistics(one.stats, 1, 3, 3);
    // The squares give 3 * 49 = 147 and the correction 3 * 7^2 = 147. Both are exact in double, so
    // an exact comparison with 0 holds.
    EXPECT_EQ(one.stats.spread[0], 0);
}

TEST(SimpleStatistics, LevelCountsSkipUnknownLevels) {
    ClassVarRecord vars[2]{};
    vars[0].levelCount = 2;
    vars[1].levelCount = 3;
    ModelSpec spec{};
    spec.classVarCount = 2;
    spec.classVars = vars;
    // The total, 2 + 3, is the length the flat tables need: cells 0 and 1 belong to the first
    // variable, cells 2 to 4 to the second.
    EXPECT_EQ(class_level_total(&spec), 5);
    // The cells start at 0 because `add_class_levels` adds to what is there.
    std::vector<double> freq(5), weight(5);
    // Levels are 0-based. The -1 in `b` and the 3 in `c` (its variable has levels 0 to 2) lie
    // outside the range and must be skipped, while the other variable of the same row is still
    // counted.
    const std::int32_t a[2] = {1, 2}, b[2] = {-1, 0}, c[2] = {0, 3};
    add_class_levels(&spec, a, 2, 1.5, freq.data(), weight.data());
    add_class_levels(&spec, b, 1, 0.5, freq.data(), weight.data());
    add_class_levels(&spec, c, 3, 3.0, freq.data(), weight.data());
    // Row `a` adds 2 to cells 1 and 2 + 2 = 4, row `b` adds 1 to cell 2, and row `c` adds 3 to
    // cell 0. Cell 3 is never reached.
    EXPECT_EQ(freq, (std::vector<double>{3, 2, 1, 0, 2}));
    EXPECT_EQ(weight, (std::vector<double>{3.0, 1.5, 0.5, 0, 1.5}));
}

// The one-pass variance loses about (mean / sd)^2 ulps to cancellation:
// under 100 ulps for these columns (age: 62 / 9); the means and totals
// differ from R's by the order of summation only. 1e-12 relative.
void expect_close(double actual, const std::string& expected, const std::string& what) {
    // The tolerance scales with the expected value, so an expected 0 demands an exact 0. Text that
    // is not a number makes `std::stod` throw, which fails the test.
    const double e = std::stod(expected);
    EXPECT_NEAR(actual, e, 1e-12 * std::fabs(e)) << what;
}

TEST(SimpleStatistics, EqualRWeightedMomentsAndLevelTables) {
    const auto moments = read_reference_csv("datapass", "simple.csv");
    const auto tables = read_reference_csv("datapass", "levels.csv");
    std::size_t checked = 0;
    for (const SummaryCase& c : summary_cases()) {
        const auto strata = summary_strata(c);
        // The CLASS variables with their sorted levels.
        std::vector<std::vector<std::string>> levels;
        std::vector<ClassVarRecord> vars(c.classes.size());
        for (std::size_t k = 0; k < c.classes.size(); ++k) {
            // The levels are collected over all strata, so the strata of a case share one table
            // layout. A level absent from one stratum keeps the count 0 there.
            levels.push_back(case_levels(strata, k));
            vars[k].levelCount = static_cast<std::int32_t>(levels[k].size());
        }
        ModelSpec spec{};
        spec.classVarCount = static_cast<std::int32_t>(vars.size());
        // The spec borrows the records, so `vars` must keep its size while `spec` is in use.
        spec.classVars = vars.data();
        for (const SummaryStratum& s : strata) {
            const std::size_t n = c.continuous.size();
            Columns cols(n);
            clear_column_statistics(cols.stats, static_cast<std::int64_t>(n));
            // `weight` takes its length from `freq`, which is declared before it in the same
            // statement.
            std::vector<double> freq(static_cast<std::size_t>(class_level_total(&spec))), weight(freq.size());
            double F = 0, W = 0;
            for (const SummaryRow& r : s.rows) {
                // The frequency was already truncated by `summary_strata`, so the weight
                // multiplies a whole number.
                const double w = r.frequency * r.weight;
                add_column_values(cols.stats, r.values.data(), static_cast<std::int64_t>(n), w);
                // Turns the level texts into 0-based positions in the sorted levels. The search
                // finds a match because `case_levels` gathered its texts from these same rows.
                std::vector<std::int32_t> index;
                for (std::size_t k = 0; k < r.levels.size(); ++k)
                    index.push_back(static_cast<std::int32_t>(
                        std::find(levels[k].begin(), levels[k].end(), r.levels[k]) - levels[k].begin()));
                add_class_levels(&spec, index.data(), r.frequency, w, freq.data(), weight.data());
                F += r.frequency;
                W += w;
            }
            // This runs once, after the last row, since it turns the running sums into means; F
            // sets the divisor of the variance and W that of the mean.
            finish_column_statistics(cols.stats, static_cast<std::int64_t>(n), F, W);
            for (const CsvRow& e : moments) {
                // The reference table holds the rows of several cases and strata. An unstratified
                // case has the single stratum "1", so its reference rows must carry that value.
                if (e.at("case") != c.name || e.at("stratum") != s.value) continue;
                const std::size_t j = static_cast<std::size_t>(
                    std::find(c.continuous.begin(), c.continuous.end(), e.at("variable")) - c.continuous.begin());
                // An unknown variable name would give j = n. The assertion ends the test before
                // the arrays are read past the column.
                ASSERT_LT(j, n);
                const std::string what = std::string(c.name) + " " + s.value + " " + e.at("variable");
                // The reference n is the sum of the frequencies in the stratum, not the number of
                // rows read.
                expect_close(F, e.at("n"), what);
                expect_close(cols.stats.sums[j], e.at("mean"), what);
                expect_close(cols.stats.spread[j], e.at("sd"), what);
                expect_close(cols.stats.minima[j], e.at("min"), what);
                expect_close(cols.stats.maxima[j], e.at("max"), what);
                ++checked;
            }
            for (const CsvRow& e : tables) {
                if (e.at("case") != c.name || e.at("stratum") != s.value) continue;
                std::size_t first = 0, k = 0;
                // Skips the levels of the preceding variables. If the first variable has 4 levels,
                // the second level of the second variable is cell 4 + 1 = 5.
                for (; k < c.classes.size() && c.classes[k] != e.at("variable"); ++k) first += levels[k].size();
                ASSERT_LT(k, c.classes.size());
                const std::size_t l = first + static_cast<std::size_t>(
                    std::find(levels[k].begin(), levels[k].end(), e.at("level")) - levels[k].begin());
                const std::string what = std::string(c.name) + " " + s.value + " " + e.at("variable") + "=" + e.at("level");
                expect_close(freq[l], e.at("freq"), what);
                expect_close(weight[l], e.at("weight"), what);
                ++checked;
            }
        }
    }
    // Without this count the test would pass when no reference row matched any stratum. The 12
    // moment rows are two variables in each of six strata (1 + 2 + 2 + 1 over the cases); the
    // other 31 are level rows.
    EXPECT_EQ(checked, 12u + 31u);
}

}  // namespace
}  // namespace tavro::testing_support
