// The likelihood-ratio and score Type 3 tests of a model of m = 10 effects:
// ten refits of the model, each with one covariate held at zero, on the
// optimizer module. The step on ROWS rows of ten continuous covariates
// (bench/cox_bench_data.h), TIES=EFRON, one thread, is timed twice per run:
// as a plain fit and with TYPE3(LR SCORE) (printing on in both, so that the
// reports run). The benchmark's time is the fit slot's CPU time with the
// Type 3 tests; the counters give the plain fit (plain_s) and the ratio of
// the Type 3 stage's cost to m plain fits (refit_ratio = (type3_s - plain_s)
// / (m plain_s)), which should stay below 2: a refit starts at zero as the
// fit does and converges as fast. The peer is bench/peers/type3_lr.R,
// car::Anova(type = 3, test.statistic = "LR") on the same CSV file.
#include <benchmark/benchmark.h>

#include <string>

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
        state.SetIterationTime(b.fit);
        plainFit += a.fit;
        type3Fit += b.fit;
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["plain_s"] = plainFit / runs;
    state.counters["type3_s"] = type3Fit / runs;
    state.counters["refit_ratio"] = (type3Fit - plainFit) / (tavro_bench::kCoxBenchCovariates * plainFit);
}
BENCHMARK(BM_Type3Refits)->Arg(100000)->ArgName("rows")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
