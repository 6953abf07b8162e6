// The cumulative incidence of a covariate set on the simulated Fine-Gray
// data against predict.crr and against the influence-function standard
// error written out term by term in tests/reference/compete/cif.R, at
// crr's estimates.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "compete/cumulative_incidence.h"
#include "compete/fine_gray_residuals.h"
#include "fit/fit_steps_fixture.h"
#include "host/missing.h"
#include "host/packed.h"
#include "support/test_paths.h"
#include "support/numbered_name.h"

namespace tavro::compete {
namespace {

// Checks the cumulative incidence curve of one covariate vector against stored reference columns,
// with no fit run: the coefficients are read from the reference too. Data flows one way, from CSV
// columns to packed rows, then the censoring curve, the event times at beta, the information and
// its inverse, and the score residuals, which cif_curve takes together. The same request is then
// run again on the two other scales, with the linear result as the yardstick.
TEST(CumulativeIncidence, EstimateAndStandardErrorEqualTheReference) {
    const std::string data = std::string(TAVRO_TEST_DATA_DIR) + "/compete/";
    const auto c = testing_support::read_csv_columns(data + "fgsim.csv");
    const auto ref = testing_support::read_csv_columns(data + "cif.csv");
    const auto coef = testing_support::case_values(testing_support::read_reference_csv("compete", "fine_gray.csv"), "fgsim");
    const FineGrayRowLayout l = fine_gray_row_layout(0, false, false, false, 3);
    const std::size_t n = c.at("id").size();
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    // Latest time first. std::sort does not keep the file order of equal times, so row order is
    // settled only where times differ.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return c.at("time")[a] > c.at("time")[b]; });
    std::vector<double> rows;
    for (std::size_t i : order) {
        std::vector<double> row(static_cast<std::size_t>(l.width), 0.0);
        row[l.stop] = c.at("time")[i];
        const double ev = c.at("event")[i];
        // Code 0 is censored and 1 the event; any other code counts as competing.
        row[l.status] = ev == 0 ? kFineGrayCensored : (ev == 1 ? kFineGrayEvent : kFineGrayCompeting);
        row[l.censoring] = ev == 0 ? 1.0 : 0.0;
        for (int k = 0; k < 3; ++k) row[static_cast<std::size_t>(l.x + k)] = c.at(testing_support::numbered("x", k + 1))[i];
        rows.insert(rows.end(), row.begin(), row.end());
    }
    const CensoringCurve curve = censoring_curve(rows.data(), static_cast<std::int64_t>(n), l, false, false);
    // This column can be filled only now, since the curve is itself computed from the rows. Each
    // row gets the curve's value just before its own time.
    for (std::size_t i = 0; i < n; ++i) rows[i * l.width + l.g] = curve.before(rows[i * l.width + l.stop]);
    // The view holds a bare pointer into rows, so rows must not grow from here on.
    const StratumRows s{rows.data(), static_cast<std::int64_t>(n), l, false};
    const double beta[3] = {coef.at("coef0"), coef.at("coef1"), coef.at("coef2")};
    EventTimes e;
    event_times(s, beta, e);
    double ll = 0.0, score[3] = {0, 0, 0}, info[6] = {0, 0, 0, 0, 0, 0};
    add_likelihood(s, e, &ll, score, info, nullptr);
    // The inverse of the 3 x 3 information by cofactors.
    const auto I = [&](int a, int b) { return info[packed_index_sym(a, b)]; };
    double V[6];
    const double det = I(0, 0) * (I(1, 1) * I(2, 2) - I(1, 2) * I(2, 1)) - I(0, 1) * (I(1, 0) * I(2, 2) - I(1, 2) * I(2, 0)) +
                       I(0, 2) * (I(1, 0) * I(2, 1) - I(1, 1) * I(2, 0));
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b <= a; ++b) {
            // The cyclic indices carry the cofactor's sign, so no factor of -1 appears. For a = 1,
            // b = 0 they are 2, 0, 1, 2, giving I(1,2) I(2,0) - I(1,0) I(2,2), over det.
            const int a1 = (a + 1) % 3, a2 = (a + 2) % 3, b1 = (b + 1) % 3, b2 = (b + 2) % 3;
            V[packed_index(a, b)] = (I(b1, a1) * I(b2, a2) - I(b1, a2) * I(b2, a1)) / det;
        }
    std::vector<double> u;
    score_residuals(s, e, curve, u);
    const double x[3] = {0.5, 1.0, 0.25};
    // The request points at beta, x, V and u, which must outlive both uses of it.
    CifRequest q;
    q.beta = beta;
    q.x = x;
    q.variance = true;
    q.V = V;
    q.residuals = u.data();
    q.scale = CifScale::Linear;
    const std::vector<CifPoint> curveOut = cif_curve(s, e, curve, q);
    // The curve opens with an extra point of incidence 0 and missing standard error, hence the k +
    // 1 below.
    ASSERT_EQ(curveOut.size(), ref.at("time").size() + 1);
    EXPECT_EQ(curveOut[0].cif, 0.0);
    EXPECT_TRUE(is_missing(curveOut[0].stdErr));
    for (std::size_t k = 0; k < ref.at("time").size(); ++k) {
        const CifPoint& p = curveOut[k + 1];
        EXPECT_EQ(p.time, ref.at("time")[k]);
        EXPECT_NEAR(p.cif, ref.at("cif")[k], 1e-8 * ref.at("cif")[k]) << k;
        EXPECT_NEAR(p.stdErr, ref.at("se")[k], 1e-6 * ref.at("se")[k]) << k;
        // The factor is the normal 97.5% quantile, for two-sided 95% limits.
        EXPECT_NEAR(p.lower, p.cif - 1.959963984540054 * p.stdErr, 1e-12);
    }
    // The LOG and LOGLOG scales give the same standard error of F and
    // limits that hold the estimate between them.
    for (CifScale scale : {CifScale::Log, CifScale::LogLog}) {
        q.scale = scale;
        const std::vector<CifPoint> other = cif_curve(s, e, curve, q);
        // Starts at 1 because the opening point has no standard error to compare.
        for (std::size_t k = 1; k < other.size(); ++k) {
            EXPECT_NEAR(other[k].stdErr, curveOut[k].stdErr, 1e-12 * curveOut[k].stdErr);
            EXPECT_LT(other[k].lower, other[k].cif);
            EXPECT_GT(other[k].upper, other[k].cif);
        }
    }
}

}  // namespace
}  // namespace tavro::compete
