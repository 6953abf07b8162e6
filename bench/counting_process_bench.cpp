// One Efron evaluation (log likelihood, score, information) on (start, stop]
// data: n subjects (10^5, and 10^6 for the sweep), start uniform on
// 0..1500, length 1..500 (stop at most 2000, so at most 2000 distinct event
// times), half of them events, p = 5 fixed standard normal covariates,
// single-threaded, rows in memory. Two of the stored forms: the rows
// stored once and swept (rows join at their stop and leave at their start),
// and the same rows read again at every event time (as time-dependent
// covariates still are).
//
// Then the whole step through the host on the same shape of data, read from
// cp_<n>.csv in $TAVRO_BENCH_DIR (written once): CSV read, data pass and
// Newton-Raphson fit, TIES=EFRON, with the stages' CPU seconds as counters.
// The peer is bench/peers/counting_process.R, which reads the same files
// for R's coxph (one evaluation, and the whole fit).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "data/risk_rows.h"
#include "host/packed.h"
#include "likelihood/chunked_sweep.h"
#include "likelihood/risk_set_pass.h"
#include "bench_host.h"
#include "step_timing.h"

namespace {

constexpr std::int64_t kSubjects = 100000;
constexpr std::int32_t kColumns = 5;

struct Subject {
    double start, stop;
    bool event;
    double x[kColumns];
};

std::vector<Subject> draw_subjects(std::int64_t n) {
    std::mt19937_64 gen(11);
    std::uniform_int_distribution<int> start(0, 1500), length(1, 500);
    std::bernoulli_distribution event(0.5);
    std::normal_distribution<double> z;
    std::vector<Subject> v(static_cast<std::size_t>(n));
    for (Subject& u : v) {
        u.start = start(gen);
        u.stop = std::min(2000.0, u.start + length(gen));
        u.event = event(gen);
        for (double& x : u.x) x = z(gen);
    }
    return v;
}

const std::vector<Subject>& subjects() {
    static const std::vector<Subject> s = draw_subjects(kSubjects);
    return s;
}

struct Work {
    std::vector<double> risk, tied, mean, score, information, positive, centred, means;
    double logLik = 0.0;
    explicit Work(std::int32_t width)
        : risk(tavro::packed_size(kColumns) + kColumns + 1), tied(risk.size()), mean(kColumns), score(kColumns),
          information(tavro::packed_size(kColumns)), positive(information.size()), centred(width), means(kColumns + 1, 0.0) {}
    tavro::PassSpec spec(const tavro::RiskRowLayout& l, const std::vector<double>& beta) {
        tavro::PassSpec s;
        s.layout = l;
        s.selection.count = kColumns;
        s.beta = beta.data();
        s.mode = tavro::PassMode::Information;
        s.work = {risk.data(), tied.data(), mean.data(), nullptr, centred.data()};
        s.out = {&logLik, score.data(), information.data(), positive.data()};
        s.means = means.data();
        return s;
    }
};

// The rows stored once, latest stop first, with their event times (the
// time and the rows whose stop is at or above it).
struct StoredOnce {
    tavro::RiskRowLayout l = tavro::risk_row_layout(true, false, false, false, false, kColumns);
    std::vector<double> rows;
    std::vector<std::pair<double, std::int64_t>> times;

    explicit StoredOnce(std::vector<Subject> byStop) {
        std::stable_sort(byStop.begin(), byStop.end(), [](const Subject& a, const Subject& b) { return a.stop > b.stop; });
        rows.resize(byStop.size() * static_cast<std::size_t>(l.width));
        for (std::size_t k = 0; k < byStop.size(); ++k) {
            double* row = &rows[k * static_cast<std::size_t>(l.width)];
            row[l.stop] = byStop[k].stop;
            row[l.start] = byStop[k].start;
            row[l.tieCode] = byStop[k].event ? 1.0 : 0.0;
            std::copy(byStop[k].x, byStop[k].x + kColumns, row + l.x);
            const bool last = k + 1 == byStop.size() || byStop[k + 1].stop != byStop[k].stop;
            if (byStop[k].event && (times.empty() || times.back().first != byStop[k].stop))
                times.emplace_back(byStop[k].stop, 0);
            if (last && !times.empty() && times.back().first == byStop[k].stop)
                times.back().second = static_cast<std::int64_t>(k + 1);
        }
    }
    std::int64_t count() const { return static_cast<std::int64_t>(rows.size()) / l.width; }
};

// The rows' start order, latest start first (1-based), as a fit forms it.
std::vector<std::int32_t> start_order(const StoredOnce& s) {
    std::vector<std::int32_t> order(static_cast<std::size_t>(s.count()));
    std::iota(order.begin(), order.end(), 1);
    std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
        return s.rows[static_cast<std::size_t>(a - 1) * s.l.width + s.l.start] >
               s.rows[static_cast<std::size_t>(b - 1) * s.l.width + s.l.start];
    });
    return order;
}

