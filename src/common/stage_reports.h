// The report's entry point for the tables of a selection step. The
// selection prints each step's tables where the step ends, between the
// step and the next; it reaches the report through this pointer, which the
// driver sets before the fit, so that the fit never includes the report.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;

// What the report of a fit holds: nothing, the tests and estimates without
// the fit statistics and global tests, everything, or the fit statistics
// and global tests only.
enum class FitReport : std::int32_t { None, TestsAndEstimates, Everything, StatisticsOnly };

// The tables of one selection step: with fitTables those of the step's fit
// (its iteration history and convergence status), then its report.
using SelectionStepReportFn = void (*)(ProcContext* ctx, bool fitTables, FitReport report);

}  // namespace tavro
