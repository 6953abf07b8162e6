// Clocks on the stages of one procedure step run through the linked-in
// driver, for the whole-analysis benchmarks: the CSV load (the step's time
// before the analysis set-up), the set-up, the data pass (from the BY-group
// loop's start to the fit slot), the sorts within it (the host's sort
// service, wrapped), and the fit with each likelihood evaluation.
//
// Every stage is timed by the CPU time of the thread that runs the step:
// single-threaded, on a machine shared with other work, the wall clock counts
// the waits for a core too. The wall time of the pass, of the fit and of each
// evaluation is kept beside it: with THREADS on, the workers' time is not the
// step thread's, and the wall time is the measure.
//
// The step's analysis and fit slots and the host's sort service are
// replaced while a TimedStep lives; the fit slot either stops at the fit
// (the data pass alone) or runs the fit stage as the driver does (the
// pre-fit pattern, the fit with the routine that TIES= selects through a
// wrapper that times every evaluation, then the fit's report, where the
// Type 3 refits run).
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdint>
#include <string>
#include <vector>

#include "common/likelihood_fn.h"
#include "common/proc_context.h"
#include "compete/fine_gray_fit.h"
#include "cox_bench_data.h"
#include "driver/driver.h"
#include "driver/entry.h"
#include "driver/fit_stage.h"
#include "fit/fit_driver.h"
#include "host/anchor.h"
#include "inference/prefit_estimability.h"
#include "likelihood/selectors.h"
#include "linalg/dense/puddle_pool.h"
#include "platform/host.h"
#include "platform/step_runner.h"

namespace tavro_bench {

using Clock = std::chrono::steady_clock;

// A moment by the wall clock and by the calling thread's CPU clock.
struct Stamp {
    Clock::time_point wall;
    double cpu = 0.0;

    static Stamp now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return {Clock::now(), static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec)};
    }
};

// CPU seconds from a to b.
inline double seconds_between(const Stamp& a, const Stamp& b) { return b.cpu - a.cpu; }
inline double wall_between(const Stamp& a, const Stamp& b) { return std::chrono::duration<double>(b.wall - a.wall).count(); }

// One likelihood evaluation: when it started (CPU seconds from the fit's
// start) and how long it took, in CPU and in wall seconds.
struct Evaluation {
    double start = 0.0;
    double seconds = 0.0;
    double wall = 0.0;
};

// The CPU times of one step in seconds, and the wall time of the pass, of
// its sorts, of the fit, of its report and of what follows the fit to the
// step's end (the report, the post-fit stages and the writing of the data
// sets).
struct StepTimes {
    double load = 0.0, setup = 0.0, pass = 0.0, sort = 0.0, fit = 0.0, report = 0.0, afterFit = 0.0;
    double passWall = 0.0, sortWall = 0.0, fitWall = 0.0, reportWall = 0.0, afterFitWall = 0.0;
    std::vector<Evaluation> evaluations;
    double logLik = 0.0;  // at the end of the fit
};

// The state the slots write to (one step at a time).
struct StepClocks {
    Stamp stepStart, passStart, fitStart, fitEnd;
    StepTimes times;
    tavro::FitLikelihoodFn likelihood = nullptr;
    std::int32_t (*hostSort)(tavro::SortRequest*) = nullptr;
    bool fit = false;
};
inline StepClocks g_step;

inline void timed_analysis(tavro::ProcContext* ctx) {
    const Stamp setupStart = Stamp::now();
    g_step.times.load = seconds_between(g_step.stepStart, setupStart);
    tavro::tvggset(ctx);
    g_step.passStart = Stamp::now();
    g_step.times.setup = seconds_between(setupStart, g_step.passStart);
    tavro::run_by_groups(ctx);
}

inline std::int32_t timed_sort(tavro::SortRequest* request) {
    const Stamp start = Stamp::now();
    const std::int32_t rc = g_step.hostSort(request);
    const Stamp end = Stamp::now();
    g_step.times.sort += seconds_between(start, end);
    g_step.times.sortWall += wall_between(start, end);
    return rc;
}

inline std::int32_t timed_likelihood(tavro::ProcContext* ctx, const double* beta, tavro::LikelihoodResult& out) {
    const Stamp start = Stamp::now();
    const std::int32_t rc = g_step.likelihood(ctx, beta, out);
    const Stamp end = Stamp::now();
    g_step.times.evaluations.push_back(
        {seconds_between(g_step.fitStart, start), seconds_between(start, end), wall_between(start, end)});
    g_step.times.logLik = out.logLik;
    return rc;
}