// The sweep: the start order is formed once (as a fit forms it once per
// stratum), the evaluation is timed.
void BM_CountingProcessSweep(benchmark::State& state) {
    const StoredOnce s(draw_subjects(state.range(0)));
    const std::int64_t n = s.count();
    const std::vector<std::int32_t> order = start_order(s);
    const std::vector<double> beta(kColumns, 0.1);
    Work w(s.l.width);
    const tavro::PassSpec spec = w.spec(s.l, beta);
    for (auto _ : state) {
        tavro::PassState st;
        tavro::begin_stratum(spec, st);
        tavro::SweepCursor cursor{s.rows.data(), n, order.data()};
        for (const auto& [t, through] : s.times) tavro::efron_sweep(spec, st, cursor, t, through);
        benchmark::DoNotOptimize(w.logLik);
    }
    state.counters["event_times"] = static_cast<double>(s.times.size());
}

// The same sweep split into chunks of event times, on range(1) of the
// kernel's workers (1: the chunks in order on the calling thread); the
// worker pool is kept across evaluations as a fit keeps it.
void BM_CountingProcessSplitSweep(benchmark::State& state) {
    const StoredOnce s(draw_subjects(state.range(0)));
    const std::int64_t n = s.count();
    const std::vector<std::int32_t> order = start_order(s);
    std::vector<tavro::SweepTime> times;
    for (const auto& [t, through] : s.times) times.push_back({t, through});
    const std::vector<double> beta(kColumns, 0.1);
    Work w(s.l.width);
    const tavro::PassSpec spec = w.spec(s.l, beta);
    const auto threads = static_cast<std::int32_t>(state.range(1));
    tavro_bench::ensure_host();
    tavro::keep_workers();
    for (auto _ : state) {
        const tavro::SweepCursor cursor{s.rows.data(), n, order.data()};
        tavro::split_sweep_pass(spec, tavro::efron_sweep, cursor, times, threads);
        benchmark::DoNotOptimize(w.logLik);
    }
    tavro::release_workers();
}

void BM_CountingProcessMultipass(benchmark::State& state) {
    const StoredOnce s(subjects());
    const tavro::RiskRowLayout& l = s.l;
    const std::vector<double>& rows = s.rows;
    const auto& times = s.times;
    const std::vector<double> beta(kColumns, 0.1);
    Work w(l.width);
    tavro::PassSpec spec = w.spec(l, beta);
    for (auto _ : state) {
        tavro::PassState st;
        for (const auto& [t, n] : times) {
            spec.eventTime = t;
            tavro::begin_stratum(spec, st);
            tavro::efron_block(spec, st, rows.data(), n, 0, 0);
            tavro::efron_close(spec, st);
        }
        benchmark::DoNotOptimize(w.logLik);
    }
    state.counters["event_times"] = static_cast<double>(times.size());
}

// cp_<n>.csv in the benchmarks' folder: start, stop, status, x1 .. x5 of
// the subjects above, written once.
std::string counting_csv(std::int64_t n) {
    const std::string name = "cp_" + std::to_string(n);
    const std::filesystem::path path = std::filesystem::path(tavro_bench::bench_folder()) / (name + ".csv");
    if (std::filesystem::exists(path)) return name;
    const std::string part = path.string() + ".part";
    std::FILE* out = std::fopen(part.c_str(), "w");
    if (out == nullptr) return name;
    std::fputs("start,stop,status,x1,x2,x3,x4,x5\n", out);
    for (const Subject& u : draw_subjects(n)) {
        std::fprintf(out, "%.0f,%.0f,%d", u.start, u.stop, u.event ? 1 : 0);
        for (double x : u.x) std::fprintf(out, ",%.17g", x);
        std::fputc('\n', out);
    }
    std::fclose(out);
    std::filesystem::rename(part, path);
    return name;
}

// The whole step on one thread, timed by the wall clock (the iteration's
// time); the stages' CPU seconds per step as counters.
void BM_CountingProcessStep(benchmark::State& state) {
    const std::string program = "options nothreads;\nproc tavro data=" + counting_csv(state.range(0)) +
                                " noprint;\nmodel (start, stop)*status(0) = x1 x2 x3 x4 x5 / ties=efron;\nrun;\n";
    tavro_bench::TimedStep step(true);
    tavro_bench::StepTimes t;
    double load = 0.0, pass = 0.0, fit = 0.0, evaluations = 0.0;
    for (auto _ : state) {
        if (!step.run(program, &t)) {
            state.SkipWithError(step.log().c_str());
            return;
        }
        load += t.load;
        pass += t.pass;
        fit += t.fit;
        evaluations += static_cast<double>(t.evaluations.size());
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["load_s"] = load / runs;
    state.counters["pass_s"] = pass / runs;
    state.counters["fit_s"] = fit / runs;
    state.counters["evaluations"] = evaluations / runs;
    state.counters["logLik"] = t.logLik;
}

BENCHMARK(BM_CountingProcessSweep)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountingProcessSplitSweep)->Args({1000000, 1})->Args({1000000, 2})->Args({1000000, 8})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CountingProcessMultipass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountingProcessStep)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
