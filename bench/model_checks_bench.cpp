// The model checks beside the fit they follow, as whole steps on ROWS rows
// of ten continuous covariates (bench/cox_bench_data.h), TIES=BRESLOW, with
// the host's default THREADS:
//     proc tavro data=tavro_cox_ROWS <check>;
//        model time*status(0) = x1 .. x10 / ties=breslow;
// where <check> is nothing (the fit-only step), ZPH(TRANSFORM=KM NOPLOT),
// ZPH(TRANSFORM=KM) with its graphs (the plot data kept for them; the SVG
// is drawn only for the HTML page), or EV. The benchmark's time is the
// wall time of the whole step, CSV load included; the counters give the
// wall time of the fit (fit_s) and of what follows it (checks_s: the
// checks and the step's end) and the step thread's CPU time of that part
// (checks_cpu_s; the workers' time is not in it).
//
// The peer is bench/peers/model_checks.R (R's coxph and cox.zph on the same
// CSV file; R has no explained variation of this form).
#include <benchmark/benchmark.h>

#include <string>

#include "step_timing.h"

namespace {

const char* const kChecks[] = {"", "zph(transform=km noplot)", "zph(transform=km)", "ev"};

void BM_ModelCheck(benchmark::State& state) {
    const std::int64_t rows = state.range(0);
    const char* check = kChecks[state.range(1)];
    state.SetLabel(*check != '\0' ? check : "fit only");
    tavro_bench::cox_bench_csv(rows);
    std::string model = "model time*status(0) =";
    for (int j = 1; j <= tavro_bench::kCoxBenchCovariates; ++j) model += " x" + std::to_string(j);
    const std::string program =
        "proc tavro data=tavro_cox_" + std::to_string(rows) + " noprint " + check + ";\n" + model + " / ties=breslow;\nrun;\n";
    tavro_bench::TimedStep step(true);
    double fit = 0.0, checks = 0.0, checksCpu = 0.0;
    for (auto _ : state) {
        tavro_bench::StepTimes t;
        const tavro_bench::Stamp start = tavro_bench::Stamp::now();
        if (!step.run(program, &t)) {
            state.SkipWithError(step.log().c_str());
            return;
        }
        state.SetIterationTime(tavro_bench::wall_between(start, tavro_bench::Stamp::now()));
        fit += t.fitWall;
        checks += t.afterFitWall;
        checksCpu += t.afterFit;
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["fit_s"] = fit / runs;
    state.counters["checks_s"] = checks / runs;
    state.counters["checks_cpu_s"] = checksCpu / runs;
}
BENCHMARK(BM_ModelCheck)
    ->ArgsProduct({{1000000}, {0, 1, 2, 3}})
    ->ArgNames({"rows", "check"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
