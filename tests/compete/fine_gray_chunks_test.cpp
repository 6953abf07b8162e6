// The Fine-Gray likelihood and sandwich meat in chunks against the pass of
// the whole stratum (fine_gray_pass.h) and its residuals: mgus2 with FREQ,
// WEIGHT and an offset (tied months, censorings tied with events, competing
// deaths), cut into 1 to 17 chunks, on one thread and on three; and the
// same with the age near 1900, whose linear predictors lie far beyond exp's
// range, so that the chunks' sums meet at anchors far apart. The numbers
// must not depend on the thread count at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "compete/fine_gray_chunks.h"
#include "compete/fine_gray_pass.h"
#include "compete/fine_gray_residuals.h"
#include "data/fine_gray_rows.h"
#include "fit/fit_steps_fixture.h"
#include "host/packed.h"
#include "support/test_paths.h"

namespace tavro::compete {
namespace {

constexpr std::int32_t kP = 2;

struct Rows {
    FineGrayRowLayout l = fine_gray_row_layout(0, FineGrayColumns{false, false, true, true, true, false}, kP);
    std::vector<double> rows;
    std::int64_t n = 0;
    CensoringCurve curve;
    StratumRows view() const { return {rows.data(), n, l, false}; }
};

// mgus2 latest month first (rows of a month in file order), with FREQ f,
// a WEIGHT and an offset that vary by subject; age is the given column.
Rows mgus2_rows(const char* age) {
    const auto c = testing_support::read_csv_columns(std::string(TAVRO_TEST_DATA_DIR) + "/compete/mgus2.csv");
    Rows r;
    const std::size_t n = c.at("id").size();
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return c.at("etime")[a] > c.at("etime")[b]; });
    for (std::size_t i : order) {
        std::vector<double> row(static_cast<std::size_t>(r.l.width), 0.0);
        const double id = c.at("id")[i], ev = c.at("event")[i];
        row[r.l.stop] = c.at("etime")[i];
        row[r.l.status] = ev == 0 ? kFineGrayCensored : (ev == 1 ? kFineGrayEvent : kFineGrayCompeting);
        row[r.l.freq] = c.at("f")[i];
        row[r.l.weight] = 0.5 + 0.25 * std::fmod(id, 5.0);
        row[r.l.offset] = 0.01 * std::fmod(id, 3.0);
        row[r.l.x] = c.at(age)[i];
        row[r.l.x + 1] = c.at("male")[i];
        r.rows.insert(r.rows.end(), row.begin(), row.end());
    }
    r.n = static_cast<std::int64_t>(n);
    r.curve = censoring_curve(r.rows.data(), r.n, r.l, false, false);
    for (std::int64_t i = 0; i < r.n; ++i)
        r.rows[static_cast<std::size_t>(i * r.l.width + r.l.g)] = r.curve.before(r.rows[static_cast<std::size_t>(i * r.l.width + r.l.stop)]);
    return r;
}

// The log likelihood, score, information, its positive part (whose
// diagonal alone the chunks form) and the meat.
struct Results {
    std::vector<double> values;  // 1 + p + 3 Q
};

constexpr std::size_t kQ = static_cast<std::size_t>(packed_size(kP));

Results whole_stratum(const Rows& r, const double* beta) {
    Results out;
    out.values.assign(1 + kP + 3 * kQ, 0.0);
    double* v = out.values.data();
    EventTimes e;
    event_times(r.view(), beta, e);
    add_likelihood(r.view(), e, v, v + 1, v + 1 + kP, v + 1 + kP + kQ);
    for (std::int32_t a = 0; a < kP; ++a)
        for (std::int32_t b = 0; b < a; ++b) v[1 + kP + kQ + packed_index(a, b)] = 0.0;
    std::vector<double> u;
    score_residuals(r.view(), e, r.curve, u);
    double* meat = v + 1 + kP + 2 * kQ;
    for (std::int64_t i = 0; i < r.n; ++i) {
        const double* row = r.rows.data() + i * r.l.width;
        const double c = row[r.l.freq] * row[r.l.weight] * row[r.l.weight];
        for (std::int32_t a = 0; a < kP; ++a)
            for (std::int32_t b = 0; b <= a; ++b)
                meat[packed_index(a, b)] += c * u[static_cast<std::size_t>(i * kP + a)] * u[static_cast<std::size_t>(i * kP + b)];
    }
    return out;
}

