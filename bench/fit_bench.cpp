// The whole fit of a step on ROWS rows of ten continuous covariates
// (bench/cox_bench_data.h), with TIES=BRESLOW and TIES=EFRON, on one thread
// and on eight; the peer is bench/peers/fit.R, R's coxph on the same CSV
// files on one thread (its time excludes the read, as ours excludes the
// load).
//
// The step is
//     options nothreads;                  (threads=1)
//     options threads cpucount=8;         (threads=8)
//     proc tavro data=tavro_cox_ROWS noprint;
//        model time*status(0) = x1 .. x10 / ties=METHOD;
// The benchmark's time (the Time column) is the fit's, from the fit slot's
// call to its end (the null model, the Newton-Raphson iterations and the
// tables): the CPU time of the step's thread on one thread, the wall time on
// eight (the workers' CPU time is not the step thread's). Counters, CPU time
// of the step's thread: the CSV load (load_s), the set-up (setup_s), the
// data pass (pass_s) and its sort (sort_s), the pass and the fit together
// (pass_fit_s), the mean evaluation (eval_ms) and the fit outside the
// evaluations (other_ms); wall time: the pass (pass_wall_s), the fit
// (fit_wall_s), the two together (pass_fit_wall_s) and the mean evaluation
// (eval_wall_ms). evals is the number of likelihood evaluations; madd_per_ns
// is n p^2 / 2 multiply-adds, the arithmetic of the information matrix, over
// the mean evaluation's time as the Time column takes it; the log likelihood at the end (loglik) is
// for the comparison with the peer. Each evaluation of the last run is
// listed on standard error.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "step_timing.h"

namespace {

const char* const kTies[] = {"breslow", "efron"};

void list_evaluations(std::int64_t rows, const char* ties, int threads, const tavro_bench::StepTimes& t) {
    std::fprintf(stderr,
                 "fit rows=%lld ties=%s threads=%d: load %.3f s, set-up %.3f s, pass %.3f s (sort %.3f s, wall %.3f s), "
                 "fit %.3f s (wall %.3f s)\n",
                 static_cast<long long>(rows), ties, threads, t.load, t.setup, t.pass, t.sort, t.passWall, t.fit,
                 t.fitWall);
    for (std::size_t k = 0; k < t.evaluations.size(); ++k)
        std::fprintf(stderr, "  evaluation %zu at %.1f ms: %.1f ms (wall %.1f ms)\n", k,
                     1e3 * t.evaluations[k].start, 1e3 * t.evaluations[k].seconds, 1e3 * t.evaluations[k].wall);
}

void BM_Fit(benchmark::State& state) {
    const std::int64_t rows = state.range(0);
    const char* ties = kTies[state.range(1)];
    const int threads = static_cast<int>(state.range(2));
    tavro_bench::cox_bench_csv(rows);
    tavro_bench::TimedStep step(true);
    const std::string program = tavro_bench::cox_step(rows, "   ", std::string("ties=") + ties, threads);
    tavro_bench::StepTimes sum, last;
    double evalSeconds = 0.0, evalWall = 0.0;
    std::size_t evals = 0;
    bool failed = false;
    for (auto _ : state) {
        if (!step.run(program, &last)) {
            state.SkipWithError(step.log().c_str());
            failed = true;
            break;
        }
        state.SetIterationTime(threads > 1 ? last.fitWall : last.fit);
        sum.load += last.load;
        sum.setup += last.setup;
        sum.pass += last.pass;
        sum.sort += last.sort;
        sum.fit += last.fit;
        sum.passWall += last.passWall;
        sum.fitWall += last.fitWall;
        for (const tavro_bench::Evaluation& e : last.evaluations) {
            evalSeconds += e.seconds;
            evalWall += e.wall;
        }
        evals += last.evaluations.size();
    }
    if (failed) return;
    list_evaluations(rows, ties, threads, last);
    const auto runs = static_cast<double>(state.iterations());
    const double evalMean = evals > 0 ? evalSeconds / static_cast<double>(evals) : 0.0;
    const double evalWallMean = evals > 0 ? evalWall / static_cast<double>(evals) : 0.0;
    const double p = tavro_bench::kCoxBenchCovariates;
    state.counters["load_s"] = sum.load / runs;
    state.counters["setup_s"] = sum.setup / runs;
    state.counters["pass_s"] = sum.pass / runs;
    state.counters["sort_s"] = sum.sort / runs;
    state.counters["pass_fit_s"] = (sum.pass + sum.fit) / runs;
    state.counters["pass_wall_s"] = sum.passWall / runs;
    state.counters["fit_wall_s"] = sum.fitWall / runs;
    state.counters["pass_fit_wall_s"] = (sum.passWall + sum.fitWall) / runs;
    state.counters["evals"] = static_cast<double>(evals) / runs;
    state.counters["eval_ms"] = 1e3 * evalMean;
    state.counters["eval_wall_ms"] = 1e3 * evalWallMean;
    state.counters["other_ms"] = 1e3 * (sum.fit - evalSeconds) / runs;
    const double evalTime = threads > 1 ? evalWallMean : evalMean;
    state.counters["madd_per_ns"] = evalTime > 0.0 ? static_cast<double>(rows) * p * p / 2.0 / (evalTime * 1e9) : 0.0;
    state.counters["loglik"] = last.logLik;
}
BENCHMARK(BM_Fit)
    ->ArgsProduct({{100000, 1000000}, {0, 1}, {1, 8}})
    ->ArgNames({"rows", "efron", "threads"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
