// What the test post-fit module (support/post_fit_test_module.cpp, loaded
// by name from the test-module folder) was handed, for the tests to check
// against the fit. The module clears it at every load.
#pragma once

#include <string>
#include <vector>

#include "common/bridges.h"

namespace tavro::testing {

// The model the module saw at a model call (slot 10).
struct RecordedModel {
    int effectCount = 0;
    int columnCount = 0;
    int variableCount = 0;
    std::vector<int> firstColumns, columnCounts;
    std::vector<std::string> effectNames, columnNames;
};

// A covariance with the covariance-type texts in place when it came.
struct RecordedCovariance {
    std::vector<double> packed;
    std::string kind, description;
};

struct PostFitRecording {
    int loads = 0;
    std::string setUpText;       // slot 1's text
    std::vector<std::string> calls;  // every slot call in order: "10", "5:7", "3:14", ...
    std::vector<RecordedModel> models;
    std::vector<std::vector<double>> hermite, crossProducts, effectMeans, weightedInputs, inputs, coefficients;
    std::vector<RecordedCovariance> covariances;
    std::vector<PostFitFitStatistics> statistics;  // at every statistics call (slot 9)
    std::string identityArea, identityProcedure;
    bool levelBlockGiven = false;
    std::int16_t graphicsOff = -1, noPrint = -1, selectionSteps = -1, plotsNone = -1, loaded = -1;
    std::uint64_t flags = 0;  // the record's flags at the group's end (slot 3 with 4)
};

// The entry points the module exports.
using RecordingFn = const PostFitRecording* (*)();
using ConfigureFn = void (*)(bool wantsStatistics);
inline constexpr char kRecordingSymbol[] = "post_fit_recording";
inline constexpr char kConfigureSymbol[] = "post_fit_configure";

}  // namespace tavro::testing
