// Small records shared by several subsystems, with the fields known so far;
// the subsystems that own them add the rest.
#pragma once

#include <cstdint>

#include "common/codes.h"
#include "common/kaplan_meier_rows.h"
#include "host/data_set.h"
#include "host/output_object.h"

namespace tavro {

struct SeqFile;

// One stratum of the current BY group, linked through its first word.
struct StratumRecord {
    StratumRecord* next;
    std::uint8_t skipped;  // left out of the summaries
    std::int64_t firstRow;  // position of its rows
    std::int64_t observationsUsed;  // its rows; the largest sizes the score-row file
    double frequencyTotal;
    double eventTotal;
    double eventMissingTotal;
    double competingEventTotal;
    std::int64_t riskSetRowCount;  // rows written per event time (stratum_risk_rows)
    double* means;  // one per design column
    char* stratumText;  // the formatted STRATA values, strataCodeWidth characters

    // Risk sets: where the builders put the stratum's rows and event times,
    // and what they counted. Positions are byte offsets held as doubles. The
    // fields above serve as the rest: observationsUsed the rows kept,
    // frequencyTotal, eventTotal and eventMissingTotal the kept frequencies,
    // riskSetRowCount the rows written per event time, means the
    // weighted design-column means (then the offset's).
    std::uint8_t timeDescending;  // rows arrived in non-increasing time order
    double riskRowPosition;       // first RiskSetRow in the risk-set file
    double eventTimePosition;     // first EventTimeRecord in the event-time file
    double kmRowPosition;         // first row of the product-limit work file
    std::int64_t rowsRead;
    std::int64_t eventTimeCount;
    double weightTotal;
    double maxTime;
    double lastTime;
    double* variableMeans;  // one per model variable, then the offset's

    // The spline baseline (data/spline_rows.h): the knots, K on the log-time
    // scale then the same K in time units, and the weighted time per event
    // (missing without events).
    double* splineKnots;
    double timePerEvent;
};

struct PagedFile;

// A paged scratch file of fixed-width rows of doubles, opened per BY group:
// its row width, the host's handle and the rows a page holds (at least 1).
// A writer of a stratum's rows leaves there the pages it took and the rows
// of the last of them.
struct UtilityFile {
    std::int32_t rowDoubles;
    std::int64_t rowBytes;  // 8 * rowDoubles
    PagedFile* handle;
    std::int64_t rowsPerPage;
    std::int64_t stratumPages;
    std::int64_t lastPageRows;
};

// The work file and estimator of a product-limit estimate: the work rows of
// the current stratum or BY group, the scratch file of the distinct event
// times (opened for entry-time input only), and the installed estimator.
struct KaplanMeierRecord {
    SeqFile* kmWorkFile;
    SeqFile* kmEventFile;
    KmEstimatorFn kmEstimator;
};

// A parameter name, parameter label or effect name; text is not owned.
struct ParameterName {
    std::uint64_t reserved;
    std::int64_t length;
    const char* text;
};

// One variable name of an OUTPUT or BASELINE statistic. length is 0 when no
// name was given (the data set then uses the default name); the cumulative
// hazard statistics add 100 when they were asked for in their CUMINT form.
struct StatisticName {
    std::int64_t length;
    const char* text;
};

// One retained statistic of an OUTPUT or BASELINE statement: its code in the
// statement's option table and its names (nameCount of them for the list
// statistics RESSCO, RESSCH, WTRESSCH and DFBETA, else one and nameCount 0).
struct StatisticRequest {
    std::int32_t code;
    std::int32_t nameCount;
    StatisticName* names;
};

// The count and positions of parameters inside a longer vector.
struct ParameterMap {
    std::int32_t count;
    std::int32_t* positions;
    void* constraints;
};

// The Type 1 analysis: its table and the nested fits' parameter marks (p
// bytes; null when p is 0).
struct Type1Record {
    OutputObject* table;
    std::uint8_t* parameterMarks;
};

// The iteration history of a fit (ITPRINT): the file of its rows, the
// number of the last row written, the row buffer and the row length. A row
// is laid out by HistoryRow: the iteration number, an 8-character step text
// ("INITIAL ", "NEWTON  " or "HALF(k)") in one double's room, the ridge, the
// log likelihood, then the p estimates: 32 + 8p bytes.
struct IterationHistory {
    SeqFile* file;
    std::int32_t lastRow;
    double* row;
    std::int32_t rowBytes;
};

struct HistoryRow {
    static constexpr std::int32_t kIteration = 0;
    static constexpr std::int32_t kStep = 1;
    static constexpr std::int32_t kRidge = 2;
    static constexpr std::int32_t kLogLik = 3;
    static constexpr std::int32_t kEstimates = 4;
    static constexpr std::int32_t kStepChars = 8;
    static constexpr std::int32_t bytes(std::int32_t p) { return 8 * (kEstimates + p); }
};
static_assert(HistoryRow::bytes(0) == 32);

// One STRATA variable. A stratum code holds the code parts of every STRATA
// variable (at codeOffset, strataCodeWidth in all), then their raw values (at
// valueOffset).
struct StrataVariable {
    std::int16_t nameLength;
    const char* name;
    std::int16_t type;         // 1 numeric, 2 character
    std::int16_t valueLength;  // 8 for a number, else the variable's length
    std::int16_t valueOffset;
    std::int16_t codeWidth;
    std::int16_t codeOffset;
    StrataCodeKind codeKind;
    const VariableDescriptor* variable;
    std::uint8_t formatted;
    std::int16_t cutCount;
    double* cutPoints;
};

}  // namespace tavro
