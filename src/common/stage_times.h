// The step's stage clocks: the wall-clock seconds of each stage of a step,
// summed over its BY groups, written to the log as a small table at the end
// of the step when the DEBUG option holds the word TIMES
// (options debug='times';). Off, a clock costs one test.
#pragma once

#include <array>
#include <cstdint>

namespace tavro {

// The stages, in the order the step runs them. Statements: the statement
// phase, which reads the input data set. SetUp: the analysis set-up. The
// per-group stages follow run_group (driver/qobtavro.cpp).
enum class StepStage : std::int32_t {
    Statements,
    SetUp,
    DataPass,
    Summaries,
    Fit,
    Checks,
    Output,
    Baseline,
    Contrasts,
    Modules,
};
inline constexpr std::size_t kStepStageCount = 10;

// Whether the clocks run, when the step began (seconds on the steady
// clock) and each stage's seconds so far.
struct StageTimes {
    bool on = false;
    double begun = 0.0;
    std::array<double, kStepStageCount> seconds{};
};

// The clocks of the step that runs (one step runs at a time).
StageTimes* step_stage_times();

// Seconds on the steady clock.
double stage_clock_now();

// Starts the step's clocks, on when the host's DEBUG option holds the word
// TIMES (in any case): the step begins now, every stage at 0.
void start_stage_times();

// Writes the note and one line per stage that ran (seconds above 0), then
// the step's whole time since start_stage_times; nothing when off.
void report_stage_times();

// Adds the seconds of its own scope to a stage, when the clocks run.
class StageClock {
public:
    explicit StageClock(StepStage stage, StageTimes* times = step_stage_times())
        : times_(times->on ? times : nullptr), stage_(stage), begun_(times_ != nullptr ? stage_clock_now() : 0.0) {}
    ~StageClock() {
        if (times_ != nullptr) times_->seconds[static_cast<std::size_t>(stage_)] += stage_clock_now() - begun_;
    }
    StageClock(const StageClock&) = delete;
    StageClock& operator=(const StageClock&) = delete;

private:
    StageTimes* times_;
    StepStage stage_;
    double begun_;
};

}  // namespace tavro
