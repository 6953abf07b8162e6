// The partial likelihood formed about the largest predictor at risk: equal
// to the kept pass's on ordinary predictors (ties, FREQ, WEIGHT, offsets,
// Breslow and Efron), and at its exact limit where a coefficient that
// separates the events is 1e25 (where sums of c eta and of d a, each near
// 1e25, would lose every digit of it).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bayes/passes/eta_likelihood.h"
#include "bayes/passes/wide_eta_likelihood.h"

namespace tavro {
namespace {

// Rows latest time first: (tieCode, freq, weight, offset, x1, x2). Tied
// events (a close by a censored row too), a time without events, rows
// censored before the first event.
const RiskRowLayout kLayout = risk_row_layout(false, true, true, true, false, 2);
const std::vector<double> kRows = {
    kTieEventClose,    1, 1.0, 0.0,  0.5, 1.0,   //
    kTieCensored,      2, 0.7, 0.3,  1.5, 0.0,   //
    kTieEventOpen,     1, 1.2, 0.0, -0.5, 1.0,   //
    kTieEventOpen,     3, 1.0, -0.2, 2.0, 0.0,   //
    kTieCensoredClose, 1, 0.9, 0.0,  0.0, 1.0,   //
    kTieCensored,      1, 1.0, 0.1, -1.0, 0.0,   //
    kTieEventOpen,     2, 1.1, 0.0,  0.3, 1.0,   //
    kTieEventClose,    1, 0.8, 0.0, -2.0, 0.0,   //
    kTieCensored,      1, 1.0, 0.0,  1.0, 1.0,   //
};
constexpr std::int64_t kCount = 9;

// The kept pass at beta: eta formed as the wide pass forms it.
double kept(bool efron, const double* beta) {
    std::vector<double> eta(kCount);
    for (std::int64_t r = 0; r < kCount; ++r) {
        const double* row = kRows.data() + r * kLayout.width;
        eta[static_cast<std::size_t>(r)] = row[kLayout.offset] + row[kLayout.x] * beta[0] + row[kLayout.x + 1] * beta[1];
    }
    return eta_log_likelihood(kLayout, efron, kRows.data(), kCount, eta.data(), -1, 0.0);
}

TEST(WideEtaLikelihood, EqualsTheKeptPassOnOrdinaryPredictors) {
    for (bool efron : {false, true}) {
        SCOPED_TRACE(efron ? "efron" : "breslow");
        for (const std::vector<double>& beta : {std::vector<double>{0.4, -0.7}, std::vector<double>{3.0, 2.5}}) {
            const double plain = kept(efron, beta.data());
            std::vector<double> eta(kCount);
            EXPECT_NEAR(wide_eta_log_likelihood(kLayout, efron, kRows.data(), kCount, beta.data(), eta.data()), plain,
                        1e-12 * std::fabs(plain));
        }
    }
}

// Five events at times 5 .. 1, x = 1 for the three earliest: as x's
// coefficient grows, an x = 1 event's risk set holds k rows of x = 1 and
// two of x = 0, whose risk vanishes, so that the log likelihood tends to
// -log 3! - log 2!: at 1e25 that limit exactly, in both ways of ties.
TEST(WideEtaLikelihood, SeparatedCoefficientAtItsLimit) {
    const RiskRowLayout L = risk_row_layout(false, false, false, false, false, 1);
    const std::vector<double> rows = {kTieEventClose, 0, kTieEventClose, 0, kTieEventClose, 1,
                                      kTieEventClose, 1, kTieEventClose, 1};
    const double beta = 1e25, limit = -std::log(6.0) - std::log(2.0);
    std::vector<double> eta(5);
    for (bool efron : {false, true})
        EXPECT_NEAR(wide_eta_log_likelihood(L, efron, rows.data(), 5, &beta, eta.data()), limit, 1e-14) << efron;
}

// The same five times with z beside x, and an offset: at x's coefficient
// 1e25 or 1e300 each event's risk set keeps its rows of its own x, and the
// log likelihood is that of z (coefficient 0.8) and the offsets over those
// rows alone; z's terms are far below the rounding of 1e25.
TEST(WideEtaLikelihood, OrdinaryTermsSurviveBesideASeparatedCoefficient) {
    const RiskRowLayout L = risk_row_layout(false, false, false, true, false, 2);
    // (tieCode, offset, x, z), latest time first.
    const std::vector<double> rows = {kTieEventClose, 0.1, 0, 0.3,  kTieEventClose, -0.2, 0, -1.1,
                                      kTieEventClose, 0.0, 1, 0.7,  kTieEventClose, 0.4,  1, -0.5,
                                      kTieEventClose, 0.2, 1, 1.6};
    const double z = 0.8;
    // Event i's risk set: rows 0 .. i of its x.
    double limit = 0.0;
    for (std::size_t i = 0; i < 5; ++i) {
        const double* own = rows.data() + 4 * i;
        double S = 0.0;
        for (std::size_t r = 0; r <= i; ++r) {
            const double* row = rows.data() + 4 * r;
            if (row[2] == own[2]) S += std::exp(row[1] + z * row[3]);
        }
        limit += own[1] + z * own[3] - std::log(S);
    }
    std::vector<double> eta(5);
    for (const double x : {1e25, 1e300}) {
        const double beta[] = {x, z};
        for (bool efron : {false, true})
            EXPECT_NEAR(wide_eta_log_likelihood(L, efron, rows.data(), 5, beta, eta.data()), limit, 1e-13)
                << x << " " << efron;
    }
}

}  // namespace
}  // namespace tavro
