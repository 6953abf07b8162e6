// The robust sandwich covariance (PROC COVS, one cluster per row) beside the
// fit it rests on: the fit of a step on ROWS rows of ten continuous
// covariates (bench/cox_bench_data.h), with TIES=BRESLOW and TIES=EFRON, on
// one thread, without COVS and with it. The peer is bench/peers/fit.R with
// ROBUST=1, R's coxph(robust = TRUE) on the same CSV files on one thread.
//
// The step is
//     options nothreads;
//     proc tavro data=tavro_cox_ROWS noprint [covs];
//        model time*status(0) = x1 .. x10 / ties=METHOD;
// The benchmark's time is the fit's CPU time on the step's thread, from the
// fit slot's call to its end: the null model, the Newton-Raphson iterations
// and, with COVS, the robust score test at beta = 0 and the sandwich at the
// estimates. The robust stage's cost is the difference between the two rows
// of a method; the counters split the fit into its likelihood evaluations
// (evals_s) and the rest (other_s), where the robust stage falls, and give
// the data pass (pass_s) and the CSV load (load_s) of the whole step.
#include <benchmark/benchmark.h>

#include <string>

#include "step_timing.h"

namespace {

const char* const kTies[] = {"breslow", "efron"};

void BM_RobustFit(benchmark::State& state) {
    const std::int64_t rows = state.range(0);
    const char* ties = kTies[state.range(1)];
    const bool covs = state.range(2) != 0;
    tavro_bench::cox_bench_csv(rows);
    tavro_bench::TimedStep step(true);
    const std::string program =
        tavro_bench::cox_step(rows, "   ", std::string("ties=") + ties, 1, covs ? "covs" : "");
    tavro_bench::FitTotals totals;
    if (!tavro_bench::time_fits(state, step, program, &totals)) return;
    const auto runs = static_cast<double>(state.iterations());
    state.counters["evals_s"] = totals.evals / runs;
    state.counters["other_s"] = (totals.fit - totals.evals) / runs;
    state.counters["pass_s"] = totals.pass / runs;
    state.counters["load_s"] = totals.load / runs;
}
BENCHMARK(BM_RobustFit)
    ->ArgsProduct({{100000, 1000000}, {0, 1}, {0, 1}})
    ->ArgNames({"rows", "efron", "covs"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