// The fit slot: the data pass ends here; the fit follows as the driver's fit
// stage runs it, with the routine that TIES= selects (the Fine-Gray one
// under EVENTCODE=), and then its report.
inline std::int32_t timed_fit(tavro::ProcContext* ctx, tavro::CoxFit& fit) {
    g_step.fitStart = Stamp::now();
    g_step.times.pass = seconds_between(g_step.passStart, g_step.fitStart);
    g_step.times.passWall = wall_between(g_step.passStart, g_step.fitStart);
    g_step.fitEnd = g_step.fitStart;
    if (!g_step.fit) return 0;
    g_step.likelihood = tavro::group_fit_routine(ctx);
    if (g_step.likelihood == nullptr) return 0;
    const tavro::KeptWorkers workers;
    if (tavro::prefit_pattern_wanted(ctx)) tavro::tvgt3m(ctx);
    const std::int32_t rc = tavro::tvgbld(ctx, fit, &timed_likelihood, tavro::fit_stage_hooks());
    g_step.fitEnd = Stamp::now();
    g_step.times.fit = seconds_between(g_step.fitStart, g_step.fitEnd);
    g_step.times.fitWall = wall_between(g_step.fitStart, g_step.fitEnd);
    tavro::report_model(ctx, fit, rc, g_step.likelihood, nullptr);
    const Stamp reportEnd = Stamp::now();
    g_step.times.report = seconds_between(g_step.fitEnd, reportEnd);
    g_step.times.reportWall = wall_between(g_step.fitEnd, reportEnd);
    return rc;
}

// A host with the module linked in and its data sets in the benchmarks'
// folder, the step's slots and the sort service replaced while it lives.
class TimedStep {
public:
    explicit TimedStep(bool fit) : saved_(tavro::driver_stages()) {
        mcn_main(host_.anchor(), host_.imageAnchor());
        host_.log.capture(true);
        host_.dataSets.setDataDir(bench_folder());
        // The sibling modules (the optimizer of the Type 3 refits) lie beside
        // the benchmark program.
        host_.loader.setDirectory(std::filesystem::read_symlink("/proc/self/exe").parent_path());
        g_step.fit = fit;
        g_step.hostSort = host_.anchor()->sort.zsortap;
        host_.anchor()->sort.zsortap = &timed_sort;
        tavro::driver_stages() = {.analysis = &timed_analysis, .fit = &timed_fit};
    }
    ~TimedStep() { tavro::driver_stages() = saved_; }
    TimedStep(const TimedStep&) = delete;
    TimedStep& operator=(const TimedStep&) = delete;

    // Runs the program; false when its status was not 0 (the log holds why).
    bool run(const std::string& program, StepTimes* times) {
        tavro::platform::StepRunner runner(host_, &tavro::qobtavro);
        g_step.times = {};
        g_step.stepStart = Stamp::now();
        const bool ok = runner.runText(program) == 0;
        const Stamp end = Stamp::now();
        g_step.times.afterFit = seconds_between(g_step.fitEnd, end);
        g_step.times.afterFitWall = wall_between(g_step.fitEnd, end);
        *times = g_step.times;
        return ok;
    }
    const std::string& log() const { return host_.log.captured(); }

private:
    tavro::platform::Host host_;
    tavro::DriverStages saved_;
};

// Totals over a benchmark's iterations of one program: CPU seconds of the
// fit, of its likelihood evaluations, of the data pass and of the load, and
// the evaluations counted.
struct FitTotals {
    double fit = 0.0, evals = 0.0, pass = 0.0, load = 0.0;
    std::size_t evaluations = 0;
};

// Runs program once per iteration of state (a benchmark::State), each
// iteration timed by its fit, and adds its stages to totals; false, with the
// step's log as the benchmark's error, when a run fails.
template <class State>
bool time_fits(State& state, TimedStep& step, const std::string& program, FitTotals* totals) {
    for (auto _ : state) {
        StepTimes t;
        if (!step.run(program, &t)) {
            state.SkipWithError(step.log().c_str());
            return false;
        }
        state.SetIterationTime(t.fit);
        totals->fit += t.fit;
        totals->pass += t.pass;
        totals->load += t.load;
        for (const Evaluation& e : t.evaluations) totals->evals += e.seconds;
        totals->evaluations += t.evaluations.size();
    }
    return true;
}

// Runs program on step; its wall seconds (times into *t), or -1 when its
// status was not 0.
inline double wall_of_step(TimedStep& step, const std::string& program, StepTimes* t) {
    const Stamp start = Stamp::now();
    const bool ok = step.run(program, t);
    return ok ? wall_between(start, Stamp::now()) : -1.0;
}

// The middle value (the upper of the two middle ones).
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The step over tavro_cox_ROWS: the PROC options besides NOPRINT, the
// statements between the PROC statement and the MODEL statement, then the
// model of the ten covariates with the MODEL options; single-threaded
// (NOTHREADS) unless threads > 1, which turns THREADS on with that CPUCOUNT;
// NOPRINT unless noPrint is false (the reports that print, such as the Type 3
// tests, then run).
inline std::string cox_step(std::int64_t rows, const std::string& statements, const std::string& modelOptions,
                            int threads = 1, const std::string& procOptions = "", bool noPrint = true) {
    std::string model = "model time*status(0) =";
    for (int j = 1; j <= kCoxBenchCovariates; ++j) model += " x" + std::to_string(j);
    if (!modelOptions.empty()) model += " / " + modelOptions;
    const std::string options =
        threads > 1 ? "options threads cpucount=" + std::to_string(threads) + ";\n" : "options nothreads;\n";
    return options + "proc tavro data=tavro_cox_" + std::to_string(rows) + (noPrint ? " noprint " : " ") + procOptions +
           ";\n" +
           statements + model +
           ";\nrun;\n";
}

}  // namespace tavro_bench
