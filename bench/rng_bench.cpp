// Draw rates of the default random stream (MTHYBRID through its crude
// uniform, as streams from zrndalo draw) beside std::mt19937 with the
// standard distributions, and of a few other engines.
#include <benchmark/benchmark.h>

#include <random>

#include "driver/entry.h"
#include "platform/host.h"
#include "rng/random_stream.h"
#include "rng/variates.h"

namespace {

// A host with a running step, and a stream on the method.
struct StreamFixture {
    tavro::platform::Host host;
    tavro::RandomStream* stream = nullptr;

    explicit StreamFixture(const char* method) {
        mcn_main(host.anchor(), host.imageAnchor());
        host.beginStep("TAVRO", {});
        if (method != nullptr) host.kernel.setValue("OSENV.QOB_RNG_METHOD", std::string(method));
        stream = tavro::zrndalo(20240613);
    }
    ~StreamFixture() {
        tavro::zrndfre(stream);
        host.endStep();
    }
};

void BM_StreamUniform(benchmark::State& state, const char* method) {
    StreamFixture f(method);
    for (auto _ : state) benchmark::DoNotOptimize(tavro::zrndmt(f.stream));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_StreamUniform, MTHYBRID_default, nullptr);
BENCHMARK_CAPTURE(BM_StreamUniform, MT64, "MT64");
BENCHMARK_CAPTURE(BM_StreamUniform, FRY4X64, "FRY4X64");
BENCHMARK_CAPTURE(BM_StreamUniform, PCG64I, "PCG64I");

void BM_StreamNormal(benchmark::State& state) {
    StreamFixture f(nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(tavro::zrndnor(f.stream));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StreamNormal);

void BM_StreamGamma(benchmark::State& state) {
    StreamFixture f(nullptr);
    const double shape = static_cast<double>(state.range(0)) / 10.0;
    for (auto _ : state) benchmark::DoNotOptimize(tavro::zrndgam(f.stream, shape));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StreamGamma)->Arg(5)->Arg(25);

void BM_StdMt19937Uniform(benchmark::State& state) {
    std::mt19937 g(20240613u);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (auto _ : state) benchmark::DoNotOptimize(u(g));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdMt19937Uniform);

void BM_StdMt19937Normal(benchmark::State& state) {
    std::mt19937 g(20240613u);
    std::normal_distribution<double> n(0.0, 1.0);
    for (auto _ : state) benchmark::DoNotOptimize(n(g));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdMt19937Normal);

void BM_StdMt19937Gamma(benchmark::State& state) {
    std::mt19937 g(20240613u);
    std::gamma_distribution<double> d(static_cast<double>(state.range(0)) / 10.0, 1.0);
    for (auto _ : state) benchmark::DoNotOptimize(d(g));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdMt19937Gamma)->Arg(5)->Arg(25);

}  // namespace
