// Reading a numeric CSV into the in-memory form: ROWS rows of 12 numeric
// columns, on one thread and on eight. The files are
// $TAVRO_BENCH_DIR/tavro_numeric_ROWS.csv (default folder /tmp), made here
// when absent; bench/peers/fread.R times data.table's fread on the same
// files. peak_over_file is the growth of the process's peak resident memory
// during one read, over the file's size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/table.h"

namespace {

std::string bench_file(std::int64_t rows) {
    const char* env = std::getenv("TAVRO_BENCH_DIR");
    const std::string path = std::string(env != nullptr ? env : "/tmp") + "/tavro_numeric_" + std::to_string(rows) + ".csv";
    if (!std::filesystem::exists(path)) {
        std::ofstream out(path + ".part");
        std::mt19937_64 gen(20261213);
        std::normal_distribution<double> normal(0, 10);
        out << "x1,x2,x3,x4,x5,x6,x7,x8,x9,x10,x11,x12\n";
        char buf[64];
        for (std::int64_t r = 0; r < rows; ++r) {
            out << r % 365;
            for (int c = 0; c < 11; ++c) {
                std::snprintf(buf, sizeof buf, ",%.6f", normal(gen));
                out << buf;
            }
            out << '\n';
        }
        out.close();
        std::filesystem::rename(path + ".part", path);
    }
    return path;
}

// A field of /proc/self/status in kB (VmRSS, VmHWM).
double status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field) + 1);
    }
    return 0;
}

// The growth of the peak resident memory while the file is read once, over
// the file's size (the peak is reset to the current size first).
double peak_over_file(const std::string& path, const tavro::platform::TableReadSettings& settings) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const double before = status_kb("VmRSS:");
    {
        tavro::platform::Table t;
        tavro::platform::TableError e;
        if (!tavro::platform::read_table(path, &t, &e, settings)) return 0;
    }
    const double peak = status_kb("VmHWM:");
    return (peak - before) * 1024.0 / static_cast<double>(std::filesystem::file_size(path));
}

void BM_ReadNumericCsv(benchmark::State& state) {
    const std::string path = bench_file(state.range(0));
    const tavro::platform::TableReadSettings settings{static_cast<int>(state.range(1)), 0};
    const double peak = peak_over_file(path, settings);
    for (auto _ : state) {
        tavro::platform::Table t;
        tavro::platform::TableError e;
        if (!tavro::platform::read_table(path, &t, &e, settings)) state.SkipWithError(e.message().c_str());
        benchmark::DoNotOptimize(t.rows);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(path)));
    state.counters["peak_over_file"] = peak;
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}
BENCHMARK(BM_ReadNumericCsv)
    ->ArgsProduct({{1000000, 10000000}, {1, 8}})
    ->ArgNames({"rows", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
