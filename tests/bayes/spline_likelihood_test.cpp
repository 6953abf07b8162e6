// The spline baseline's knot rule and likelihood pass against the committed
// R re-implementation (tests/reference/spline/spline_reference.R): the log
// likelihood, gradient and information at the start values, the estimate
// and two points off it, for lung with 2, 3 and 5 knots (weighted), listed
// knots, and heart's (start, stop] rows with delayed entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "bayes/spline/spline_model.h"
#include "data/spline_rows.h"
#include "host/packed.h"
#include "support/reference_csv.h"

namespace tavro {
namespace {

using testing_support::CsvRow;
using testing_support::read_reference_csv;

struct KnotCase {
    std::vector<double> times;  // distinct, ascending
    std::int32_t segments;
    std::vector<double> knots;  // empty: the rule fails
};

TEST(SplineKnots, QuantilesOfTheDistinctEventTimes) {
    const KnotCase cases[] = {
        {{1, 2, 3, 4}, 2, {1, 2.5, 4}},            // pos 2 is whole: the mean of the 2nd and 3rd
        {{1, 2, 3, 4, 5}, 2, {1, 3, 5}},           // pos 2.5: the 3rd
        {{1, 2}, 2, {1, 1.5, 2}},                  // the mean lies strictly between
        {{7}, 2, {}},                              // one distinct time: no successor
        {{1, 2, 3}, 1, {1, 3}},                    // two knots: the first and last only
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 3, {1, 4, 7, 10}},  // pos 3.33 and 6.67: the 4th and the 7th
        {{1, 2}, 3, {}},                           // pos 0.67: the 2nd, then pos 1.33 the 2nd again
    };
    for (const KnotCase& c : cases) {
        std::vector<double> knots(static_cast<std::size_t>(c.segments) + 1);
        std::int32_t failed = -1;
        const bool ok = place_baseline_knots(c.times.data(), static_cast<std::int64_t>(c.times.size()), c.segments, knots.data(), &failed);
        EXPECT_EQ(ok, !c.knots.empty()) << c.times.size() << " times, " << c.segments << " segments";
        if (ok) EXPECT_EQ(knots, c.knots);
        else EXPECT_GE(failed, 1);
    }
}

// A case's rows in the spline layout and its knots, read from the data set
// and the reference knots.
struct PassCase {
    std::string name;
    SplineRowLayout layout;
    std::vector<double> rows;
    std::vector<double> logKnots;
    std::int32_t K = 0, q = 0;
};

PassCase build_case(const std::string& name) {
    PassCase c;
    c.name = name;
    for (const CsvRow& r : read_reference_csv("spline", "knots.csv"))
        if (r.at("case") == name) c.logKnots.push_back(std::log(std::stod(r.at("value"))));
    c.K = static_cast<std::int32_t>(c.logKnots.size());
    const bool heart = name.rfind("heart", 0) == 0;
    const bool weighted = name.find("weighted") != std::string::npos;
    const std::vector<std::string> x = heart ? std::vector<std::string>{"age", "year", "surgery", "transplant"}
                                             : std::vector<std::string>{"age", "sex", "ecog"};
    c.q = static_cast<std::int32_t>(x.size());
    c.layout = spline_row_layout(heart, false, weighted, c.q);
    for (const CsvRow& r : read_reference_csv("spline", heart ? "heart.csv" : "lung.csv")) {
        std::vector<double> row(static_cast<std::size_t>(c.layout.width));
        row[static_cast<std::size_t>(c.layout.time)] = std::stod(r.at(heart ? "stop" : "time"));
        if (heart) row[static_cast<std::size_t>(c.layout.entry)] = std::stod(r.at("start"));
        row[static_cast<std::size_t>(c.layout.status)] = std::stod(r.at(heart ? "event" : "status"));
        if (weighted) row[static_cast<std::size_t>(c.layout.weight)] = std::stod(r.at("wt"));
        for (std::size_t j = 0; j < x.size(); ++j) row[static_cast<std::size_t>(c.layout.x) + j] = std::stod(r.at(x[j]));
        c.rows.insert(c.rows.end(), row.begin(), row.end());
    }
    return c;
}

// The reference point p of a case: theta, loglik, gradient, information.
struct Point {
    std::vector<double> theta, gradient, information;
    double loglik = 0.0;
};

Point reference_point(const std::vector<CsvRow>& rows, const std::string& name, int p) {
    Point pt;
    for (const CsvRow& r : rows) {
        if (r.at("case") != name || std::stoi(r.at("point")) != p) continue;
        const double v = std::stod(r.at("value"));
        const std::string& kind = r.at("kind");
        if (kind == "theta") pt.theta.push_back(v);
        else if (kind == "loglik") pt.loglik = v;
        else if (kind == "gradient") pt.gradient.push_back(v);
        else pt.information.push_back(v);
    }
    return pt;
}

struct Evaluation {
    std::int32_t status = 0;
    double loglik = 0.0;
    std::vector<double> gradient, information;
};

// cache: the rows' basis cache (filled: read, else written), or none.
Evaluation evaluate(const PassCase& c, const std::vector<double>& theta, SplineMode mode, std::vector<double>* cache = nullptr,
                    bool filled = false) {
    const std::int32_t n = c.K + c.q;
    std::vector<double> work(4 * static_cast<std::size_t>(n) + 1);
    SplineModel m{};
    m.knotCount = c.K;
    m.splineCount = c.K;
    m.regressionCount = c.q;
    m.totalCount = n;
    m.basisRow = work.data();
    m.slopeRow = work.data() + n;
    SplineRows r{c.rows.data(), static_cast<std::int64_t>(c.rows.size()) / c.layout.width, c.layout, c.logKnots.data(), 0};
    if (cache != nullptr) {
        cache->resize(static_cast<std::size_t>(r.count * basis_stride(c.K, c.layout.entry >= 0)));
        r.basis = cache->data();
        r.basisFilled = filled;
    }
    Evaluation e;
    e.gradient.assign(static_cast<std::size_t>(n), 0.0);
    e.information.assign(static_cast<std::size_t>(packed_size(n)), 0.0);
    e.status = spline_rows_pass(m, r, theta.data(), mode, &e.loglik, e.gradient.data(), e.information.data());
    return e;
}

class SplinePass : public ::testing::TestWithParam<const char*> {};

TEST_P(SplinePass, MatchesTheReferenceAtEveryPoint) {
    const PassCase c = build_case(GetParam());
    const std::vector<CsvRow> points = read_reference_csv("spline", "points.csv");
    ASSERT_GE(c.K, 2);
    for (int p = 1; p <= 4; ++p) {
        const Point ref = reference_point(points, c.name, p);
        ASSERT_EQ(ref.theta.size(), static_cast<std::size_t>(c.K + c.q));
        const Evaluation e = evaluate(c, ref.theta, SplineMode::Hessian);
        ASSERT_EQ(e.status, 0);
        EXPECT_NEAR(e.loglik, ref.loglik, 1e-6 * std::fabs(ref.loglik)) << "point " << p;
        // The gradient vanishes at the estimate: its scale is the terms'.
        const double gscale = *std::max_element(ref.information.begin(), ref.information.end());
        for (std::size_t i = 0; i < ref.gradient.size(); ++i)
            EXPECT_NEAR(e.gradient[i], ref.gradient[i], 1e-6 * std::max(std::fabs(ref.gradient[i]), 1e-3 * gscale))
                << "point " << p << " gradient " << i;
        for (std::size_t i = 0; i < ref.information.size(); ++i)
            EXPECT_NEAR(e.information[i], ref.information[i], 1e-6 * std::max(std::fabs(ref.information[i]), 1e-6 * gscale))
                << "point " << p << " information " << i;
        // The value and gradient modes give the same sums as the full one.
        const Evaluation v = evaluate(c, ref.theta, SplineMode::Value);
        EXPECT_EQ(v.loglik, e.loglik);
        const Evaluation g = evaluate(c, ref.theta, SplineMode::Gradient);
        EXPECT_EQ(g.gradient, e.gradient);
        // A pass that fills the rows' basis cache, and one that reads it,
        // give the same sums to the bit.
        std::vector<double> cache;
        const Evaluation filling = evaluate(c, ref.theta, SplineMode::Hessian, &cache, false);
        const Evaluation reading = evaluate(c, ref.theta, SplineMode::Hessian, &cache, true);
        for (const Evaluation* x : {&filling, &reading}) {
            EXPECT_EQ(x->loglik, e.loglik);
            EXPECT_EQ(x->gradient, e.gradient);
            EXPECT_EQ(x->information, e.information);
        }
    }
}

// The sampler's value passes over the cached bases (spline_value_chunks)
// against the row pass's value at each reference point, the case's rows
// taken twelve times over (two chunks and a short one at least): the
// vector loops' exp and log move the last bits only, and the chunks' sums
// add up as the whole. So without value blocks, with blocks being made, and
// from the made blocks (the same bits as the pass that made them). A guard
// stops them as it stops the row pass.
TEST_P(SplinePass, ValuePassesGiveTheRowPassValue) {
    PassCase c = build_case(GetParam());
    const std::vector<double> once = c.rows;
    for (int k = 1; k < 12; ++k) c.rows.insert(c.rows.end(), once.begin(), once.end());
    const std::int32_t n = c.K + c.q;
    std::vector<double> work(4 * static_cast<std::size_t>(n) + 1);
    SplineModel m{};
    m.knotCount = m.splineCount = c.K;
    m.regressionCount = c.q;
    m.totalCount = n;
    m.basisRow = work.data();
    m.slopeRow = work.data() + n;
    SplineRows r{c.rows.data(), static_cast<std::int64_t>(c.rows.size()) / c.layout.width, c.layout, c.logKnots.data(), 0};
    ASSERT_GT(r.count, 2 * kSplineChunkRows);
    std::vector<double> cache(static_cast<std::size_t>(r.count * basis_stride(c.K, c.layout.entry >= 0)));
    r.basis = cache.data();
    std::vector<double> blocks(static_cast<std::size_t>((r.count + kSplineBlockRows - 1) / kSplineBlockRows * kSplineBlockRows *
                                                        value_block_columns(c.q, c.layout)),
                               -1.0);
    const std::vector<CsvRow> points = read_reference_csv("spline", "points.csv");
    for (int p = 1; p <= 4; ++p) {
        const std::vector<double> theta = reference_point(points, c.name, p).theta;
        double want = 0.0;
        r.basisFilled = false;
        ASSERT_EQ(spline_rows_pass(m, r, theta.data(), SplineMode::Value, &want, nullptr, nullptr), 0);
        r.basisFilled = true;
        std::array<double, 3> got{};
        for (int way = 0; way < 3; ++way) {
            r.blocks = way == 0 ? nullptr : blocks.data();
            r.blocksFilled = way == 2;
            ASSERT_EQ(spline_value_chunks(m, r, theta.data(), &got[static_cast<std::size_t>(way)]), 0);
            EXPECT_NEAR(got[static_cast<std::size_t>(way)], want, 1e-13 * std::fabs(want)) << "point " << p << " way " << way;
        }
        EXPECT_EQ(got[2], got[1]) << "point " << p;
    }
    r.blocks = nullptr;
    std::vector<double> theta(static_cast<std::size_t>(n), 0.0);
    theta[0] = -7.7;
    theta[1] = -0.5;  // a decreasing cumulative hazard
    double ll = 0.0;
    EXPECT_EQ(spline_value_chunks(m, r, theta.data(), &ll), 1);
    theta[0] = 400.0;
    theta[1] = 1.0;  // eta above 512 ln 2
    EXPECT_EQ(spline_value_chunks(m, r, theta.data(), &ll), 1);
}

INSTANTIATE_TEST_SUITE_P(References, SplinePass,
                         ::testing::Values("lung_k2", "lung_k3", "lung_k5_weighted", "lung_listed", "heart_k4_entry"));

TEST(SplinePassGuards, AFlatSplineAtAnEventOrAHugePredictorStopsThePass) {
    const PassCase c = build_case("lung_k3");
    std::vector<double> theta = {-7.7, -0.5, 0.0, 0.0, 0.0, 0.0};  // a decreasing cumulative hazard
    EXPECT_EQ(evaluate(c, theta, SplineMode::Value).status, 1);
    theta = {400.0, 1.0, 0.0, 0.0, 0.0, 0.0};  // eta above 512 ln 2
    EXPECT_EQ(evaluate(c, theta, SplineMode::Gradient).status, 1);
}

}  // namespace
}  // namespace tavro
