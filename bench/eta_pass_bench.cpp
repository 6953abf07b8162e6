// One evaluation of the Bayesian Cox samplers' likelihood of a coefficient's
// trial value over ROWS rows of P covariates (Breslow, tie groups of TIES
// rows and seven rows in ten events: 55 as the integer times of
// bench/cox_bench_data.h make them, 1 for distinct times, where every event
// closes its time), passed whole (THREADS 0) or in chunks
// on a crew of THREADS threads, the calling one included (1: in order).
// Wall time: with the crew the question is how well the chunks share out.
// BM_EtaTrials: a Gibbs coordinate's five starting values of the
// coefficient, one pass each (together 0) or passed together (1).
// BM_EtaShared: the same five in the one shared pass the sampler takes
// (one anchor, each row's weights stepped by a factor), its closes on the
// crew or on the calling thread as the pass decides.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bayes/passes/eta_likelihood.h"
#include "driver/entry.h"
#include "likelihood/chunked_pass.h"
#include "platform/host.h"

namespace {

// The rows, their predictors and chunks (`copies` copies), and the crew.
struct EtaSetup {
    tavro::platform::Host host;
    tavro::RiskRowLayout L;
    std::int64_t n = 0;
    std::int32_t count = 0;
    std::vector<double> rows, eta, columns;
    std::vector<std::uint8_t> flags;
    std::vector<tavro::EtaChunk> chunks;
    std::vector<std::vector<tavro::EtaClose>> closes;
    tavro::EtaRows etaRows;
    tavro::ChunkCrew* crew = nullptr;

    EtaSetup(std::int64_t rowCount, std::int32_t p, std::int32_t threads, std::int64_t tieRows, std::int32_t copies) {
        n = rowCount;
        mcn_main(host.anchor(), host.imageAnchor());
        host.beginStep("TAVRO", {});
        L = tavro::risk_row_layout(false, false, false, false, false, p);
        std::mt19937_64 engine(65);
        std::normal_distribution<double> z;
        std::uniform_real_distribution<double> u;
        rows.resize(static_cast<std::size_t>(n * L.width));
        eta.resize(static_cast<std::size_t>(n));
        bool events = false;
        for (std::int64_t r = 0; r < n; ++r) {
            const bool event = u(engine) < 0.7, last = (r + 1) % tieRows == 0 || r + 1 == n;
            events = events || event;
            double* row = &rows[static_cast<std::size_t>(r * L.width)];
            row[L.tieCode] = event ? (last ? tavro::kTieEventClose : tavro::kTieEventOpen)
                                   : (last && events ? tavro::kTieCensoredClose : tavro::kTieCensored);
            if (last) events = false;
            double e = 0.0;
            for (std::int32_t j = 0; j < p; ++j) e += 0.1 * (row[L.x + j] = z(engine));
            eta[static_cast<std::size_t>(r)] = e;
        }
        const std::vector<std::int64_t> bounds = tavro::chunk_bounds(L, rows.data(), n, tavro::eta_chunk_count(n));
        count = static_cast<std::int32_t>(bounds.size() - 1);
        chunks.resize(static_cast<std::size_t>(count * copies));
        closes.resize(chunks.size());
        for (std::size_t k = 0; k < chunks.size(); ++k) {
            const std::size_t c = k % static_cast<std::size_t>(count);
            chunks[k].first = bounds[c];
            chunks[k].end = bounds[c + 1];
            closes[k].resize(static_cast<std::size_t>(tavro::closing_rows(L, rows.data(), bounds[c], bounds[c + 1]) + 1));
            chunks[k].closes = closes[k].data();
        }
        etaRows = tavro::EtaRows{L, rows.data(), n};
        flags.resize(static_cast<std::size_t>(n));
        columns.resize(static_cast<std::size_t>(n * p));
        tavro::fill_eta_rows(etaRows, flags.data(), nullptr, nullptr, columns.data());
        crew = tavro::start_chunk_crew(threads);
    }
    ~EtaSetup() { tavro::stop_chunk_crew(crew); }
};

void BM_EtaPass(benchmark::State& state) {
    const auto threads = static_cast<std::int32_t>(state.range(2));
    EtaSetup e(state.range(0), static_cast<std::int32_t>(state.range(1)), threads, state.range(3), 1);
    double delta = 0.01, sum = 0.0;
    for (auto _ : state) {
        delta = -delta;
        sum += threads == 0 ? tavro::eta_log_likelihood(e.L, false, e.rows.data(), e.n, e.eta.data(), 0, delta)
                            : tavro::chunked_eta_log_likelihood(e.etaRows, false, e.eta.data(), 0, delta, e.chunks.data(),
                                                                e.count, e.crew);
    }
    benchmark::DoNotOptimize(sum);
    state.counters["ns_per_row"] = benchmark::Counter(static_cast<double>(e.n) * 1e-9,
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}
BENCHMARK(BM_EtaPass)
    ->ArgNames({"rows", "p", "threads", "ties"})
    ->ArgsProduct({{10000, 100000}, {5, 20}, {0, 1, 2, 4, 8}, {55, 10, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_EtaTrials(benchmark::State& state) {
    constexpr std::int32_t kTrials = 5;
    const bool together = state.range(3) != 0;
    EtaSetup e(state.range(0), 20, static_cast<std::int32_t>(state.range(1)), state.range(2), together ? kTrials : 1);
    const double deltas[kTrials] = {-0.02, -0.01, 0.0, 0.01, 0.02};
    double out[kTrials], sum = 0.0;
    for (auto _ : state) {
        if (together) {
            tavro::chunked_eta_log_likelihoods(e.etaRows, false, e.eta.data(), 0, deltas, kTrials, e.chunks.data(),
                                               e.count, e.crew, out);
        } else {
            for (std::int32_t t = 0; t < kTrials; ++t)
                out[t] = tavro::chunked_eta_log_likelihood(e.etaRows, false, e.eta.data(), 0, deltas[t], e.chunks.data(),
                                                           e.count, e.crew);
        }
        sum += out[0] + out[kTrials - 1];
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_EtaTrials)
    ->ArgNames({"rows", "threads", "ties", "together"})
    ->ArgsProduct({{10000}, {1, 4, 8}, {10, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_EtaShared(benchmark::State& state) {
    constexpr std::int32_t kTrials = 5;
    EtaSetup e(state.range(0), 20, static_cast<std::int32_t>(state.range(1)), state.range(2), kTrials);
    const double deltas[kTrials] = {-0.02, -0.01, 0.0, 0.01, 0.02};
    double out[kTrials], sum = 0.0;
    for (auto _ : state) {
        tavro::shared_eta_log_likelihoods(e.etaRows, false, e.eta.data(), 0, deltas, kTrials, 1.0, e.chunks.data(),
                                          e.count, e.crew, out);
        sum += out[0] + out[kTrials - 1];
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_EtaShared)
    ->ArgNames({"rows", "threads", "ties"})
    ->ArgsProduct({{10000, 100000}, {1, 8}, {5, 50}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
