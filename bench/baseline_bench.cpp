// The BASELINE statement after the fit it rests on, on the data of
// bench/cox_bench_data.h (ROWS rows, ten standard normal covariates, some
// 1500 distinct times), TIES=BRESLOW:
//   sets 0: the fit alone (no BASELINE);
//   sets 1: the survival, its standard error and limits and the cumulative
//           hazard with its standard error at the 100 covariate sets of
//           baseline_sets.csv, written to OUT=;
//   sets 2: DIRADJ, the direct adjusted curve with its standard error over
//           the population of baseline_pop.csv (the covariates of the
//           data's first 10^5 rows), written to OUT=.
// Each iteration runs the whole step; the time is its wall time after the
// fit (the BASELINE stage and the writing of the data sets); the counters
// give that time in CPU seconds of the step's thread (post_cpu) and the
// fit's wall time. THREADS on with CPUCOUNT=threads when
// threads > 1. The peer is bench/peers/baseline.R given the same data file:
//   Rscript bench/peers/baseline.R FOLDER $TAVRO_BENCH_DIR/tavro_cox_1000000.csv
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "step_timing.h"

namespace {

constexpr int kSets = 100;
constexpr std::int64_t kPopulation = 100000;

// baseline_sets.csv and baseline_pop.csv beside the data, made when absent.
void write_covariates(const std::string& data) {
    const std::string folder = tavro_bench::bench_folder();
    std::string header = "x1";
    for (int j = 2; j <= tavro_bench::kCoxBenchCovariates; ++j) header += ",x" + std::to_string(j);
    if (!std::filesystem::exists(folder + "/baseline_sets.csv")) {
        std::ofstream out(folder + "/baseline_sets.csv");
        std::mt19937_64 gen(5);
        std::normal_distribution<double> normal(0.0, 1.0);
        out << header << '\n';
        char cell[32];
        for (int i = 0; i < kSets; ++i) {
            for (int j = 0; j < tavro_bench::kCoxBenchCovariates; ++j) {
                std::snprintf(cell, sizeof cell, "%s%.3f", j > 0 ? "," : "", normal(gen));
                out << cell;
            }
            out << '\n';
        }
    }
    if (!std::filesystem::exists(folder + "/baseline_pop.csv")) {
        std::ifstream in(data);
        std::ofstream out(folder + "/baseline_pop.csv");
        std::string line;
        std::getline(in, line);
        out << header << '\n';
        for (std::int64_t i = 0; i < kPopulation && std::getline(in, line); ++i) {
            const auto covariates = line.find(',', line.find(',') + 1);  // past time and status
            out << line.substr(covariates + 1) << '\n';
        }
    }
}

void BM_Baseline(benchmark::State& state) {
    const std::int64_t rows = state.range(0);
    const auto sets = state.range(1);
    const auto threads = static_cast<int>(state.range(2));
    write_covariates(tavro_bench::cox_bench_csv(rows));
    const std::string statements =
        sets == 1 ? "baseline out=bench_curves covariates=baseline_sets survival=s stderr=se lower=lo upper=hi cumhaz=h "
                    "stdcumhaz=sh;\n"
        : sets == 2 ? "baseline out=bench_curves covariates=baseline_pop survival=s stderr=se / diradj;\n"
                    : "";
    const std::string program = tavro_bench::cox_step(rows, statements, "ties=breslow", threads);
    tavro_bench::TimedStep step(true);
    double post = 0.0, fit = 0.0;
    for (auto _ : state) {
        tavro_bench::StepTimes t;
        if (!step.run(program, &t)) {
            state.SkipWithError(step.log().c_str());
            return;
        }
        state.SetIterationTime(t.afterFitWall);
        post += t.afterFit;
        fit += t.fitWall;
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["post_cpu"] = post / runs;
    state.counters["fit_wall"] = fit / runs;
}
BENCHMARK(BM_Baseline)
    ->ArgsProduct({{1000000}, {0, 1, 2}, {1, 4}})
    ->ArgNames({"rows", "sets", "threads"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
