// The test of estimates that may be infinite, through the Newton probe on
// closed-form log likelihoods: l = -log(1 + exp(-t)) rises to an asymptote
// (0, which the relative gradient criterion never reaches, or -1, which it
// does), while a quadratic has a finite maximum.
#include "fit/divergence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/packed.h"
#include "support/module_fixture.h"

namespace tavro {
namespace {

class Divergence : public testing_support::ModuleTest {
protected:
    void SetUp() override { openStep(); }
};

// Coordinate i of the log likelihood: the asymptotic form (rising to
// `ceiling`) or -(t - 2)^2; the terms add, so the information is diagonal.
struct Coordinate {
    bool asymptotic;
    double ceiling;
};

ProbeLikelihood sum_of(const std::vector<Coordinate>& terms) {
    return [terms](const double* t, double& logLik, double* gradient, double* information) {
        const auto n = static_cast<std::int32_t>(terms.size());
        logLik = 0.0;
        std::fill_n(information, packed_size(n), 0.0);
        for (std::int32_t i = 0; i < n; ++i) {
            const double e = std::exp(-t[i]);
            const Coordinate& c = terms[static_cast<std::size_t>(i)];
            logLik += c.asymptotic ? c.ceiling - std::log1p(e) : -(t[i] - 2.0) * (t[i] - 2.0);
            gradient[i] = c.asymptotic ? e / (1.0 + e) : -2.0 * (t[i] - 2.0);
            information[packed_index(i, i)] = c.asymptotic ? e / ((1.0 + e) * (1.0 + e)) : 2.0;
        }
        return true;
    };
}

TEST_F(Divergence, ListsTheCoordinatesThatRunOff) {
    struct Case {
        const char* name;
        std::vector<Coordinate> terms;
        std::vector<double> start;
        std::int32_t minSteps;
        std::vector<std::int32_t> expected;
    };
    const Case cases[] = {
        {"asymptote 0: the iterations run out", {{true, 0.0}}, {0.0}, 0, {0}},
        {"asymptote -1: the criterion is met", {{true, -1.0}}, {0.0}, 0, {0}},
        {"one of two", {{false, 0.0}, {true, -1.0}}, {0.0, 0.0}, 0, {1}},
        {"a finite maximum", {{false, 0.0}, {false, 0.0}}, {0.0, 0.0}, 0, {}},
        {"from the maximum itself", {{false, 0.0}}, {2.0}, 1, {}},
        {"from a point on the way", {{true, -1.0}}, {15.0}, 1, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto n = static_cast<std::int32_t>(c.terms.size());
        EXPECT_EQ(probe_divergence(n, c.start.data(), sum_of(c.terms), 1e-12, c.minSteps), c.expected);
    }
}

}  // namespace
}  // namespace tavro
