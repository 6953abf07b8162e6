// The survival data of the whole-analysis benchmarks (data_pass_bench.cpp,
// fit_bench.cpp) and of their peer bench/peers/fit.R: ROWS rows of
// time, status and ten standard normal covariates x1 .. x10, in
// $TAVRO_BENCH_DIR/tavro_cox_ROWS.csv (default folder /tmp), made when
// absent.
//
// The times follow a proportional-hazards model with coefficients
// kCoxBenchBeta, an exponential baseline scaled so that the median is near
// 140, rounded up to whole numbers and capped at 2000: some 1500 distinct
// times, so that tie groups are large and the tie methods differ. The status
// is an event with probability 0.7, independently of the time.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace tavro_bench {

inline constexpr int kCoxBenchCovariates = 10;
inline constexpr std::array<double, kCoxBenchCovariates> kCoxBenchBeta = {0.3, -0.2, 0.1,  0.0,  0.05,
                                                                          -0.1, 0.2, -0.3, 0.15, -0.05};

inline std::string bench_folder() {
    const char* env = std::getenv("TAVRO_BENCH_DIR");
    return env != nullptr ? env : "/tmp";
}

// Writes the data set of ROWS rows to path (through a temporary name, so that
// a run stopped half-way leaves no partial file behind).
inline void write_cox_csv(const std::string& path, std::int64_t rows) {
    const std::string part = path + ".part";
    std::FILE* out = std::fopen(part.c_str(), "w");
    if (out == nullptr) return;
    std::mt19937_64 gen(20261213);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::fputs("time,status", out);
    for (int j = 1; j <= kCoxBenchCovariates; ++j) std::fprintf(out, ",x%d", j);
    std::fputc('\n', out);
    std::array<double, kCoxBenchCovariates> x{};
    for (std::int64_t r = 0; r < rows; ++r) {
        double eta = 0.0;
        for (int j = 0; j < kCoxBenchCovariates; ++j) {
            x[j] = normal(gen);
            eta += kCoxBenchBeta[j] * x[j];
        }
        const double t = -std::log1p(-uniform(gen)) * std::exp(-eta);
        const double time = std::min(2000.0, std::ceil(200.0 * t));
        const int status = uniform(gen) < 0.7 ? 1 : 0;
        std::fprintf(out, "%.0f,%d", time, status);
        for (double v : x) std::fprintf(out, ",%.6f", v);
        std::fputc('\n', out);
    }
    if (std::fclose(out) == 0) std::filesystem::rename(part, path);
}

// The path of the data set of ROWS rows, written first when absent.
inline std::string cox_bench_csv(std::int64_t rows) {
    const std::string path = bench_folder() + "/tavro_cox_" + std::to_string(rows) + ".csv";
    if (!std::filesystem::exists(path)) write_cox_csv(path, rows);
    return path;
}

}  // namespace tavro_bench
