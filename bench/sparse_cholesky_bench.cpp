// The numeric sparse Cholesky of a frailty-shaped arrow matrix (10^5
// clusters, one row each, and a dense border of 20 fixed effects) on 1 and 8
// threads, beside CHOLMOD's numeric factorisation of the same matrix (its
// analysis done once, outside the timing, as ours is).
#include <benchmark/benchmark.h>

#include <suitesparse/cholmod.h>

#include <random>
#include <vector>

#include "la_bench_env.h"
#include "linalg/parallel/la_env.h"
#include "linalg/parallel/sparse_chol.h"
#include "platform/host.h"

namespace {

constexpr int kClusters = 100000;
constexpr int kFixed = 20;

struct Arrow {
    int n = kClusters + kFixed;
    std::vector<std::int32_t> colp, rows;
    std::vector<double> vals;
};

// Lower CSC: each cluster column holds its diagonal and the border rows; the
// border is a dense lower triangle.
const Arrow& arrow() {
    static const Arrow a = [] {
        Arrow m;
        std::mt19937_64 gen(3);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        m.colp.push_back(0);
        for (int j = 0; j < m.n; ++j) {
            const bool border = j >= kClusters;
            m.rows.push_back(j);
            m.vals.push_back(border ? 4.0 * kClusters : 2.0 + kFixed);
            for (int f = border ? j + 1 : kClusters; f < m.n; ++f) {
                m.rows.push_back(f);
                m.vals.push_back(0.5 * u(gen));
            }
            m.colp.push_back(static_cast<std::int32_t>(m.rows.size()));
        }
        return m;
    }();
    return a;
}

void BM_SparseCholeskyArrow(benchmark::State& state) {
    const tavro::bench::LaBenchEnv la(static_cast<std::int32_t>(state.range(0)));
    tavro::LaEnv* env = la.env();
    const Arrow& m = arrow();
    tavro::SparseCholFactor* f = tavro::LA_SymbolicCholesky(env, m.n, m.colp.data(), m.rows.data(), 0);
    for (auto _ : state) {
        const int answer = tavro::NumericCholParallel(env, f, m.colp.data(), m.rows.data(), m.vals.data());
        benchmark::DoNotOptimize(answer);
    }
    tavro::LA_CleanUpCholesky(env, &f);
}

// Argument: 1 for CHOLMOD's own fill-reducing ordering, 0 for the natural one.
void BM_CholmodArrow(benchmark::State& state) {
    const Arrow& m = arrow();
    cholmod_common c;
    cholmod_start(&c);
    if (state.range(0) == 0) {
        c.nmethods = 1;
        c.method[0].ordering = CHOLMOD_NATURAL;
    }
    cholmod_sparse* A = cholmod_allocate_sparse(m.n, m.n, m.vals.size(), 1, 1, -1, CHOLMOD_REAL, &c);
    std::copy(m.colp.begin(), m.colp.end(), static_cast<int*>(A->p));
    std::copy(m.rows.begin(), m.rows.end(), static_cast<int*>(A->i));
    std::copy(m.vals.begin(), m.vals.end(), static_cast<double*>(A->x));
    cholmod_factor* F = cholmod_analyze(A, &c);
    for (auto _ : state) {
        cholmod_factorize(A, F, &c);
        benchmark::DoNotOptimize(c.status);
    }
    cholmod_free_factor(&F, &c);
    cholmod_free_sparse(&A, &c);
    cholmod_finish(&c);
}

}  // namespace

BENCHMARK(BM_SparseCholeskyArrow)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CholmodArrow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
