// The frailty likelihood under TIES=DISCRETE and EXACT: a row widened by
// its cluster's indicator is the plain row with q indicator columns ahead
// of its covariates, so at any joint vector x = (u, beta) the member equals
// the plain discrete or exact pass over such rows (both checked against R
// and closed forms in tests/likelihood). On the rats data (100 litters,
// tied times) with frequencies of 1 to 3 and one of 0.5, in every
// derivative mode, with the rows in memory and read one by one; the
// outputs are added into, so a second call doubles them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "common/statement_records.h"
#include "frailty/frailty_fit.h"
#include "frailty/frailty_likelihood.h"
#include "likelihood/exact_ties.h"
#include "likelihood/routine_context.h"

namespace tavro::testing {
namespace {

struct ClusterData {
    StratumRows framed;    // tieCode, freq, cluster, rx, male
    StratumRows widened;   // tieCode, freq, q indicators, rx, male
    std::vector<std::vector<EventTimeRecord>> records;
    std::int32_t q = 0;
};

// The rats' rows latest time first, with frequencies 1, 2, 3 in turn and
// 0.5 on the first event row.
ClusterData BuildRats() {
    const ReferenceTable data("rats.csv", "frailty");
    ClusterData out;
    std::vector<std::size_t> order(data.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return data(a, "time") > data(b, "time"); });
    for (std::size_t i = 0; i < data.size(); ++i) out.q = std::max(out.q, static_cast<std::int32_t>(data(i, "litter")));
    out.framed.layout = risk_row_layout(false, true, false, false, true, 2);
    out.widened.layout = risk_row_layout(false, true, false, false, false, out.q + 2);
    bool halved = false;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t i = order[k];
        const bool event = data(i, "status") != 0.0;
        const bool same = k + 1 < order.size() && data(order[k + 1], "time") == data(i, "time");
        bool timeHasEvent = event;
        for (std::size_t j = k; j-- > 0 && data(order[j], "time") == data(i, "time");)
            timeHasEvent = timeHasEvent || data(order[j], "status") != 0.0;
        double f = 1.0 + static_cast<double>(k % 3);
        if (event && !halved) f = 0.5, halved = true;
        const double code = tie_code(event, same, timeHasEvent);
        const double level = data(i, "litter") - 1.0;
        for (double v : {code, f, level, data(i, "rx"), data(i, "male")}) out.framed.rows.push_back(v);
        std::vector<double> row(static_cast<std::size_t>(out.widened.layout.width), 0.0);
        row[0] = code;
        row[1] = f;
        row[static_cast<std::size_t>(2 + level)] = 1.0;
        row[static_cast<std::size_t>(2 + out.q)] = data(i, "rx");
        row[static_cast<std::size_t>(3 + out.q)] = data(i, "male");
        out.widened.rows.insert(out.widened.rows.end(), row.begin(), row.end());
    }
    const auto n = static_cast<std::int64_t>(order.size());
    out.framed.starts = out.widened.starts = {0, n};
    out.records = BuildEventRecords(out.framed);
    return out;
}

// The plain exact pass's work for at most D events per time over n columns.
struct ExactSlots {
    std::vector<double> doubles;
    ExactWork work;
    ExactSlots(std::int64_t D, std::int32_t n, double tolerance) {
        const std::int64_t Q = static_cast<std::int64_t>(n) * (n + 1) / 2;
        doubles.assign(static_cast<std::size_t>(D * (2 + n + Q) + 3 * (D + 1) * (D + 2) + Q), 0.0);
        double* p = doubles.data();
        work = ExactWork{p, p + D, p + D + D * n, p + D + D * n + D * Q, p + 2 * D + D * n + D * Q,
                         p + 2 * D + D * n + D * Q + 3 * (D + 1) * (D + 2), tolerance, D};
    }
};

class FrailtyTiesMember : public RoutineContextTest {};

TEST_F(FrailtyTiesMember, WidenedRowsGiveThePlainPassOverIndicatorColumns) {
    const ClusterData d = BuildRats();
    const std::int32_t n = d.q + 2;
    std::vector<double> x(static_cast<std::size_t>(n));
    for (std::int32_t k = 0; k < d.q; ++k) x[static_cast<std::size_t>(k)] = 0.8 * std::sin(1.7 * k);
    x[static_cast<std::size_t>(d.q)] = 0.6;
    x[static_cast<std::size_t>(d.q + 1)] = -1.2;
    const std::int64_t N = static_cast<std::int64_t>(n) * (n + 1) / 2;
    constexpr double kTolerance = 1e-10;

    for (const Ties ties : {Ties::Discrete, Ties::Exact}) {
        SCOPED_TRACE(ties == Ties::Discrete ? "discrete" : "exact");
        PassResult want;
        if (ties == Ties::Discrete) {
            want = RunDiscrete(d.widened, d.records, x, false);
        } else {
            ExactSlots slots(DeepestTies(d.records), n, kTolerance);
            want = RunPass(d.widened, x, exact_rows, PassMode::Information, nullptr, &slots.work);
        }
        for (const bool inMemory : {true, false}) {
            SCOPED_TRACE(inMemory ? "in memory" : "row by row");
            Load(d.framed, d.records, true, inMemory);
            ctx->model.ties = ties;
            ctx->likelihood.exactTolerance = kTolerance;
            FrailtyRecord record{};
            FrailtyFit fit;
            fit.q = d.q;
            fit.m = fit.p = 2;
            fit.n = n;
            fit.estimable = {0, 1};
            fit.levelColumn.resize(static_cast<std::size_t>(d.q));
            std::iota(fit.levelColumn.begin(), fit.levelColumn.end(), 0);
            record.fit = &fit;
            ctx->requests.frailty = &record;

            double ll = 0.0, llValue = 0.0, llGradient = 0.0;
            std::vector<double> g(static_cast<std::size_t>(n), 0.0), gOnly = g, h(static_cast<std::size_t>(N), 0.0);
            frailty_likelihood(ctx.get(), x.data(), &ll, g.data(), h.data());
            frailty_likelihood(ctx.get(), x.data(), &llValue, nullptr, nullptr);
            frailty_likelihood(ctx.get(), x.data(), &llGradient, gOnly.data(), nullptr);
            frailty_likelihood(ctx.get(), x.data(), &llGradient, gOnly.data(), nullptr);
            ctx->requests.frailty = nullptr;

            const double scale = std::fabs(want.logLik);
            EXPECT_NEAR(ll, want.logLik, 1e-12 * scale);
            EXPECT_NEAR(llValue, want.logLik, 1e-12 * scale);
            EXPECT_NEAR(llGradient, 2.0 * want.logLik, 2e-12 * scale);
            for (std::int32_t i = 0; i < n; ++i) {
                const auto k = static_cast<std::size_t>(i);
                EXPECT_NEAR(g[k], want.score[k], 1e-11) << i;
                EXPECT_NEAR(gOnly[k], 2.0 * want.score[k], 2e-11) << i;
            }
            for (std::int64_t e = 0; e < N; ++e) {
                const auto k = static_cast<std::size_t>(e);
                EXPECT_NEAR(h[k], want.information[k], 1e-11 * std::max(1.0, std::fabs(want.information[k]))) << e;
            }
        }
    }
}

}  // namespace
}  // namespace tavro::testing
