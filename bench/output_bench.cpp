// The OUTPUT statement with every statistic beside the fit it follows: a
// step on ROWS rows of ten continuous covariates (bench/cox_bench_data.h),
// TIES=BRESLOW, on one thread and on four (THREADS CPUCOUNT=4). The peer is
// bench/peers/output_statistics.R, R's residuals() of every type and
// predict(se.fit = TRUE) after coxph on the same CSV file.
//
// The step is
//     options nothreads | threads cpucount=4;
//     proc tavro data=tavro_cox_ROWS noprint;
//        output out=tavro_output_ROWS xbeta=xb stdxbeta=se resmart=m resdev=d
//               ressco=s1..s10 ressch=c1..c10 wtressch=w1..w10 dfbeta=b1..b10
//               ld=ld lmax=lmax survival=s atrisk=n;
//        model time*status(0) = x1 .. x10 / ties=breslow;
// The benchmark's time is the wall time from the fit's end to the step's
// end: the statistics, the OUT= rows and the CSV written whole (its
// formatting runs on the step's threads). The counters give the fit's wall
// time (fit_s), the step thread's CPU time of the fit (fit_cpu_s) and of the
// rest (output_cpu_s: all of OUTPUT's work on one thread, on a shared
// machine the fairer figure; on four threads the workers' and the CSV
// writing thread's CPU is not in it), the CSV load's CPU time (load_s) and the OUT=
// file's size (file_MB); the file is removed after each run.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "step_timing.h"

namespace {

std::string numbered(const std::string& prefix) {
    std::string names;
    for (int j = 1; j <= tavro_bench::kCoxBenchCovariates; ++j) names += " " + prefix + std::to_string(j);
    return names;
}

void BM_OutputEveryStatistic(benchmark::State& state) {
    const std::int64_t rows = state.range(0);
    const int threads = static_cast<int>(state.range(1));
    tavro_bench::cox_bench_csv(rows);
    const std::string out = "tavro_output_" + std::to_string(rows);
    const std::filesystem::path folder = tavro_bench::bench_folder();
    const std::string statement = "   output out=" + out + " xbeta=xb stdxbeta=se resmart=m resdev=d ressco=" +
                                  numbered("s") + " ressch=" + numbered("c") + " wtressch=" + numbered("w") +
                                  " dfbeta=" + numbered("b") + " ld=ld lmax=lmax survival=s atrisk=n;\n";
    const std::string program = tavro_bench::cox_step(rows, statement, "ties=breslow", threads);
    tavro_bench::TimedStep step(true);
    double fit = 0.0, fitCpu = 0.0, outputCpu = 0.0, load = 0.0, bytes = 0.0;
    for (auto _ : state) {
        tavro_bench::StepTimes t;
        if (!step.run(program, &t)) {
            state.SkipWithError(step.log().c_str());
            return;
        }
        const tavro_bench::Stamp end = tavro_bench::Stamp::now();
        const double output = tavro_bench::wall_between(tavro_bench::g_step.fitStart, end) - t.fitWall;
        state.SetIterationTime(output);
        fit += t.fitWall;
        fitCpu += t.fit;
        outputCpu += tavro_bench::seconds_between(tavro_bench::g_step.fitStart, end) - t.fit;
        load += t.load;
        const std::filesystem::path csv = folder / (out + ".csv");
        bytes += static_cast<double>(std::filesystem::file_size(csv));
        std::filesystem::remove(csv);
        std::filesystem::remove(folder / (out + ".schema.json"));
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["fit_s"] = fit / runs;
    state.counters["fit_cpu_s"] = fitCpu / runs;
    state.counters["output_cpu_s"] = outputCpu / runs;
    state.counters["load_s"] = load / runs;
    state.counters["file_MB"] = bytes / runs / 1e6;
}
BENCHMARK(BM_OutputEveryStatistic)
    ->ArgsProduct({{100000, 1000000}, {1, 4}})
    ->ArgNames({"rows", "threads"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
