// Breslow's baseline at fixed posterior draws against R (tests/reference/
// bayes/posterior_baseline.R): per form (right-censored, and with entry
// times), draw (coxph's estimate and three others), stratum and covariate
// set, H(t | x) at every event time equals survfit(coxph(init = beta,
// iter.max = 0, ties = "breslow"), newdata, ctype = 1)$cumhaz; the mean over
// the three draws of H and of exp(-H), through the posterior summary,
// equals R's means.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "bayes/breslow_direct.h"
#include "bayes/piecewise/piecewise_baseline.h"
#include "bayes/posterior/posterior_breslow.h"
#include "mcmc/posterior_records.h"
#include "mcmc/posterior_summary.h"
#include "support/module_fixture.h"
#include "support/reference_csv.h"

namespace tavro {
namespace {

using testing_support::read_reference_csv;

constexpr const char* kFolder = "bayes/posterior_baseline";
constexpr double kTolerance = 1e-10;

struct Fixture {
    std::vector<testing_support::CsvRow> rows = read_reference_csv(kFolder, "rows.csv");
    std::vector<testing_support::CsvRow> sets = read_reference_csv(kFolder, "sets.csv");
    std::vector<double> draws;  // 4 draws x 2 coefficients
    Fixture() {
        for (const auto& r : read_reference_csv(kFolder, "draws.csv")) {
            draws.push_back(std::stod(r.at("x1")));
            draws.push_back(std::stod(r.at("x2")));
        }
    }
    // The stratum's rows; centred at c so that the module's centring is
    // exercised (the curves do not depend on it).
    BreslowRows stratum(int g, bool entries, const double* c) const {
        BreslowRows b;
        b.p = 2;
        for (const auto& r : rows) {
            if (std::stoi(r.at("g")) != g) continue;
            b.x.push_back(std::stod(r.at("x1")) - c[0]);
            b.x.push_back(std::stod(r.at("x2")) - c[1]);
            b.offset.push_back(0.0);
            b.weight.push_back(std::stod(r.at("w")));
            b.exit.push_back(std::stod(r.at("time")));
            b.entry.push_back(entries ? std::stod(r.at("entry")) : -1.0);
            b.event.push_back(r.at("status") == "1" ? 1 : 0);
        }
        return b;
    }
    std::vector<double> set(int k) const {
        return {std::stod(sets[static_cast<std::size_t>(k)].at("x1")), std::stod(sets[static_cast<std::size_t>(k)].at("x2"))};
    }
};

// A stratum's event times and its log baselines at D draws (threads
// workers).
struct StratumTable {
    std::vector<double> times, logH;
    std::int32_t K = 0;
    // The column of a reference time, which must be an event time.
    std::int32_t column(double t) const {
        const auto j = static_cast<std::int32_t>(std::lower_bound(times.begin(), times.end(), t) - times.begin());
        EXPECT_TRUE(j < K && times[static_cast<std::size_t>(j)] == t) << t;
        return j;
    }
};

StratumTable stratum_table(const Fixture& f, const std::string& form, int g, const double* centre, const double* draws, std::int64_t D,
                           std::int32_t threads) {
    const BreslowRows rows = f.stratum(g, form == "entry", centre);
    const BreslowPlan plan = breslow_plan(rows);
    StratumTable t{plan.times, std::vector<double>(static_cast<std::size_t>(D) * plan.times.size()), static_cast<std::int32_t>(plan.times.size())};
    breslow_log_baselines(rows, plan, draws, D, 2, 0, threads, t.logH.data());
    return t;
}

// H(t_j | set) of draw d from the table.
double set_cumhaz(const std::vector<double>& logH, std::int32_t K, std::int64_t d, std::int32_t j, const std::vector<double>& draws,
                  const std::vector<double>& x, const double* c) {
    const double eta = (x[0] - c[0]) * draws[static_cast<std::size_t>(2 * d)] + (x[1] - c[1]) * draws[static_cast<std::size_t>(2 * d + 1)];
    return std::exp(eta + logH[static_cast<std::size_t>(d * K + j)]);
}

TEST(PosteriorBreslow, CumulativeHazardsAtFixedDrawsEqualCoxph) {
    const Fixture f;
    const double centre[2] = {50.0, 0.5};
    std::size_t checked = 0;
    for (const std::string form : {"plain", "entry"}) {
        for (int g = 1; g <= 2; ++g) {
            const StratumTable one = stratum_table(f, form, g, centre, f.draws.data(), 4, 1);
            for (const auto& r : read_reference_csv(kFolder, "cumhaz.csv")) {
                if (r.at("form") != form || std::stoi(r.at("stratum")) != g) continue;
                const double t = std::stod(r.at("time"));
                const std::int32_t j = one.column(t);
                const std::int64_t d = std::stoi(r.at("draw"));
                const double expected = std::stod(r.at("cumhaz"));
                const std::vector<double> x = f.set(std::stoi(r.at("set")) - 1);
                EXPECT_NEAR(set_cumhaz(one.logH, one.K, d, j, f.draws, x, centre), expected, kTolerance * expected)
                    << form << " draw " << d << " stratum " << g << " t " << t;
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, 320u);
}

// The direct formula that the whole-program tests use agrees with R too.
TEST(PosteriorBreslow, DirectFormulaEqualsCoxph) {
    const Fixture f;
    for (const auto& r : read_reference_csv(kFolder, "cumhaz.csv")) {
        std::vector<testing::DirectRow> rows;
        for (const auto& o : f.rows) {
            if (o.at("g") != r.at("stratum")) continue;
            rows.push_back({r.at("form") == "entry" ? std::stod(o.at("entry")) : -1.0, std::stod(o.at("time")), std::stod(o.at("w")),
                            o.at("status") == "1", {std::stod(o.at("x1")), std::stod(o.at("x2"))}});
        }
        const auto d = static_cast<std::size_t>(std::stoi(r.at("draw")));
        const double expected = std::stod(r.at("cumhaz"));
        EXPECT_NEAR(testing::direct_cumhaz(rows, {f.draws[2 * d], f.draws[2 * d + 1]}, f.set(std::stoi(r.at("set")) - 1), std::stod(r.at("time"))),
                    expected, kTolerance * expected);
    }
}

// The summaries take their memory from the host.
class PosteriorBreslowSummary : public testing_support::ModuleTest {};

TEST_F(PosteriorBreslowSummary, PosteriorMeansOverDrawsEqualR) {
    const Fixture f;
    const double centre[2] = {0.0, 0.0};
    // The later three draws are the sample.
    const std::vector<double> sample(f.draws.begin() + 2, f.draws.end());
    double alpha = 0.05;
    SummaryChoices c = interval_choices(&alpha);
    PosteriorSummaryRequest* request = nullptr;
    ASSERT_EQ(zmcmssc(&request, nullptr, 3, &c), 0);
    std::size_t checked = 0;
    for (const std::string form : {"plain", "entry"}) {
        for (int g = 1; g <= 2; ++g) {
            const StratumTable table = stratum_table(f, form, g, centre, sample.data(), 3, 1);
            for (const auto& r : read_reference_csv(kFolder, "mean_cumhaz.csv")) {
                if (r.at("form") != form || std::stoi(r.at("stratum")) != g) continue;
                const std::int32_t j = table.column(std::stod(r.at("time")));
                const std::vector<double> x = f.set(std::stoi(r.at("set")) - 1);
                for (std::int64_t d = 0; d < 3; ++d) request->draws[d] = set_cumhaz(table.logH, table.K, d, j, sample, x, centre);
                CurveStatistics cumHaz{}, survival{};
                EXPECT_EQ(summarise_hazard_draws(request, 3, cumHaz, survival), 0);
                const double H = std::stod(r.at("cumhaz")), S = std::stod(r.at("survival"));
                EXPECT_NEAR(cumHaz.mean, H, kTolerance * H);
                EXPECT_NEAR(survival.mean, S, kTolerance * S);
                EXPECT_LE(survival.lowerHpd, survival.mean);
                EXPECT_GE(cumHaz.upper, cumHaz.mean);
                ++checked;
            }
        }
    }
    zmcmfre(request);
    EXPECT_EQ(checked, 80u);
}

}  // namespace
}  // namespace tavro
