// The Fine-Gray fit (EVENTCODE=).
//
// BM_FineGray, beside cmprsk::crr: a step on ROWS rows of five standard
// normal covariates with two causes of failure and random censoring, on one
// thread, with its sandwich covariance (the fit's time includes it). The
// peer is bench/peers/fine_gray.R, which fits the same file with crr.
//
// The data, $TAVRO_BENCH_DIR/tavro_fg_ROWS.csv (default folder /tmp), made
// when absent: cause 1 with hazard 0.5 exp(x'b1), cause 2 with hazard
// 0.5 exp(x'b2), censoring with hazard 0.3, times to eight significant
// digits (so nearly all distinct); some 40% cause 1, 38% cause 2, 22%
// censored. tavro_fg10_ROWS.csv is the same with ten covariates.
//
// The step is
//     options nothreads;
//     proc tavro data=tavro_fg_ROWS noprint;
//        model time*event(0) = x1 .. x5 / eventcode=1;
// and the time is the fit's CPU time on the step's thread (every
// evaluation of the likelihood and the sandwich), beside the data pass's.
//
// BM_FineGrayStep: the whole step (CSV load included) with EVENTCODE=1
// beside the fit-only step of the same model without it (TIES=BRESLOW, the
// Fine-Gray fit's ties), alternated, on ROWS rows of ten covariates, on one
// thread and on eight (CPUCOUNT=8), by the wall clock. The data are
// tavro_cox_ROWS (bench/cox_bench_data.h: some 1,500 distinct times, no
// competing events; data=0) or tavro_fg10_ROWS (distinct times, competing
// events; data=1). The benchmark's time is the Fine-Gray step's; the
// counters the fit-only step's (fit_only_s), the median of the pairs'
// ratios (ratio), and the Fine-Gray step's data pass and fit (fg_pass_s,
// fg_fit_s; the fit includes the sandwich) beside the fit-only step's
// (pass_s, fit_s), wall seconds. The peak memory of the two steps is that
// of the tavro command, not of this process: /usr/bin/time -v on the
// same programs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "step_timing.h"

