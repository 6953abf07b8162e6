// The programming statements' hot path: a five-statement time-dependent
// program (one IF with its ELSE, a function call, two assignments and a
// comparison) run through the host's cmpfrun, the failure time changing at
// every run as it does per risk-set member and event time.
#include <benchmark/benchmark.h>

#include "driver/entry.h"
#include "host/services.h"
#include "platform/compiler_services.h"
#include "platform/host.h"
#include "platform/program.h"

namespace {

constexpr const char* kProgram =
    "if t > wait then trt = 1;\n"
    "else trt = 0;\n"
    "lage = log(age);\n"
    "agetrt = lage * trt;\n"
    "late = t >= 100;\n";

struct Compiled {
    tavro::platform::Host host;
    tavro::CompilerWorkspace workspace{};
    double* t = nullptr;

    Compiled() {
        mcn_main(host.anchor(), host.imageAnchor());
        host.beginStep("TAVRO", {});
        std::int32_t s[3];
        host.anchor()->compiler.cmpinit(nullptr, &workspace, &s[0], &s[1], &s[2]);
        std::string error;
        for (const auto& st : tavro::platform::split_statements(kProgram, &error)) {
            tavro::platform::hand_over_statement(&workspace, st);
        }
        tavro::cmprslv(nullptr, &workspace);
        tavro::cmpgen(&workspace);
        tavro::cmpexi(1, 0, 1, &workspace);
        t = static_cast<double*>(tavro::cmpsyms(&workspace, "t", 1)->storage);
        *static_cast<double*>(tavro::cmpsyms(&workspace, "wait", 4)->storage) = 50;
        *static_cast<double*>(tavro::cmpsyms(&workspace, "age", 3)->storage) = 61;
        tavro::cmpruni(0, &workspace);
    }
    ~Compiled() {
        tavro::cmppurg(&workspace);
        host.endStep();
    }
};

void BM_ProgramRun(benchmark::State& state) {
    Compiled c;
    double time = 0;
    for (auto _ : state) {
        *c.t = time;
        time = time < 200 ? time + 1 : 0;
        benchmark::DoNotOptimize(tavro::cmpfrun(&c.workspace));
    }
}
BENCHMARK(BM_ProgramRun);

// Ten million runs in one timed pass: the figure to compare with 0.5 s.
void BM_ProgramTenMillionRuns(benchmark::State& state) {
    Compiled c;
    std::int32_t status = 0;
    for (auto _ : state) {
        double time = 0;
        for (int i = 0; i < 10'000'000; ++i) {
            *c.t = time;
            time = time < 200 ? time + 1 : 0;
            status |= tavro::cmpfrun(&c.workspace);
        }
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_ProgramTenMillionRuns)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
