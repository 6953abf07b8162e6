// The error sums of one stratum against Schemper and Henderson's formulas
// summed directly, row by row at every death time with std::exp (the
// formulas of src/checks/explained_variation.h): rows with distinct and
// with tied risks (the grouped path), late entries, weights, tied times,
// and risks so large that a censored row's own survival is below the tiny
// bound or P underflows. Both ways sum the same terms in other orders; each
// term carries a few ulps (the exp within about one), so over n rows the
// relative difference stays within n eps = 1.1e-12 at n = 5000 (the errors
// do not all fall one way: we see 1e-15): the tolerance is 1e-12. The sums
// are the same to the bit for every number of workers, and with the death
// times taken in runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "checks/explained_variation.h"
#include "checks/group_observations.h"
#include "support/group_context.h"

namespace tavro::testing_support {
namespace {

constexpr double kTiny = 1.491668147e-154;

struct Row {
    double exit, entry, fw;
    bool failure;
    double e;
};

// The step function's value at the last time at or before t; 1 before
// the first.
double at_or_before(const std::vector<double>& t, const std::vector<double>& v, double x) {
    const auto k = std::upper_bound(t.begin(), t.end(), x) - t.begin();
    return k == 0 ? 1.0 : v[static_cast<std::size_t>(k - 1)];
}

// The product-limit estimate at the distinct times of the rows whose
// flag is `failure`; at risk: entry < t <= exit.
void product_limit_of(const std::vector<Row>& rows, bool failure, std::vector<double>& t, std::vector<double>& d,
                      std::vector<double>& s) {
    for (const Row& r : rows)
        if (r.failure == failure) t.push_back(r.exit);
    std::sort(t.begin(), t.end());
    t.erase(std::unique(t.begin(), t.end()), t.end());
    double value = 1.0;
    for (double x : t) {
        double dead = 0.0, risk = 0.0;
        for (const Row& r : rows) {
            if (r.exit == x && r.failure == failure) dead += r.fw;
            if (r.entry < x && x <= r.exit) risk += r.fw;
        }
        if (risk > 0.0) value *= 1.0 - dead / risk;
        d.push_back(dead);
        s.push_back(value);
    }
}

// D and Dx straight from the formulas; H(t) = hazard * t at the death
// times, P = S0_k^r = exp(-H_k r).
InaccuracyRow direct(const std::vector<Row>& rows, double hazard) {
    std::vector<double> t, d, S, ct, cd, G;
    product_limit_of(rows, true, t, d, S);
    product_limit_of(rows, false, ct, cd, G);
    double F = 0.0, Ax = 0.0, A0 = 0.0;
    for (std::size_t k = 0; k < t.size(); ++k) {
        double W = 0.0, Lx = 0.0, L0 = 0.0;
        for (const Row& r : rows) {
            if (r.entry > t[k]) continue;
            W += r.fw;
            const double P = std::exp(-hazard * t[k] * r.e), Sk = S[k];
            double lx = 0.0, l0 = 0.0;
            if (r.exit > t[k]) {
                lx = 1.0 - P;
                l0 = 1.0 - Sk;
            } else if (r.failure) {
                lx = P;
                l0 = Sk;
            } else {
                const auto j = std::upper_bound(t.begin(), t.end(), r.exit) - t.begin();
                const double Q = std::exp(-(j == 0 ? 0.0 : hazard * t[static_cast<std::size_t>(j - 1)]) * r.e);
                const double R = at_or_before(t, S, r.exit);
                lx = Q < kTiny ? 0.0 : (1.0 - P) * P / Q + P * (1.0 - P / Q);
                l0 = R < kTiny ? 0.0 : (1.0 - Sk) * Sk / R + Sk * (1.0 - Sk / R);
            }
            Lx += r.fw * lx;
            L0 += r.fw * l0;
        }
        if (W <= 0.0) continue;
        const double f = d[k] / at_or_before(ct, G, t[k]);
        F += f;
        Ax += f * Lx / W;
        A0 += f * L0 / W;
    }
    return {F, A0 / F, Ax / F};
}

std::vector<double> cells(const std::vector<Row>& rows) {
    std::vector<double> c;
    for (const Row& r : rows) c.insert(c.end(), {r.exit, r.entry, r.fw, r.failure ? 1.0 : 0.0, r.e, 0.0});
    return c;
}

struct Case {
    const char* name;
    int n;
    int riskLevels;   // 0: every row its own risk
    double lateShare;  // the share of rows entering late
    double riskScale;  // eta = riskScale * normal
    double hazard;
    double timeSpan = 60.0;  // exit times 1 .. timeSpan
};

std::vector<Row> make_rows(const Case& c) {
    std::mt19937_64 gen(20261214);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> uniform;
    std::vector<Row> rows;
    for (int i = 0; i < c.n; ++i) {
        Row r;
        r.exit = std::ceil(c.timeSpan * uniform(gen));  // tied times
        r.entry = uniform(gen) < c.lateShare ? std::floor(r.exit * uniform(gen)) - 0.5 : -1e-12;
        r.fw = i % 3 == 0 ? 2.0 : 1.0 + 0.25 * (i % 5);
        r.failure = uniform(gen) < 0.6;
        r.e = c.riskLevels > 0 ? std::exp(0.4 * (i % c.riskLevels)) : std::exp(c.riskScale * normal(gen));
        rows.push_back(r);
    }
    return rows;
}

class StratumInaccuracyTest : public GroupContextTest {
protected:
    void threads(bool on, int count) {
        std::string error;
        host.options.set("THREADS", on ? "1" : "0", &error);
        host.options.set("CPUCOUNT", std::to_string(count), &error);
    }
};

TEST_F(StratumInaccuracyTest, EqualsTheFormulasSummedDirectly) {
    const Case cases[] = {
        {"distinct risks over two jobs", 5000, 0, 0.0, 0.6, 0.02},
        {"three tied risks, grouped", 3000, 3, 0.0, 0.0, 0.02},
        {"late entries", 2000, 0, 0.4, 0.6, 0.02},
        {"tied risks with late entries", 2000, 7, 0.3, 0.0, 0.03},
        {"own survival below the tiny bound", 600, 0, 0.1, 4.0, 0.5},
        {"risks over a wide range, many intervals", 4000, 0, 0.2, 2.5, 0.1},
        {"one death time", 500, 0, 0.0, 0.6, 0.02, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Row> rows = make_rows(c);
        const std::vector<double> subjects = cells(rows);
        std::vector<double> times, H;
        for (const Row& r : rows) times.push_back(r.exit);
        std::sort(times.begin(), times.end());
        times.erase(std::unique(times.begin(), times.end()), times.end());
        for (double t : times) H.push_back(c.hazard * t);
        const InaccuracyRow want = direct(rows, c.hazard);
        for (ErrorSumKernel kernel : {ErrorSumKernel::Direct, ErrorSumKernel::Interpolated}) {
        SCOPED_TRACE(kernel == ErrorSumKernel::Direct ? "by death time" : "interpolated");
        threads(false, 1);
        const SubjectRows view{subjects.data(), rows.size()};
        const InaccuracyRow got = stratum_inaccuracy(view, times, H, std::size_t{1} << 22, kernel);
        EXPECT_NEAR(got.weight, want.weight, 1e-12 * want.weight);
        EXPECT_NEAR(got.D, want.D, 1e-12 * want.D);
        EXPECT_NEAR(got.Dx, want.Dx, 1e-12 * want.Dx);
        for (int count : {2, 3, 8}) {
            threads(true, count);
            const InaccuracyRow again = stratum_inaccuracy(view, times, H, std::size_t{1} << 22, kernel);
            EXPECT_EQ(again.D, got.D) << count;
            EXPECT_EQ(again.Dx, got.Dx) << count;
        }
        // The rows by exit time descending, as the residual run gives them
        // (the walk that needs no sort).
        std::vector<Row> descending = rows;
        std::stable_sort(descending.begin(), descending.end(), [](const Row& a, const Row& b) { return a.exit > b.exit; });
        const std::vector<double> inRunOrder = cells(descending);
        const InaccuracyRow ordered = stratum_inaccuracy({inRunOrder.data(), rows.size()}, times, H, std::size_t{1} << 22, kernel);
        EXPECT_NEAR(ordered.weight, want.weight, 1e-12 * want.weight);
        EXPECT_NEAR(ordered.D, want.D, 1e-12 * want.D);
        EXPECT_NEAR(ordered.Dx, want.Dx, 1e-12 * want.Dx);
        // The death times in runs: of one, and of as many as 20 sums hold
        // (of the interpolation's table, some hundreds of values a time:
        // runs of a few death times, and of a few tens).
        const bool byTime = kernel == ErrorSumKernel::Direct;
        for (std::size_t most : {byTime ? std::size_t{1} : std::size_t{5000}, byTime ? std::size_t{20} : std::size_t{20000}}) {
            const InaccuracyRow runs = stratum_inaccuracy(view, times, H, most, kernel);
            EXPECT_EQ(runs.D, got.D) << most;
            if (byTime) EXPECT_EQ(runs.Dx, got.Dx) << most;
            else EXPECT_NEAR(runs.Dx, got.Dx, 1e-12 * got.Dx) << most;
        }
        }
    }
}

}  // namespace
}  // namespace tavro::testing_support
