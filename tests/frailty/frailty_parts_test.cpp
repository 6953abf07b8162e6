// The frailty fit's closed-form pieces: the packed inverse that gives the
// covariance of the joint estimates, the gamma marginal correction and the
// block Wald statistic with its adjusted degrees of freedom.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "frailty/frailty_driver.h"
#include "frailty/frailty_tables.h"
#include "frailty/gamma_search.h"
#include "support/module_fixture.h"

namespace tavro {
namespace {

// The sweeps behind the inverse run inside a step of the host.
class FrailtyParts : public testing_support::ModuleTest {
protected:
    void SetUp() override { openStep(); }
};

TEST_F(FrailtyParts, PackedInverseOfAPositiveDefiniteMatrix) {
    // [4 2; 2 3]^-1 = [3 -2; -2 4] / 8, packed lower by rows.
    const double A[] = {4, 2, 3};
    double out[3];
    EXPECT_EQ(invert_packed(A, 2, out, 1e-12), 2);
    EXPECT_NEAR(out[0], 3.0 / 8, 1e-15);
    EXPECT_NEAR(out[1], -2.0 / 8, 1e-15);
    EXPECT_NEAR(out[2], 4.0 / 8, 1e-15);
}

TEST_F(FrailtyParts, GammaCorrectionIsTheIntegratedGammaTerm) {
    // Per cluster: -(nu ln nu + nu + ln Gamma(nu + D) - ln Gamma(nu) - (D + nu) ln(D + nu)).
    const double nu = 2.5;
    for (double D : {0.0, 1.0, 3.0}) {
        const double expected = -(nu * std::log(nu) + nu + std::lgamma(nu + D) - std::lgamma(nu) - (D + nu) * std::log(D + nu));
        EXPECT_NEAR(gamma_correction(&D, 1, nu), expected, 1e-12) << D;
    }
    // A cluster without events adds exactly nu to the marginal log likelihood.
    const double none = 0.0;
    EXPECT_NEAR(gamma_correction(&none, 1, nu), -nu, 1e-12);
}

TEST_F(FrailtyParts, BlockWaldAndAdjustedDegreesOfFreedom) {
    // V = diag(2, 4) with a covariance 1, V2 = V / 2: DF2 = trace(V^-1 V2) = 1.
    const double V[] = {2, 1, 4};
    const double V2[] = {1, 0.5, 2};
    const double b[] = {1, 2};
    const std::int32_t rows[] = {0, 1};
    const BlockWald w = block_wald(V, V2, b, 2, rows, 2, 1e-12);
    // b' V^-1 b with V^-1 = [4 -1; -1 2] / 7.
    EXPECT_NEAR(w.chiSquare, (4 - 4 + 8) / 7.0, 1e-14);
    EXPECT_NEAR(w.df2, 1.0, 1e-14);
    EXPECT_EQ(w.taken, 2);
    // One row: b_1^2 / V_11 and V2_11 / V_11.
    const std::int32_t second[] = {1};
    const BlockWald one = block_wald(V, V2, b, 2, second, 1, 1e-12);
    EXPECT_NEAR(one.chiSquare, 1.0, 1e-14);
    EXPECT_NEAR(one.df2, 0.5, 1e-14);
}

}  // namespace
}  // namespace tavro
