// Every sampler's draws from one seed are the same bytes with threads off
// and on 2, 3 and 8 workers. The Cox, piecewise, spline and frailty samplers
// split their likelihood passes over many rows on crews of workers, which
// the evaluations' times choose among round by round; the frailty sampler
// also takes its scales from the frailty fit's inverse, which the parallel
// linear algebra forms. The fixture: 20,000 rows in two BY groups of 10,000
// (the Cox passes go in chunks from 4,096 rows a stratum, the piecewise ones
// from 4,096, the frailty ones from 8,192 a group), times on a grid of 0.02
// (some 450 distinct times: heavy ties), half the rows entering late, 1,000
// clusters (id) of log frailty SD 0.7, a covariate constant within a
// cluster, and 300 coarser clusters (c, id modulo 300): orders of the
// frailty block at which the library's block size and the BLAS's
// triangular solves follow the thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/tavro_command.h"

namespace tavro::testing {
namespace {

constexpr int kRows = 20000;
constexpr int kClusters = 1000;

void write_rows(const std::filesystem::path& file) {
    std::mt19937_64 engine(20261216);
    const auto uniform = [&engine] { return (static_cast<double>(engine() >> 11) + 0.5) * 0x1.0p-53; };
    const auto normal = [&] { return std::sqrt(-2.0 * std::log(uniform())) * std::cos(2.0 * M_PI * uniform()); };
    std::vector<double> frailty(kClusters);
    for (double& u : frailty) u = 0.7 * normal();
    std::ofstream out(file);
    out << "g,id,c,start,time,status,x1,x2\n";
    for (int i = 0; i < kRows; ++i) {
        const int id = static_cast<int>(engine() % kClusters);
        const double x1 = uniform() * 2 - 1;
        const int x2 = id % 3 == 1 ? 1 : 0;
        const double eta = 0.5 * x1 - 0.3 * x2 + frailty[static_cast<std::size_t>(id)];
        const double t = std::ceil(-std::log(uniform()) / std::exp(eta) * 50.0) / 50.0 + 0.02;
        const double start = uniform() < 0.5 ? 0.0 : std::floor(t * uniform() * 25.0) / 50.0;
        out << (i < kRows / 2 ? 0 : 1) << ',' << id << ',' << id % 300 << ',' << start << ',' << t << ','
            << (engine() % 4 != 0 ? 1 : 0) << ',' << x1 << ',' << x2 << '\n';
    }
}

// The number of the first line where a and b differ (1 for the first).
int first_differing_line(const std::string& a, const std::string& b) {
    int line = 1;
    for (std::size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i)
        if (a[i] == '\n') ++line;
    return line;
}

// Each step's OUTPOST= from runs with threads off and on 2, 3 and 8
// workers: the same bytes.
void expect_draws_alike_on_any_thread_count(const char* folder, const std::vector<std::string>& steps) {
    const testing_support::TempFolder dir(folder);
    write_rows(dir / "big.csv");
    for (const std::string& step : steps) {
        write_text(dir / "p.tav", "proc tavro data=big noprint;\n  " + step + " outpost=\"post.csv\";\nrun;\n");
        std::string first;
        for (const char* threads : {"--option nothreads", "--option threads --option cpucount=2",
                                    "--option threads --option cpucount=3", "--option threads --option cpucount=8"}) {
            const CommandResult r = run_tavro_in(dir, std::string(threads) + " p.tav", 300);
            ASSERT_EQ(r.status, 0) << step << '\n' << r.err;
            const std::string draws = slurp(dir / "post.csv");
            EXPECT_GT(draws.size(), 1000u) << step;
            if (first.empty()) first = draws;
            else EXPECT_TRUE(draws == first) << step << "\n" << threads << ": the draws differ from line "
                                             << first_differing_line(draws, first) << " of OUTPOST=";
        }
    }
}

TEST(RowPassThreads, CoxDrawsAreTheSameOnAnyThreadCount) {
    expect_draws_alike_on_any_thread_count(
        "row_pass_threads_cox",
        {"by g;\n  model time*status(0) = x1 x2;\n  bayes seed=5 nbi=20 nmc=60",
         "model time*status(0) = x1 x2 / ties=efron;\n  bayes sampling=rwm seed=5 nbi=50 nmc=300"});
}

TEST(RowPassThreads, PiecewiseAndSplineDrawsAreTheSameOnAnyThreadCount) {
    expect_draws_alike_on_any_thread_count(
        "row_pass_threads_baseline",
        {"model time*status(0) = x1 x2;\n  bayes spline seed=5 nbi=20 nmc=60",
         "by g;\n  model time*status(0) = x1 x2;\n  bayes piecewise=loghazard(n=4) seed=5 nbi=20 nmc=100",
         "model (start, time)*status(0) = x1 x2;\n  bayes piecewise=hazard(n=4) sampling=rwm seed=5 nbi=100 nmc=600"});
}

TEST(RowPassThreads, FrailtyDrawsAreTheSameOnAnyThreadCount) {
    expect_draws_alike_on_any_thread_count(
        "row_pass_threads_frailty",
        {"class id;\n  model time*status(0) = x1 x2 / ties=efron;\n  random id / dist=gamma;\n  bayes seed=5 nbi=5 nmc=10",
         "by g;\n  class c;\n  model time*status(0) = x1 x2 / ties=breslow;\n  random c / dist=lognormal;\n  bayes seed=5 nbi=5 nmc=10"});
}

}  // namespace
}  // namespace tavro::testing
