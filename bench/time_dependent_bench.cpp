// Counting-process data with a covariate that a programming statement
// computes from the failure time: (start, stop] intervals of n subjects,
// start uniform on 0..1500, length 1..500 (stop at most 2000, so at most
// 2000 distinct event times), half of them events, x1..x5 standard normal,
// and the statement  x5t = x5 * log(stop);  in the model in place of x5.
// Whole steps through the host: the data pass with the risk sets expanded
// per event time (the statement run for every row at risk at every event
// time), one Efron evaluation (log likelihood, score, information) at
// beta = 0.1, and the whole Newton-Raphson fit. The counters give the rows
// written and the stratum buffer had within the memory budget (0: the rows
// are read from their file). The data go to
// $TAVRO_BENCH_DIR (default: the temporary folder) as td_<n>.csv, which the
// peer bench/peers/time_dependent.R reads for R's coxph with tt().
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/derivative_block.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "driver/driver.h"
#include "driver/entry.h"
#include "driver/fit_stage.h"
#include "fit/fit_driver.h"
#include "likelihood/selectors.h"
#include "platform/host.h"
#include "platform/step_runner.h"

namespace {

std::filesystem::path data_dir() {
    const char* d = std::getenv("TAVRO_BENCH_DIR");
    std::filesystem::path p = d != nullptr ? d : (std::filesystem::temp_directory_path() / "tavro_td_bench");
    std::filesystem::create_directories(p);
    return p;
}

// Writes td_<n>.csv once.
std::string write_data(std::int64_t n) {
    const std::string name = "td_" + std::to_string(n);
    const std::filesystem::path file = data_dir() / (name + ".csv");
    if (std::filesystem::exists(file)) return name;
    std::mt19937_64 gen(11);
    std::uniform_int_distribution<int> start(0, 1500), length(1, 500);
    std::bernoulli_distribution event(0.5);
    std::normal_distribution<double> z;
    std::ofstream out(file);
    out.precision(17);
    out << "start,stop,status,x1,x2,x3,x4,x5\n";
    for (std::int64_t i = 0; i < n; ++i) {
        const int a = start(gen);
        out << a << ',' << std::min(2000, a + length(gen)) << ',' << (event(gen) ? 1 : 0);
        for (int k = 0; k < 5; ++k) out << ',' << z(gen);
        out << '\n';
    }
    return name;
}

enum class Stage { DataPass, Evaluation, Fit };

struct Run {
    benchmark::State* state = nullptr;
    Stage stage = Stage::DataPass;
    double logLik = 0.0;
    std::int64_t expandedRows = 0;
    std::int64_t bufferBytes = 0;  // the stratum buffer had within the memory budget
    std::int64_t evaluations = 0;
    tavro::FitLikelihoodFn fit = nullptr;
};
Run g_run;
// The fit slot: one evaluation at beta = 0.1 in a timed loop, or the whole
// fit once.
std::int32_t measure(tavro::ProcContext* ctx, tavro::CoxFit& model) {
    const tavro::FitLikelihoodFn fit = tavro::fit_routine(tavro::fit_member(tavro::selector_inputs(ctx)));
    for (const tavro::StratumRecord* s = ctx->data.strata; s != nullptr; s = s->next) g_run.expandedRows += s->riskSetRowCount;
    g_run.bufferBytes = ctx->likelihood.stratumBufferBytes;
    const std::vector<double> beta(static_cast<std::size_t>(ctx->design.parameterCount), 0.1);
    if (g_run.stage == Stage::Evaluation) {
        std::vector<double> block(static_cast<std::size_t>(tavro::DerivativeLayout{ctx->design.parameterCount}.totalDoubles()));
        tavro::LikelihoodResult at{.derivatives = block.data()};
        for (auto _ : *g_run.state) {
            fit(ctx, beta.data(), at);
            benchmark::DoNotOptimize(at.logLik);
        }
        g_run.logLik = at.logLik;
    } else if (g_run.stage == Stage::Fit) {
        g_run.fit = fit;
        tavro::tvgbld(ctx, model, [](tavro::ProcContext* c, const double* b, tavro::LikelihoodResult& out) {
            ++g_run.evaluations;
            return g_run.fit(c, b, out);
        }, tavro::fit_stage_hooks());
        g_run.logLik = model.logLik;
    }
    return 0;
}

void run_step(benchmark::State& state, Stage stage) {
    const std::string name = write_data(state.range(0));
    tavro::platform::Host host;
    mcn_main(host.anchor(), host.imageAnchor());
    host.log.capture(true);
    host.dataSets.setDataDir(data_dir());
    const tavro::GroupStageFn savedFit = tavro::driver_stages().fit;
    tavro::driver_stages().fit = &measure;
    g_run = Run{&state, stage};
    const std::string program = "proc tavro data=" + name +
                                " noprint; x5t = x5 * log(stop);"
                                " model (start, stop)*status(0) = x1 x2 x3 x4 x5t / ties=efron; run;";
    if (stage == Stage::Evaluation) {
        tavro::platform::StepRunner(host, &tavro::qobtavro).runText(program);
    } else {
        for (auto _ : state) tavro::platform::StepRunner(host, &tavro::qobtavro).runText(program);
    }
    tavro::driver_stages().fit = savedFit;
    state.counters["expanded_rows"] = static_cast<double>(g_run.expandedRows);
    state.counters["buffer_bytes"] = static_cast<double>(g_run.bufferBytes);
    state.counters["logLik"] = g_run.logLik;
    if (stage == Stage::Fit) state.counters["evaluations"] = static_cast<double>(g_run.evaluations);
}

void BM_TimeDependentDataPass(benchmark::State& state) { run_step(state, Stage::DataPass); }
void BM_TimeDependentEvaluation(benchmark::State& state) { run_step(state, Stage::Evaluation); }
void BM_TimeDependentFit(benchmark::State& state) { run_step(state, Stage::Fit); }

BENCHMARK(BM_TimeDependentDataPass)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TimeDependentEvaluation)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimeDependentFit)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
