// Profile-likelihood limits of every parameter (RISKLIMITS=PL) beside the
// fit they rest on: a step on ROWS rows of ten continuous covariates
// (bench/cox_bench_data.h), TIES=BRESLOW, on one thread, with the Wald
// limits alone (pl 0) and with the profile-likelihood limits (pl 1). The
// profile stage's cost is the difference between the two rows; it searches
// two limits per parameter, each a few evaluations of the likelihood with
// its derivatives. The peer is bench/peers/profile_limits.R: R's coxph with
// an offset and uniroot, as the reference script of the tests computes the
// same limits.
//
// The step is
//     options nothreads;
//     proc tavro data=tavro_cox_ROWS;
//        model time*status(0) = x1 .. x10 / ties=breslow risklimits[=pl];
// printed (the limits are computed for the printed estimates); the time is
// the fit's CPU time on the step's thread, from the fit slot's call to its
// end, the reports included.
#include <benchmark/benchmark.h>

#include <string>

#include "step_timing.h"

namespace {

void BM_ProfileLimits(benchmark::State& state) {
    const std::int64_t rows = state.range(0);
    const bool profile = state.range(1) != 0;
    tavro_bench::cox_bench_csv(rows);
    tavro_bench::TimedStep step(true);
    const std::string program = tavro_bench::cox_step(
        rows, "   ", std::string("ties=breslow ") + (profile ? "risklimits=pl" : "risklimits"), 1, "", false);
    tavro_bench::FitTotals totals;
    if (!tavro_bench::time_fits(state, step, program, &totals)) return;
    const auto runs = static_cast<double>(state.iterations());
    state.counters["evals_s"] = totals.evals / runs;
    state.counters["evaluations"] = static_cast<double>(totals.evaluations) / runs;
}
BENCHMARK(BM_ProfileLimits)
    ->ArgsProduct({{100000}, {0, 1}})
    ->ArgNames({"rows", "pl"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
