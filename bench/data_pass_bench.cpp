// The whole data pass of one step on 10^6 rows of ten covariates
// (bench/cox_bench_data.h), single-threaded and with THREADS on eight
// threads, beside the load of the same CSV file into the in-memory table on
// one thread.
//
// BM_DataPass runs the step
//     options nothreads;                  (threads=1)
//     options threads cpucount=8;         (threads=8)
//     proc tavro data=tavro_cox_ROWS noprint;
//        model time*status(0) = x1 .. x10;
// through the linked-in driver, with the fit slot stopping the clock: the
// time (the Time column) is the CPU time of the BY-group loop up to the fit
// (the read of every observation, the design rows onto the row files, the
// sort by time and the risk sets; risk sets after programming statements
// are not built by this version, so the step has none). Counters:
// the step's CSV load (load_s), the set-up (setup_s), the sort within the
// pass (sort_s), all CPU time of the step's thread, and the wall times of the
// pass (pass_wall_s) and of its sort (sort_wall_s). With threads=8 the sort
// shares its work with other threads, whose CPU time the step thread's
// clock leaves out: the Time column is then the pass's wall time.
//
// BM_CoxCsvLoad reads the same file into a table on one thread (its CPU
// column is the figure beside the pass's time).
#include <benchmark/benchmark.h>

#include <string>

#include "platform/table.h"
#include "step_timing.h"

namespace {

void BM_DataPass(benchmark::State& state) {
    const std::int64_t rows = state.range(0);
    const auto threads = static_cast<int>(state.range(1));
    tavro_bench::cox_bench_csv(rows);
    tavro_bench::TimedStep step(false);
    const std::string program = tavro_bench::cox_step(rows, "   ", "", threads);
    double load = 0.0, setup = 0.0, sort = 0.0, wall = 0.0, sortWall = 0.0;
    for (auto _ : state) {
        tavro_bench::StepTimes t;
        if (!step.run(program, &t)) {
            state.SkipWithError(step.log().c_str());
            break;
        }
        state.SetIterationTime(threads > 1 ? t.passWall : t.pass);
        load += t.load;
        setup += t.setup;
        sort += t.sort;
        wall += t.passWall;
        sortWall += t.sortWall;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["load_s"] = load / n;
    state.counters["setup_s"] = setup / n;
    state.counters["sort_s"] = sort / n;
    state.counters["pass_wall_s"] = wall / n;
    state.counters["sort_wall_s"] = sortWall / n;
}
BENCHMARK(BM_DataPass)->ArgsProduct({{1000000}, {1, 8}})->ArgNames({"rows", "threads"})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CoxCsvLoad(benchmark::State& state) {
    const std::string path = tavro_bench::cox_bench_csv(state.range(0));
    for (auto _ : state) {
        tavro::platform::Table t;
        tavro::platform::TableError e;
        if (!tavro::platform::read_table(path, &t, &e, {1, 0})) state.SkipWithError(e.message().c_str());
        benchmark::DoNotOptimize(t.rows);
    }
}
BENCHMARK(BM_CoxCsvLoad)->Arg(1000000)->ArgName("rows")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
