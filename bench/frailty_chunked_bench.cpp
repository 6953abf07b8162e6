// One evaluation of the Bayesian frailty sampler's log partial likelihood
// with its gradient (bayes/frailty/chunked_frailty_pass.h), the No-U-Turn moves'
// unit of work, on 10^5 right-censored rows in 10^3 clusters with two
// covariates (the size of bench/peers/bayes_frailty.R), Breslow and Efron,
// on crews of 1 and 8 threads:
//     tavro_bench --benchmark_filter=FrailtyChunked
// The whole step against Stan: bench/bayes_frailty_step.sh.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "bench_host.h"
#include "bayes/frailty/chunked_frailty_pass.h"
#include "linalg/dense/chunk_crew.h"

namespace {

constexpr std::int64_t kRows = 100000;
constexpr std::int32_t kClusters = 1000;
constexpr std::int32_t kCovariates = 2;

struct FrailtyBenchRows {
    tavro::BorderedRows rows;
    std::vector<double> x;  // (beta, u)
};

// Times on a grid of 0.01 (ties), 75% events, latest first; a row closes
// its time when the next row's time differs.
const FrailtyBenchRows& bench_rows() {
    static const FrailtyBenchRows b = [] {
        FrailtyBenchRows r;
        std::mt19937_64 g(20261216);
        std::normal_distribution<double> z;
        std::uniform_real_distribution<double> u;
        std::vector<double> frailty(kClusters), time(kRows);
        for (double& v : frailty) v = 0.3 * z(g);
        std::vector<std::int32_t> cluster(kRows);
        std::vector<double> x(kRows * kCovariates);
        std::vector<bool> event(kRows);
        for (std::int64_t i = 0; i < kRows; ++i) {
            cluster[i] = static_cast<std::int32_t>(g() % kClusters);
            x[i * 2] = z(g);
            x[i * 2 + 1] = u(g) < 0.5 ? 1.0 : 0.0;
            const double eta = 0.5 * x[i * 2] - 0.3 * x[i * 2 + 1] + frailty[cluster[i]];
            time[i] = std::ceil(-std::log(u(g)) * std::exp(-eta) * 100.0) / 100.0;
            event[i] = u(g) < 0.75;
        }
        std::vector<std::int64_t> order(kRows);
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t c) { return time[a] > time[c]; });
        tavro::BorderedRows& R = r.rows;
        for (std::int64_t k = 0; k < kRows; ++k) {
            const std::int64_t i = order[k];
            const bool closes = k + 1 == kRows || time[order[k + 1]] != time[i];
            R.cluster.push_back(cluster[i]);
            R.flags.push_back(static_cast<std::uint8_t>((event[i] ? tavro::kRowEvent : 0) | (closes ? tavro::kRowCloses : 0) |
                                                        (k == 0 ? tavro::kRowFirst : 0)));
            R.freq.push_back(1.0);
            R.weight.push_back(1.0);
            R.offset.push_back(0.0);
            R.x.push_back(x[i * 2]);
            R.x.push_back(x[i * 2 + 1]);
        }
        R.ready = true;
        r.x = {0.5, -0.3};
        r.x.insert(r.x.end(), frailty.begin(), frailty.end());
        return r;
    }();
    return b;
}

void BM_FrailtyChunkedGradient(benchmark::State& state) {
    const FrailtyBenchRows& b = bench_rows();
    const bool efron = state.range(1) != 0;
    tavro::ChunkedFrailtyPass pass;
    tavro::plan_chunked_frailty_pass(b.rows, kClusters, kCovariates, efron, tavro::kFrailtyChunkRows, pass);
    tavro_bench::ensure_host();
    pass.crew = tavro::start_chunk_crew(static_cast<std::int32_t>(state.range(0)));
    std::vector<double> gradient(kCovariates + kClusters);
    for (auto _ : state) {
        double logLik = 0.0;
        tavro::chunked_frailty_loglik(pass, b.x.data(), &logLik, gradient.data());
        benchmark::DoNotOptimize(logLik);
    }
    tavro::stop_chunk_crew(pass.crew);
}

BENCHMARK(BM_FrailtyChunkedGradient)
    ->Args({1, 0})
    ->Args({8, 0})
    ->Args({1, 1})
    ->Args({8, 1})
    ->ArgNames({"threads", "efron"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