Results chunked(const Rows& r, const double* beta, std::int32_t chunks, std::int32_t threads) {
    Results out;
    out.values.assign(1 + kP + 3 * kQ, 0.0);
    double* v = out.values.data();
    const EmptyRiskSet empty =
        chunked_likelihood(r.view(), beta, threads, FineGrayOutputs{v, v + 1, v + 1 + kP, v + 1 + kP + kQ}, chunks);
    EXPECT_FALSE(empty.found);
    chunked_meat(r.view(), beta, threads, v + 1 + kP + 2 * kQ, chunks);
    return out;
}

// The size that rounding is relative to for value k: the largest of its
// block (the log likelihood, the score, the positive part, the meat), and
// the positive part's for the information, which is the positive part
// less the events' terms.
double scale(const Results& r, std::size_t k) {
    const std::size_t ends[] = {1, 1 + kP, 1 + kP + kQ, 1 + kP + 2 * kQ, 1 + kP + 3 * kQ};
    std::size_t block = 0;
    while (k >= ends[block]) ++block;
    if (block == 2) block = 3;
    const std::size_t from = block == 0 ? 0 : ends[block - 1];
    double m = 0.0;
    for (std::size_t j = from; j < ends[block]; ++j) m = std::max(m, std::fabs(r.values[j]));
    return m;
}

// The workers are the host's, within a step.
class FineGrayChunks : public testing_support::ModuleTest {};

TEST_F(FineGrayChunks, EqualTheWholeStratumOnAnyThreadCount) {
    openStep();
    struct Case {
        const char* age;
        double beta[kP];
    };
    const Case cases[] = {{"age", {0.02, -0.3}}, {"agey", {0.5, 0.2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.age);
        const Rows r = mgus2_rows(c.age);
        const Results whole = whole_stratum(r, c.beta);
        for (const std::int32_t chunks : {1, 2, 6, 17}) {
            SCOPED_TRACE(chunks);
            EXPECT_EQ(static_cast<std::int32_t>(group_bounds(r.view(), chunks).size()) - 1, chunks);
            const Results one = chunked(r, c.beta, chunks, 1), three = chunked(r, c.beta, chunks, 3);
            EXPECT_EQ(one.values, three.values);
            for (std::size_t k = 0; k < whole.values.size(); ++k)
                EXPECT_NEAR(one.values[k], whole.values[k], 1e-12 * scale(whole, k)) << k;
        }
    }
}

// While a fit keeps its work arrays, the meat takes the arrays of the
// fit's last evaluation, and at the same beta, rows and chunks starts from
// its sums; at another beta, in other chunks or on other rows it must not:
// either way it gives the bits of a meat on arrays of its own, on one
// thread and on three.
TEST_F(FineGrayChunks, MeatOnTheFitsKeptWorkEqualsItsOwn) {
    openStep();
    const Rows r = mgus2_rows("age");
    const Rows part = [&r] {  // the earlier half of the times: a smaller stratum than the fit's
        Rows h = r;
        h.n = r.n / 2;
        h.rows.erase(h.rows.begin(), h.rows.begin() + (r.n - h.n) * r.l.width);
        return h;
    }();
    const double beta[kP] = {0.02, -0.3}, otherBeta[kP] = {0.05, 0.4};
    for (const std::int32_t threads : {1, 3})
        for (const double* fitBeta : {beta, otherBeta})
            for (const std::int32_t chunks : {6, 17})
                for (const Rows* meatRows : {&r, &part}) {
                    SCOPED_TRACE(::testing::Message() << threads << " threads, fit at " << fitBeta[0] << ", " << chunks
                                                    << " chunks, " << meatRows->n << " rows");
                    std::vector<double> own(kQ, 0.0), kept(kQ, 0.0), values(1 + kP + 2 * kQ, 0.0);
                    chunked_meat(meatRows->view(), beta, threads, own.data(), chunks);
                    keep_fine_gray_work();
                    double* v = values.data();
                    chunked_likelihood(r.view(), fitBeta, threads, FineGrayOutputs{v, v + 1, v + 1 + kP, v + 1 + kP + kQ}, 6);
                    chunked_meat(meatRows->view(), beta, threads, kept.data(), chunks);
                    release_fine_gray_work();
                    EXPECT_EQ(kept, own);
                }
}

}  // namespace
}  // namespace tavro::compete
