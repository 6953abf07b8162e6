// The host boundary's hot calls: pool blocks and methods by key.
#include <benchmark/benchmark.h>

#include "driver/entry.h"
#include "platform/host.h"
#include "platform/output_objects.h"
#include "util/host_helpers.h"

namespace {

std::int32_t nothing(tavro::OutputObject*, void*, std::int64_t, std::int64_t, tavro::OutputAttr*, tavro::MethodEntry*) {
    return 0;
}

void BM_PoolBlock(benchmark::State& state) {
    tavro::platform::Host host;
    mcn_main(host.anchor(), host.imageAnchor());
    tavro::HostPool* pool = host.pools.create(2);
    const auto size = static_cast<std::uint64_t>(state.range(0));
    for (auto _ : state) {
        void* b = tavro::vmalcp_handler(pool, size, 0x3004);
        benchmark::DoNotOptimize(b);
        tavro::vmfree_handler(pool, b, -1, 4);
    }
}
BENCHMARK(BM_PoolBlock)->Arg(64)->Arg(4096)->Arg(1 << 20);

void BM_MethodByKey(benchmark::State& state) {
    tavro::platform::ClassBuilder parent(nullptr, 63);
    parent.method(329, &nothing);
    tavro::platform::ClassBuilder child(parent.cls(), 63);
    child.method(338, &nothing);
    tavro::OutputObject object{child.cls()};
    for (auto _ : state) benchmark::DoNotOptimize(tavro::wobmth(&object, nullptr, 329, 0, nullptr));
}
BENCHMARK(BM_MethodByKey);

}  // namespace
