// The baseline priors' term in the log posterior against R's densities
// (dgamma, dnorm, the multivariate normal): the change between two points
// of each kind, where the normalising constants cancel.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bayes/priors/piecewise_prior.h"
#include "common/statement_records.h"
#include "support/reference_csv.h"

namespace tavro {
namespace {

// Three intervals' values (hazards, or log hazards for the log kinds) and
// priors of every kind over them.
const std::vector<double> kHazards{0.02, 0.05, 0.03}, kLogs{-3.9, -3.0, -3.5};
std::vector<double> shapes{1.5, 2, 0.7}, rates{30, 50, 10}, means{-3, -4, -3.5};
// The lower Cholesky factor of the covariance, packed by rows (that of
// tests/reference/bayes/piecewise_prior.R, whose changes the first test takes).
std::vector<double> factor{1.4142135623730951, 0.21213203435596423, 0.97724101428460319,
                           0.070710678118654752, -0.22000713934155988, 1.2027455502469104};
const BaselinePriorKind kKinds[] = {
    BaselinePriorKind::Improper,      BaselinePriorKind::Gamma,         BaselinePriorKind::RelativeGamma,
    BaselinePriorKind::GammaInput,    BaselinePriorKind::Uniform,       BaselinePriorKind::ArGammaInput,
    BaselinePriorKind::ArGamma,       BaselinePriorKind::LogUniform,    BaselinePriorKind::LogCommonPrecision,
    BaselinePriorKind::LogPrecisions, BaselinePriorKind::LogCovariance, BaselinePriorKind::LogCovarianceMeans,
    BaselinePriorKind::LogPrecisionsMeans};

bool log_kind(BaselinePriorKind kind) { return kind >= BaselinePriorKind::LogUniform; }

HazardPrior prior_of(BaselinePriorKind kind) {
    HazardPrior h{};
    h.kind = kind;
    h.scalar1 = 2.5;
    h.scalar2 = 40;
    h.vector1 = log_kind(kind) ? means.data() : shapes.data();
    h.vector2 = rates.data();
    h.matrix = factor.data();
    return h;
}

TEST(PiecewisePriorTest, TermChangesMatchRDensities) {
    std::vector<double> b1{0.02, 0.05, 0.03}, b2{0.04, 0.01, 0.06};
    std::vector<double> scratch(3);
    for (const auto& row : testing_support::read_reference_csv("bayes", "piecewise_prior.csv")) {
        const auto kind = static_cast<BaselinePriorKind>(std::stoi(row.at("kind")));
        SCOPED_TRACE(static_cast<int>(kind));
        const HazardPrior h = prior_of(kind);
        std::vector<double> x1(b1), x2(b2);
        if (log_kind(kind))
            for (std::size_t j = 0; j < 3; ++j) x1[j] = std::log(b1[j]), x2[j] = std::log(b2[j]);
        const double change = hazard_prior_term(&h, x1.data(), 3, scratch.data()) - hazard_prior_term(&h, x2.data(), 3, scratch.data());
        EXPECT_NEAR(change, std::stod(row.at("change")), 1e-10 * (1.0 + std::fabs(change)));
    }
}

// The term's gradient, which the posterior-mode search follows, against
// central differences of the term for every kind (step 1e-6 of each value;
// the differences are good to about 1e-8 relative).
TEST(PiecewisePriorTest, GradientMatchesDifferencesOfTheTerm) {
    std::vector<double> scratch(3);
    for (const BaselinePriorKind kind : kKinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        const HazardPrior h = prior_of(kind);
        std::vector<double> x = log_kind(kind) ? kLogs : kHazards, gradient(3, 0.0);
        add_hazard_prior_gradient(&h, x.data(), 3, scratch.data(), gradient.data());
        for (std::size_t j = 0; j < 3; ++j) {
            const double step = 1e-6 * std::fabs(x[j]);
            std::vector<double> up(x), down(x);
            up[j] += step;
            down[j] -= step;
            const double difference = (hazard_prior_term(&h, up.data(), 3, scratch.data()) -
                                       hazard_prior_term(&h, down.data(), 3, scratch.data())) / (2 * step);
            EXPECT_NEAR(gradient[j], difference, 1e-6 * (1.0 + std::fabs(difference))) << j;
        }
    }
}

// A full conditional of the Gibbs sampler takes only the prior's terms that
// hold its coordinate: along each coordinate they must change as the whole
// term does (an autoregressive gamma's b_j also enters the next interval's
// factor, through its inverse scale r / b_j).
TEST(PiecewisePriorTest, OneCoordinatesTermsChangeAsTheWholeTerm) {
    std::vector<double> scratch(3);
    for (const BaselinePriorKind kind : kKinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        const HazardPrior h = prior_of(kind);
        for (std::int32_t j = 0; j < 3; ++j) {
            const auto k = static_cast<std::size_t>(j);
            std::vector<double> x = log_kind(kind) ? kLogs : kHazards, y = x;
            y[k] = log_kind(kind) ? x[k] + 0.7 : 2.5 * x[k];
            const double whole = hazard_prior_term(&h, x.data(), 3, scratch.data()) - hazard_prior_term(&h, y.data(), 3, scratch.data());
            const double own = hazard_prior_term_of(&h, x.data(), 3, j, scratch.data()) -
                               hazard_prior_term_of(&h, y.data(), 3, j, scratch.data());
            EXPECT_NEAR(own, whole, 1e-12 * (1.0 + std::fabs(whole))) << j;
        }
    }
}

// One interval: the autoregressive prior is its first interval's gamma; the
// flat kinds and no prior add nothing.
TEST(PiecewisePriorTest, OneIntervalAndFlatKinds) {
    const double b = 0.03;
    HazardPrior ar{}, gamma{};
    ar.kind = BaselinePriorKind::ArGamma;
    gamma.kind = BaselinePriorKind::Gamma;
    ar.scalar1 = gamma.scalar1 = 2.5;
    ar.scalar2 = gamma.scalar2 = 40;
    EXPECT_DOUBLE_EQ(hazard_prior_term(&ar, &b, 1, nullptr), hazard_prior_term(&gamma, &b, 1, nullptr));
    HazardPrior flat{};
    for (const BaselinePriorKind k : {BaselinePriorKind::Uniform, BaselinePriorKind::LogUniform}) {
        flat.kind = k;
        EXPECT_EQ(hazard_prior_term(&flat, &b, 1, nullptr), 0.0);
    }
    EXPECT_EQ(hazard_prior_term(nullptr, &b, 1, nullptr), 0.0);
}

}  // namespace
}  // namespace tavro
