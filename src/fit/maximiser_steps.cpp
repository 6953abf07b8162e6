/*
 * Supplies the pieces from which the ridging and halving loops build a Newton fit. start_fit
 * prepares the run, then each iteration sweeps a block, tests convergence, keeps the iterate,
 * takes the step direction and tries the step; publish_fit stores the result. The pieces
 * communicate through FitRun, the fit's blocks and paramStatus, which each sweep rewrites and the
 * later pieces read, so they depend on the latest sweep. fit.beta holds three runs of p values:
 * the current estimates, the previous ones and the step.
 */
#include "fit/maximiser_steps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "fit/divergence.h"
#include "fit/maximiser.h"
#include "fit/newton_step.h"
#include "linalg/dense/bordered_sweeps.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/packed.h"
#include "host/status.h"
#include "linalg/dense/packed_matrix.h"
#include "linalg/dense/vector_kernels.h"
#include "prob/gamma.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

constexpr double kExactTolerance = 1e-5;
// Floor of the XCONV denominator, which keeps a previous estimate of 0 from causing a division by
// zero.
constexpr double kSmallestScale = 1.110223024625157e-16;
// A next step of this many standard errors leaves a GCONV= stop unfinished.
constexpr double kStillMoving = 0.01;

bool selecting(const ProcContext* ctx) { return selects_by_steps(ctx->model.selection); }

// The global score test of the model at beta = 0 from the ordered sweep of
// the null block in sweepWork, and the list of estimable parameters.
void score_test_at_zero(FitRun& run) {
    // Needs t.df, which start_fit sets from the ordered sweep just before. The swept corner holds
    // the statistic with its sign reversed, so a corner of -7.5 gives a chi-square of 7.5; with no
    // degrees of freedom the p-value is missing. An estimability of "101" lists positions 0 and 2.
    ChiSquareTest& t = run.fit->globalScoreTest;
    t.chiSquare = -run.fit->sweepWork[run.layout.cornerOffset()];
    t.pValue = t.df > 0 ? zpgx2(t.chiSquare, t.df) : missing_value();
    const char* est = estimability(run);
    run.fit->estimableCount = 0;
    for (std::int32_t i = 0; i < run.p; ++i)
        if (est[i] == '1') run.fit->estimableList[run.fit->estimableCount++] = i;
}

// Runs after the score test, which has to see the block at zero. INEST= values need a fresh
// evaluation, which replaces logLik and derivatives; a selection restores the saved null results
// instead of evaluating again. Otherwise beta, logLik and derivatives stay as the caller left
// them.
void start_values(FitRun& run) {
    ProcContext* ctx = run.ctx;
    const auto bytes = sizeof(double) * static_cast<std::size_t>(run.p);
    if (ctx->data.inestValues != nullptr) {
        std::memcpy(run.fit->beta, ctx->data.inestValues, bytes);
        evaluate_fit(ctx, *run.fit, run.fitFn, run.fit->beta);
    } else if (selecting(ctx)) {
        std::memset(run.fit->beta, 0, bytes);
        copy_block(run, run.fit->derivatives, run.fit->nullDerivatives);
        run.fit->logLik = run.fit->nullLogLik;
    }
}

}  // namespace

FitRun make_fit_run(ProcContext* ctx, CoxFit& fit, FitLikelihoodFn fitFn, const char* wanted, std::int32_t submodelMode) {
    FitRun run;
    run.ctx = ctx;
    run.fit = &fit;
    run.fitFn = fitFn;
    run.wanted = wanted;
    run.submodel = submodelMode != 0;
    run.p = ctx->design.parameterCount;
    run.layout = DerivativeLayout{run.p};
    return run;
}

// Copies with memcpy, so the two blocks must not overlap.
void copy_block(const FitRun& run, double* to, const double* from) {
    std::memcpy(to, from, sizeof(double) * static_cast<std::size_t>(run.layout.savedDoubles()));
}

// The second run of p characters in paramSelect. start_fit's ordered sweep fills it and later
// sweeps take it as their list of wanted pivots, so start_fit must come first.
char* estimability(const FitRun& run) { return run.ctx->likelihood.paramSelect + run.p; }

void start_fit(FitRun& run) {
    ProcContext* ctx = run.ctx;
    ctx->likelihood.exactTolerance = kExactTolerance;
    if (run.submodel) {
        std::memset(run.fit->beta, 0, sizeof(double) * static_cast<std::size_t>(run.p));
        run.fit->logLik = run.fit->nullLogLik;
    } else if (has_history(run)) {
        xcpoint(ctx->report.iterationHistory->file, 0);
    }
    // During a selection derivatives need not hold the block at zero, so the saved null block is
    // swept instead.
    const bool fromNull = !run.submodel && selecting(ctx);
    copy_block(run, run.fit->sweepWork, fromNull ? run.fit->nullDerivatives : run.fit->derivatives);
    run.fit->globalScoreTest.df =
        tvgfswp(run.fit->sweepWork, run.p, run.wanted, estimability(run), run.fit->sumsWork, ctx->model.singular);
    // A submodel fit needs only the estimability and the degrees of freedom from the sweep; its
    // beta and logLik were set to the null values above.
    if (run.submodel) return;
    score_test_at_zero(run);
    start_values(run);
}

