// Writing numbers as CSV text. BM_NumberText formats 10^6 values one at a
// time: statistics of 16 or 17 digits (normal deviates) through
// shortest_number, and data of six decimals through few_decimals_number
// (its route for data columns) and through shortest_number. BM_WriteTable
// writes a table shaped like OUTPUT's of every statistic (12 columns of
// data: two of integers, ten of six decimals; 46 of statistics) to
// /dev/null on one thread and on four, so that the time is formatting
// alone; its counter gives nanoseconds per cell. The peer is data.table's
// fwrite in bench/peers/output_statistics.R.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/shortest_number.h"
#include "platform/table.h"

namespace {

constexpr std::size_t kValues = 1000000;

// The double that "%.6f" of a normal deviate reads back as.
double six_decimals(std::mt19937_64& gen, std::normal_distribution<double>& normal) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, normal(gen), std::chars_format::fixed, 6).ptr;
    double v = 0;
    std::from_chars(text, end, v);
    return v;
}

// route 0: statistics through shortest_number; 1: data through
// few_decimals_number; 2: data through shortest_number.
void BM_NumberText(benchmark::State& state) {
    const int route = static_cast<int>(state.range(0));
    std::mt19937_64 gen(20261215);
    std::normal_distribution<double> normal;
    std::vector<double> values(kValues);
    for (double& v : values) v = route == 0 ? normal(gen) : six_decimals(gen, normal);
    std::vector<char> text(kValues * (tavro::platform::kShortestNumberRoom + 1));
    for (auto _ : state) {
        char* p = text.data();
        for (double v : values) {
            char* end = route == 1 ? tavro::platform::few_decimals_number(p, v) : nullptr;
            p = end != nullptr ? end : tavro::platform::shortest_number(p, v);
            *p++ = ',';
        }
        benchmark::DoNotOptimize(p);
    }
    state.counters["ns_per_value"] =
        benchmark::Counter(static_cast<double>(kValues) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_NumberText)->DenseRange(0, 2)->ArgNames({"route"})->Unit(benchmark::kMillisecond);

void BM_WriteTable(benchmark::State& state) {
    const auto rows = static_cast<std::int64_t>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    std::mt19937_64 gen(20261215);
    std::normal_distribution<double> normal;
    tavro::platform::Table table;
    table.name = "OUT";
    table.rows = rows;
    for (int k = 0; k < 58; ++k) {
        tavro::platform::Column c;
        // The name is built whole, then moved in: GCC 12 at -O3 takes the
        // copy of "v" + ... into a string it cannot see the size of for an
        // overlapping one (-Wrestrict).
        c.name = std::string("v").append(std::to_string(k + 1));
        c.numbers.resize(static_cast<std::size_t>(rows));
        for (double& v : c.numbers) {
            v = k < 2 ? static_cast<double>(gen() % 1000) : k < 12 ? six_decimals(gen, normal) : normal(gen) * (k % 3 == 0 ? 1e-6 : 1.0);
        }
        table.columns.push_back(std::move(c));
    }
    for (auto _ : state) {
        tavro::platform::TableError error;
        if (!tavro::platform::write_table("/dev/null", table, &error, {threads, 0})) {
            state.SkipWithError(error.message().c_str());
            return;
        }
    }
    state.counters["ns_per_cell"] = benchmark::Counter(static_cast<double>(rows) * 58 * 1e-9,
                                                       benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WriteTable)->ArgsProduct({{200000}, {1, 4}})->ArgNames({"rows", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
