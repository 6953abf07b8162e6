// Reading a numeric CSV into the in-memory form. The file comes from
// bench/peers/make_numeric_csv.py; set TAVRO_BENCH_CSV to its path (default
// /tmp/tavro_bench_numeric.csv, made with 10^6 rows when absent).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/table.h"

namespace {

std::string bench_file() {
    const char* env = std::getenv("TAVRO_BENCH_CSV");
    const std::string path = env != nullptr ? env : "/tmp/tavro_bench_numeric.csv";
    if (!std::filesystem::exists(path)) {
        std::ofstream out(path);
        std::mt19937_64 gen(20261213);
        std::normal_distribution<double> normal(0, 10);
        out << "x1,x2,x3,x4,x5,x6,x7,x8,x9,x10,x11,x12\n";
        char buf[64];
        for (int r = 0; r < 1000000; ++r) {
            out << r % 365;
            for (int c = 0; c < 11; ++c) {
                std::snprintf(buf, sizeof buf, ",%.6f", normal(gen));
                out << buf;
            }
            out << '\n';
        }
    }
    return path;
}

void BM_ReadNumericCsv(benchmark::State& state) {
    const std::string path = bench_file();
    for (auto _ : state) {
        tavro::platform::Table t;
        tavro::platform::TableError e;
        if (!tavro::platform::read_table(path, &t, &e)) state.SkipWithError(e.message().c_str());
        benchmark::DoNotOptimize(t.rows);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_ReadNumericCsv)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
