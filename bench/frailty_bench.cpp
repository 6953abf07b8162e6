// Shared gamma frailty fits of whole steps beside R's coxph(... +
// frailty(id, distribution = "gamma")): the data sets are the peer's,
// written by bench/peers/frailty.R (run it first, with the same folder):
//     Rscript bench/peers/frailty.R CLUSTERS ROWS $TAVRO_BENCH_DIR/frailty_CLUSTERS_ROWS.csv
// for (1000, 100000) and (10000, 100000). The step is
//     options nothreads;                 (or: options threads cpucount=8;)
//     proc tavro data=frailty_CLUSTERS_ROWS noprint;
//        class id;
//        model time*status(0) = x1 x2;
//        random id / dist=gamma noclprint;
// and its time is the CPU time of the step's thread from the start of the
// step to its end (the CSV load, the data pass, the variance search with
// its inner fits, the final Hessian and its inverse); with 8 threads the
// wall time counts instead, as the library's workers run beside the step's
// thread. The counter wall_s gives the wall time in either case.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "step_timing.h"

namespace {

void BM_FrailtyGamma(benchmark::State& state) {
    const std::int64_t clusters = state.range(0), rows = state.range(1), threads = state.range(2);
    const std::string name = "frailty_" + std::to_string(clusters) + "_" + std::to_string(rows);
    if (!std::filesystem::exists(tavro_bench::bench_folder() + "/" + name + ".csv")) {
        state.SkipWithError(("no " + name + ".csv: run bench/peers/frailty.R first").c_str());
        return;
    }
    tavro::platform::Host host;
    mcn_main(host.anchor(), host.imageAnchor());
    host.log.capture(true);
    host.dataSets.setDataDir(tavro_bench::bench_folder());
    host.loader.setDirectory(std::filesystem::read_symlink("/proc/self/exe").parent_path());
    const std::string options =
        threads > 1 ? "options threads cpucount=" + std::to_string(threads) + ";\n" : "options nothreads;\n";
    const std::string program = options + "proc tavro data=" + name +
                                " noprint;\n  class id;\n  model time*status(0) = x1 x2;\n"
                                "  random id / dist=gamma noclprint;\nrun;\n";
    double wall = 0.0;
    for (auto _ : state) {
        tavro::platform::StepRunner runner(host, &tavro::qobtavro);
        const tavro_bench::Stamp start = tavro_bench::Stamp::now();
        if (runner.runText(program) != 0) {
            state.SkipWithError(host.log.captured().c_str());
            return;
        }
        const tavro_bench::Stamp end = tavro_bench::Stamp::now();
        const double w = tavro_bench::wall_between(start, end);
        wall += w;
        state.SetIterationTime(threads > 1 ? w : tavro_bench::seconds_between(start, end));
    }
    state.counters["wall_s"] = wall / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FrailtyGamma)
    ->Args({1000, 100000, 1})
    ->Args({10000, 100000, 1})
    ->Args({10000, 100000, 8})
    ->ArgNames({"clusters", "rows", "threads"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
