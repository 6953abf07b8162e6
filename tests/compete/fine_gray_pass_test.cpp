// The Fine-Gray pass and its residuals on rows built here from mgus2 split
// into (start, stop] pieces: the algebra that ties them, at a beta away
// from the estimates (the weighted score residuals sum to the score, the
// information is the derivative of the score), and a large shift of every
// linear predictor that leaves the likelihood's derivatives as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <vector>

#include "compete/fine_gray_pass.h"
#include "compete/fine_gray_residuals.h"
#include "data/fine_gray_rows.h"
#include "fit/fit_steps_fixture.h"
#include "host/packed.h"
#include "support/test_paths.h"

namespace tavro::compete {
namespace {

struct Rows {
    FineGrayRowLayout l;
    std::vector<double> rows;
    std::int64_t n = 0;
    CensoringCurve curve;
    StratumRows view() const { return {rows.data(), n, l, true}; }
};

// mgus2_split as Fine-Gray rows with FREQ f and WEIGHT w, latest stop
// first; only a subject's latest piece censors the censoring curve.
Rows split_rows(double shift = 0.0) {
    const auto c = testing_support::read_csv_columns(std::string(TAVRO_TEST_DATA_DIR) + "/compete/mgus2_split.csv");
    Rows r;
    r.l = fine_gray_row_layout(1, true, true, false, 2);
    const std::size_t n = c.at("id").size();
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return c.at("stop")[a] > c.at("stop")[b]; });
    std::map<double, double> last;
    for (std::size_t i = 0; i < n; ++i) last[c.at("id")[i]] = std::max(last[c.at("id")[i]], c.at("stop")[i]);
    for (std::size_t i : order) {
        std::vector<double> row(static_cast<std::size_t>(r.l.width), 0.0);
        row[r.l.seq] = static_cast<double>(i + 1);
        row[r.l.id] = c.at("id")[i];
        row[r.l.stop] = c.at("stop")[i];
        row[r.l.start] = c.at("start")[i];
        const double ev = c.at("event")[i];
        row[r.l.status] = ev == 0 ? kFineGrayCensored : (ev == 1 ? kFineGrayEvent : kFineGrayCompeting);
        row[r.l.freq] = c.at("f")[i];
        row[r.l.weight] = c.at("w")[i];
        row[r.l.x] = c.at("age")[i] + shift;
        row[r.l.x + 1] = c.at("male")[i];
        row[r.l.censoring] = ev == 0 && last[c.at("id")[i]] == c.at("stop")[i] ? 1.0 : 0.0;
        r.rows.insert(r.rows.end(), row.begin(), row.end());
    }
    r.n = static_cast<std::int64_t>(n);
    r.curve = censoring_curve(r.rows.data(), r.n, r.l, true, false);
    for (std::int64_t i = 0; i < r.n; ++i) r.rows[static_cast<std::size_t>(i * r.l.width + r.l.g)] =
        r.curve.before(r.rows[static_cast<std::size_t>(i * r.l.width + r.l.stop)]);
    return r;
}

struct Derivatives {
    double logLik = 0.0;
    std::vector<double> score = std::vector<double>(2, 0.0), information = std::vector<double>(3, 0.0);
};

Derivatives derivatives(const Rows& r, const double* beta, EventTimes& e) {
    Derivatives d;
    event_times(r.view(), beta, e);
    add_likelihood(r.view(), e, &d.logLik, d.score.data(), d.information.data(), nullptr);
    return d;
}

TEST(FineGrayPass, WeightedScoreResidualsSumToTheScore) {
    const Rows r = split_rows();
    const double beta[2] = {-0.03, 0.2};
    EventTimes e;
    const Derivatives d = derivatives(r, beta, e);
    std::vector<double> u;
    score_residuals(r.view(), e, r.curve, u);
    double sum[2] = {0, 0};
    for (std::int64_t i = 0; i < r.n; ++i) {
        const double* row = r.rows.data() + i * r.l.width;
        for (int a = 0; a < 2; ++a) sum[a] += row[r.l.freq] * row[r.l.weight] * u[static_cast<std::size_t>(i * 2 + a)];
    }
    for (int a = 0; a < 2; ++a) EXPECT_NEAR(sum[a], d.score[static_cast<std::size_t>(a)], 1e-9 * std::fabs(d.score[static_cast<std::size_t>(a)])) << a;
}

TEST(FineGrayPass, InformationIsTheScoresDerivative) {
    const Rows r = split_rows();
    const double beta[2] = {-0.03, 0.2};
    EventTimes e;
    const Derivatives d = derivatives(r, beta, e);
    for (int b = 0; b < 2; ++b) {
        const double step = b == 0 ? 1e-5 : 1e-4;
        double up[2] = {beta[0], beta[1]}, down[2] = {beta[0], beta[1]};
        up[b] += step;
        down[b] -= step;
        const Derivatives hi = derivatives(r, up, e), lo = derivatives(r, down, e);
        for (int a = 0; a < 2; ++a) {
            const double numeric = -(hi.score[static_cast<std::size_t>(a)] - lo.score[static_cast<std::size_t>(a)]) / (2 * step);
            EXPECT_NEAR(d.information[static_cast<std::size_t>(packed_index_sym(a, b))], numeric, 1e-6 * std::fabs(numeric)) << a << b;
        }
        EXPECT_NEAR((hi.logLik - lo.logLik) / (2 * step), d.score[static_cast<std::size_t>(b)], 1e-6 * std::fabs(d.score[static_cast<std::size_t>(b)]));
    }
}

// Ages shifted by 1900 move every eta by 1900 beta_age: far beyond exp's
// range, the anchored sums give the same derivatives and the log
// likelihood moves by the events' shift alone.
TEST(FineGrayPass, LinearPredictorsFarFromZero) {
    const Rows r = split_rows(), shifted = split_rows(1900.0);
    const double beta[2] = {0.5, 0.2};
    EventTimes e;
    const Derivatives a = derivatives(r, beta, e), b = derivatives(shifted, beta, e);
    for (int k = 0; k < 2; ++k) EXPECT_NEAR(b.score[static_cast<std::size_t>(k)], a.score[static_cast<std::size_t>(k)], 1e-9 * std::fabs(a.score[static_cast<std::size_t>(k)]));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(b.information[static_cast<std::size_t>(k)], a.information[static_cast<std::size_t>(k)], 1e-9 * std::fabs(a.information[static_cast<std::size_t>(k)]));
    EXPECT_TRUE(std::isfinite(b.logLik));
    EXPECT_NEAR(b.logLik, a.logLik, 1e-9 * std::fabs(a.logLik));
}

}  // namespace
}  // namespace tavro::compete
