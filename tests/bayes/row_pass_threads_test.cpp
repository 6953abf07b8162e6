// The spline, shared frailty and piecewise models' samplers split their
// likelihood passes over many rows on crews of workers, which the
// evaluations' times choose among round by round (or the calling thread
// alone): one chain's draws from the same seed are the same bytes with
// threads off and on 1 and 8 workers. 20,000 rows (the frailty passes go
// in chunks from 8,192 rows, the piecewise passes from 4,096), 100
// clusters, tied times.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>

#include "support/tavro_command.h"

namespace tavro::testing {
namespace {

TEST(RowPassThreads, SplineFrailtyAndPiecewiseDrawsAreTheSameOnAnyThreadCount) {
    const testing_support::TempFolder dir("row_pass_threads");
    {
        std::mt19937_64 engine(20261216);
        const auto uniform = [&engine] { return (static_cast<double>(engine() >> 11) + 0.5) * 0x1.0p-53; };
        std::ofstream out(dir / "big.csv");
        out << "id,time,status,x1,x2\n";
        for (int i = 0; i < 20000; ++i) {
            const int id = static_cast<int>(engine() % 100);
            const double u = 0.3 * std::sin(1.3 * id);
            const double x1 = uniform() * 2 - 1;
            const int x2 = static_cast<int>(engine() % 2);
            const double t = std::ceil(-std::log(uniform()) / std::exp(0.5 * x1 - 0.3 * x2 + u) * 50.0) / 50.0 + 0.02;
            out << id << ',' << t << ',' << (engine() % 4 != 0 ? 1 : 0) << ',' << x1 << ',' << x2 << '\n';
        }
    }
    const char* programs[] = {
        "proc tavro data=big noprint;\n  model time*status(0) = x1 x2;\n"
        "  bayes spline seed=5 nbi=20 nmc=60 outpost=\"post.csv\";\nrun;\n",
        "proc tavro data=big noprint;\n  class id;\n  model time*status(0) = x1 x2 / ties=breslow;\n"
        "  random id / dist=gamma;\n  bayes seed=5 nbi=10 nmc=20 outpost=\"post.csv\";\nrun;\n",
        "proc tavro data=big noprint;\n  class id;\n  model time*status(0) = x1 x2 / ties=efron;\n"
        "  random id / dist=gamma;\n  bayes seed=5 nbi=10 nmc=20 outpost=\"post.csv\";\nrun;\n",
        "proc tavro data=big noprint;\n  model time*status(0) = x1 x2;\n"
        "  bayes piecewise=loghazard(n=4) seed=5 nbi=20 nmc=100 outpost=\"post.csv\";\nrun;\n",
        "proc tavro data=big noprint;\n  model time*status(0) = x1 x2;\n"
        "  bayes piecewise=hazard(n=4) sampling=rwm seed=5 nbi=100 nmc=600 outpost=\"post.csv\";\nrun;\n"};
    for (const char* program : programs) {
        write_text(dir / "p.tav", program);
        std::string first;
        for (const char* threads : {"--option nothreads", "--option threads --option cpucount=1", "--option threads --option cpucount=8"}) {
            const CommandResult r = run_tavro_in(dir, std::string(threads) + " p.tav", 300);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string draws = slurp(dir / "post.csv");
            EXPECT_GT(draws.size(), 1000u);
            if (first.empty()) first = draws;
            else EXPECT_EQ(draws, first) << program << threads;
        }
    }
}

}  // namespace
}  // namespace tavro::testing
