// The records of forward, backward and stepwise selection: one step of the
// selection history and the Wald test of a set of parameters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/records.h"

namespace tavro {

// One step of a selection, in a doubly linked list from the group pool:
// the effect entered or removed (the other name is null), whether other
// effects went with it, the values of its summary row, and under STEPWISE
// the set of effects in the model after the step (bit i for effect i, the
// most significant bit of each byte first; null when there is none). The
// chi-square a step does not compute holds the missing value.
struct SelectionStep {
    SelectionStep* next;
    SelectionStep* previous;
    std::uint8_t together;  // other effects entered or left with the named one
    std::int32_t effect;
    std::int32_t df;
    const ParameterName* entered;
    const ParameterName* removed;
    double step;
    double numberInModel;
    double scoreChiSquare;
    double waldChiSquare;
    double pValue;
    std::uint8_t* modelPattern;
};

// The Wald test of a set of parameters: degrees of freedom, chi-square and
// p-value (missing when no parameter could be tested).
struct WaldResult {
    std::int32_t df;
    double chiSquare;
    double pValue;
};

// One model of the score selection's list: its size, its score chi-square
// and the names of its parameters.
struct BestSubsetModel {
    std::int32_t size = 0;
    double scoreChiSquare = 0.0;
    std::vector<std::string> names;
};

// What the score selection of a BY group leaves for the report, in the
// order it is printed: the parameters that are not estimable (the sweep of
// the null block in parameter order, with the status bytes and names of
// the parameters), the note that the search's storing tolerance refused the
// full set, and after a finished search the models kept, the forced set
// alone first, then size by size, best first.
struct ScoreSelectionResult {
    bool dependentParameters = false;
    std::int32_t parameterCount = 0;
    const char* parameterStatus = nullptr;
    const double* swept = nullptr;
    const ParameterName* parameterNames = nullptr;
    bool toleranceNote = false;
    double storeTolerance = 0.0;
    bool searched = false;
    std::int32_t startSize = 1;                // START= (at least 1)
    std::vector<std::string> candidateNames;   // every candidate's name
    std::vector<BestSubsetModel> models;
    bool notAllOrdered = false;  // the ordering pass placed fewer than every candidate
};

}  // namespace tavro
