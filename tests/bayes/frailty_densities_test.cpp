// The frailty sampler's log densities against R's densities
// (tests/reference/bayes/frailty_densities.R), the priors' quadratic forms
// against closed forms, and the direct dispersion draw against its
// inverse-gamma law.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bayes/frailty/frailty_densities.h"
#include "host/missing.h"
#include "prob/reference_table.h"
#include "rng/random_stream.h"
#include "support/module_fixture.h"

namespace tavro {
namespace {

using testing::ReferenceTable;

constexpr double kLogLik = -12.5;  // the stub likelihood's value
// Writes only the log likelihood, whatever the point, and leaves its other two outputs as they
// were. In the posterior tests any change in value therefore comes from the frailty term or the
// priors.
void stub_likelihood(ProcContext*, const double*, double* logLik, double*, double*) { *logLik = kLogLik; }

// The count must stay 4: two_coefficient_model sets frailtyCount to 4, and the term test passes 4
// as the length.
const std::vector<double> kFrailties = {-0.7, 0.15, 1.3, -0.2};  // as in the R script

// A model of p = 2 coefficients and the reference's four frailties.
FrailtyDensityModel two_coefficient_model(std::vector<double>& work) {
    FrailtyDensityModel m;
    m.coefficientCount = 2;
    m.frailtyCount = 4;
    // The model keeps a bare pointer, so the caller's vector must outlive it and must not be
    // resized. The callers give it one slot for each of the two coefficients.
    m.work = work.data();
    m.logLikelihood = &stub_likelihood;
    return m;
}

// x = (beta, u, theta, slot).
std::vector<double> state(double b0, double b1, double theta) {
    // The result has 8 elements: coefficients at 0 and 1, frailties at 2 to 5, theta at 6 and the
    // slot at 7.
    std::vector<double> x = {b0, b1};
    x.insert(x.end(), kFrailties.begin(), kFrailties.end());
    x.push_back(theta);
    x.push_back(0.0);
    return x;
}

TEST(FrailtyDensities, TermsMatchRDensities) {
    const ReferenceTable ref("frailty_densities.csv", "bayes");
    for (std::size_t r = 0; r < ref.size(); ++r) {
        const double theta = ref(r, "theta");
        const double* u = kFrailties.data();
        // With r = 1/theta the gamma term sums r ln r, -r and -lgamma(r), parts that grow and
        // largely cancel as theta gets small, so its rounding error is larger and it is allowed
        // 3e-11 where the others get 1e-12.
        EXPECT_NEAR(frailty_term(FrailtyDistribution::Gamma, u, 4, theta), ref(r, "gamma"), 1e-12 * 30) << theta;
        EXPECT_NEAR(frailty_term(FrailtyDistribution::LogNormal, u, 4, theta), ref(r, "lognormal"), 1e-12) << theta;
        struct Prior {
            DispersionPrior prior;
            const char* column;
        };
        for (const Prior& p : {Prior{{DispersionPriorKind::Improper, 0, 0}, "improper"},
                               Prior{{DispersionPriorKind::InverseGamma, 2.001, 0.001}, "igamma"},
                               Prior{{DispersionPriorKind::Gamma, 1e-4, 1e-4}, "gammaprior"}})
            EXPECT_NEAR(dispersion_prior_term(p.prior, theta), ref(r, p.column), 1e-12) << p.column << " " << theta;
    }
}

TEST(FrailtyDensities, GammaTermAtZeroFrailties) {
    const std::vector<double> zeros(5, 0.0);
    const double theta = 0.3, r = 1 / theta;
    // At u = 0 each frailty adds r ln r - r - lgamma(r), since e^u is 1 and the term linear in u
    // drops out. With theta = 0.3, r is 10/3, one frailty adds about -0.342 and the five about
    // -1.709.
    EXPECT_NEAR(frailty_term(FrailtyDistribution::Gamma, zeros.data(), 5, theta),
                5 * (r * std::log(r) - r - std::lgamma(r)), 1e-12);
}

// Every form of the coefficient prior: half its quadratic form, and the
// gradient of minus that, -P (beta - m) with P the precision matrix.
TEST(FrailtyDensities, NormalPriorForms) {
    // Sigma = [[4, 1], [1, 2]], inverse (1/7) [[2, -1], [-1, 4]].
    const double sigma[] = {4, 1, 2};
    // Three numbers hold a symmetric 2 by 2 matrix: the diagonal entries first and last, the
    // off-diagonal one between them.
    double factor[3];
    ASSERT_TRUE(cholesky_factor(sigma, 2, 0.0, factor));
    double means[] = {0.5, -1}, precisions[] = {3, 0.25};
    const double beta[] = {1.2, -0.4};
    // The quadratic form of the inverse of Sigma at the residuals a = beta0 - m0 and b = beta1 -
    // m1; the 7 is Sigma's determinant, 4 * 2 - 1 * 1.
    auto inverse_form = [](double a, double b) { return (2 * a * a - 2 * a * b + 4 * b * b) / 7; };
    struct Case {
        PriorForm form;
        bool withMeans;
        double quadratic;    // Q
        double gradient[2];  // -dQ/2
    };
    // Without means the residuals are beta itself, (1.2, -0.4); with them they are (1.2 - 0.5,
    // -0.4 + 1) = (0.7, 0.6). For the precisions 3 and 0.25 without means, Q = 4.32 + 0.04 = 4.36,
    // and the gradient is (-3 * 1.2, 0.25 * 0.4) = (-3.6, 0.1).
    const Case cases[] = {
        {PriorForm::Flat, false, 0, {0, 0}},
        {PriorForm::CommonPrecision, false, 0.5 * (1.44 + 0.16), {-0.6, 0.2}},
        {PriorForm::Precisions, false, 3 * 1.44 + 0.25 * 0.16, {-3.6, 0.1}},
        {PriorForm::Covariance, false, inverse_form(1.2, -0.4), {-(2 * 1.2 + 0.4) / 7, -(-1.2 - 1.6) / 7}},
        {PriorForm::Covariance, true, inverse_form(0.7, 0.6), {-(2 * 0.7 - 0.6) / 7, -(-0.7 + 2.4) / 7}},
        {PriorForm::Precisions, true, 3 * 0.49 + 0.25 * 0.36, {-2.1, -0.15}},
    };
    double work[2];
    for (const Case& c : cases) {
        NormalPrior prior{};
        prior.form = c.form;
        // The precision, precisions and factor are filled in for every case, so the form alone
        // must decide which of them counts. The flat case expects 0 although all three are there.
        prior.precision = 0.5;
        prior.precisions = precisions;
        prior.means = c.withMeans ? means : nullptr;
        prior.factor = factor;
        // Starting from 1 rather than 0 shows that the prior adds its gradient to what the array
        // already holds; a function that overwrote it would fail the 1 + gradient check below.
        double g[2] = {1, 1};
        EXPECT_NEAR(prior_half_form(prior, beta, 2, work, g), 0.5 * c.quadratic, 1e-14) << static_cast<int>(c.form);
        for (int i = 0; i < 2; ++i) EXPECT_NEAR(g[i], 1 + c.gradient[i], 1e-14) << static_cast<int>(c.form) << i;
    }
}

TEST(FrailtyDensities, ZeroPivotAddsNothingAndNegativePivotIsRefused) {
    // The second coefficient has no prior variance: its pivot is 0.
    const double singular[] = {4, 0, 0};
    double factor[3];
    EXPECT_TRUE(cholesky_factor(singular, 2, 0.0, factor));
    double work[2];
    NormalPrior prior{};
    prior.form = PriorForm::Covariance;
    prior.factor = factor;
    const double beta[] = {1, 5};
    // Only the first coefficient counts: half of 1 * 1 / 4 is 0.125. The second one's value of 5
    // would show at once if its zero pivot were divided by or given any weight.
    EXPECT_DOUBLE_EQ(prior_half_form(prior, beta, 2, work), 0.125);
    // This is [[1, 2], [2, 1]], whose second pivot is 1 - 2 * 2 = -3, so it is no covariance
    // matrix and the factorisation must return false.
    const double indefinite[] = {1, 2, 1};
    EXPECT_FALSE(cholesky_factor(indefinite, 2, 0.0, factor));
}

TEST(FrailtyDensities, LogPosteriorAndItsLogLikelihood) {
    const ReferenceTable ref("frailty_densities.csv", "bayes");
    const double sigma[] = {4, 1, 2};
    double factor[3];
    ASSERT_TRUE(cholesky_factor(sigma, 2, 0.0, factor));
    std::vector<double> work(2);
    // The helper sets neither prior, so the first check below also relies on the model's defaults:
    // a flat coefficient prior and the improper 1/theta.
    FrailtyDensityModel m = two_coefficient_model(work);
    m.distribution = FrailtyDistribution::LogNormal;
    const std::size_t row = 1;  // theta = 0.4
    const double theta = ref(row, "theta");
    // Flat coefficient prior, improper dispersion prior: l + F - ln theta.
    std::vector<double> x = state(1.2, -0.4, theta);
    const std::vector<double> start = x;
    LogDensityValue v = frailty_log_posterior(m, x.data());
    EXPECT_NEAR(v.logDensity, kLogLik + ref(row, "lognormal") + ref(row, "improper"), 1e-12);
    EXPECT_NEAR(v.logLik, kLogLik + ref(row, "lognormal"), 1e-12);
    // With both priors the log likelihood beside it is still l + F.
    m.prior.form = PriorForm::Covariance;
    m.prior.factor = factor;
    m.dispersionPrior = {DispersionPriorKind::InverseGamma, 2.001, 0.001};
    // The residuals are (1.2, -0.4), so q = (2.88 + 0.96 + 0.64) / 7 = 0.64 and the coefficient
    // prior lowers the log posterior by 0.32.
    const double q = (2 * 1.44 + 2 * 1.2 * 0.4 + 4 * 0.16) / 7;
    v = frailty_log_posterior(m, x.data());
    EXPECT_NEAR(v.logDensity, kLogLik + ref(row, "lognormal") - 0.5 * q + ref(row, "igamma"), 1e-12);
    EXPECT_NEAR(v.logLik, kLogLik + ref(row, "lognormal"), 1e-12);
    EXPECT_EQ(x, start);  // the point, and the slot after it, as they were
    // The density of theta alone leaves out the likelihood and the coefficient prior, which do not
    // depend on theta, so neither kLogLik nor q appears here.
    EXPECT_NEAR(dispersion_log_density(m, x.data()), ref(row, "lognormal") + ref(row, "igamma"), 1e-12);
}

// Negative, zero and missing values of theta must all give missing densities. The stub likelihood
// is finite everywhere, so the missing result can only come from the handling of theta.
TEST(FrailtyDensities, DispersionOutsideItsSupportIsRejected) {
    std::vector<double> work(2);
    FrailtyDensityModel m = two_coefficient_model(work);
    for (FrailtyDistribution d : {FrailtyDistribution::Gamma, FrailtyDistribution::LogNormal})
        for (double theta : {-0.5, 0.0, missing_value()}) {
            m.distribution = d;
            std::vector<double> x = state(0.1, 0.2, theta);
            const LogDensityValue v = frailty_log_posterior(m, x.data());
            EXPECT_TRUE(is_missing(v.logDensity)) << theta;
            EXPECT_TRUE(is_missing(v.logLik));
            EXPECT_TRUE(is_missing(dispersion_log_density(m, x.data()))) << theta;
        }
}

// With the frailties fixed the draws follow IG(a + q/2, b + sum u^2 / 2):
// mean s/(alpha-1), variance s^2/((alpha-1)^2 (alpha-2)). Each checked to 4
// Monte-Carlo standard errors: sd/sqrt(n) for the mean, and for the
// variance sigma^2 sqrt((2 + kappa)/n) with the excess kurtosis
// kappa = (30 alpha - 66)/((alpha-3)(alpha-4)) (alpha > 4 here).
class DispersionDrawTest : public testing_support::ModuleTest {};

TEST_F(DispersionDrawTest, DrawsFollowTheInverseGammaConditional) {
    const std::vector<double> u = {-0.7, 0.15, 1.3, -0.2, 0.4, -1.1, 0.05, 0.6, -0.35, 0.9};
    std::vector<double> x = {0.3};
    x.insert(x.end(), u.begin(), u.end());
    x.push_back(1.0);
    x.push_back(0.0);
    FrailtyDensityModel m;
    m.coefficientCount = 1;
    m.frailtyCount = 10;
    m.distribution = FrailtyDistribution::LogNormal;
    m.dispersionPrior = {DispersionPriorKind::InverseGamma, 2.001, 0.001};
    double sumSquares = 0;
    for (double v : u) sumSquares += v * v;
    // Ten frailties add 10 / 2 to the shape, giving alpha = 7.001; their squares sum to 4.9075,
    // giving s = 0.001 + 2.45375 = 2.45475.
    const double alpha = 2.001 + 5, s = 0.001 + sumSquares / 2;
    const InverseGammaShape ig = dispersion_full_conditional(m, x.data());
    EXPECT_DOUBLE_EQ(ig.shape, alpha);
    EXPECT_DOUBLE_EQ(ig.scale, s);

    inStep([&] {
        // The fixed seed gives the same draws on each run, so the Monte-Carlo bounds below do not
        // fail now and then by chance.
        RandomStream* stream = zrndalo(20260316);
        const int n = 100000;
        double sum = 0, sum2 = 0;
        for (int i = 0; i < n; ++i) {
            double theta = 0;
            // The new theta goes to a local and never back into x, so each draw has the same
            // conditional law and the draws are independent, as the standard errors below assume.
            ASSERT_EQ(draw_dispersion(m, x.data(), stream, &theta), DispersionDraw::Drawn);
            sum += theta;
            sum2 += theta * theta;
        }
        zrndfre(stream);
        const double mean = sum / n, variance = (sum2 - n * mean * mean) / (n - 1);
        const double trueMean = s / (alpha - 1), trueVariance = trueMean * trueMean / (alpha - 2);
        // With alpha = 7.001 the true mean is about 0.409, the variance about 0.0335 and the
        // excess kurtosis about 12, which makes the allowed errors about 0.0023 for the mean and
        // 0.0016 for the variance.
        const double kurtosis = (30 * alpha - 66) / ((alpha - 3) * (alpha - 4));
        EXPECT_NEAR(mean, trueMean, 4 * std::sqrt(trueVariance / n));
        EXPECT_NEAR(variance, trueVariance, 4 * trueVariance * std::sqrt((2 + kurtosis) / n));
    });
}

// Under 1/theta the conditional's scale is half the sum of squares alone. With all frailties 0
// that is 0 and there is no proper law to draw from, so the outcome is Degenerate and theta is set
// to 0.
TEST_F(DispersionDrawTest, ZeroFrailtiesUnderTheImproperPriorAreReported) {
    std::vector<double> x = {0.3, 0, 0, 0, 1.0, 0.0};
    FrailtyDensityModel m;
    m.coefficientCount = 1;
    m.frailtyCount = 3;
    m.distribution = FrailtyDistribution::LogNormal;
    // Both start at values the first call must replace, so the checks fail if the degenerate case
    // leaves either one untouched.
    double theta = -1;
    DispersionDraw outcome = DispersionDraw::Drawn;
    const auto draw_once = [&] {
        inStep([&] {
            RandomStream* stream = zrndalo(5);
            outcome = draw_dispersion(m, x.data(), stream, &theta);
            zrndfre(stream);
        });
    };
    draw_once();
    EXPECT_EQ(outcome, DispersionDraw::Degenerate);
    EXPECT_EQ(theta, 0.0);
    EXPECT_NE(callLog().find("all 3 frailties are 0 under the improper prior 1/Theta"), std::string::npos) << callLog();
    // Under the IG(a, b) prior the same state has a proper conditional.
    m.dispersionPrior = {DispersionPriorKind::InverseGamma, 2.001, 0.001};
    draw_once();
    EXPECT_EQ(outcome, DispersionDraw::Drawn);
    EXPECT_GT(theta, 0.0);
}

}  // namespace
}  // namespace tavro
