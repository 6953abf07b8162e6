// The library's parallel dense Cholesky of order 4000 on 1 to 8 threads
// (static and dynamic schedules, block size from the tuning table), beside
// OpenBLAS dpotrf on one thread and with its own threads on the same matrix.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "la_bench_env.h"
#include "linalg/parallel/dense_chol_parallel.h"
#include "linalg/parallel/la_blas.h"
#include "linalg/parallel/la_env.h"
#include "platform/host.h"

extern "C" void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);

namespace {

constexpr int kOrder = 4000;

const std::vector<double>& matrix() {
    static const std::vector<double> A = [] {
        std::mt19937_64 gen(23);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        std::vector<double> B(static_cast<std::size_t>(kOrder) * kOrder), S(B.size(), 0.0);
        for (double& b : B) b = u(gen);
        for (int i = 0; i < kOrder; ++i) S[static_cast<std::size_t>(i) * kOrder + i] = 1.0;
        tavro::blas::syrk('L', 'N', kOrder, kOrder, 1.0 / kOrder, B.data(), kOrder, 1.0, S.data(), kOrder);
        return S;
    }();
    return A;
}

// Arguments: threads, static schedule (1) or dynamic (0).
void BM_ParallelCholesky(benchmark::State& state) {
    const tavro::bench::LaBenchEnv la(static_cast<std::int32_t>(state.range(0)), static_cast<std::int32_t>(state.range(1)));
    tavro::LaEnv* env = la.env();
    const int nb = tavro::LA_GetOptimalBlockSizeDenseChol(kOrder, 0, env);
    state.counters["nb"] = nb;
    const auto& A0 = matrix();
    std::vector<double> A;
    for (auto _ : state) {
        state.PauseTiming();
        A = A0;
        state.ResumeTiming();
        const int answer = tavro::LA_ParallelDenseCholesky(kOrder, 0, nb, kOrder, A.data(), nullptr, env);
        benchmark::DoNotOptimize(answer);
    }
}

// Argument: OpenBLAS's thread count, 0 for its own default.
void BM_OpenBlasDpotrf(benchmark::State& state) {
    const auto& A0 = matrix();
    std::vector<double> A;
    const int n = kOrder;
    const int saved = openblas_get_num_threads();
    if (state.range(0) > 0) openblas_set_num_threads(static_cast<int>(state.range(0)));
    state.counters["threads"] = openblas_get_num_threads();
    for (auto _ : state) {
        state.PauseTiming();
        A = A0;
        state.ResumeTiming();
        int info = 0;
        dpotrf_("L", &n, A.data(), &n, &info);
        benchmark::DoNotOptimize(info);
    }
    openblas_set_num_threads(saved);
}

}  // namespace

BENCHMARK(BM_ParallelCholesky)
    ->Args({1, 1})->Args({2, 1})->Args({4, 1})->Args({8, 1})->Args({8, 0})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenBlasDpotrf)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
