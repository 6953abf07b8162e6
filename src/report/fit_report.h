// The report of a BY group's fit: the tables of each fit (iteration
// history, convergence status) and the report of the fitted model (fit
// statistics, global tests, Type 3, estimates, Type 1, covariances, hazard
// ratios). The fit stage computes its results into the group's CoxFit and
// ctx->steps; these print them after the stage, or, for a selection, after
// each step through ctx->report.selection (report/selection_report.cpp).
#pragma once

#include <cstdint>

#include "common/stage_reports.h"
#include "fit/fit_driver.h"
#include "inference/global_tests.h"

namespace tavro {

struct ProcContext;
struct CoxFit;

// The report of the fit stage (rc its result), unless NOPRINT or BAYES:
// without selection the tables of the fit (none under NOFIT) and the
// report of the fitted model; after FORWARD, BACKWARD or STEPWISE, which
// report their steps as they run, the hazard ratios of the selected model.
void report_fit(ProcContext* ctx, const CoxFit& fit, std::int32_t rc);
// Whether report_fit prints the fitted model in full: printing, not
// Bayesian, no selection (a selection reports each step as it runs).
bool reports_whole_fit(const ProcContext* ctx);

// The tables of one selection step (the stepTables call of the selection's
// report): with fitTables those of the step's fit, then the report of the
// model, after prepare_fit_report in the same mode.
void report_selection_step(ProcContext* ctx, CoxFit& fit, bool fitTables, FitReport report);

// The report of the fitted model, after prepare_fit_report
// (inference/reported_fit.h) in the same mode.
void tvgesti(ProcContext* ctx, const CoxFit& fit, FitReport mode);

// The IterHistory table (ITPRINT) from the history file, inside the group
// "Itprint"; empties the file for the next fit.
void tvgiter(ProcContext* ctx, const CoxFit& fit);

// The ConvergenceStatus table and, after a fit that did not converge, its
// footnotes and title; after one that converged, a footnote for each
// estimate of the fit's divergent list that may be infinite.
void print_convergence_status(ProcContext* ctx, const CoxFit& fit);

// The ConvergenceStatus table of a fit that the optimizer module made: the
// criterion that was met and its value.
void print_converged_status(ProcContext* ctx, const char* criterion, double value);

// The notes of a fit that did not converge: the reason (a text of the
// output manager) and "The results are those of the last iteration." as
// footnotes, and the title that the results may not be reliable.
void last_iteration_notes(ProcContext* ctx, void* reason);

// The ParameterEstimates table for the covariance cov (robust 1: the
// sandwich; both 1: both are printed). Returns 1 when an estimated
// parameter of a listed effect had no hazard ratio.
std::int32_t tvgppe(ProcContext* ctx, const CoxFit& fit, const double* cov, std::int32_t robust, std::int32_t both);

// The Type 3 analysis of the model-based block of the reports (both: the
// sandwich results are reported too), by the request in type3Tests: none;
// the default request, Wald tests only for a model with CLASS variables or
// constructed effects; with both covariances, Wald tests; otherwise the
// named tests through GlmType3LRT (GLM coding without FIRTH) or
// NonGlmType3LRT.
void model_based_type3(ProcContext* ctx, const CoxFit& fit, std::int32_t both);

// The Type 3 analysis of the robust block (COVS): Wald tests with the
// sandwich covariance for any request but the default one in a model
// without CLASS variables or constructed effects (the robust block has no
// likelihood-ratio or score tests).
void robust_type3(ProcContext* ctx, const CoxFit& fit, std::int32_t both);

// The FitStatistics table of the values v.
void print_fit_statistics(ProcContext* ctx, const FitStatisticValues& v);

// The GlobalTests table of a model-based fit from its values v: the
// likelihood-ratio, score and Wald rows, and the footnote of a Wald test
// that lost rank.
void print_global_test_values(ProcContext* ctx, const GlobalTestValues& v);

// The Type 3 Wald table of the model-based covariance V with fit's beta, the
// context's paramStatus and effectStatus (joint tests when some effect of the
// fitted model is a joint effect).
void print_wald_type3(ProcContext* ctx, const CoxFit& fit, const double* V);

// The GlobalTests table: likelihood ratio, score and Wald, and under COVS
// (robust) the robust score test and the Wald tests with the model-based
// and the sandwich covariance; under EVENTCODE= the one Wald test with the
// Fine-Gray sandwich.
void PrintGlobalTests(ProcContext* ctx, const CoxFit& fit, bool robust);

// The CovB and CorrB tables of the packed covariance V (robust 1: the
// sandwich; both 1: both covariances are reported).
void tvgpcc(ProcContext* ctx, const double* V, std::int32_t robust, std::int32_t both);

}  // namespace tavro
