// The steps that the ridging and step-halving maximisers share: the start,
// the convergence tests, the Newton step and its acceptance, the history
// rows and the publication of a reported fit into its record.
#pragma once

#include <cstdint>
#include <vector>

#include "common/codes.h"
#include "common/derivative_block.h"
#include "common/likelihood_fn.h"

namespace tavro {

struct ProcContext;
struct CoxFit;

// One call of the maximiser.
struct FitRun {
    ProcContext* ctx = nullptr;
    CoxFit* fit = nullptr;  // the record the fit evaluates into
    FitLikelihoodFn fitFn = nullptr;
    const char* wanted = nullptr;
    bool submodel = false;
    std::int32_t p = 0;
    DerivativeLayout layout;
    std::int32_t iteration = 0;     // n
    double previousLogLik = 0.0;    // L' of the previous iterate
    double stepStartLogLik = 0.0;   // L at beta' during a step
    bool lastStepPlain = false;     // the last step was a whole Newton step, without ridge or halving
    std::vector<std::int32_t> divergent;  // after a converged fit or one at MAXITER=: the estimates that kept growing
    // After a fit that GCONV= stopped (mark_unfinished_step): the estimate
    // that one more Newton step would move by the most standard errors, -1
    // when none moves by kStillMoving of one; that step and the standard
    // error.
    std::int32_t unfinished = -1;
    double unfinishedStep = 0.0;
    double unfinishedStdErr = 0.0;
};

FitRun make_fit_run(ProcContext* ctx, CoxFit& fit, FitLikelihoodFn fitFn, const char* wanted, std::int32_t submodelMode);

// The block copy: the bordered matrix and its reference diagonals.
void copy_block(const FitRun& run, double* to, const double* from);

// The estimability half of parameterSelection: the pivoting sweeps' wanted.
char* estimability(const FitRun& run);

// The start of a fit: the ordered sweep at beta = 0 (the global score test
// in a reported fit) and the start values.
void start_fit(FitRun& run);

// Sweeps block with the pivoting sweep into paramStatus; returns the corner.
double sweep_block(const FitRun& run, double* block);

// The convergence tests at the top of an iteration with the corner c of the
// swept block; gconvLogLik is D of the GCONV test. Returns the criterion bit
// that passed, or 0.
ConvergenceCriteria convergence_test(const FitRun& run, double c, double gconvLogLik, bool xconvSweptOnly);

// At the top of the iteration in which a reported fit converged or reached
// MAXITER=, with the block at the estimates swept (swept) and unswept
// (information): lists in run.divergent the estimates that still grow by
// Newton steps that do not shrink, whose log likelihood has flattened along
// them (diverging_coordinates). A log likelihood that rises to 0 (events
// ordered by a covariate, none tied) never meets GCONV=, whose ratio to
// |L| stays put: such a fit ends at MAXITER=.
void mark_divergent_estimates(FitRun& run, const double* swept, const double* information);

// At the top of the iteration in which a reported fit converged by reason,
// with the block at the estimates swept: under GCONV= the estimate that the
// next Newton step s would move furthest, in standard errors
// |s_i| / sqrt((I^-1)_ii), into run.unfinished when that is at least 0.01.
// Why: GCONV= divides s'g by |L|, which grows with the frequencies (by
// their log in every risk-set term), while the step in standard errors does
// not shrink with them: against a log likelihood of 1e12 the criterion can
// hold at the start values. The step in standard errors is what decides
// whether the printed estimates and tests have settled.
void mark_unfinished_step(FitRun& run, const double* swept, ConvergenceCriteria reason);

// beta' <- beta: the iterate a step starts from.
void keep_iterate(const FitRun& run);

// s from the gradient row of the swept block (0 for the unswept pivots).
void take_step_direction(const FitRun& run, const double* swept);

// beta <- beta' + a s and the likelihood there; true when the trial is
// accepted against stepStartLogLik (step_accepted, fit/newton_step.h).
bool try_step(const FitRun& run, double a);

// History rows (nothing without a history or in a submodel fit).
bool has_history(const FitRun& run);
void prepare_row(const FitRun& run, const char* stepText);
void set_row_ridge(const FitRun& run, double ridge);
void write_row(const FitRun& run, std::int32_t iteration);

// The end of a reported fit, after the covariance block is in sweepWork:
// how it ended, the covariance and the divergent list into the fit record.
// The sandwich covariances and the log note of the outcome are stages after
// the fit (FitStageHooks, log_fit_outcome).
void publish_fit(FitRun& run, FitEnd end, ConvergenceCriteria reason);

}  // namespace tavro
