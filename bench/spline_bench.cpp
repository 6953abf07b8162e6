// One evaluation of the spline-baseline likelihood
// (bayes/spline/spline_model.h) on 10^5 rows of ten continuous covariates with
// five knots: the value alone (what the sampler's log posterior reads), with
// the gradient, and with the information (what the maximum-likelihood fit's
// Newton steps read). The Cox model's partial likelihood on rows of the same
// size is BM_EfronEvaluation of likelihood_bench.cpp: run both in one call,
//     tavro_bench --benchmark_filter='Spline|EfronEvaluation'
// and compare the times per evaluation; the fit of either takes a handful of
// Newton steps. BM_SplineCachedValue/threads is the sampler's evaluation: the
// value alone from the rows' value blocks (made from the rows and their cached
// bases by the first pass), in chunks on a crew of 1 and 8 threads, and
// (threads 0) row by row as before (bench/peers/bayes_spline.R is Stan's side
// of the sampler).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "bayes/spline/spline_model.h"
#include "bench_host.h"
#include "data/spline_rows.h"
#include "host/packed.h"
#include "linalg/dense/chunk_crew.h"

namespace {

constexpr std::int64_t kSplineRows = 100000;
constexpr std::int32_t kSplineColumns = 10;
constexpr std::int32_t kKnots = 5;

struct SplineBenchRows {
    tavro::SplineRowLayout layout = tavro::spline_row_layout(false, false, false, kSplineColumns);
    std::vector<double> rows, logKnots, theta;
};

// Exponential times under a proportional-hazards model, 70% events.
const SplineBenchRows& spline_rows() {
    static const SplineBenchRows b = [] {
        SplineBenchRows r;
        std::mt19937_64 g(20261215);
        std::normal_distribution<double> z;
        std::uniform_real_distribution<double> u;
        r.rows.resize(static_cast<std::size_t>(kSplineRows * r.layout.width));
        for (std::int64_t i = 0; i < kSplineRows; ++i) {
            double* row = &r.rows[static_cast<std::size_t>(i * r.layout.width)];
            double eta = 0.0;
            for (int j = 0; j < kSplineColumns; ++j) {
                row[r.layout.x + j] = z(g);
                eta += 0.1 * row[r.layout.x + j];
            }
            row[r.layout.time] = 1.0 + std::ceil(200.0 * -std::log(u(g)) * std::exp(-eta));
            row[r.layout.status] = u(g) < 0.7 ? 1.0 : 0.0;
        }
        for (double t : {1.0, 40.0, 140.0, 400.0, 2000.0}) r.logKnots.push_back(std::log(t));
        r.theta.assign(static_cast<std::size_t>(kKnots + kSplineColumns), 0.0);
        r.theta[0] = -std::log(200.0);
        r.theta[1] = 1.0;
        return r;
    }();
    return b;
}

constexpr std::int32_t kParameters = kKnots + kSplineColumns;

// The model of the rows, its work rows in work (4 n + 1 doubles).
tavro::SplineModel bench_model(std::vector<double>& work) {
    const std::int32_t n = kParameters;
    work.assign(4 * static_cast<std::size_t>(n) + 1, 0.0);
    tavro::SplineModel m{};
    m.knotCount = m.splineCount = kKnots;
    m.regressionCount = kSplineColumns;
    m.totalCount = n;
    m.basisRow = work.data();
    m.slopeRow = work.data() + n;
    return m;
}

void evaluate(benchmark::State& state, tavro::SplineMode mode) {
    const SplineBenchRows& b = spline_rows();
    std::vector<double> work, gradient(static_cast<std::size_t>(kParameters)),
        information(static_cast<std::size_t>(tavro::packed_size(kParameters)));
    const tavro::SplineModel m = bench_model(work);
    const tavro::SplineRows r{b.rows.data(), kSplineRows, b.layout, b.logKnots.data(), 0};
    for (auto _ : state) {
        double logLik = 0.0;
        std::fill(gradient.begin(), gradient.end(), 0.0);
        std::fill(information.begin(), information.end(), 0.0);
        tavro::spline_rows_pass(m, r, b.theta.data(), mode, &logLik, gradient.data(), information.data());
        benchmark::DoNotOptimize(logLik);
    }
}

void BM_SplineCachedValue(benchmark::State& state) {
    const SplineBenchRows& b = spline_rows();
    std::vector<double> work, gradient(static_cast<std::size_t>(kParameters)),
        cache(static_cast<std::size_t>(kSplineRows * tavro::basis_stride(kKnots, false)));
    tavro::SplineModel m = bench_model(work);
    tavro::SplineRows r{b.rows.data(), kSplineRows, b.layout, b.logKnots.data(), 0};
    r.basis = cache.data();
    double fill = 0.0;
    tavro::spline_rows_pass(m, r, b.theta.data(), tavro::SplineMode::Value, &fill, gradient.data(), nullptr);
    r.basisFilled = true;
    // The value passes' blocks, made by the first pass.
    std::vector<double> blocks(static_cast<std::size_t>((kSplineRows + tavro::kSplineBlockRows - 1) / tavro::kSplineBlockRows *
                                                        tavro::kSplineBlockRows * tavro::value_block_columns(kSplineColumns, b.layout)));
    r.blocks = blocks.data();
    tavro_bench::ensure_host();
    // Threads 0: the row-by-row pass (spline_rows_pass) over the cache, as
    // the sampler's evaluations went before the value passes.
    const auto threads = static_cast<std::int32_t>(state.range(0));
    m.crew = tavro::start_chunk_crew(threads);
    if (threads > 0) tavro::spline_value_chunks(m, r, b.theta.data(), &fill);
    r.blocksFilled = true;
    for (auto _ : state) {
        double logLik = 0.0;
        if (threads == 0) tavro::spline_rows_pass(m, r, b.theta.data(), tavro::SplineMode::Value, &logLik, nullptr, nullptr);
        else tavro::spline_value_chunks(m, r, b.theta.data(), &logLik);
        benchmark::DoNotOptimize(logLik);
    }
    tavro::stop_chunk_crew(m.crew);
}

void BM_SplineValue(benchmark::State& state) { evaluate(state, tavro::SplineMode::Value); }
void BM_SplineGradient(benchmark::State& state) { evaluate(state, tavro::SplineMode::Gradient); }
void BM_SplineHessian(benchmark::State& state) { evaluate(state, tavro::SplineMode::Hessian); }

BENCHMARK(BM_SplineValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplineCachedValue)->Arg(0)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SplineGradient)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplineHessian)->Unit(benchmark::kMillisecond);

}  // namespace
