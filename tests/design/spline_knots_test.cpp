/*
 * Checks where the set-up puts a spline effect's knots and what the basis columns built on them
 * evaluate to. Most tests add one-variable records through the fixture, run zlevefti on the level
 * block and read the knot array, counts or error text back. The percentile tests skip that pass
 * and feed percentile_knots from small sorted files built in memory by SortedValues. The tests on
 * lung data compare knots and basis values with tables read from CSV files, and the last one calls
 * the placement functions directly so that it can hand them its own sorted ages.
 */
#include "design/spline_knots.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "constructed_fixture.h"
#include "design/percentile_pass.h"
#include "host/services.h"

namespace tavro {
namespace {

using testing_support::ConstructedTest;
using testing_support::DesignTable;

// The offset expected between a data end and the boundary knot beside it for degrees up to 11. On
// [0, 4] the innermost boundary knots are therefore -kDelta and 4 + kDelta, which keeps both data
// ends strictly inside the knots.
constexpr double kDelta = 1.110223024625157e-13;

// Copies the knots of the effect's v-th variable, so the result stays usable after the records are
// cleared. The array and its count are filled by the set-up, which has to run first.
std::vector<double> knots_of(const SplineSpec& s, std::int32_t v = 0) {
    return std::vector<double>(s.knotArrays[v], s.knotArrays[v] + s.knotCounts[v]);
}

class SplineKnotsTest : public ConstructedTest {
protected:
    // A record over one variable with range [a, b].
    SplineSpec& spline(double a, double b, SplineBasis basis, std::int32_t degree, KnotMethod method,
                       std::int32_t knots) {
        // The range given here is what the placement treats as the data's smallest and largest
        // value; no observations are read for it.
        const std::int32_t x = addVariable("x", a, b);
        return splineOf(addRecord(ConstructedType::Spline, {x}, {}), basis, degree, method, knots);
    }
};

// Knot arrays of the B-spline placement, one variable on [0, 4] (interior
// step 1) unless said otherwise.
TEST_F(SplineKnotsTest, BSplineKnotsByMethodAndBoundary) {
    // One setting with the complete knot array it must give, boundary knots included.
    struct Case {
        const char* what;
        std::int32_t degree;
        std::uint8_t dataBoundary;
        double knotMin;
        double knotMax;
        std::vector<double> want;
        std::int32_t columns;
    };
    // A missing KNOTMIN or KNOTMAX means that none was given, and the boundary knots then follow
    // the interior step.
    const double m = missing_value();
    // Degree 3 with 3 interior knots gives 3 + 3 + 3 = 9 knots and 3 + 3 + 1 = 7 columns. A
    // KNOTMIN of -10 becomes the outermost left knot, the innermost stays at -kDelta, and the one
    // between is their midpoint, -5 - kDelta / 2. A KNOTMIN of 0 is not left of -kDelta and
    // changes nothing. With degree 1 the single left knot is itself replaced by -10.
    const Case cases[] = {
        {"equal", 3, 0, m, m, {-2, -1, -kDelta, 1, 2, 3, 4 + kDelta, 5, 6}, 7},
        {"databoundary", 3, 1, m, m, {-kDelta, -kDelta, -kDelta, 1, 2, 3, 4 + kDelta, 4 + kDelta, 4 + kDelta}, 7},
        {"knotmin", 3, 0, -10, m, {-10, -5 - kDelta / 2, -kDelta, 1, 2, 3, 4 + kDelta, 5, 6}, 7},
        {"knotmax", 3, 0, m, 10, {-2, -1, -kDelta, 1, 2, 3, 4 + kDelta, 7 + kDelta / 2, 10}, 7},
        {"knotmin inside", 3, 0, 0, m, {-2, -1, -kDelta, 1, 2, 3, 4 + kDelta, 5, 6}, 7},
        {"degree 1 knotmin", 1, 0, -10, m, {-10, 1, 2, 3, 4 + kDelta}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SplineSpec& s = spline(0, 4, SplineBasis::BSpline, c.degree, KnotMethod::Equal, 3);
        s.dataBoundary = c.dataBoundary;
        s.knotMin = c.knotMin;
        s.knotMax = c.knotMax;
        ASSERT_EQ(zlevefti(&lb), 0);
        const std::vector<double> got = knots_of(s);
        ASSERT_EQ(got.size(), c.want.size());
        // The tolerance is about a hundredth of kDelta, so a knot with the offset and one without
        // it, such as -kDelta and 0, cannot pass for each other.
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 1e-15) << i;
        EXPECT_EQ(s.columnsPerVariable, c.columns);
        // With a single variable the effect's columns are just that variable's, and the buffer
        // holds one row of them.
        EXPECT_EQ(records.back().columnCount, c.columns);
        EXPECT_EQ(records.back().bufferLength, c.columns);
        // Leaves the next case's record as the only one, so that records.back() and the set-up
        // concern that case alone.
        records.clear();
    }
}

TEST_F(SplineKnotsTest, DegreeZeroHasNoLeftKnots) {
    SplineSpec& s = spline(0, 3, SplineBasis::BSpline, 0, KnotMethod::Equal, 2);
    ASSERT_EQ(zlevefti(&lb), 0);
    // Two interior knots and one right knot remain: a right boundary knot is kept even at degree
    // 0, to close the last of the 3 intervals.
    EXPECT_EQ(knots_of(s), (std::vector<double>{1, 2, 3 + kDelta}));
    EXPECT_EQ(s.columnsPerVariable, 3);
    // Degree 0 columns are indicators of the knot intervals, so there is no recursion to hold work
    // values for.
    EXPECT_EQ(s.deBoorWork, nullptr);
}

// Far from 0 the offset grows by tens until it shows; from degree 12 on it
// starts 100 times larger.
TEST_F(SplineKnotsTest, BoundaryOffsets) {
    EXPECT_EQ(spline_boundary_offset(11), kDelta);
    EXPECT_EQ(spline_boundary_offset(12), 100 * kDelta);
    // Neighbouring doubles at 1e6 are about 1.2e-10 apart, so subtracting 1.1e-13 would round back
    // to 1e6 and leave the data end on the knot.
    SplineSpec& s = spline(1e6, 2e6, SplineBasis::BSpline, 1, KnotMethod::Equal, 1);
    ASSERT_EQ(zlevefti(&lb), 0);
    // One left knot, one interior knot and one right knot: t[0] and t[2] are the boundaries.
    const std::vector<double> t = knots_of(s);
    EXPECT_LT(t[0], 1e6);
    EXPECT_GE(t[0], 1e6 - 1e-9);
    EXPECT_GT(t[2], 2e6);
    EXPECT_LE(t[2], 2e6 + 2e-9);  // delta 1.1e-9, about two steps of 2e6's 4.7e-10
}

// A LIST knot outside the data, LISTWITHBOUNDARY interior knots outside it
// and equal natural cubic knots stop the set-up with 3.
TEST_F(SplineKnotsTest, RejectedKnotsStopTheSetUp) {
    struct Case {
        const char* what;
        SplineBasis basis;
        KnotMethod method;
        std::uint8_t natural;
        std::vector<double> list;
        const char* message;
        std::int32_t code;
    };
    // The range is [0, 4] and the degree 3. In the boundary list the first three and last three
    // values are boundary knots and may lie outside; the interior ones are -0.5 and 2, and -0.5 is
    // the offender. Equal natural cubic knots stop the set-up too, but leave the specification's
    // return code at 0.
    const Case cases[] = {
        {"list below", SplineBasis::BSpline, KnotMethod::List, 0, {-1, 2}, "LIST for variable x lies outside", 112},
        {"tpf list above", SplineBasis::TruncatedPower, KnotMethod::List, 0, {1, 5}, "LIST for variable x lies outside", 112},
        {"boundary list", SplineBasis::BSpline, KnotMethod::ListWithBoundary, 0, {-3, -2, -1, -0.5, 2, 5, 6, 7},
         "LISTWITHBOUNDARY list for variable x lie outside", 112},
        {"natural equal", SplineBasis::TruncatedPower, KnotMethod::List, 1, {1, 2, 2, 3}, "must differ from one another", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The code outlives a call, so without this reset the last case would still see the 112 of
        // the case before it.
        model.specReturnCode = 0;
        SplineSpec& s = spline(0, 4, c.basis, 3, c.method, static_cast<std::int32_t>(c.list.size()));
        s.naturalCubic = c.natural;
        s.knotList = list(c.list);
        beginCall();
        EXPECT_EQ(zlevefti(&lb), 3);
        EXPECT_EQ(model.specReturnCode, c.code);
        EXPECT_NE(callLog().find(c.message), std::string::npos) << callLog();
        records.clear();
    }
}

TEST_F(SplineKnotsTest, ListAtTheDataEndsAndShortNaturalListsPass) {
    SplineSpec& s = spline(0, 4, SplineBasis::BSpline, 2, KnotMethod::List, 2);
    // The limits are inclusive: knots exactly at 0 and 4 are accepted. A list has no step to
    // continue, so both boundary knots on a side fall on the same offset point.
    s.knotList = list({0, 4});
    // Variable 0 is the one that spline() has just added, so both records share the range [0, 4].
    SplineSpec& n = splineOf(addRecord(ConstructedType::Spline, {0}, {}), SplineBasis::TruncatedPower, 3,
                             KnotMethod::List, 2);
    n.naturalCubic = 1;
    // Two equal knots pass here because a natural cubic basis on two knots has no truncated
    // columns, hence no knot difference to divide by.
    n.knotList = list({2, 2});
    ASSERT_EQ(zlevefti(&lb), 0);
    EXPECT_EQ(knots_of(s), (std::vector<double>{-kDelta, -kDelta, 0, 4, 4 + kDelta, 4 + kDelta}));
    EXPECT_EQ(n.columnsPerVariable, 2);  // 1 and x, no truncated columns
    // The knot array is the caller's list itself, not a copy, so the list must live as long as the
    // knots are used.
    EXPECT_EQ(n.knotArrays[0], n.knotList);
}

// A basis too large to hold ends the set-up with a message, not a crash.
TEST_F(SplineKnotsTest, HugeBasisRequestsAreRefused) {
    const std::int32_t x = addVariable("x", 0, 4);
    // The counts in these requests still fit a 32-bit integer; it is the storage that does not.
    // 2000000000 knots of 8 bytes each would take 16 GB, and a degree of 1000000000 asks for as
    // many boundary knots on each side.
    splineOf(addRecord(ConstructedType::Spline, {x}, {}), SplineBasis::BSpline, 3, KnotMethod::Equal, 2000000000);
    splineOf(addRecord(ConstructedType::Spline, {x}, {}), SplineBasis::BSpline, 1000000000, KnotMethod::Equal, 3);
    splineOf(addRecord(ConstructedType::Spline, {x}, {}), SplineBasis::TruncatedPower, 2000000000, KnotMethod::Equal, 3);
    for (std::size_t r = 0; r < records.size(); ++r) {
        SCOPED_TRACE(r);
        // Each request is set up alone from a copy of its record, since together the first refusal
        // would hide whether the others are refused too.
        std::vector<ConstructedEffect> one{records[r]};
        model.constructedEffects = one.data();
        model.constructedCount = 1;
        beginCall();
        EXPECT_EQ(zlevefti(&lb), 3);
        EXPECT_NE(callLog().find("more than can be held"), std::string::npos) << callLog();
    }
}

// ---------------------------------------------------------------- percentiles

// The sorted values (and frequencies) of one variable as the percentile
// pass leaves them.
struct SortedValues {
    // The work record points at the members below, so an object of this type must stay where it
    // was built; a copy would refer to the original's members and release its files a second time.
    PercentileSortWork work{};
    std::int32_t slotVar = 0;
    std::int32_t varSlot = 0;
    SeqFile* raw = nullptr;
    SeqFile* sorted = nullptr;

    // Writes the values in the order given, so they must already be ascending. A record is the
    // value alone (8 bytes) or the value and its frequency (16 bytes). Without frequencies
    // freqTotal stays 0 and obsTotal counts the values.
    SortedValues(const std::vector<double>& values, const std::vector<double>& frequencies = {}) {
        EXPECT_EQ(xcopen(&sorted, nullptr), 0);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const double rec[2] = {values[i], frequencies.empty() ? 1.0 : frequencies[i]};
            EXPECT_EQ(xcwrite(sorted, rec, frequencies.empty() ? 8 : 16), 0);
            work.freqTotal += frequencies.empty() ? 0.0 : frequencies[i];
        }
        work.slotCount = 1;
        work.slotVar = &slotVar;
        work.varSlot = &varSlot;
        work.rawFiles = &raw;
        work.sortedFiles = &sorted;
        work.obsTotal = static_cast<double>(values.size());
    }
    ~SortedValues() { release_percentile_files(&work); }

    // An empty percentile list asks for count evenly spread percentiles, so knots(1) is the
    // median; otherwise count must equal the list's length. The list is taken by value, which
    // keeps it alive while the spline record points to it.
    std::vector<double> knots(std::int32_t count, std::vector<double> percentiles = {}) {
        SplineSpec s{};
        s.percentileForm = percentiles.empty() ? PercentileForm::Count : PercentileForm::List;
        s.percentiles = percentiles.data();
        std::vector<double> out(static_cast<std::size_t>(count));
        percentile_knots(&work, 0, &s, count, out.data());
        return out;
    }
};

// The position is n * p / 100. A whole position averages that value and the next one, any other
// takes the next value up: of ten values the 50th percentile is at 5 and gives (5 + 6) / 2 = 5.5,
// the 25th is at 2.5 and gives the third value.
TEST_F(SplineKnotsTest, PercentileKnotsAreQuantileTypeTwo) {
    const std::vector<double> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    SortedValues a(ten);
    EXPECT_EQ(a.knots(1), (std::vector<double>{5.5}));  // pos 5, exact
    EXPECT_EQ(a.knots(3, {0, 100, 25}), (std::vector<double>{1, 10, 3}));
    SortedValues b({1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(b.knots(1), (std::vector<double>{5}));  // pos 4.5
    // Frequencies of 1 give the same knots as none; frequencies of 2 the
    // knots of the values repeated.
    SortedValues ones(ten, std::vector<double>(10, 1.0));
    EXPECT_EQ(ones.knots(1), (std::vector<double>{5.5}));
    EXPECT_EQ(ones.knots(4, {0, 25, 50, 100}), (std::vector<double>{1, 3, 5.5, 10}));
    SortedValues twice({1, 2, 3, 4, 5}, {2, 2, 2, 2, 2});
    SortedValues repeated({1, 1, 2, 2, 3, 3, 4, 4, 5, 5});
    // The 20th percentile is the telling one: position 2 of 10 ends exactly the run of 1s, so the
    // knot is (1 + 2) / 2 = 1.5. The frequency branch must find that tie from the cumulated
    // frequencies.
    const std::vector<double> list = {0, 10, 15, 20, 30, 50, 65, 90, 100};
    EXPECT_EQ(twice.knots(9, list), repeated.knots(9, list));
    EXPECT_EQ(twice.knots(3), repeated.knots(3));
    // A frequency total of 20: PERCENTILELIST(1) is at 0.2, the smallest value.
    SortedValues heavy({3, 4, 9}, {5, 10, 5});
    // The cumulated frequencies are 5, 15 and 20; the 50th percentile is at 10, within the run of
    // 4s.
    EXPECT_EQ(heavy.knots(2, {1, 50}), (std::vector<double>{3, 4}));
}

// ---------------------------------------------------------------- against R

// Lung's time, mostly distinct values: the knots equal quantile(type = 2)
// and no other type; the same values given once each with their tie counts
// as frequencies give the same knots.
TEST_F(SplineKnotsTest, LungTimePercentilesAreTypeTwo) {
    const DesignTable data("lung_time.csv");
    const DesignTable want("percentiles_time.csv");
    std::vector<double> times;
    for (std::size_t i = 0; i < data.size(); ++i) times.push_back(data.number(i, "time"));
    // SortedValues does not sort, and the run counting below needs equal times next to each other.
    std::sort(times.begin(), times.end());
    std::vector<double> distinct;
    std::vector<double> counts;
    // Collapses each run of equal times into one value and its count: 5, 5, 8 becomes 5, 8 with
    // counts 2, 1.
    for (double t : times) {
        if (!distinct.empty() && distinct.back() == t) counts.back() += 1;
        else distinct.push_back(t), counts.push_back(1);
    }
    // Without at least one tie every frequency would be 1 and the weighted comparison would show
    // little.
    ASSERT_LT(distinct.size(), times.size());
    std::vector<double> percentiles;
    for (std::size_t i = 0; i < want.size(); ++i) percentiles.push_back(want.number(i, "percentile"));
    const auto count = static_cast<std::int32_t>(percentiles.size());
    SortedValues plain(times);
    SortedValues weighted(distinct, counts);
    const std::vector<double> got = plain.knots(count, percentiles);
    EXPECT_EQ(weighted.knots(count, percentiles), got);
    // Type 2 must match at each percentile, and every other type must differ in at least one. The
    // comparison is exact, so the table's numbers need full precision and its percentiles must
    // tell the types apart.
    for (int type = 1; type <= 9; ++type) {
        bool same = true;
        for (std::size_t i = 0; i < want.size(); ++i) same = same && got[i] == want.number(i, "type" + std::to_string(type));
        EXPECT_EQ(same, type == 2) << "type " << type;
    }
}

// The expected results of one setting. The map orders the cells by row and then by column, so a
// row's cells come together with column 0 first; LungAgeBasesMatchR relies on that.
struct SplineCase {
    std::vector<double> knots;
    std::map<std::pair<int, int>, double> basis;  // (data row, column)
};

// Gathers the table's lines by case. Knots are appended as they come, so the file must list them
// in knot order; basis cells carry their own row and column and may come in any order.
std::map<std::string, SplineCase> spline_cases() {
    const DesignTable t("spline_cases.csv");
    std::map<std::string, SplineCase> cases;
    for (std::size_t i = 0; i < t.size(); ++i) {
        SplineCase& c = cases[t.text(i, "case")];
        if (t.text(i, "kind") == "knot") c.knots.push_back(t.number(i, "value"));
        else c.basis[{static_cast<int>(t.number(i, "row")), static_cast<int>(t.number(i, "col"))}] = t.number(i, "value");
    }
    return cases;
}

// Keeps the file's order, because the row numbers of the expected basis cells index this vector.
std::vector<double> lung_ages() {
    const DesignTable t("lung_age_wtloss.csv");
    std::vector<double> ages;
    for (std::size_t i = 0; i < t.size(); ++i) ages.push_back(t.number(i, "age"));
    return ages;
}

// The knots and basis columns of lung's age against splines::splineDesign,
// bs, the closed forms of the truncated power and natural cubic bases and
// quantile(type = 2). The basis values are partitions of unity formed by d
// levels of convex combinations of knot differences near 60 (relative
// rounding 1e-16 each), so they agree to 1e-13; the truncated powers, up to
// 82^3, agree relatively.
TEST_F(SplineKnotsTest, LungAgeBasesMatchR) {
    const std::vector<double> ages = lung_ages();
    const double a = *std::min_element(ages.begin(), ages.end());
    const double b = *std::max_element(ages.begin(), ages.end());
    const std::int32_t x = addVariable("age", a, b);
    // Sorts a copy, since the original order is needed to look up a row's age.
    std::vector<double> sortedAges = ages;
    std::sort(sortedAges.begin(), sortedAges.end());
    SortedValues sorted(sortedAges);
    sorted.slotVar = x;
    struct Setting {
        const char* name;
        SplineBasis basis;
        std::int32_t degree;
        KnotMethod method;
        std::int32_t count;
        std::vector<double> list;
        bool boundary;
        bool natural;
    };
    // Each name must be a case of the table, or the lookup below throws. Where a list is given,
    // count is its length.
    const Setting settings[] = {
        {"equal3", SplineBasis::BSpline, 3, KnotMethod::Equal, 3, {}, false, false},
        {"databoundary3", SplineBasis::BSpline, 3, KnotMethod::Equal, 3, {}, true, false},
        {"list2", SplineBasis::BSpline, 2, KnotMethod::List, 3, {50, 60, 70}, false, false},
        {"percentiles3", SplineBasis::BSpline, 3, KnotMethod::Percentiles, 3, {}, false, false},
        {"percentilelist", SplineBasis::BSpline, 3, KnotMethod::Percentiles, 4, {10, 33.3, 50, 90}, false, false},
        {"rangefractions1", SplineBasis::BSpline, 1, KnotMethod::RangeFractions, 2, {0.2, 0.5}, false, false},
        {"tpf3", SplineBasis::TruncatedPower, 3, KnotMethod::Equal, 3, {}, false, false},
        {"naturalcubic", SplineBasis::TruncatedPower, 3, KnotMethod::List, 5, {45, 55, 62, 70, 78}, false, true},
    };
    const std::map<std::string, SplineCase> cases = spline_cases();
    for (const Setting& set : settings) {
        SCOPED_TRACE(set.name);
        const SplineCase& want = cases.at(set.name);
        // This ends the life of the previous setting's record; r and s are taken anew each time
        // round.
        records.clear();
        ConstructedEffect& r = addRecord(ConstructedType::Spline, {x}, {});
        SplineSpec& s = splineOf(r, set.basis, set.degree, set.method, set.count);
        s.dataBoundary = set.boundary ? 1 : 0;
        s.naturalCubic = set.natural ? 1 : 0;
        if (set.method == KnotMethod::Percentiles) {
            s.percentileForm = set.list.empty() ? PercentileForm::Count : PercentileForm::List;
            s.percentiles = list(set.list);
        } else if (!set.list.empty()) {
            // RangeFractions takes its fractions 0.2 and 0.5 through the same field as LIST takes
            // its knots.
            s.knotList = list(set.list);
        }
        // Calling the placement directly bypasses zlevefti, so the percentile work can be the
        // sorted ages made above.
        const std::int32_t rc = set.basis == SplineBasis::BSpline
                                    ? zlevBSplineKnots(&r, &model, holder.pool, &sorted.work)
                                    : power_spline_knots(&r, &model, holder.pool, &sorted.work);
        ASSERT_EQ(rc, 0);
        const std::vector<double> got = knots_of(s);
        ASSERT_EQ(got.size(), want.knots.size());
        // At ages near 60 this allows about 6e-11, which is wider than the boundary offset; the
        // offset itself is pinned down by BSplineKnotsByMethodAndBoundary.
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want.knots[i], 1e-12 * std::fabs(want.knots[i])) << i;
        // The evaluation writes into this buffer, which has to be sized from the column count the
        // placement has just set.
        r.columnBuffer = list(std::vector<double>(static_cast<std::size_t>(r.columnCount)));
        r.bufferLength = r.columnCount;
        int compared = 0;
        for (const auto& [cell, value] : want.basis) {
            // Evaluates once per row, at its column 0; the row's other cells are then read from
            // the same buffer. A row listed without column 0 would be compared with the previous
            // row's values.
            if (cell.second == 0) evaluate(r, {ages[static_cast<std::size_t>(cell.first)]});
            ASSERT_LT(cell.second, r.columnCount);
            // For a truncated power of 82^3 = 551368 the allowance is about 5.5e-8; values below 1
            // keep the absolute 1e-13.
            const double tol = set.basis == SplineBasis::BSpline ? 1e-13 : 1e-13 * std::max(1.0, std::fabs(value));
            EXPECT_NEAR(r.columnBuffer[cell.second], value, tol) << "row " << cell.first << " column " << cell.second;
            ++compared;
        }
        // Whole rows give a multiple of the column count; a single cell absent from the table
        // would leave a remainder.
        EXPECT_EQ(compared % r.columnCount, 0);
    }
}

}  // namespace
}  // namespace tavro
