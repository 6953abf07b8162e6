#include "common/stage_times.h"

#include <cctype>
#include <chrono>
#include <string>

#include "host/services.h"

namespace tavro {

namespace {

constexpr std::array<const char*, kStepStageCount> kStageNames = {
    "statements and data read", "analysis set-up", "data pass", "summaries", "fit",
    "checks (EV, ZPH, ASSESS)", "output data sets", "BASELINE", "CONTRAST", "sibling modules",
};

// The debugging note, written by the module itself as the other DEBUG
// traces are: a note, then a plain line per stage.
constexpr char kTimesHead[] = "%1zThe step's stages took (seconds of elapsed time, DEBUG='TIMES'):";
constexpr char kTimesLine[] = "      %-26s %10.3f";

StageTimes g_times;

// Whether the DEBUG option's words include TIMES.
bool times_asked() {
    std::int64_t length = 0;
    const char* text = xoptcgt("DEBUG", &length);
    if (text == nullptr) return false;
    std::string words(text, static_cast<std::size_t>(length));
    for (char& c : words) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return words.find("TIMES") != std::string::npos;
}

}  // namespace

StageTimes* step_stage_times() { return &g_times; }

double stage_clock_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void start_stage_times() {
    g_times = StageTimes{};
    g_times.on = times_asked();
    if (g_times.on) g_times.begun = stage_clock_now();
}

void report_stage_times() {
    const StageTimes& times = g_times;
    if (!times.on) return;
    xpslog(kTimesHead);
    for (std::size_t k = 0; k < kStepStageCount; ++k)
        if (times.seconds[k] > 0.0) xpslog(kTimesLine, {MsgArg(kStageNames[k]), MsgArg(times.seconds[k])});
    xpslog(kTimesLine, {MsgArg("whole step"), MsgArg(stage_clock_now() - times.begun)});
}

}  // namespace tavro
