// The row records that printed tables bind: their columns read these fields
// whenever a row is added, so a printer fills the fields and adds the row.
#pragma once

#include <cstdint>

#include "host/output_object.h"

namespace tavro {

// A chi-square test: statistic, integer degrees of freedom, the real degrees
// of freedom of a frailty-model test, and the p-value.
struct ChiSquareTest {
    double chiSquare;
    std::int64_t df;
    double dfReal;
    double pValue;
};

// One row of FitStatistics and GlobalTests.
struct FitRow {
    char criterion[32];  // criterion or test name, blank padded
    double withoutCovariates;
    double withCovariates;
    ChiSquareTest test;
};

// The shared row of ParameterEstimates, the effect tests and the TEST tables.
struct EstimateRow {
    std::int32_t classValueColumns;  // v: CLASS-value positions
    std::int32_t parameterWidth;     // w: width of the Parameter column
    std::int32_t rowTextWidth;       // w + the sum of the CLASS-value widths
    std::int32_t* classValueWidths;  // v widths, null when v is 0
    char status;                     // TEST status
    char covType[11];                // covariance kind of a TEST row
    char* rowText;                   // Parameter text, then the CLASS values
    char* effectText;                // 256 characters
    char* labelText;                 // 256 characters
    double df;
    double estimate;
    double stdErr;
    double chiSquare;
    double pValue;
    double stdErrRatio;
    double hazardRatio;
    double hrLowerWald;
    double hrUpperWald;
    double hrLowerPL;
    double hrUpperPL;
    double* lrTest;     // chi-square, p-value, degrees of freedom
    double* scoreTest;  // the same
};

// One step of the model-building summary.
struct StepRow {
    std::int32_t df;
    double step;
    double numberInModel;
    double scoreChiSquare;
    double waldChiSquare;
    double pValue;
};

// The buffers and widths of the CLASS level tables.
struct ClassLevelRecord {
    OutputObject* infoTable;
    OutputObject* freqTable;
    std::uint8_t* used;  // one byte per CLASS variable
    char firstRow;       // control character of the rows
    char* nameText;      // the CLASS variable's name: shortText
    char* valueText;     // one level value
    char* valuesText;    // every level value of a variable
    std::int32_t designColumns;
    std::int32_t nameWidth;
    std::int32_t valueWidth;
    std::int32_t valuesWidth;
    double* designValues;  // one per design column, null when none
    double levels;
    void* designFormat;  // text handle: "D6." or "2.0"
    // The levels layout (Class, Levels, Values): under NODESIGNPRINT, or in
    // place of a design table too large to print.
    std::uint8_t levelsLayout;
    // Whether the levels of a variable are listed whatever their number
    // (PROC PRINTALL).
    std::uint8_t listAllLevels;
};

}  // namespace tavro
