// One Efron (and Breslow) evaluation of the log likelihood, score and
// information at n = 10^6 rows and p = 10 fixed covariates, the rows in
// memory: single-threaded, and split into chunks over 1, 2, 4 and 8 of the
// kernel's workers (one worker: the chunked pass run in order on the
// calling thread, as a step on one thread runs it). The crossover runs time the
// serial and the 8-worker pass at smaller n, for the size from which the
// likelihood routines hand a stratum to the workers. The arithmetic bound of such an evaluation is the
// n p(p+1)/2 multiply-adds of the risk-set cross products (about n p^2/2)
// and one read of the rows; the counters report both rates. The peer is
// bench/peers/likelihood.R (R's coxph at iter.max = 0 on the same shape).
// The by-columns runs compare the information formed row by row with the
// one formed by blocks of rows (BLAS-3) at p = 10 and 50.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "data/risk_rows.h"
#include "driver/entry.h"
#include "host/packed.h"
#include "likelihood/blocked_information.h"
#include "likelihood/chunked_pass.h"
#include "likelihood/risk_set_pass.h"
#include "linalg/dense/puddle_pool.h"
#include "platform/host.h"
#include "bench_host.h"

namespace {

constexpr std::int64_t kRows = 1000000;
constexpr std::int32_t kColumns = 10;

// Rows latest time first: 2000 distinct times, 70% events, standard normal
// covariates, so tie groups hold about 350 events.
struct BenchRows {
    tavro::RiskRowLayout layout;
    std::vector<double> rows;
};

BenchRows make_rows(std::int64_t n, std::int32_t p) {
    BenchRows b;
    b.layout = tavro::risk_row_layout(false, false, false, false, false, p);
    std::mt19937_64 gen(5);
    std::normal_distribution<double> z;
    std::bernoulli_distribution event(0.7);
    std::vector<int> times(static_cast<std::size_t>(n));
    std::uniform_int_distribution<int> t(1, 2000);
    for (int& v : times) v = t(gen);
    std::sort(times.begin(), times.end(), std::greater<int>());
    b.rows.resize(static_cast<std::size_t>(n * b.layout.width));
    bool timeHasEvent = false;
    for (std::int64_t k = 0; k < n; ++k) {
        double* row = &b.rows[static_cast<std::size_t>(k * b.layout.width)];
        const bool e = event(gen);
        const bool same = k + 1 < n && times[k + 1] == times[k];
        timeHasEvent = timeHasEvent || e;
        row[b.layout.tieCode] = tavro::tie_code(e, same, timeHasEvent);
        if (!same) timeHasEvent = false;
        for (int j = 0; j < p; ++j) row[b.layout.x + j] = z(gen);
    }
    return b;
}

const BenchRows& bench_rows() {
    static const BenchRows r = make_rows(kRows, kColumns);
    return r;
}

using tavro_bench::ensure_host;

// One evaluation over rows on the given workers: the unsplit pass for 0,
// the chunked pass in order on the calling thread for 1, else the kernel's
// pool.
struct Evaluation {
    std::int32_t p;
    std::int64_t P;
    std::vector<double> beta, risk, tied, mean, score, information, positive;
    double logLik = 0.0;
    tavro::PassSpec spec;

    Evaluation(const BenchRows& b, std::int32_t columns)
        : p(columns), P(tavro::packed_size(columns)), beta(static_cast<std::size_t>(columns), 0.05),
          risk(static_cast<std::size_t>(P + columns + 1)), tied(risk.size()), mean(static_cast<std::size_t>(columns)),
          score(mean.size()), information(static_cast<std::size_t>(P)), positive(information.size()) {
        spec.layout = b.layout;
        spec.selection.count = p;
        spec.beta = beta.data();
        spec.mode = tavro::PassMode::Information;
        spec.work = {risk.data(), tied.data(), mean.data(), nullptr};
        spec.out = {&logLik, score.data(), information.data(), positive.data(), true};  // as a fit asks
    }