namespace {

constexpr int kMostCovariates = 10;
constexpr std::array<double, kMostCovariates> kCause1 = {0.5, -0.3, 0.2, 0.0, 0.1, 0.3, -0.2, 0.1, 0.0, -0.1};
constexpr std::array<double, kMostCovariates> kCause2 = {-0.2, 0.4, 0.0, 0.3, -0.1, 0.0, 0.2, -0.3, 0.1, 0.2};

// The data set of `covariates` (5 or 10) covariates: its name, the file
// written when absent.
std::string fine_gray_name(std::int64_t rows, int covariates) {
    return (covariates == 5 ? "tavro_fg_" : "tavro_fg" + std::to_string(covariates) + "_") + std::to_string(rows);
}

std::string fine_gray_csv(std::int64_t rows, int covariates = 5) {
    const std::string path = tavro_bench::bench_folder() + "/" + fine_gray_name(rows, covariates) + ".csv";
    if (std::filesystem::exists(path)) return path;
    const std::string part = path + ".part";
    std::FILE* out = std::fopen(part.c_str(), "w");
    if (out == nullptr) return path;
    std::mt19937_64 gen(20261214);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::exponential_distribution<double> unit(1.0);
    std::fputs("time,event", out);
    for (int j = 1; j <= covariates; ++j) std::fprintf(out, ",x%d", j);
    std::fputc('\n', out);
    std::vector<double> x(static_cast<std::size_t>(covariates));
    for (std::int64_t r = 0; r < rows; ++r) {
        double eta1 = 0.0, eta2 = 0.0;
        for (int j = 0; j < covariates; ++j) {
            x[j] = normal(gen);
            eta1 += kCause1[j] * x[j];
            eta2 += kCause2[j] * x[j];
        }
        const double t1 = unit(gen) / (0.5 * std::exp(eta1)), t2 = unit(gen) / (0.5 * std::exp(eta2)), c = unit(gen) / 0.3;
        const double t = std::min({t1, t2, c});
        std::fprintf(out, "%.8g,%d", t, t == c ? 0 : t == t1 ? 1 : 2);
        for (double v : x) std::fprintf(out, ",%.6f", v);
        std::fputc('\n', out);
    }
    if (std::fclose(out) == 0) std::filesystem::rename(part, path);
    return path;
}

void BM_FineGray(benchmark::State& state) {
    const std::int64_t rows = state.range(0);
    fine_gray_csv(rows);
    tavro_bench::TimedStep step(true);
    const std::string program = "options nothreads;\nproc tavro data=tavro_fg_" + std::to_string(rows) +
                                " noprint;\nmodel time*event(0) = x1 x2 x3 x4 x5 / eventcode=1;\nrun;\n";
    tavro_bench::FitTotals totals;
    if (!tavro_bench::time_fits(state, step, program, &totals)) return;
    const auto runs = static_cast<double>(state.iterations());
    state.counters["pass_s"] = totals.pass / runs;
    state.counters["evaluations"] = static_cast<double>(totals.evaluations) / runs;
}
BENCHMARK(BM_FineGray)
    ->Arg(10000)
    ->Arg(100000)
    ->ArgName("rows")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_FineGrayStep(benchmark::State& state) {
    const std::int64_t rows = state.range(0);
    const bool competing = state.range(1) != 0;
    const int threads = static_cast<int>(state.range(2));
    std::string data, status;
    if (competing) {
        fine_gray_csv(rows, tavro_bench::kCoxBenchCovariates);
        data = fine_gray_name(rows, tavro_bench::kCoxBenchCovariates);
        status = "event";
    } else {
        tavro_bench::cox_bench_csv(rows);
        data = "tavro_cox_" + std::to_string(rows);
        status = "status";
    }
    const auto program = [&](const std::string& options) {
        std::string model = "model time*" + status + "(0) =";
        for (int j = 1; j <= tavro_bench::kCoxBenchCovariates; ++j) model += " x" + std::to_string(j);
        return (threads > 1 ? "options threads cpucount=" + std::to_string(threads) + ";\n" : "options nothreads;\n") +
               "proc tavro data=" + data + " noprint;\n" + model + " / " + options + ";\nrun;\n";
    };
    const std::string plain = program("ties=breslow"), fineGray = program("eventcode=1");
    tavro_bench::TimedStep step(true);
    std::vector<double> fitOnly, ratios;
    tavro_bench::StepTimes sumPlain, sumFg;
    for (auto _ : state) {
        tavro_bench::StepTimes a, b;
        const double plainWall = tavro_bench::wall_of_step(step, plain, &a);
        const double fgWall = tavro_bench::wall_of_step(step, fineGray, &b);
        if (plainWall < 0.0 || fgWall < 0.0) {
            state.SkipWithError(step.log().c_str());
            return;
        }
        state.SetIterationTime(fgWall);
        fitOnly.push_back(plainWall);
        ratios.push_back(fgWall / plainWall);
        sumPlain.passWall += a.passWall;
        sumPlain.fitWall += a.fitWall;
        sumFg.passWall += b.passWall;
        sumFg.fitWall += b.fitWall;
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["fit_only_s"] = tavro_bench::median(fitOnly);
    state.counters["ratio"] = tavro_bench::median(ratios);
    state.counters["pass_s"] = sumPlain.passWall / runs;
    state.counters["fit_s"] = sumPlain.fitWall / runs;
    state.counters["fg_pass_s"] = sumFg.passWall / runs;
    state.counters["fg_fit_s"] = sumFg.fitWall / runs;
}
BENCHMARK(BM_FineGrayStep)
    ->ArgsProduct({{1000000}, {0, 1}, {1, 8}})
    ->ArgNames({"rows", "data", "threads"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
