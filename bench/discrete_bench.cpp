// One TIES=DISCRETE evaluation of the log likelihood, score and information:
// 20 strata of 500 rows, each with one event time at which 50 of its 500
// rows fail (the other 450 censored later), p = 5 standard normal
// covariates, the rows in memory; the log-scale and the direct recursion.
// Each member joins the subset sums of sizes 1 .. 50, so an evaluation
// costs about 20 * 500 * 50 * (1 + p + p(p+1)/2) = 10^7 updates. The peer
// is bench/peers/discrete.R (R's coxph with ties = "exact", iter.max = 0,
// on the same shape).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "data/risk_rows.h"
#include "host/packed.h"
#include "likelihood/risk_set_pass.h"

namespace {

constexpr std::int64_t kStrata = 20;
constexpr std::int64_t kAtRisk = 500;
constexpr std::int64_t kTied = 50;
constexpr std::int32_t kColumns = 5;

struct DiscreteRows {
    tavro::RiskRowLayout layout = tavro::risk_row_layout(false, false, false, false, false, kColumns);
    std::vector<double> rows;  // kStrata strata of kAtRisk rows, end to end
};

const DiscreteRows& discrete_rows_data() {
    static const DiscreteRows r = [] {
        DiscreteRows b;
        std::mt19937_64 gen(7);
        std::normal_distribution<double> z;
        b.rows.resize(static_cast<std::size_t>(kStrata * kAtRisk * b.layout.width));
        for (std::int64_t k = 0; k < kStrata * kAtRisk; ++k) {
            double* row = &b.rows[static_cast<std::size_t>(k * b.layout.width)];
            const std::int64_t i = k % kAtRisk;
            const bool event = i >= kAtRisk - kTied;
            row[b.layout.tieCode] = event ? (i == kAtRisk - 1 ? tavro::kTieEventClose : tavro::kTieEventOpen)
                                          : tavro::kTieCensored;
            for (int j = 0; j < kColumns; ++j) row[b.layout.x + j] = z(gen);
        }
        return b;
    }();
    return r;
}

void run(benchmark::State& state, bool direct) {
    const DiscreteRows& b = discrete_rows_data();
    const std::int64_t P = tavro::packed_size(kColumns);
    std::vector<double> beta(kColumns, 0.2), risk(P + kColumns + 1), mean(kColumns), score(kColumns),
        information(P), positive(P), subsets(static_cast<std::size_t>(kTied * (1 + kColumns + P)));
    double logLik = 0.0;
    tavro::PassSpec spec;
    spec.layout = b.layout;
    spec.selection.count = kColumns;
    spec.beta = beta.data();
    spec.mode = tavro::PassMode::Information;
    spec.work.risk = risk.data();
    spec.work.mean = mean.data();
    spec.work.subsets = subsets.data();
    spec.subsetDepth = kTied;
    spec.directSubsets = direct;
    spec.out = {&logLik, score.data(), information.data(), positive.data()};
    const tavro::PassMethod method{tavro::discrete_rows, nullptr, tavro::discrete_close, false, true, true};
    const tavro::EventTimeRecord record{1.0, kAtRisk, 0, kTied};
    for (auto _ : state) {
        logLik = 0.0;
        for (std::int64_t s = 0; s < kStrata; ++s) {
            tavro::PassState st;
            tavro::begin_stratum(spec, st);
            tavro::record_rows(spec, st, method, b.rows.data() + s * kAtRisk * b.layout.width, 0, record);
        }
        benchmark::DoNotOptimize(logLik);
    }
}

void BM_DiscreteLogScale(benchmark::State& state) { run(state, false); }
void BM_DiscreteDirect(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_DiscreteLogScale)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiscreteDirect)->Unit(benchmark::kMillisecond);

}  // namespace