// Sweeps in place, so a caller that still needs the unswept block must keep a copy. Besides the
// corner it returns, it leaves the next Newton step in the border row and the pivots' outcome in
// paramStatus.
double sweep_block(const FitRun& run, double* block) {
    ProcContext* ctx = run.ctx;
    tvgswp(block, run.p, estimability(run), ctx->likelihood.paramStatus, run.fit->sumsWork, ctx->model.singular);
    return block[run.layout.cornerOffset()];
}

// The criteria are tried in a fixed order, ABSFCONV, GCONV, FCONV, XCONV, and the first one met is
// reported. The caller chooses the log likelihood that scales GCONV: ridging passes the current
// one, halving the one before the last step.
ConvergenceCriteria convergence_test(const FitRun& run, double c, double gconvLogLik, bool xconvSweptOnly) {
    const ProcContext* ctx = run.ctx;
    const double L = run.fit->logLik;
    // Before the first step there is no previous point to compare with, so GCONV alone is tested,
    // whether or not its bit is set, and scaled by the current log likelihood.
    if (run.iteration == 0) return gconv_met(ctx->model.gconv, c, L) ? ConvergenceCriteria::G : ConvergenceCriteria::Empty;
    const ConvergenceCriteria bits = ctx->model.convergenceCriteria;
    const double Lp = run.previousLogLik;
    // With ABSFCONV at 0.001, a move from -100.0009 to -100.0004 is a change of 0.0005 and ends
    // the fit.
    if (has_any(bits, ConvergenceCriteria::AbsF) && ctx->model.absFconv > std::fabs(L - Lp)) return ConvergenceCriteria::AbsF;
    if (has_any(bits, ConvergenceCriteria::G) && gconv_met(ctx->model.gconv, c, gconvLogLik)) return ConvergenceCriteria::G;
    if (has_any(bits, ConvergenceCriteria::F) && ctx->model.fconv > std::fabs((L - Lp) / (Lp - kLogLikShift))) return ConvergenceCriteria::F;
    if (!has_any(bits, ConvergenceCriteria::X)) return ConvergenceCriteria::Empty;
    const double* beta = run.fit->beta;
    const double* previous = beta + run.p;
    for (std::int32_t i = 0; i < run.p; ++i) {
        if (xconvSweptOnly && ctx->likelihood.paramStatus[i] == '0') continue;
        // One estimate above the limit is enough to go on. With a previous value of 2 and a new
        // one of 2.01 the change is 0.005; a previous value of 0 makes any visible move huge,
        // while no move at all still gives 0.
        const double change = std::fabs(beta[i] - previous[i]) / std::fmax(std::fabs(previous[i]), kSmallestScale);
        if (change > ctx->model.xconv) return ConvergenceCriteria::Empty;
    }
    return ConvergenceCriteria::X;
}

// Inputs: swept, the bordered block at the estimates b after the pivoting
// sweep (its border row holds the next Newton step s over the swept
// pivots, its diagonal the variances (I^-1)_ii); information, the same
// block unswept; b and the previous iterate b' in beta. The estimates are
// those of diverging_coordinates, listed only after a whole Newton step.
void mark_divergent_estimates(FitRun& run, const double* swept, const double* information) {
    // Cleared before the early return, so a fit that ended on a halved or ridged step publishes an
    // empty list.
    run.divergent.clear();
    if (run.submodel || run.iteration == 0 || !run.lastStepPlain) return;
    const ProcContext* ctx = run.ctx;
    const double* b = run.fit->beta;
    const double* previous = run.fit->beta + run.p;
    const auto p = static_cast<std::size_t>(run.p);
    std::vector<double> moved(p), variance(p);
    for (std::size_t i = 0; i < p; ++i) {
        moved[i] = b[i] - previous[i];
        variance[i] = swept[packed_index(static_cast<std::int32_t>(i), static_cast<std::int32_t>(i))];
    }
    // Length of the last step measured by the information; the floor of 0 keeps a quadratic form
    // that rounding made negative out of the square root.
    const double lastStep =
        std::sqrt(std::fmax(quadratic_form_of_status(information, run.p, moved.data(), ctx->likelihood.paramStatus), 0.0));
    run.divergent = diverging_coordinates(
        {run.p, swept + run.layout.scoreOffset(), variance.data(), moved.data(), lastStep, b, ctx->likelihood.paramStatus});
}

