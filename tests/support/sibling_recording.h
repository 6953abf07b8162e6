// What the test concordance-and-ROC module and the test cause-specific
// module (support/sibling_test_modules.cpp, loaded by name from the
// test-module folder) were handed. Each clears its record at every load.
#pragma once

#include <string>
#include <vector>

#include "common/bridges.h"

namespace tavro::testing {

struct AuxiliaryRecording {
    int loads = 0;
    std::vector<std::string> calls;
    std::string firstStatement;  // the word of the chain's head at slot 5
    std::string identityProcedure;
    std::int16_t byVariableCount = -1, noPrint = -1;
    int optionsConcordance = -1, optionsRocMethod = -1, optionsStandardErrors = -1;
    std::string modelLabel;
    int afterFitEffects = -1;  // the model's effect count at slot 6
    std::vector<double> beta;  // the data block's estimates at slot 7 (the model's columns)
    int ties = -1;
    bool contextGiven = false, inputGiven = false, levelBlockGiven = false;
    // The ROC submodels the module listed at slot 6 (effects 0, then 1 and
    // 2, of the model) and what the procedure wrote into them.
    struct Submodel {
        std::vector<double> estimates, covariance;
        std::string pivots;
        int failed = -1, empty = -1, columns = -1;
    };
    std::vector<Submodel> submodels;
};

struct CauseSpecificRecording {
    int loads = 0;
    std::vector<std::string> calls;
    std::string identityProcedure;
    double eventCode = 0, modelAlpha = 0, maxIter = 0, singular = 0;
    bool inputGiven = false;
    int groups = 0;
};

using AuxiliaryRecordingFn = const AuxiliaryRecording* (*)();
using CauseSpecificRecordingFn = const CauseSpecificRecording* (*)();
inline constexpr char kAuxiliaryRecordingSymbol[] = "auxiliary_recording";
inline constexpr char kCauseSpecificRecordingSymbol[] = "cause_specific_recording";
// The return code the test cause-specific module gives its n-th group.
inline constexpr int cause_specific_group_code(int n) { return n == 1 ? 4 : 0; }

}  // namespace tavro::testing
