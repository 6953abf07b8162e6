// One evaluation of the Bayesian Cox samplers' likelihood of a coefficient's
// trial value over ROWS rows of P covariates (Breslow, tie groups of TIES
// rows and seven rows in ten events: 55 as the integer times of
// bench/cox_bench_data.h make them, 1 for distinct times, where every event
// closes its time), passed whole (THREADS 0) or in chunks
// on a crew of THREADS threads, the calling one included (1: in order).
// Wall time: with the crew the question is how well the chunks share out.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bayes/eta_likelihood.h"
#include "driver/entry.h"
#include "likelihood/chunked_pass.h"
#include "platform/host.h"

namespace {

void BM_EtaPass(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const auto p = static_cast<std::int32_t>(state.range(1));
    const auto threads = static_cast<std::int32_t>(state.range(2));
    const std::int64_t tieRows = state.range(3);
    tavro::platform::Host host;
    mcn_main(host.anchor(), host.imageAnchor());
    host.beginStep("TAVRO", {});
    const tavro::RiskRowLayout L = tavro::risk_row_layout(false, false, false, false, false, p);
    std::mt19937_64 engine(65);
    std::normal_distribution<double> z;
    std::uniform_real_distribution<double> u;
    std::vector<double> rows(static_cast<std::size_t>(n * L.width)), eta(static_cast<std::size_t>(n));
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
    const auto count = static_cast<std::int32_t>(bounds.size() - 1);
    std::vector<tavro::EtaChunk> chunks(static_cast<std::size_t>(count));
    std::vector<std::vector<tavro::EtaClose>> closes(chunks.size());
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        chunks[k].first = bounds[k];
        chunks[k].end = bounds[k + 1];
        closes[k].resize(static_cast<std::size_t>(tavro::closing_rows(L, rows.data(), bounds[k], bounds[k + 1]) + 1));
        chunks[k].closes = closes[k].data();
    }
    tavro::EtaRows etaRows{L, rows.data(), n};
    std::vector<std::uint8_t> flags(static_cast<std::size_t>(n));
    std::vector<double> columns(static_cast<std::size_t>(n * p));
    tavro::fill_eta_rows(etaRows, flags.data(), nullptr, nullptr, columns.data());
    tavro::ChunkCrew* crew = tavro::start_chunk_crew(threads);
    double delta = 0.01, sum = 0.0;
    for (auto _ : state) {
        delta = -delta;
        sum += threads == 0 ? tavro::eta_log_likelihood(L, false, rows.data(), n, eta.data(), 0, delta)
                            : tavro::chunked_eta_log_likelihood(etaRows, false, eta.data(), 0, delta, chunks.data(), count,
                                                                crew);
    }
    benchmark::DoNotOptimize(sum);
    tavro::stop_chunk_crew(crew);
    state.counters["ns_per_row"] = benchmark::Counter(static_cast<double>(n) * 1e-9,
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}
BENCHMARK(BM_EtaPass)
    ->ArgNames({"rows", "p", "threads", "ties"})
    ->ArgsProduct({{10000, 100000}, {5, 20}, {0, 1, 2, 4, 8}, {55, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