    void run(const BenchRows& b, tavro::StratumRowsFn rowsFn, std::int32_t workers) {
        const std::int64_t n = static_cast<std::int64_t>(b.rows.size()) / b.layout.width;
        if (workers == 0) {
            tavro::PassState st;
            tavro::begin_stratum(spec, st);
            rowsFn(spec, st, b.rows.data(), n);
        } else if (workers == 1) {
            tavro::split_stratum_pass(spec, rowsFn, b.rows.data(), n, 1);
        } else {
            tavro::split_stratum_pass(spec, rowsFn, b.rows.data(), n, workers);
        }
    }
};

void run(benchmark::State& state, tavro::StratumRowsFn rowsFn) {
    const BenchRows& b = bench_rows();
    Evaluation e(b, kColumns);
    for (auto _ : state) {
        e.run(b, rowsFn, 0);
        benchmark::DoNotOptimize(e.logLik);
    }
    const double evaluations = static_cast<double>(state.iterations());
    state.counters["multiply_adds_per_s"] =
        benchmark::Counter(evaluations * kRows * static_cast<double>(e.P), benchmark::Counter::kIsRate);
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

// One serial evaluation at n = 10^6 and p = range(0), the information
// formed row by row (range(1) = 0) or by blocks of rows after a gradient
// pass (1: likelihood/blocked_information.h).
void by_columns(benchmark::State& state, tavro::StratumRowsFn rowsFn) {
    static std::map<std::int64_t, BenchRows> cache;
    const std::int64_t p = state.range(0);
    if (!cache.count(p)) cache[p] = make_rows(kRows, static_cast<std::int32_t>(p));
    const BenchRows& b = cache[p];
    Evaluation e(b, static_cast<std::int32_t>(p));
    const std::int64_t n = static_cast<std::int64_t>(b.rows.size()) / b.layout.width;
    for (auto _ : state) {
        if (state.range(1) != 0) {
            tavro::blocked_information_pass(e.spec, rowsFn, b.rows.data(), n, false, 1);
        } else {
            tavro::PassState st;
            tavro::begin_stratum(e.spec, st);
            rowsFn(e.spec, st, b.rows.data(), n);
        }
        benchmark::DoNotOptimize(e.logLik);
    }
    state.counters["multiply_adds_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kRows * static_cast<double>(e.P), benchmark::Counter::kIsRate);
}

void BM_EfronByColumns(benchmark::State& state) { by_columns(state, tavro::efron_rows); }
void BM_BreslowByColumns(benchmark::State& state) { by_columns(state, tavro::breslow_rows); }

BENCHMARK(BM_EfronByColumns)->ArgsProduct({{10, 20, 30, 50}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BreslowByColumns)->ArgsProduct({{10, 50}, {0, 1}})->Unit(benchmark::kMillisecond);

// The CPU time of every thread of the process: on a shared machine the
// workers' time, beside the wall time, shows the work a threaded pass does.
double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// range(0) workers (0: the serial pass) at n = 10^6, p = 10, with the CPU
// time of all threads per evaluation.
void threaded(benchmark::State& state, tavro::StratumRowsFn rowsFn) {
    ensure_host();
    const BenchRows& b = bench_rows();
    Evaluation e(b, kColumns);
    const auto workers = static_cast<std::int32_t>(state.range(0));
    const double cpuBefore = process_cpu_seconds();
    for (auto _ : state) {
        e.run(b, rowsFn, workers);
        benchmark::DoNotOptimize(e.logLik);
    }
    const auto evaluations = static_cast<double>(state.iterations());
    state.counters["multiply_adds_per_s"] =
        benchmark::Counter(evaluations * kRows * static_cast<double>(e.P), benchmark::Counter::kIsRate);
    state.counters["all_threads_cpu_ms"] = 1000.0 * (process_cpu_seconds() - cpuBefore) / evaluations;
}

void BM_EfronWorkers(benchmark::State& state) { threaded(state, tavro::efron_rows); }
void BM_BreslowWorkers(benchmark::State& state) { threaded(state, tavro::breslow_rows); }

BENCHMARK(BM_EfronWorkers)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BreslowWorkers)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Efron at n = range(0) rows, p = range(1), range(2) workers (0: serial).
void BM_EfronCrossover(benchmark::State& state) {
    ensure_host();
    static std::map<std::pair<std::int64_t, std::int64_t>, BenchRows> cache;
    const std::pair key{state.range(0), state.range(1)};
    if (!cache.count(key)) cache[key] = make_rows(key.first, static_cast<std::int32_t>(key.second));
    const BenchRows& b = cache[key];
    Evaluation e(b, static_cast<std::int32_t>(key.second));
    for (auto _ : state) {
        e.run(b, tavro::efron_rows, static_cast<std::int32_t>(state.range(2)));
        benchmark::DoNotOptimize(e.logLik);
    }
}

BENCHMARK(BM_EfronCrossover)
    ->ArgsProduct({{16384, 65536, 262144}, {2, 10}, {0, 8}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The fixed cost of a threaded pass: a pool of range(0) workers made, two
// batches of one empty item per worker run, the pool shut down.
void no_work(void*, void*) {}

void BM_PoolRoundTrip(benchmark::State& state) {
    ensure_host();
    const auto workers = static_cast<std::int32_t>(state.range(0));
    std::vector<int> items(static_cast<std::size_t>(workers));
    for (auto _ : state) {
        tavro::PuddlePool pool;
        if (tavro::zpudi(&pool, workers, 0, &no_work) != 0) state.SkipWithError("no pool");
        for (int batch = 0; batch < 2; ++batch) {
            for (int& item : items) tavro::zpudenq(&pool, &item);
            tavro::zpudwt(&pool);
        }
        tavro::zpudt(&pool);
    }
}

BENCHMARK(BM_PoolRoundTrip)->Arg(2)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
