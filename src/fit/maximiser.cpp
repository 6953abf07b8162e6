#include "fit/maximiser.h"

#include <algorithm>
#include <cstdio>

#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "fit/maximiser_steps.h"
#include "fit/newton_step.h"
#include "host/packed.h"

namespace tavro {

namespace {

constexpr double kRidgeFloor = 1e-4;
constexpr double kRidgeCeiling = 2000.0;
constexpr double kRidgeGrowth = 4.0;
constexpr double kSmallestRidge = 1.110223024625157e-16;

// The ridge of the current and later steps.
struct Ridge {
    double value = 0.0;
    double floor = kRidgeFloor;
    double ceiling = kRidgeCeiling;
};

// Adds the ridge to the diagonal of the information rows of block: lambda
// under RIDGING=ABSOLUTE, a factor 1 + lambda under RELATIVE.
void ridge_diagonal(const FitRun& run, double* block, double lambda) {
    const bool absolute = run.ctx->model.ridging == Ridging::Absolute;
    for (std::int32_t i = 0; i < run.p; ++i) {
        double& d = block[packed_index(i, i)];
        d = absolute ? d + lambda : d * (1.0 + lambda);
    }
}

// A step from beta' with the ridge lambda on the block at beta' (in
// sweepWork); true when accepted.
bool ridged_trial(const FitRun& run, double lambda) {
    CoxFit& fit = *run.fit;
    copy_block(run, fit.derivatives, fit.sweepWork);
    ridge_diagonal(run, fit.derivatives, lambda);
    sweep_block(run, fit.derivatives);
    take_step_direction(run, fit.derivatives);
    return try_step(run, 1.0);
}

// The ridged trials after a rejected Newton step. False when the ridge
// would pass its ceiling (a ridging failure), after the extra history row.
bool ridge_until_accepted(FitRun& run, Ridge& r) {
    r.value = std::max(r.value, r.floor);
    if (ridged_trial(run, r.value)) {
        set_row_ridge(run, r.value);
        if (r.value > 0.0) {
            r.value /= kRidgeGrowth;
            if (r.value < r.floor / 2.0) {
                r.floor = std::max(r.floor / kRidgeGrowth, kSmallestRidge);
                r.value = 0.0;
            }
        }
        return true;
    }
    for (;;) {
        r.value = r.floor > r.value ? r.floor : r.value * kRidgeGrowth;
        if (r.value > r.ceiling) {
            prepare_row(run, nullptr);
            set_row_ridge(run, r.value / kRidgeGrowth);
            write_row(run, ++run.iteration);
            return false;
        }
        if (ridged_trial(run, r.value)) {
            set_row_ridge(run, r.value);
            return true;
        }
    }
}

std::int32_t finish(FitRun& run, FitEnd end, ConvergenceCriteria reason) {
    if (run.submodel) return static_cast<std::int32_t>(end);
    publish_fit(run, end, reason);
    return 0;
}

}  // namespace

std::int32_t evaluate_fit(ProcContext* ctx, CoxFit& fit, FitLikelihoodFn fitFn, const double* beta) {
    LikelihoodResult r{.derivatives = fit.derivatives};
    const std::int32_t rc = fitFn(ctx, beta, r);
    fit.logLik = r.logLik;
    return rc;
}

std::int32_t tvgmle(ProcContext* ctx, CoxFit& fit, FitLikelihoodFn fitFn, const char* wanted, std::int32_t submodelMode) {
    return ctx->model.ridging != Ridging::None ? ridging(ctx, fit, fitFn, wanted, submodelMode) : halving(ctx, fit, fitFn, wanted, submodelMode);
}

// Newton-Raphson from the block at the current estimates, unswept in
// sweepWork: each iteration sweeps a copy in derivatives, tests convergence
// and tries the plain Newton step, then ridged steps while the log
// likelihood falls.
std::int32_t ridging(ProcContext* ctx, CoxFit& fit, FitLikelihoodFn fitFn, const char* wanted, std::int32_t submodelMode) {
    FitRun run = make_fit_run(ctx, fit, fitFn, wanted, submodelMode);
    start_fit(run);
    Ridge r;
    r.value = ctx->model.ridgeInit;
    r.ceiling = kRidgeCeiling * std::max(1.0, ctx->model.ridgeInit);
    copy_block(run, fit.sweepWork, fit.derivatives);
    for (;;) {
        prepare_row(run, nullptr);
        write_row(run, run.iteration);
        copy_block(run, fit.derivatives, fit.sweepWork);
        const double c = sweep_block(run, fit.derivatives);
        const ConvergenceCriteria reason = convergence_test(run, c, fit.logLik, true);
        if (!is_empty(reason)) {
            mark_divergent_estimates(run, fit.derivatives, fit.sweepWork);
            mark_unfinished_step(run, fit.derivatives, reason);
            copy_block(run, fit.derivatives, fit.sweepWork);
            return finish(run, FitEnd::Converged, reason);
        }
        if (run.iteration >= ctx->model.maxIter) {
            mark_divergent_estimates(run, fit.derivatives, fit.sweepWork);
            copy_block(run, fit.derivatives, fit.sweepWork);
            return finish(run, FitEnd::IterationLimit, ConvergenceCriteria::Empty);
        }
        run.stepStartLogLik = fit.logLik;
        keep_iterate(run);
        take_step_direction(run, fit.derivatives);
        run.lastStepPlain = try_step(run, 1.0);
        if (run.lastStepPlain) {
            set_row_ridge(run, 0.0);
        } else if (!ridge_until_accepted(run, r)) {
            return finish(run, FitEnd::StepFailure, ConvergenceCriteria::Empty);
        }
        run.previousLogLik = run.stepStartLogLik;
        copy_block(run, fit.sweepWork, fit.derivatives);
        ++run.iteration;
    }
}

// Newton-Raphson that halves a step while the log likelihood falls
// (halving_newton_steps, fit/newton_step.h): each iteration sweeps a copy of
// the block at the current estimates in sweepWork, writes its history row
// and tests convergence, then tries the step.
std::int32_t halving(ProcContext* ctx, CoxFit& fit, FitLikelihoodFn fitFn, const char* wanted, std::int32_t submodelMode) {
    FitRun run = make_fit_run(ctx, fit, fitFn, wanted, submodelMode);
    start_fit(run);
    prepare_row(run, "INITIAL ");
    double c = 0.0;
    ConvergenceCriteria reason = ConvergenceCriteria::Empty;
    const auto measure = [&run, &fit, &c] {
        copy_block(run, fit.sweepWork, fit.derivatives);
        c = sweep_block(run, fit.sweepWork);
        write_row(run, run.iteration);
        return true;
    };
    const auto converged = [&run, &c, &reason](std::int32_t) {
        reason = convergence_test(run, c, run.previousLogLik, false);
        return !is_empty(reason);
    };
    const auto begin = [&run, &fit] {
        run.stepStartLogLik = fit.logLik;
        keep_iterate(run);
        take_step_direction(run, fit.sweepWork);
    };
    const auto trial = [&run](double a) { return try_step(run, a) ? StepTrial::Accepted : StepTrial::Rejected; };
    const auto take = [&run](std::int32_t halvings) {
        run.lastStepPlain = halvings == 0;
        char text[24];
        if (halvings == 0) std::snprintf(text, sizeof text, "NEWTON  ");
        else std::snprintf(text, sizeof text, "HALF(%d)", halvings);
        prepare_row(run, text);
        run.previousLogLik = run.stepStartLogLik;
        ++run.iteration;
    };
    // The steps are counted as run.iteration is, from 0.
    const NewtonLimits limits{.maxSteps = ctx->model.maxIter, .maxHalvings = ctx->model.maxHalvings};
    const NewtonStop stop = halving_newton_steps(limits, measure, converged, begin, trial, take).stop;
    FitEnd end = FitEnd::StepFailure;
    if (stop == NewtonStop::Converged || stop == NewtonStop::StepLimit) {
        mark_divergent_estimates(run, fit.sweepWork, fit.derivatives);
        if (stop == NewtonStop::Converged) mark_unfinished_step(run, fit.sweepWork, reason);
        end = stop == NewtonStop::Converged ? FitEnd::Converged : FitEnd::IterationLimit;
    } else {  // no trial accepted (measure makes every step): back to the step's start
        std::copy(fit.beta + run.p, fit.beta + 2 * run.p, fit.beta);
        fit.logLik = run.stepStartLogLik;
    }
    // The covariance comes from the unswept block at the last estimates;
    // reason is empty unless the fit converged.
    copy_block(run, fit.sweepWork, fit.derivatives);
    return finish(run, end, reason);
}

}  // namespace tavro
