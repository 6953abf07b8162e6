// Posterior summaries and every convergence diagnostic of 4 chains of 10^6
// draws for 20 parameters: per chain and parameter the moments, percentiles
// and equal-tail interval, HPD interval, autocorrelations, effective sample
// size, MCSE, Geweke, Heidelberger-Welch and Raftery-Lewis; per parameter
// Gelman-Rubin. The peer, bench/peers/mcmc_diagnostics.R, runs coda on the
// same draws:
//   build/bin/tavro_bench --benchmark_filter=Diagnostics
//   Rscript bench/peers/mcmc_diagnostics.R
// The draws: chain c of parameter j is the AR(1) filter x_t = 0.5 x_(t-1) +
// e_t (x_0 = 0) of the normal scores e_t = Phi^-1(frac(t a_j + b_c)), a_j =
// frac(sqrt(p_j)) for the j-th prime p_j and b_c = (c + 1) / 7: a
// deterministic series that both sides compute the same way.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "driver/entry.h"
#include "mcmc/diagnostics.h"
#include "mcmc/posterior_summary.h"
#include "platform/host.h"
#include "prob/normal.h"

namespace {

constexpr int kChains = 4;
constexpr int kParameters = 20;
constexpr std::int64_t kDraws = 1000000;
constexpr int kPrimes[kParameters] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71};

void fill_chain(double* x, int parameter, int chain) {
    const double root = std::sqrt(static_cast<double>(kPrimes[parameter]));
    const double a = root - std::floor(root), b = (chain + 1) / 7.0;
    double previous = 0.0;
    for (std::int64_t t = 1; t <= kDraws; ++t) {
        const double u = static_cast<double>(t) * a + b;
        previous = 0.5 * previous + tavro::zprobit(u - std::floor(u));
        x[t - 1] = previous;
    }
}

void BM_DiagnosticsFourChainsTwentyParameters(benchmark::State& state) {
    tavro::platform::Host host;
    mcn_main(host.anchor(), host.imageAnchor());
    host.beginStep("TAVRO", {});
    std::vector<double> levels = {0.025, 0.25, 0.5, 0.75, 0.975};
    std::vector<std::vector<double>> draws(kChains, std::vector<double>(kDraws));
    double checksum = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        tavro::SummaryChoices c;
        c.wantMoments = c.wantMcse = c.wantAutocorrelation = c.wantPercentiles = c.wantHpd = c.wantEss = 1;
        c.wantGeweke = c.wantHeidelberger = c.wantRaftery = 1;
        c.percentiles = levels.data();
        c.percentileCount = static_cast<std::int32_t>(levels.size());
        tavro::PosteriorSummaryRequest* r = nullptr;
        tavro::zmcmssc(&r, nullptr, kDraws, &c);
        state.ResumeTiming();
        for (int j = 0; j < kParameters; ++j) {
            state.PauseTiming();
            for (int k = 0; k < kChains; ++k) fill_chain(draws[k].data(), j, k);
            state.ResumeTiming();
            double sums[kChains], squares[kChains];
            for (int k = 0; k < kChains; ++k) {
                std::copy(draws[k].begin(), draws[k].end(), r->draws);
                tavro::zmcmsum(r);
                checksum += r->ess->effectiveSize + r->heidelberger->halfwidth;
                double s = 0.0, ss = 0.0;
                for (double v : draws[k]) {
                    s += v;
                    ss += v * v;
                }
                sums[k] = s;
                squares[k] = ss;
            }
            tavro::GelmanSummary g;
            g.requested = 1;
            g.chainLength = kDraws;
            g.chainCount = kChains;
            g.chainSums = sums;
            g.chainSumsOfSquares = squares;
            tavro::zmcmgel(&g);
            checksum += g.estimate;
        }
        tavro::zmcmfre(r);
    }
    benchmark::DoNotOptimize(checksum);
    host.endStep();
}
BENCHMARK(BM_DiagnosticsFourChainsTwentyParameters)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
