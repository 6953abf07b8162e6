// The piecewise-exponential model against R: its log likelihood and
// gradient at a point (numDeriv on the survSplit data), its maximum-
// likelihood estimates and standard errors (glm poisson with
// log(exposure) as offset), the closed forms without covariates, the
// default cut points, and the intervals' counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bayes/piecewise/piecewise_kept.h"
#include "bayes/piecewise/piecewise_mle.h"
#include "data/piecewise_data.h"
#include "data/piecewise_intervals.h"
#include "host/packed.h"
#include "likelihood/piecewise.h"
#include "support/group_context.h"
#include "support/reference_csv.h"

namespace tavro {
namespace {

using testing_support::case_values;
using testing_support::read_reference_csv;

// The rows of one reference case in the piecewise layout, its partition and
// its view.
struct Model {
    std::vector<double> rows;
    std::vector<PiecewiseInterval> intervals;
    std::vector<std::int32_t> stop, start;
    PiecewiseView view;
};

struct CaseSpec {
    const char* name;
    const char* file;
    std::vector<double> cuts;
    std::vector<const char*> covariates;
    bool countingProcess, weighted;
    int copies = 1;  // each row repeated
};

const CaseSpec kCases[] = {
    {"veteran", "piecewise_veteran.csv", {30.37, 90.37, 180.37, 365.37}, {"karno", "trt"}, false, true},
    {"veteranplain", "piecewise_veteran.csv", {30.37, 90.37, 180.37, 365.37}, {"karno", "trt"}, false, false},
    {"heart", "piecewise_heart.csv", {20.37, 60.37, 200.37, 600.37}, {"age", "surgery", "transplant"}, true, false},
};

// Rows in decreasing time: time, [start], status, [freq, weight, offset], x.
Model build(const CaseSpec& c, bool withCovariates = true) {
    auto data = read_reference_csv("bayes", c.file);
    std::stable_sort(data.begin(), data.end(),
                     [](const auto& a, const auto& b) { return std::stod(a.at("time")) > std::stod(b.at("time")); });
    Model m;
    PiecewiseView& v = m.view;
    v.start = c.countingProcess ? 1 : -1;
    v.status = c.countingProcess ? 2 : 1;
    std::int32_t k = v.status + 1;
    if (c.weighted) v.freq = k++, v.weight = k++, v.offset = k++;
    v.x = k;
    v.p = withCovariates ? static_cast<std::int32_t>(c.covariates.size()) : 0;
    v.rowDoubles = v.x + v.p;
    for (const auto& r : data) {
        std::vector<double> row(static_cast<std::size_t>(v.rowDoubles));
        row[0] = std::stod(r.at("time"));
        if (c.countingProcess) row[1] = std::stod(r.at("start"));
        row[static_cast<std::size_t>(v.status)] = std::stod(r.at("status"));
        if (c.weighted) {
            row[static_cast<std::size_t>(v.freq)] = std::stod(r.at("freq"));
            row[static_cast<std::size_t>(v.weight)] = std::stod(r.at("weight"));
            row[static_cast<std::size_t>(v.offset)] = std::stod(r.at("offset"));
        }
        for (std::int32_t j = 0; j < v.p; ++j) row[static_cast<std::size_t>(v.x + j)] = std::stod(r.at(c.covariates[static_cast<std::size_t>(j)]));
        for (int copy = 0; copy < c.copies; ++copy) m.rows.insert(m.rows.end(), row.begin(), row.end());
    }
    v.n = static_cast<std::int64_t>(data.size()) * c.copies;
    m.intervals.resize(c.cuts.size() + 1);
    for (std::size_t j = 0; j < c.cuts.size(); ++j) m.intervals[j + 1].lowerBound = c.cuts[j];
    v.J = static_cast<std::int32_t>(m.intervals.size());
    m.stop.resize(static_cast<std::size_t>(v.n));
    m.start.resize(static_cast<std::size_t>(v.n));
    assign_rows(m.rows.data(), v.n, v.rowDoubles, v.start, v.status, v.freq, v.weight, m.intervals.data(), v.J,
                m.stop.data(), m.start.data());
    v.rows = m.rows.data();
    v.intervals = m.intervals.data();
    v.stopInterval = m.stop.data();
    v.startInterval = c.countingProcess ? m.start.data() : nullptr;
    return m;
}

std::vector<double> series(const std::map<std::string, double>& r, const std::string& name, std::size_t n) {
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = r.at(name + std::to_string(i));
    return out;
}

// The profile's Newton-Raphson to convergence from 0 (a test's own loop:
// the fit driver runs the same on the same routine).
std::vector<double> fit_coefficients(const PiecewiseView& v) {
    const std::int32_t p = v.p;
    const std::int64_t P = packed_size(p);
    std::vector<double> beta(static_cast<std::size_t>(p), 0.0), block(static_cast<std::size_t>(P + 2 * p + 1));
    for (int it = 0; it < 50; ++it) {
        piecewise_profile(v, beta.data(), block.data());
        // Solve I delta = U by Gaussian elimination on the full matrix.
        std::vector<double> A(static_cast<std::size_t>(p * p)), u(block.begin() + P, block.begin() + P + p);
        for (std::int32_t a = 0; a < p; ++a)
            for (std::int32_t b = 0; b < p; ++b) A[static_cast<std::size_t>(a * p + b)] = block[static_cast<std::size_t>(packed_index(std::max(a, b), std::min(a, b)))];
        for (std::int32_t c = 0; c < p; ++c)
            for (std::int32_t r = c + 1; r < p; ++r) {
                const double f = A[static_cast<std::size_t>(r * p + c)] / A[static_cast<std::size_t>(c * p + c)];
                for (std::int32_t k = c; k < p; ++k) A[static_cast<std::size_t>(r * p + k)] -= f * A[static_cast<std::size_t>(c * p + k)];
                u[static_cast<std::size_t>(r)] -= f * u[static_cast<std::size_t>(c)];
            }
        double step = 0.0;
        for (std::int32_t r = p - 1; r >= 0; --r) {
            double s = u[static_cast<std::size_t>(r)];
            for (std::int32_t k = r + 1; k < p; ++k) s -= A[static_cast<std::size_t>(r * p + k)] * u[static_cast<std::size_t>(k)];
            u[static_cast<std::size_t>(r)] = s / A[static_cast<std::size_t>(r * p + r)];
            beta[static_cast<std::size_t>(r)] += u[static_cast<std::size_t>(r)];
            step = std::max(step, std::fabs(u[static_cast<std::size_t>(r)]));
        }
        if (step < 1e-12) break;
    }
    return beta;
}

class PiecewiseModelTest : public testing_support::GroupContextTest {};

// The log likelihood and its gradient at a point away from the estimates,
// on both scales: the hazard-scale gradient of lambda_j is the log-scale
// one over lambda_j, the coefficients' are the same.
TEST_F(PiecewiseModelTest, LogLikelihoodAndGradientMatchR) {
    const auto ref = read_reference_csv("bayes", "piecewise_mle.csv");
    for (const CaseSpec& c : kCases) {
        SCOPED_TRACE(c.name);
        const Model m = build(c);
        const PiecewiseView& v = m.view;
        const auto r = case_values(ref, c.name);
        const std::size_t K = static_cast<std::size_t>(v.J + v.p);
        const std::vector<double> point = series(r, "point", K), expected = series(r, "pointgradient", K);
        PiecewiseSums s;
        piecewise_sums(v, {point.data() + v.J, nullptr, v.p}, 1, s);
        std::vector<double> g(K), hazards(point), gh(K);
        const double ll = piecewise_log_likelihood(v, s, point.data(), true, g.data());
        EXPECT_NEAR(ll, r.at("pointloglik0"), 1e-9 * std::fabs(ll));
        for (std::size_t k = 0; k < K; ++k) EXPECT_NEAR(g[k], expected[k], 1e-6 * (1.0 + std::fabs(expected[k]))) << k;
        for (std::int32_t j = 0; j < v.J; ++j) hazards[static_cast<std::size_t>(j)] = std::exp(point[static_cast<std::size_t>(j)]);
        EXPECT_NEAR(piecewise_log_likelihood(v, s, hazards.data(), false, gh.data()), ll, 1e-9 * std::fabs(ll));
        for (std::size_t k = 0; k < K; ++k) {
            const double scale = k < static_cast<std::size_t>(v.J) ? hazards[k] : 1.0;
            EXPECT_NEAR(gh[k] * scale, g[k], 1e-9 * (1.0 + std::fabs(g[k])));
        }
        // A value pass (order 0) gives the same value.
        PiecewiseSums s0;
        piecewise_sums(v, {point.data() + v.J, nullptr, v.p}, 0, s0);
        EXPECT_DOUBLE_EQ(piecewise_log_likelihood(v, s0, point.data(), true, nullptr), ll);
    }
}

// The value pass at the whole vector (interval parameters, then coefficients).
double direct_value(const PiecewiseView& v, const std::vector<double>& whole, bool logScale) {
    PiecewiseSums s;
    piecewise_sums(v, {whole.data() + v.J, nullptr, v.p}, 0, s);
    return piecewise_log_likelihood(v, s, whole.data(), logScale, nullptr);
}

// The sampler's kept form follows the value pass through Gibbs-like sweeps
// (each interval parameter alone, then each coefficient tried at a few
// values before one is kept: the kept sums, the trial terms formed for each
// coefficient and each move of the interval parameters, the take-ins and,
// past 4 p of them, the refresh) and through whole-vector moves, on both
// scales, from R's value at the reference point; also with intervals
// without events (one crossed by every longer time, one past every time),
// and on rows repeated until the trial passes go in chunks, where a crew of
// threads gives the same numbers to the bit. karno, trt, surgery and
// transplant take few values (a trial value from the sums over each value's
// rows), age many (one exp a row).
TEST_F(PiecewiseModelTest, KeptTermsFollowTheValuePassThroughSweeps) {
    const auto ref = read_reference_csv("bayes", "piecewise_mle.csv");
    CaseSpec emptyIntervals = kCases[0];
    emptyIntervals.cuts = {30.37, 30.5, 90.37, 180.37, 365.37, 5000.0};
    CaseSpec chunked = kCases[2];
    chunked.copies = 40;
    std::vector<CaseSpec> cases(std::begin(kCases), std::end(kCases));
    cases.push_back(emptyIntervals);
    cases.push_back(chunked);
    for (const CaseSpec& c : cases) {
        for (const bool logScale : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (logScale ? " log" : " hazard") + " x" + std::to_string(c.copies) +
                         " J" + std::to_string(c.cuts.size() + 1));
            const Model m = build(c);
            const PiecewiseView& v = m.view;
            const auto r = case_values(ref, c.name);
            const auto J = static_cast<std::size_t>(v.J), K = J + static_cast<std::size_t>(v.p);
            const auto named = std::find_if(std::begin(kCases), std::end(kCases), [&](const CaseSpec& e) { return std::string(e.name) == c.name; });
            const std::size_t refJ = named->cuts.size() + 1;  // R's point has the named case's intervals
            const std::vector<double> point = series(r, "point", refJ + static_cast<std::size_t>(v.p));
            std::vector<double> whole(K);
            for (std::size_t j = 0; j < K; ++j) whole[j] = j < J ? point[std::min(j, refJ - 1)] : point[j - J + refJ];
            if (!logScale)
                for (std::size_t j = 0; j < J; ++j) whole[j] = std::exp(whole[j]);
            PiecewiseKept* k = keep_piecewise_terms(v, logScale, 1);
            PiecewiseKept* crew = keep_piecewise_terms(v, logScale, 4);
            const auto check = [&](std::int32_t trial) {
                const double expected = direct_value(v, whole, logScale);
                const double kept = piecewise_kept_log_likelihood(*k, whole.data(), trial);
                EXPECT_NEAR(kept, expected, 1e-11 * std::fabs(expected));
                EXPECT_EQ(piecewise_kept_log_likelihood(*crew, whole.data(), trial), kept);
            };
            if (c.copies == 1 && J == refJ) {
                EXPECT_NEAR(piecewise_kept_log_likelihood(*k, whole.data(), -1), r.at("pointloglik0"),
                            1e-9 * std::fabs(r.at("pointloglik0")));
            }
            for (int sweep = 0; sweep < 6; ++sweep) {
                for (std::size_t j = 0; j < J; ++j) {
                    whole[j] = logScale ? whole[j] + 0.05 * (sweep % 2 == 0 ? 1 : -1) : whole[j] * (sweep % 2 == 0 ? 1.05 : 0.95);
                    check(-1);
                }
                for (std::int32_t q = 0; q < v.p; ++q) {
                    const auto u = J + static_cast<std::size_t>(q);
                    const double kept = whole[u];
                    for (const double step : {0.02, -0.03, 0.0, 0.01}) {
                        whole[u] = kept + step;
                        check(q);
                    }
                }
                // A trial of the last coefficient after an interval parameter moved.
                whole[0] *= logScale ? 1.0 : 1.01;
                whole[0] += logScale ? 0.01 : 0.0;
                check(v.p - 1);
            }
            for (std::size_t i = 0; i < K; ++i) whole[i] += i < J && !logScale ? 0.001 : -0.01;
            check(-1);
            check(-1);
            release_piecewise_terms(k);
            release_piecewise_terms(crew);
        }
    }
}

// The profile's Newton-Raphson reaches glm's coefficients; the full
// estimates, standard errors and log likelihood follow (log hazards), and
// on the hazard scale each standard error is the log one times the hazard.
TEST_F(PiecewiseModelTest, MaximumLikelihoodMatchesPoissonGlm) {
    const auto ref = read_reference_csv("bayes", "piecewise_mle.csv");
    for (const CaseSpec& c : kCases) {
        SCOPED_TRACE(c.name);
        const Model m = build(c);
        const PiecewiseView& v = m.view;
        const auto r = case_values(ref, c.name);
        const std::int32_t K = v.J + v.p;
        const std::vector<double> beta = fit_coefficients(v);
        const std::vector<double> est = series(r, "estimate", static_cast<std::size_t>(K)),
                                  se = series(r, "stderr", static_cast<std::size_t>(K));
        std::vector<double> e(static_cast<std::size_t>(K)), s(static_cast<std::size_t>(K)),
            cov(static_cast<std::size_t>(packed_size(K)));
        std::vector<char> status(static_cast<std::size_t>(K));
        PiecewiseMleResult out{e.data(), s.data(), cov.data(), status.data(), 0};
        piecewise_mle(v, beta.data(), true, 1e-12, out);
        EXPECT_EQ(out.rank, K);
        for (std::int32_t k = 0; k < K; ++k) {
            EXPECT_EQ(status[static_cast<std::size_t>(k)], '1');
            EXPECT_NEAR(e[static_cast<std::size_t>(k)], est[static_cast<std::size_t>(k)], 1e-6) << k;
            EXPECT_NEAR(s[static_cast<std::size_t>(k)], se[static_cast<std::size_t>(k)], 1e-5 * se[static_cast<std::size_t>(k)]) << k;
        }
        PiecewiseSums sums;
        piecewise_sums(v, {beta.data(), nullptr, v.p}, 0, sums);
        EXPECT_NEAR(piecewise_log_likelihood(v, sums, e.data(), true, nullptr), r.at("loglik0"), 1e-8);
        std::vector<double> eh(static_cast<std::size_t>(K)), sh(static_cast<std::size_t>(K));
        PiecewiseMleResult hazard{eh.data(), sh.data(), cov.data(), status.data(), 0};
        piecewise_mle(v, beta.data(), false, 1e-12, hazard);
        for (std::int32_t j = 0; j < v.J; ++j) {
            EXPECT_NEAR(std::log(eh[static_cast<std::size_t>(j)]), e[static_cast<std::size_t>(j)], 1e-12);
            EXPECT_NEAR(sh[static_cast<std::size_t>(j)] / eh[static_cast<std::size_t>(j)], s[static_cast<std::size_t>(j)], 1e-9);
        }
        for (std::int32_t k = v.J; k < K; ++k)
            EXPECT_NEAR(sh[static_cast<std::size_t>(k)], s[static_cast<std::size_t>(k)], 1e-9 * s[static_cast<std::size_t>(k)]);
    }
}

// Without covariates lambda_j = d_j / E_j, its standard error on the log
// scale 1 / sqrt(d_j), as glm gives them.
TEST_F(PiecewiseModelTest, NoCovariatesGiveTheClosedForms) {
    const auto ref = read_reference_csv("bayes", "piecewise_mle.csv");
    for (const CaseSpec& c : kCases) {
        SCOPED_TRACE(c.name);
        const Model m = build(c, false);
        const PiecewiseView& v = m.view;
        const auto r = case_values(ref, c.name);
        const std::vector<double> est = series(r, "nocovariate", static_cast<std::size_t>(v.J)),
                                  se = series(r, "nocovariatestderr", static_cast<std::size_t>(v.J));
        std::vector<double> e(static_cast<std::size_t>(v.J)), s(static_cast<std::size_t>(v.J)),
            cov(static_cast<std::size_t>(packed_size(v.J)));
        std::vector<char> status(static_cast<std::size_t>(v.J));
        PiecewiseMleResult out{e.data(), s.data(), cov.data(), status.data(), 0};
        piecewise_mle(v, nullptr, true, 1e-12, out);
        for (std::int32_t j = 0; j < v.J; ++j) {
            EXPECT_NEAR(e[static_cast<std::size_t>(j)], est[static_cast<std::size_t>(j)], 1e-6);
            EXPECT_NEAR(s[static_cast<std::size_t>(j)], se[static_cast<std::size_t>(j)], 1e-5 * se[static_cast<std::size_t>(j)]);
            EXPECT_NEAR(s[static_cast<std::size_t>(j)], 1.0 / std::sqrt(v.intervals[j].eventWeight), 1e-12);
        }
    }
}

// An interval without events: no term in the profile, fixed estimates and
// standard errors in the full results, out of the sweep; a zero hazard there
// gives a finite log likelihood.
TEST_F(PiecewiseModelTest, IntervalWithoutEventsKeepsItsConstants) {
    CaseSpec c = kCases[1];
    c.cuts = {30.37, 90.37, 180.37, 365.37, 5000.0};  // nobody is at risk past 999
    const Model m = build(c);
    const PiecewiseView& v = m.view;
    ASSERT_EQ(v.J, 6);
    EXPECT_EQ(v.intervals[5].eventWeight, 0.0);
    const std::int32_t K = v.J + v.p;
    const std::vector<double> beta = fit_coefficients(v);
    for (const bool logScale : {false, true}) {
        std::vector<double> e(static_cast<std::size_t>(K)), s(static_cast<std::size_t>(K)),
            cov(static_cast<std::size_t>(packed_size(K)));
        std::vector<char> status(static_cast<std::size_t>(K));
        PiecewiseMleResult out{e.data(), s.data(), cov.data(), status.data(), 0};
        piecewise_mle(v, beta.data(), logScale, 1e-12, out);
        EXPECT_EQ(status[5], '2');
        EXPECT_EQ(out.rank, K - 1);
        EXPECT_EQ(e[5], logScale ? -11.51292546497023 : 0.0001);
        EXPECT_EQ(s[5], logScale ? 2.302585092994046 : 1.8420680743952365e-4);
    }
    std::vector<double> theta(static_cast<std::size_t>(K), 0.01);
    theta[5] = 0.0;
    PiecewiseSums sums;
    piecewise_sums(v, {beta.data(), nullptr, v.p}, 1, sums);
    std::vector<double> g(static_cast<std::size_t>(K));
    EXPECT_TRUE(std::isfinite(piecewise_log_likelihood(v, sums, theta.data(), false, g.data())));
}

// Adding c to every offset is multiplying every hazard by exp(c).
TEST_F(PiecewiseModelTest, OffsetShiftIsAHazardScale) {
    Model m = build(kCases[0]);
    const PiecewiseView& v = m.view;
    std::vector<double> theta(static_cast<std::size_t>(v.J), 0.02), beta{-0.03, 0.2};
    PiecewiseSums s;
    piecewise_sums(v, {beta.data(), nullptr, v.p}, 0, s);
    const double c = 0.7;
    std::vector<double> scaled(theta);
    for (double& t : scaled) t *= std::exp(c);
    const double shiftedHazards = piecewise_log_likelihood(v, s, scaled.data(), false, nullptr);
    for (std::int64_t i = 0; i < v.n; ++i) m.rows[static_cast<std::size_t>(i * v.rowDoubles + v.offset)] += c;
    piecewise_sums(v, {beta.data(), nullptr, v.p}, 0, s);
    EXPECT_NEAR(piecewise_log_likelihood(v, s, theta.data(), false, nullptr), shiftedHazards, 1e-9 * std::fabs(shiftedHazards));
}

// The default cut points: ten single events in four intervals hold 2, 2, 3
// and 3 events from the latest down, cut halfway between event times; one
// time holding most events gives one cut and empty leading records.
TEST(PiecewiseIntervalsTest, DefaultCutPoints) {
    const std::vector<double> times{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, ones(10, 1.0);
    EXPECT_EQ(default_lower_bounds(times.data(), ones.data(), 10, 4), (std::vector<double>{0.0, 3.5, 6.5, 8.5}));
    const std::vector<double> t4{4, 3, 2, 1}, c4{100, 1, 1, 1};
    EXPECT_EQ(default_lower_bounds(t4.data(), c4.data(), 4, 4), (std::vector<double>{0.0, 0.0, 0.0, 3.5}));
    EXPECT_EQ(default_lower_bounds(times.data(), ones.data(), 10, 1), (std::vector<double>{0.0}));
}

// A time on a bound falls in the interval that starts there; the counts
// follow FREQ and WEIGHT.
TEST(PiecewiseIntervalsTest, RowsOnABoundAndWeightedCounts) {
    std::vector<PiecewiseInterval> in(3);
    in[1].lowerBound = 5.0;
    in[2].lowerBound = 10.0;
    // time, status, freq, weight
    const std::vector<double> rows{12, 1, 2, 0.5, 10, 0, 1, 2, 5, 1, 3, 1, 4.9, 1, 1, 1};
    std::vector<std::int32_t> stop(4);
    assign_rows(rows.data(), 4, 4, -1, 1, 2, 3, in.data(), 3, stop.data(), nullptr);
    EXPECT_EQ(stop, (std::vector<std::int32_t>{2, 2, 1, 0}));
    EXPECT_EQ(in[2].rowCount, 2);
    EXPECT_EQ(in[2].rowFreq, 3.0);
    EXPECT_EQ(in[2].rowWeight, 3.0);
    EXPECT_EQ(in[2].eventRowFreq, 2.0);
    EXPECT_EQ(in[2].eventWeight, 1.0);
    EXPECT_EQ(in[1].eventWeight, 3.0);
    EXPECT_EQ(in[0].width, 5.0);
    EXPECT_EQ(in[2].width, 0.0);
}

}  // namespace
}  // namespace tavro
