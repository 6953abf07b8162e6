// CLASS level collection over 10^7 rows of three CLASS variables: a number
// under a format that rounds it (101 levels), a text of 20 values and a
// number of 10^4 levels. Serial, and with workers (the argument is CPUCOUNT;
// twice as many workers run). The peer is bench/peers/factor.R, R's factor()
// over the same columns.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/model_spec.h"
#include "common/proc_context.h"
#include "driver/entry.h"
#include "effects/level_lists.h"
#include "effects/level_threads.h"
#include "effects/level_work.h"
#include "host/services.h"
#include "platform/data_sets.h"
#include "platform/host.h"

namespace {

constexpr std::int64_t kRows = 10000000;

const char* const kWords[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa",
                              "lambda", "mu", "nu", "xi", "omicron", "pi", "rho", "sigma", "tau", "upsilon"};

// Row i: a = (7919 i mod 10000) / 100 under the format 4., b = word (31 i mod
// 20), c = 104729 i mod 10000.
tavro::platform::Table make_table() {
    tavro::platform::Table t;
    t.name = "LEVELS";
    t.rows = kRows;
    tavro::platform::Column a, b, c;
    // Each name is moved in as a string: GCC 12 at -O3 takes the copy of a
    // literal into the empty name for an overlapping one (-Wrestrict).
    a.name = std::string("a");
    tavro::platform::parse_format("4.", &a.format);
    a.formatGiven = true;
    b.name = std::string("b");
    b.character = true;
    b.length = 8;
    b.format = tavro::platform::default_format(true, 8);
    c.name = std::string("c");
    c.format = tavro::platform::default_format(false, 8);
    a.numbers.resize(kRows);
    c.numbers.resize(kRows);
    b.text.resize(static_cast<std::size_t>(kRows) * 8, ' ');
    for (std::int64_t i = 0; i < kRows; ++i) {
        a.numbers[static_cast<std::size_t>(i)] = static_cast<double>((i * 7919) % 10000) / 100;
        c.numbers[static_cast<std::size_t>(i)] = static_cast<double>((i * 104729) % 10000);
        const char* w = kWords[(i * 31) % 20];
        std::copy(w, w + std::strlen(w), b.text.begin() + i * 8);
    }
    t.columns = {std::move(a), std::move(b), std::move(c)};
    return t;
}

void BM_LevelCollection(benchmark::State& state) {
    tavro::platform::Host host;
    mcn_main(host.anchor(), host.imageAnchor());
    host.beginStep("TAVRO", {});
    tavro::DataSet* ds = host.dataSets.openTable(make_table());
    tavro::xbynext(ds);
    std::vector<tavro::ClassVarRecord> classVars(3);
    for (int i = 0; i < 3; ++i) {
        const char* name = i == 0 ? "a" : (i == 1 ? "b" : "c");
        std::int32_t number = 0;
        tavro::xvfind(ds, name, 1, &number);
        tavro::xvname(ds, number, &classVars[static_cast<std::size_t>(i)].variable);
    }
    const int cpus = static_cast<int>(state.range(0));
    std::string error;
    if (cpus > 0) host.options.set("CPUCOUNT", std::to_string(cpus), &error);
    tavro::LevelBlock block{};
    std::int32_t counts[3] = {};
    for (auto _ : state) {
        for (auto& v : classVars) {
            const tavro::VariableDescriptor* d = v.variable;
            v = tavro::ClassVarRecord{};
            v.variable = d;
            v.orderCode = tavro::LevelOrder::Formatted;
            v.reference = tavro::ReferenceLevel::Last;
        }
        tavro::ModelSpec spec{};
        spec.classVarCount = 3;
        spec.classVars = classVars.data();
        spec.orderCode = tavro::LevelOrder::Formatted;
        spec.flags = tavro::kSpecFullRank;
        tavro::LevelWork* work = tavro::zlevini(ds, &spec);
        if (cpus > 0) {
            block.modelSpec = &spec;
            block.useThreads = 1;
            if (tavro::zlevrinit(&block, work) != 1) state.SkipWithError("workers did not start");
        }
        tavro::zlevadd(ds, work, &spec);
        tavro::HostPool* pool = tavro::xmpoolc(0, 1024, 2);
        for (int j = 0; j < 3; ++j) counts[j] = tavro::zlevlls(pool, work, &spec, j, nullptr);
        tavro::xmpoold(pool);
        tavro::xmpoold(work->pool);
    }
    if (counts[0] != 101 || counts[1] != 20 || counts[2] != 10000) state.SkipWithError("wrong level counts");
    state.counters["levels_c"] = counts[2];
    state.SetItemsProcessed(state.iterations() * kRows);
    tavro::release_level_threads(&block);
    host.endStep();
}

}  // namespace

BENCHMARK(BM_LevelCollection)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
