// The records of forward, backward and stepwise selection: one step of the
// selection history and the Wald test of a set of parameters.
#pragma once

#include <cstdint>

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

}  // namespace tavro
