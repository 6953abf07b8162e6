// One TIES=EXACT evaluation of the log likelihood, score and information
// over 20 strata, each a tie group of 50 events among 500 at risk (450
// censored at later times), p = 5 standard normal covariates, the rows in
// memory. Each group is one integral of 1 + 50 + 1275 components. The peer
// is bench/peers/exact_ties.R (R has no exact marginal likelihood; its
// coxph(ties = "exact") is the discrete conditional likelihood, the
// DISCRETE figure, timed on the same shape).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "data/risk_rows.h"
#include "host/packed.h"
#include "likelihood/exact_ties.h"

namespace {

constexpr std::int32_t kColumns = 5;
constexpr std::int32_t kGroups = 20;
constexpr std::int32_t kAtRisk = 500;
constexpr std::int32_t kEvents = 50;

struct BenchRows {
    tavro::RiskRowLayout layout = tavro::risk_row_layout(false, false, false, false, false, kColumns);
    std::vector<double> rows;
};

// One stratum: the censored rows first (later times), then the tie group.
BenchRows bench_stratum(std::mt19937_64& gen) {
    BenchRows b;
    std::normal_distribution<double> z;
    for (std::int32_t k = 0; k < kAtRisk; ++k) {
        const bool event = k >= kAtRisk - kEvents;
        b.rows.push_back(event ? (k + 1 == kAtRisk ? tavro::kTieEventClose : tavro::kTieEventOpen) : tavro::kTieCensored);
        for (std::int32_t j = 0; j < kColumns; ++j) b.rows.push_back(z(gen));
    }
    return b;
}

void BM_ExactTieGroups(benchmark::State& state) {
    std::mt19937_64 gen(7);
    std::vector<BenchRows> strata;
    for (std::int32_t s = 0; s < kGroups; ++s) strata.push_back(bench_stratum(gen));
    const std::int64_t P = tavro::packed_size(kColumns);
    std::vector<double> beta(kColumns, 0.1), risk(P + kColumns + 1), tied(risk.size()), mean(kColumns),
        score(kColumns), information(P);
    std::vector<double> ratios(kEvents), rows(kEvents * kColumns), blocks(kEvents * P), freqs(kEvents),
        integral(6 * (kEvents + 1) * (kEvents + 2) / 2), scratch(P);
    tavro::ExactWork work{ratios.data(), rows.data(), blocks.data(), freqs.data(), integral.data(), scratch.data(),
                          1e-6, kEvents};
    double logLik = 0.0;
    tavro::PassSpec spec;
    spec.layout = strata[0].layout;
    spec.selection.count = kColumns;
    spec.beta = beta.data();
    spec.mode = tavro::PassMode::Information;
    spec.work = {risk.data(), tied.data(), mean.data(), nullptr, nullptr, &work};
    spec.out = {&logLik, score.data(), information.data(), nullptr};
    for (auto _ : state) {
        logLik = 0.0;
        for (const BenchRows& s : strata) {
            tavro::PassState st;
            tavro::begin_stratum(spec, st);
            tavro::exact_rows(spec, st, s.rows.data(), kAtRisk);
        }
        benchmark::DoNotOptimize(logLik);
    }
    state.counters["log_lik"] = logLik;
}

BENCHMARK(BM_ExactTieGroups)->Unit(benchmark::kMillisecond);

}  // namespace
