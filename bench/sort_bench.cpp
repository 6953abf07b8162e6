// The host sort service against std::stable_sort on 16-byte records (a
// double key and a payload), 10^6 and 10^7 records, with transparent huge
// pages allowed (second argument 1) or refused to the process (0), as a
// kernel without them would behave. The host sort runs with THREADS off
// (third argument 1) or on with CPUCOUNT=8 (8); its time is the wall time.
#include <benchmark/benchmark.h>
#include <sys/prctl.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "driver/entry.h"
#include "host/services.h"
#include "platform/host.h"
#include "util/balanced_tree.h"

namespace {

struct Record {
    double key;
    double payload;
};

std::vector<Record> make_records(std::int64_t n) {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> u(-1e6, 1e6);
    std::vector<Record> rows(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) rows[static_cast<std::size_t>(i)] = {u(rng), static_cast<double>(i)};
    return rows;
}

// Allows or refuses transparent huge pages for the rest of the benchmark.
void set_huge_pages(benchmark::State& state) {
    const unsigned long refuse = state.range(1) == 0 ? 1 : 0;
    if (::prctl(PR_SET_THP_DISABLE, refuse, 0, 0, 0) != 0) state.SkipWithError("prctl(PR_SET_THP_DISABLE) failed");
}

void BM_HostSort(benchmark::State& state) {
    set_huge_pages(state);
    tavro::platform::Host host;
    mcn_main(host.anchor(), host.imageAnchor());
    host.beginStep("TAVRO", {});
    host.files.setSpillBytes(std::int64_t{4} << 30);  // keep the files in memory
    const std::int64_t threads = state.range(2);
    host.options.set("THREADS", threads > 1 ? "1" : "0", nullptr);
    host.options.set("CPUCOUNT", std::to_string(threads), nullptr);
    const std::int64_t n = state.range(0);
    const std::vector<Record> rows = make_records(n);
    tavro::SeqFile* in = nullptr;
    tavro::xcopen(&in, nullptr);
    tavro::xcwrite(in, rows.data(), n * static_cast<std::int64_t>(sizeof(Record)));
    tavro::SortKey key{0, 8, tavro::kSortKeyDouble, tavro::kSortAscending, 0};
    auto sort_once = [&] {
        tavro::xcpoint(in, 0);
        tavro::SortInput input{in, sizeof(Record), n, nullptr};
        tavro::SortRequest req{};
        req.init = &tavro::zsorxci;
        req.finish = &tavro::zsorxct;
        req.parameters.input = &input;
        req.parameters.keyCount = 1;
        req.parameters.keys = &key;
        req.parameters.routines[0] = reinterpret_cast<void*>(&tavro::zxcget);
        req.parameters.routines[1] = reinterpret_cast<void*>(&tavro::zxcput);
        req.parameters.routines[2] = reinterpret_cast<void*>(&tavro::zxcrtn);
        if (tavro::zsort(&req) != 0) state.SkipWithError("sort failed");
        return req.parameters.output;
    };
    // A step sorts its data more than once: the first sort maps the work
    // areas that the later ones reuse.
    tavro::xcclose(sort_once(), 1);
    for (auto _ : state) {
        tavro::SeqFile* out = sort_once();
        state.PauseTiming();
        tavro::xcclose(out, 1);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
    host.endStep();
}

void BM_StdStableSort(benchmark::State& state) {
    set_huge_pages(state);
    const std::int64_t n = state.range(0);
    const std::vector<Record> rows = make_records(n);
    std::vector<Record> work;
    for (auto _ : state) {
        state.PauseTiming();
        work = rows;
        state.ResumeTiming();
        std::stable_sort(work.begin(), work.end(), [](const Record& a, const Record& b) { return a.key < b.key; });
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_HostSort)->ArgsProduct({{1000000, 10000000}, {0, 1}, {1, 8}})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdStableSort)->ArgsProduct({{1000000, 10000000}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