// Keeps the parameter whose next step is largest in standard errors, provided it reaches
// kStillMoving. Steps of 0.03 with error 1 and 0.004 with error 0.1 give ratios 0.03 and 0.04, so
// the second is kept; on a tie the later one is. The index stays -1 when none qualifies.
void mark_unfinished_step(FitRun& run, const double* swept, ConvergenceCriteria reason) {
    run.unfinished = -1;
    if (run.submodel || reason != ConvergenceCriteria::G) return;
    const ProcContext* ctx = run.ctx;
    const double* next = swept + run.layout.scoreOffset();
    double furthest = kStillMoving;
    for (std::int32_t i = 0; i < run.p; ++i) {
        const double variance = swept[packed_index(i, i)];
        // The negated comparison also skips a variance that is not a number, which a plain test
        // for <= 0 would let through.
        if (ctx->likelihood.paramStatus[i] != '1' || !(variance > 0.0)) continue;
        const double stdErr = std::sqrt(variance);
        if (!(std::fabs(next[i]) / stdErr >= furthest)) continue;
        furthest = std::fabs(next[i]) / stdErr;
        run.unfinished = i;
        run.unfinishedStep = next[i];
        run.unfinishedStdErr = stdErr;
    }
}

// Must run before the first trial of an iteration, since try_step overwrites the current estimates
// and starts every trial from this copy.
void keep_iterate(const FitRun& run) {
    std::memcpy(run.fit->beta + run.p, run.fit->beta, sizeof(double) * static_cast<std::size_t>(run.p));
}

// Parameters whose pivot was not swept get a step of 0 and so stay at their previous value.
void take_step_direction(const FitRun& run, const double* swept) {
    ProcContext* ctx = run.ctx;
    double* step = run.fit->beta + 2 * run.p;
    const double* gradient = swept + run.layout.scoreOffset();
    for (std::int32_t i = 0; i < run.p; ++i) step[i] = ctx->likelihood.paramStatus[i] == '1' ? gradient[i] : 0.0;
}

// Overwrites beta, logLik and derivatives even when the step is rejected, so callers recover from
// the kept iterate, stepStartLogLik and the block saved in sweepWork.
bool try_step(const FitRun& run, double a) {
    ProcContext* ctx = run.ctx;
    zvz111(run.fit->beta, run.fit->beta + run.p, run.fit->beta + 2 * run.p, run.p, a);
    evaluate_fit(ctx, *run.fit, run.fitFn, run.fit->beta);
    return step_accepted(run.stepStartLogLik, run.fit->logLik);
}

bool has_history(const FitRun& run) { return !run.submodel && run.ctx->report.iterationHistory != nullptr; }

// Fills the row without writing it, so that a ridge found later can still be added before
// write_row. The step text is padded with blanks or cut to its fixed width and has no terminator;
// a null text leaves that cell untouched.
void prepare_row(const FitRun& run, const char* stepText) {
    if (!has_history(run)) return;
    double* row = run.ctx->report.iterationHistory->row;
    if (stepText != nullptr) {
        char text[HistoryRow::kStepChars];
        std::memset(text, ' ', sizeof text);
        std::memcpy(text, stepText, std::min(std::strlen(stepText), sizeof text));
        std::memcpy(row + HistoryRow::kStep, text, sizeof text);
    }
    row[HistoryRow::kLogLik] = run.fit->logLik;
    std::memcpy(row + HistoryRow::kEstimates, run.fit->beta, sizeof(double) * static_cast<std::size_t>(run.p));
}

void set_row_ridge(const FitRun& run, double ridge) {
    if (has_history(run)) run.ctx->report.iterationHistory->row[HistoryRow::kRidge] = ridge;
}

void write_row(const FitRun& run, std::int32_t iteration) {
    if (!has_history(run)) return;
    IterationHistory* h = run.ctx->report.iterationHistory;
    h->row[HistoryRow::kIteration] = iteration;
    xcwrite(h->file, h->row, h->rowBytes);
    h->lastRow = iteration;
}

// Expects the unswept block of the final estimates in sweepWork and sweeps it there. The
// covariance then points at sweepWork itself, so reusing that buffer destroys it.
void publish_fit(FitRun& run, FitEnd end, ConvergenceCriteria reason) {
    ProcContext* ctx = run.ctx;
    run.fit->fitEnd = end;
    run.fit->convergenceReason = reason;
    run.fit->convergenceStatus = end == FitEnd::Converged ? 0 : 2;
    if (end != FitEnd::Converged) raise_return_code(ctx, kExitWarning);
    run.fit->covarianceRank = tvgswp(run.fit->sweepWork, run.p, estimability(run), ctx->likelihood.paramStatus, run.fit->sumsWork, ctx->model.singular);
    run.fit->covariance = run.fit->sweepWork;
    run.fit->divergentCount = static_cast<std::int32_t>(run.divergent.size());
    // Asks for at least one element, so an empty list does not request an allocation of size zero.
    run.fit->divergent = pool_new<std::int32_t>(ctx->host.groupPool, std::max(run.fit->divergentCount, 1));
    std::copy(run.divergent.begin(), run.divergent.end(), run.fit->divergent);
    // The step and standard error below have a meaning only when this index is not -1.
    run.fit->unfinished = end == FitEnd::Converged ? run.unfinished : -1;
    run.fit->unfinishedStep = run.unfinishedStep;
    run.fit->unfinishedStdErr = run.unfinishedStdErr;
}

}  // namespace tavro
