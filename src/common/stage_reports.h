// The report's entry points for a selection. A selection prints between its
// steps (each step's group, notes and tables where the step ends); it hands
// what it computed to the report through the typed calls of
// SelectionReport, which the driver sets before the fit, so that the fit
// never includes the report and builds no table itself.
#pragma once

#include <cstdint>

#include "host/anchor.h"
#include "host/messages.h"

namespace tavro {

struct ProcContext;
struct CoxFit;
struct ScoreSelectionResult;

// What the report of a fit holds: nothing, the tests and estimates without
// the fit statistics and global tests, everything, or the fit statistics
// and global tests only.
enum class FitReport : std::int32_t { None, TestsAndEstimates, Everything, StatisticsOnly };

// A note of a selection under the step's tables: the message (formatted
// with its arguments when it has any), its line and alignment ('c' centred,
// 'l' left), and a note code (0: none).
struct SelectionNote {
    static constexpr std::int32_t kMaxArgs = 2;
    Message text;
    MsgArg args[kMaxArgs] = {MsgArg(0), MsgArg(0)};
    std::int32_t argCount = 0;
    std::int64_t line = 1;
    char alignment = 'c';
    std::int64_t code = 0;
};

// The candidates' table of a step: the effects tested for entry (score
// chi-square) or for removal (Wald chi-square).
enum class CandidateTable : std::int32_t { Entry, Removal };

// One row of a candidates' table: the effect, whether the test is joint
// (the effects it brings or takes with it), and the test (chi-square and
// p-value missing when nothing was tested).
struct CandidateTest {
    std::int32_t effect = 0;
    bool joint = false;
    std::int32_t df = 0;
    double chiSquare = 0.0;
    double pValue = 0.0;
};

// The report of a selection, called as the selection runs (only when it
// prints); SELECTION=SCORE calls bestSubsets alone. The records the calls read are ctx->steps (stepNumber,
// residualChiSquare, the step list) and the design's effect names.
struct SelectionReport {
    // Opens the selection's group (Forward, Backward or Stepwise).
    void (*open)(ProcContext* ctx);
    // Ends the step group that is open, if any, and opens the group of
    // step ctx->steps.stepNumber with the label message.
    void (*openStep)(ProcContext* ctx, Message label);
    void (*note)(ProcContext* ctx, const SelectionNote& note);
    // A note listing the names of the effects given.
    void (*effectList)(ProcContext* ctx, const std::int32_t* effects, std::int32_t count);
    // The candidates' table of the step (DETAILS).
    void (*candidates)(ProcContext* ctx, CandidateTable table, const CandidateTest* rows, std::int32_t count);
    // The ResidualChiSq table of ctx->steps.residualChiSquare.
    void (*residual)(ProcContext* ctx);
    // The tables of one step: with fitTables those of the step's fit (its
    // iteration history and convergence status), then its report (after
    // the fit's preparation for it).
    void (*stepTables)(ProcContext* ctx, CoxFit& fit, bool fitTables, FitReport report);
    // Ends the last step group, prints the summary of the steps and closes
    // the selection's group.
    void (*close)(ProcContext* ctx);
    // SELECTION=SCORE: the notes of the search and the BestSubsets table.
    // Returns 0, or 1 when the table's scratch memory cannot be had.
    std::int32_t (*bestSubsets)(ProcContext* ctx, const ScoreSelectionResult& result);
};

}  // namespace tavro
