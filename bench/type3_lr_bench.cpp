// The likelihood-ratio and score Type 3 tests of a model of m = 10 effects:
// ten refits of the model, each with one covariate held at zero, on the
// optimizer module. The peer is bench/peers/type3_lr.R,
// car::Anova(type = 3, test.statistic = "LR") on the same CSV file.
//
// BM_Type3Refits: the step on ROWS rows of ten continuous covariates
// (bench/cox_bench_data.h), TIES=EFRON, one thread, is timed twice per run:
// as a plain fit and with TYPE3(LR SCORE) (printing on in both, so that the
// reports run). The benchmark's time is the CPU time of the fit slot (the
// fit and its report, where the refits run) with the Type 3 tests; the
// counters give the plain fit (plain_s) and the ratio of the Type 3
// stage's cost to m plain fits (refit_ratio = (type3_s - plain_s) / (m
// plain_s)), about 1 when a refit costs a fit: each starts at the fit's
// estimates projected on its hypothesis and converges in an iteration or
// two, then takes the score statistic at its optimum.
//
// BM_Type3Step: the whole step (CSV load included) with TYPE3(LR) beside
// the fit-only step, alternated, on one thread and on eight (CPUCOUNT=8),
// by the wall clock: the benchmark's time is the Type 3 step's, the
// counters the fit-only step's (fit_only_s), the ratio of the two (ratio,
// the median of the pairs' ratios) and the refits' wall time (refits_s).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "step_timing.h"

namespace {

void BM_Type3Refits(benchmark::State& state) {
    const std::int64_t rows = state.range(0);
    tavro_bench::cox_bench_csv(rows);
    tavro_bench::TimedStep step(true);
    const std::string plain = tavro_bench::cox_step(rows, "   ", "ties=efron", 1, "", false);
    const std::string type3 = tavro_bench::cox_step(rows, "   ", "ties=efron type3(lr score)", 1, "", false);
    double plainFit = 0.0, type3Fit = 0.0;
    for (auto _ : state) {
        tavro_bench::StepTimes a, b;
        if (!step.run(plain, &a) || !step.run(type3, &b)) {
            state.SkipWithError(step.log().c_str());
            return;
        }
        state.SetIterationTime(b.fit + b.report);
        plainFit += a.fit + a.report;
        type3Fit += b.fit + b.report;
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["plain_s"] = plainFit / runs;
    state.counters["type3_s"] = type3Fit / runs;
    state.counters["refit_ratio"] = (type3Fit - plainFit) / (tavro_bench::kCoxBenchCovariates * plainFit);
}
BENCHMARK(BM_Type3Refits)->Arg(100000)->ArgName("rows")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Type3Step(benchmark::State& state) {
    const std::int64_t rows = state.range(0);
    const int threads = static_cast<int>(state.range(1));
    tavro_bench::cox_bench_csv(rows);
    tavro_bench::TimedStep step(true);
    const std::string plain = tavro_bench::cox_step(rows, "   ", "ties=efron", threads, "", false);
    const std::string type3 = tavro_bench::cox_step(rows, "   ", "ties=efron type3(lr)", threads, "", false);
    std::vector<double> fitOnly, ratios;
    double refits = 0.0;
    for (auto _ : state) {
        tavro_bench::StepTimes a, b;
        const double plainWall = tavro_bench::wall_of_step(step, plain, &a);
        const double type3Wall = tavro_bench::wall_of_step(step, type3, &b);
        if (plainWall < 0.0 || type3Wall < 0.0) {
            state.SkipWithError(step.log().c_str());
            return;
        }
        state.SetIterationTime(type3Wall);
        fitOnly.push_back(plainWall);
        ratios.push_back(type3Wall / plainWall);
        refits += b.reportWall - a.reportWall;
    }
    state.counters["fit_only_s"] = tavro_bench::median(fitOnly);
    state.counters["ratio"] = tavro_bench::median(ratios);
    state.counters["refits_s"] = refits / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Type3Step)
    ->ArgsProduct({{1000000}, {1, 8}})
    ->ArgNames({"rows", "threads"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
