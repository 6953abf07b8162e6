// The Bayesian Cox model's samplers over whole steps: ROWS rows of
// bench/cox_bench_data.h (made when absent in $TAVRO_BENCH_DIR), the first
// P of its covariates, TIES=BRESLOW, a flat prior, 200 burn-in and 1000
// retained draws, by Gibbs sampling (ARMS per coefficient) or random-walk
// Metropolis. The step is
//     options nothreads;                 (or: options threads cpucount=8;)
//     proc tavro data=tavro_cox_ROWS noprint;
//        model time*status(0) = x1 .. xP / ties=breslow;
//        bayes seed=1 nbi=200 nmc=1000 [sampling=rwm];
// Its wall time covers the CSV load, the data pass, the classical fit that
// centres the samplers and the sampling; the counter s_per_draw divides it
// by the 1200 iterations. The peers' effective samples per second come from
// the scripts of bench/peers/ on the same rows and prior.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "cox_bench_data.h"
#include "step_timing.h"

namespace {

void BM_BayesCox(benchmark::State& state) {
    const std::int64_t rows = state.range(0), p = state.range(1), rwm = state.range(2), threads = state.range(3);
    const std::string data = "tavro_cox_" + std::to_string(rows);
    tavro_bench::cox_bench_csv(rows);
    tavro::platform::Host host;
    mcn_main(host.anchor(), host.imageAnchor());
    host.log.capture(true);
    host.dataSets.setDataDir(tavro_bench::bench_folder());
    host.loader.setDirectory(std::filesystem::read_symlink("/proc/self/exe").parent_path());
    std::string covariates;
    for (std::int64_t j = 1; j <= p; ++j) covariates += " x" + std::to_string(j);
    const std::string options =
        threads > 1 ? "options threads cpucount=" + std::to_string(threads) + ";\n" : "options nothreads;\n";
    const std::string program = options + "proc tavro data=" + data + " noprint;\n  model time*status(0) =" + covariates +
                                " / ties=breslow;\n  bayes seed=1 nbi=200 nmc=1000" + (rwm != 0 ? " sampling=rwm" : "") +
                                ";\nrun;\n";
    double wall = 0.0;
    for (auto _ : state) {
        tavro::platform::StepRunner runner(host, &tavro::qobtavro);
        const tavro_bench::Stamp start = tavro_bench::Stamp::now();
        if (runner.runText(program) != 0) {
            state.SkipWithError(host.log.captured().c_str());
            return;
        }
        const double w = tavro_bench::wall_between(start, tavro_bench::Stamp::now());
        wall += w;
        state.SetIterationTime(w);
    }
    state.counters["s_per_draw"] = wall / static_cast<double>(state.iterations()) / 1200.0;
}
BENCHMARK(BM_BayesCox)
    ->ArgNames({"rows", "p", "rwm", "threads"})
    ->Args({10000, 5, 0, 1})
    ->Args({10000, 5, 1, 1})
    ->Args({100000, 5, 0, 1})
    ->Args({100000, 5, 1, 1})
    ->Args({100000, 10, 0, 1})
    ->Args({100000, 10, 0, 8})
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace
