// One Efron evaluation (log likelihood, score, information) on (start, stop]
// data: 10^5 subjects, 2000 distinct event times, p = 5 fixed covariates,
// single-threaded, rows in memory. Two of the stored forms: the alternative
// layout (an exit and an entry row per subject, one sweep) and MULTIPASS
// (one row per subject, the first n rows read again at every event time).
// The peer is bench/peers/counting_process.R (R's coxph on the same shape,
// and with a tt() term).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "data/risk_rows.h"
#include "host/packed.h"
#include "likelihood/risk_set_pass.h"

namespace {

constexpr std::int64_t kSubjects = 100000;
constexpr std::int32_t kColumns = 5;

struct Subject {
    double start, stop;
    bool event;
    double x[kColumns];
};

const std::vector<Subject>& subjects() {
    static const std::vector<Subject> s = [] {
        std::mt19937_64 gen(11);
        std::uniform_int_distribution<int> start(0, 1500), length(1, 500);
        std::bernoulli_distribution event(0.5);
        std::normal_distribution<double> z;
        std::vector<Subject> v(kSubjects);
        for (Subject& u : v) {
            u.start = start(gen);
            u.stop = std::min(2000.0, u.start + length(gen));
            u.event = event(gen);
            for (double& x : u.x) x = z(gen);
        }
        return v;
    }();
    return s;
}

struct Work {
    std::vector<double> risk, tied, mean, score, information, positive, centred, means;
    double logLik = 0.0;
    explicit Work(std::int32_t width)
        : risk(tavro::packed_size(kColumns) + kColumns + 1), tied(risk.size()), mean(kColumns), score(kColumns),
          information(tavro::packed_size(kColumns)), positive(information.size()), centred(width), means(kColumns + 1, 0.0) {}
    tavro::PassSpec spec(const tavro::RiskRowLayout& l, const std::vector<double>& beta) {
        tavro::PassSpec s;
        s.layout = l;
        s.selection.count = kColumns;
        s.beta = beta.data();
        s.mode = tavro::PassMode::Information;
        s.work = {risk.data(), tied.data(), mean.data(), nullptr, centred.data()};
        s.out = {&logLik, score.data(), information.data(), positive.data()};
        s.means = means.data();
        return s;
    }
};

// Exit rows (status 0 or 1) and entry rows (-9), time descending, entries
// first within a time and events last; events followed by one of their time
// coded -1.
std::vector<double> alternative_rows(const tavro::RiskRowLayout& l) {
    struct Rec {
        double time, code;
        const Subject* s;
    };
    std::vector<Rec> recs;
    for (const Subject& u : subjects()) {
        recs.push_back({u.start, tavro::kTieRemoval, &u});
        recs.push_back({u.stop, u.event ? 1.0 : 0.0, &u});
    }
    std::sort(recs.begin(), recs.end(), [](const Rec& a, const Rec& b) {
        return a.time != b.time ? a.time > b.time : a.code < b.code;
    });
    std::vector<double> rows(recs.size() * static_cast<std::size_t>(l.width));
    for (std::size_t k = 0; k < recs.size(); ++k) {
        double* row = &rows[k * static_cast<std::size_t>(l.width)];
        const bool open = recs[k].code == 1.0 && k + 1 < recs.size() && recs[k + 1].time == recs[k].time;
        row[l.tieCode] = open ? tavro::kTieEventOpen : recs[k].code;
        std::copy(recs[k].s->x, recs[k].s->x + kColumns, row + l.x);
    }
    return rows;
}

void BM_CountingProcessAlternativeLayout(benchmark::State& state) {
    const tavro::RiskRowLayout l = tavro::risk_row_layout(false, false, false, false, false, kColumns);
    const std::vector<double> rows = alternative_rows(l), beta(kColumns, 0.1);
    Work w(l.width);
    const tavro::PassSpec spec = w.spec(l, beta);
    for (auto _ : state) {
        tavro::PassState st;
        tavro::begin_stratum(spec, st);
        tavro::efron_rows(spec, st, rows.data(), static_cast<std::int64_t>(rows.size() / l.width));
        benchmark::DoNotOptimize(w.logLik);
    }
}

void BM_CountingProcessMultipass(benchmark::State& state) {
    const tavro::RiskRowLayout l = tavro::risk_row_layout(true, false, false, false, false, kColumns);
    std::vector<Subject> byStop = subjects();
    std::stable_sort(byStop.begin(), byStop.end(), [](const Subject& a, const Subject& b) { return a.stop > b.stop; });
    std::vector<double> rows(byStop.size() * static_cast<std::size_t>(l.width));
    std::vector<std::pair<double, std::int64_t>> times;  // event time, rows with stop >= it
    for (std::size_t k = 0; k < byStop.size(); ++k) {
        double* row = &rows[k * static_cast<std::size_t>(l.width)];
        row[l.stop] = byStop[k].stop;
        row[l.start] = byStop[k].start;
        row[l.tieCode] = byStop[k].event ? 1.0 : 0.0;
        std::copy(byStop[k].x, byStop[k].x + kColumns, row + l.x);
        const bool last = k + 1 == byStop.size() || byStop[k + 1].stop != byStop[k].stop;
        if (byStop[k].event && (times.empty() || times.back().first != byStop[k].stop))
            times.emplace_back(byStop[k].stop, 0);
        if (last && !times.empty() && times.back().first == byStop[k].stop) times.back().second = static_cast<std::int64_t>(k + 1);
    }
    const std::vector<double> beta(kColumns, 0.1);
    Work w(l.width);
    tavro::PassSpec spec = w.spec(l, beta);
    for (auto _ : state) {
        tavro::PassState st;
        for (const auto& [t, n] : times) {
            spec.eventTime = t;
            tavro::begin_stratum(spec, st);
            tavro::efron_block(spec, st, rows.data(), n, 0, 0);
            tavro::efron_close(spec, st);
        }
        benchmark::DoNotOptimize(w.logLik);
    }
    state.counters["event_times"] = static_cast<double>(times.size());
}

BENCHMARK(BM_CountingProcessAlternativeLayout)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountingProcessMultipass)->Unit(benchmark::kMillisecond);

}  // namespace
