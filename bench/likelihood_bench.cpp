// One Efron (and Breslow) evaluation of the log likelihood, score and
// information at n = 10^6 rows and p = 10 fixed covariates, single-threaded,
// the rows in memory. The arithmetic bound of such an evaluation is the
// n p(p+1)/2 multiply-adds of the risk-set cross products (about n p^2/2)
// and one read of the rows; the counters report both rates. The peer is
// bench/peers/likelihood.R (R's coxph at iter.max = 0 on the same shape).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "data/risk_rows.h"
#include "host/packed.h"
#include "likelihood/risk_set_pass.h"

namespace {

constexpr std::int64_t kRows = 1000000;
constexpr std::int32_t kColumns = 10;

// Rows latest time first: 2000 distinct times, 70% events, standard normal
// covariates, so tie groups hold about 350 events.
struct BenchRows {
    tavro::RiskRowLayout layout = tavro::risk_row_layout(false, false, false, false, false, kColumns);
    std::vector<double> rows;
};

const BenchRows& bench_rows() {
    static const BenchRows r = [] {
        BenchRows b;
        std::mt19937_64 gen(5);
        std::normal_distribution<double> z;
        std::bernoulli_distribution event(0.7);
        std::vector<int> times(kRows);
        std::uniform_int_distribution<int> t(1, 2000);
        for (int& v : times) v = t(gen);
        std::sort(times.begin(), times.end(), std::greater<int>());
        b.rows.resize(static_cast<std::size_t>(kRows * b.layout.width));
        bool timeHasEvent = false;
        for (std::int64_t k = 0; k < kRows; ++k) {
            double* row = &b.rows[static_cast<std::size_t>(k * b.layout.width)];
            const bool e = event(gen);
            const bool same = k + 1 < kRows && times[k + 1] == times[k];
            timeHasEvent = timeHasEvent || e;
            row[b.layout.tieCode] = tavro::tie_code(e, same, timeHasEvent);
            if (!same) timeHasEvent = false;
            for (int j = 0; j < kColumns; ++j) row[b.layout.x + j] = z(gen);
        }
        return b;
    }();
    return r;
}

void run(benchmark::State& state, tavro::StratumRowsFn rowsFn) {
    const BenchRows& b = bench_rows();
    const std::int64_t P = tavro::packed_size(kColumns);
    std::vector<double> beta(kColumns, 0.05), risk(P + kColumns + 1), tied(risk.size()), mean(kColumns),
        score(kColumns), information(P), positive(P);
    double logLik = 0.0;
    tavro::PassSpec spec;
    spec.layout = b.layout;
    spec.selection.count = kColumns;
    spec.beta = beta.data();
    spec.mode = tavro::PassMode::Information;
    spec.work = {risk.data(), tied.data(), mean.data(), nullptr};
    spec.out = {&logLik, score.data(), information.data(), positive.data()};
    for (auto _ : state) {
        tavro::PassState st;
        tavro::begin_stratum(spec, st);
        rowsFn(spec, st, b.rows.data(), kRows);
        benchmark::DoNotOptimize(logLik);
    }
    const double evaluations = static_cast<double>(state.iterations());
    state.counters["multiply_adds_per_s"] =
        benchmark::Counter(evaluations * kRows * static_cast<double>(P), benchmark::Counter::kIsRate);
    state.counters["row_bytes_per_s"] =
        benchmark::Counter(evaluations * static_cast<double>(b.rows.size() * 8), benchmark::Counter::kIsRate);
}

// The bound itself: one read of the rows and one multiply-add per element of
// the packed cross products, nothing else.
void BM_CrossProductBound(benchmark::State& state) {
    const BenchRows& b = bench_rows();
    std::vector<double> S2(static_cast<std::size_t>(tavro::packed_size(kColumns)));
    for (auto _ : state) {
        std::fill(S2.begin(), S2.end(), 0.0);
        for (std::int64_t k = 0; k < kRows; ++k) {
            const double* x = &b.rows[static_cast<std::size_t>(k * b.layout.width + b.layout.x)];
            double* r = S2.data();
            for (int i = 0; i < kColumns; ++i) {
                for (int j = 0; j <= i; ++j) r[j] += x[i] * x[j];
                r += i + 1;
            }
        }
        benchmark::DoNotOptimize(S2.data());
    }
}

void BM_EfronEvaluation(benchmark::State& state) { run(state, tavro::efron_rows); }
void BM_BreslowEvaluation(benchmark::State& state) { run(state, tavro::breslow_rows); }

BENCHMARK(BM_CrossProductBound)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EfronEvaluation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BreslowEvaluation)->Unit(benchmark::kMillisecond);

}  // namespace
