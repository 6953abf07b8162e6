// The sweep of an order-1000 positive-definite matrix, serial and on all
// cores, beside LAPACK's Cholesky inverse of the same matrix.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/packed.h"
#include "driver/entry.h"
#include "linalg/dense/sweep.h"
#include "platform/host.h"

extern "C" {
// Fortran entry points: each argument goes by pointer, and a matrix is read column by column.
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info);
}

namespace {

constexpr int kOrder = 1000;

std::vector<double> spd_packed(int n) {
    std::mt19937_64 gen(17);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> B(static_cast<std::size_t>(n) * n);
    for (double& b : B) b = u(gen);
    std::vector<double> A(static_cast<std::size_t>(tavro::packed_size(n)));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
            double s = 0;
            for (int l = 0; l < n; ++l) s += B[i * n + l] * B[j * n + l];
            A[tavro::packed_index(i, j)] = s / n + (i == j ? 1.0 : 0.0);
        }
    return A;
}

// Built on the first call and then shared, so the cubic cost of forming it is paid once, outside
// the timed loops.
const std::vector<double>& matrix() {
    static const std::vector<double> A = spd_packed(kOrder);
    return A;
}

void sweep(benchmark::State& state, int threads) {
    tavro::platform::Host host;
    mcn_main(host.anchor(), host.imageAnchor());
    host.beginStep("TAVRO", {});
    const auto& A0 = matrix();
    std::vector<double> A, work(kOrder);
    std::string status(kOrder, '0');
    for (auto _ : state) {
        state.PauseTiming();
        // Restores the input with the clock stopped, so that each iteration sweeps the original
        // matrix and the copy is not counted.
        A = A0;
        state.ResumeTiming();
        const int rank = tavro::zsweepr(A.data(), 0, kOrder - 1, kOrder, status.data(), nullptr, 1e-12, work.data(),
                                        nullptr, "0", nullptr, threads);
        benchmark::DoNotOptimize(rank);
    }
    host.endStep();
}

void BM_SweepSerial(benchmark::State& state) { sweep(state, 1); }
// Argument: the thread count, 0 for every core.
void BM_SweepParallel(benchmark::State& state) {
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0 when the count is unknown; argument 0 then runs on 1
    // thread.
    const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : static_cast<int>(cores == 0 ? 1 : cores);
    state.counters["threads"] = threads;
    sweep(state, threads);
}

void BM_LapackCholeskyInverse(benchmark::State& state) {
    const auto& P = matrix();
    std::vector<double> full0(static_cast<std::size_t>(kOrder) * kOrder), full;
    // Fills both triangles from the packed one, so row or column order makes no difference to
    // LAPACK.
    for (int i = 0; i < kOrder; ++i)
        for (int j = 0; j <= i; ++j) full0[i * kOrder + j] = full0[j * kOrder + i] = P[tavro::packed_index(i, j)];
    const int n = kOrder;
    for (auto _ : state) {
        state.PauseTiming();
        full = full0;
        state.ResumeTiming();
        int info = 0;
        // dpotri_ inverts from the Cholesky factor that dpotrf_ leaves in full, so the order is
        // fixed.
        dpotrf_("L", &n, full.data(), &n, &info);
        dpotri_("L", &n, full.data(), &n, &info);
        benchmark::DoNotOptimize(info);
    }
}

}  // namespace

BENCHMARK(BM_SweepSerial)->Unit(benchmark::kMillisecond)->UseRealTime();
// Rated by wall time, since CPU time of the main thread would leave out work done on other
// threads.
BENCHMARK(BM_SweepParallel)->Arg(2)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LapackCholeskyInverse)->Unit(benchmark::kMillisecond)->UseRealTime();
