// The best-subset score search at 30 candidates: the score and information
// at beta = 0 from an Efron pass over n = 10^5 rows (untied times, 70%
// events, a shared factor correlating the covariates, five of them acting
// on the hazard), then the search for the three best models of every size
// 1..30. Counters: the subsets whose residual was read (offered to the
// lists), the pivots of the walk, and the subsets read per 2^30, the count
// an enumeration would read. The peer, bench/peers/score_selection.R, times
// R's coxph at iter.max = 0 on the same shape (the null pass; R has no
// score search of its own).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "data/risk_rows.h"
#include "driver/entry.h"
#include "fit/subset_search.h"
#include "host/packed.h"
#include "likelihood/risk_set_pass.h"
#include "platform/host.h"

namespace {

constexpr std::int64_t kRows = 100000;
constexpr std::int32_t kColumns = 30;
constexpr std::int32_t kBest = 3;

struct BenchRows {
    tavro::RiskRowLayout layout = tavro::risk_row_layout(false, false, false, false, false, kColumns);
    std::vector<double> rows;
};

const BenchRows& bench_rows() {
    static const BenchRows r = [] {
        BenchRows b;
        std::mt19937_64 gen(42);
        std::normal_distribution<double> z;
        std::uniform_real_distribution<double> u(0.0, 1.0);
        struct Subject {
            double time;
            bool event;
            std::vector<double> x;
        };
        std::vector<Subject> subjects(static_cast<std::size_t>(kRows));
        for (Subject& s : subjects) {
            const double shared = z(gen);
            s.x.resize(kColumns);
            for (double& v : s.x) v = 0.6 * shared + z(gen);
            const double eta = 0.3 * s.x[0] - 0.2 * s.x[4] + 0.15 * s.x[9] + 0.1 * s.x[17] - 0.1 * s.x[25];
            s.time = -std::log(u(gen)) * std::exp(-eta);
            s.event = u(gen) < 0.7;
        }
        std::sort(subjects.begin(), subjects.end(), [](const Subject& a, const Subject& c) { return a.time > c.time; });
        b.rows.resize(static_cast<std::size_t>(kRows * b.layout.width));
        for (std::int64_t k = 0; k < kRows; ++k) {
            double* row = &b.rows[static_cast<std::size_t>(k * b.layout.width)];
            const Subject& s = subjects[static_cast<std::size_t>(k)];
            row[b.layout.tieCode] = tavro::tie_code(s.event, false, s.event);
            std::copy(s.x.begin(), s.x.end(), row + b.layout.x);
        }
        return b;
    }();
    return r;
}

// The score and information at beta = 0 laid out as the score selection
// hands them to the search: order p+2, row 0 zero, the border last.
struct ScoreMatrix {
    std::vector<double> packed;
    std::vector<double> references;
    std::vector<std::int32_t> candidates;
};

ScoreMatrix null_score_matrix() {
    const BenchRows& b = bench_rows();
    const std::int64_t P = tavro::packed_size(kColumns);
    std::vector<double> beta(kColumns, 0.0), risk(static_cast<std::size_t>(P + kColumns + 1)), tied(risk.size()), mean(kColumns),
        score(kColumns), information(static_cast<std::size_t>(P)), positive(static_cast<std::size_t>(P));
    double logLik = 0.0;
    tavro::PassSpec spec;
    spec.layout = b.layout;
    spec.selection.count = kColumns;
    spec.beta = beta.data();
    spec.mode = tavro::PassMode::Information;
    spec.work = {risk.data(), tied.data(), mean.data(), nullptr};
    spec.out = {&logLik, score.data(), information.data(), positive.data()};
    tavro::PassState st;
    tavro::begin_stratum(spec, st);
    tavro::efron_rows(spec, st, b.rows.data(), kRows);
    ScoreMatrix m;
    const std::int32_t n = kColumns + 2;
    m.packed.assign(static_cast<std::size_t>(tavro::packed_size(n)), 0.0);
    m.references.assign(static_cast<std::size_t>(n), 0.0);
    for (std::int32_t i = 0; i < kColumns; ++i) {
        for (std::int32_t j = 0; j <= i; ++j)
            m.packed[static_cast<std::size_t>(tavro::packed_index(i + 1, j + 1))] = information[static_cast<std::size_t>(tavro::packed_index(i, j))];
        m.packed[static_cast<std::size_t>(tavro::packed_index(n - 1, i + 1))] = score[static_cast<std::size_t>(i)];
        m.references[static_cast<std::size_t>(i + 1)] = information[static_cast<std::size_t>(tavro::packed_index(i, i))];
        m.candidates.push_back(i + 1);
    }
    m.candidates.push_back(n - 1);
    return m;
}

void BM_ScoreSearch30(benchmark::State& state) {
    tavro::platform::Host host;
    mcn_main(host.anchor(), host.imageAnchor());
    const ScoreMatrix base = null_score_matrix();
    double evaluated = 0.0;
    double steps = 0.0;
    for (auto _ : state) {
        ScoreMatrix m = base;
        tavro::SubsetSearchArgs a;
        a.matrix = m.packed.data();
        a.order = kColumns + 2;
        a.candidates = m.candidates.data();
        a.candidateCount = kColumns;
        a.bestCount = kBest;
        a.startSize = 1;
        a.stopSize = kColumns;
        a.referenceDiagonals = m.references.data();
        tavro::SubsetSearch* s = nullptr;
        tavro::zrsqi(a, &s);
        std::int32_t bits = 0;
        benchmark::DoNotOptimize(tavro::zrsqfrw(0, &bits, s));
        evaluated = s->subsetsEvaluated;
        steps = s->stepCount;
        tavro::zrsqfr(s);
    }
    state.counters["subsets_read"] = evaluated;
    state.counters["pivots"] = steps;
    state.counters["read_per_2^30"] = evaluated / std::ldexp(1.0, kColumns);
}

// The null pass that precedes the search.
void BM_NullPass30(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(null_score_matrix());
}

BENCHMARK(BM_NullPass30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScoreSearch30)->Unit(benchmark::kMillisecond);

}  // namespace
