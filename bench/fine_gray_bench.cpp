// The Fine-Gray fit (EVENTCODE=) beside cmprsk::crr: a step on ROWS rows of
// five standard normal covariates with two causes of failure and random
// censoring, on one thread, with its sandwich covariance (the fit's time
// includes it). The peer is bench/peers/fine_gray.R, which fits the same
// file with crr.
//
// The data, $TAVRO_BENCH_DIR/tavro_fg_ROWS.csv (default folder /tmp), made
// when absent: cause 1 with hazard 0.5 exp(x'b1), cause 2 with hazard
// 0.5 exp(x'b2), censoring with hazard 0.3, times to eight significant
// digits (so nearly all distinct); some 40% cause 1, 38% cause 2, 22%
// censored.
//
// The step is
//     options nothreads;
//     proc tavro data=tavro_fg_ROWS noprint;
//        model time*event(0) = x1 .. x5 / eventcode=1;
// and the time is the fit's CPU time on the step's thread (every
// evaluation of the likelihood and the sandwich), beside the data pass's.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "step_timing.h"

namespace {

constexpr int kCovariates = 5;
constexpr std::array<double, kCovariates> kCause1 = {0.5, -0.3, 0.2, 0.0, 0.1};
constexpr std::array<double, kCovariates> kCause2 = {-0.2, 0.4, 0.0, 0.3, -0.1};

std::string fine_gray_csv(std::int64_t rows) {
    const std::string path = tavro_bench::bench_folder() + "/tavro_fg_" + std::to_string(rows) + ".csv";
    if (std::filesystem::exists(path)) return path;
    const std::string part = path + ".part";
    std::FILE* out = std::fopen(part.c_str(), "w");
    if (out == nullptr) return path;
    std::mt19937_64 gen(20261214);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::exponential_distribution<double> unit(1.0);
    std::fputs("time,event,x1,x2,x3,x4,x5\n", out);
    std::array<double, kCovariates> x{};
    for (std::int64_t r = 0; r < rows; ++r) {
        double eta1 = 0.0, eta2 = 0.0;
        for (int j = 0; j < kCovariates; ++j) {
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

}  // namespace
