// The selection of a BY group: forward, backward and stepwise steps with a
// fit after each, the STOPRES elimination and the stop note; what each step
// computed goes to the report (ctx->report.selection) as the step ends.
#include <algorithm>
#include <cstring>

#include "common/cox_fit.h"
#include "common/derivative_block.h"
#include "common/stage_reports.h"
#include "fit/fit_driver.h"
#include "fit/maximiser.h"
#include "fit/selection.h"
#include "fit/selection_internal.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/status.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

using namespace selection;

// The note code of a removal that passed the residual test.
constexpr std::int64_t kPassedRemovalNoteCode = 6;

// How a selection run reports: not at all, every step's fit in full
// (DETAILS), or each step's fit statistics and, once the selection stops,
// the final model's tests and estimates.
enum class StepReport { None, EveryStep, FinalModel };

// One selection run: how it reports and whether a fit was made.
struct Run {
    ProcContext* ctx;
    CoxFit& fit;
    FitLikelihoodFn fitFn;
    const FitStageHooks& after;
    StepReport mode;
    bool fitted = false;
};

// A step's reported fit and the stages after it.
void fit_step(Run& r) {
    tvgmle(r.ctx, r.fit, r.fitFn, r.ctx->likelihood.paramSelect, 0);
    finish_reported_fit(r.ctx, r.fit, r.after);
    r.fitted = true;
}

// The tables of a step, printed by the report where the step ends: with
// fitTables those of the step's fit, then its report as the run's mode
// says when reported (FitReport::None: none).
void step_tables(const Run& r, bool fitTables, FitReport report) {
    const SelectionReport* rep = reporter(r.ctx);
    if (rep == nullptr) return;
    rep->stepTables(r.ctx, r.fit, fitTables, report);
}

FitReport step_report(const Run& r) {
    if (r.mode == StepReport::None) return FitReport::None;
    return r.mode == StepReport::EveryStep ? FitReport::Everything : FitReport::StatisticsOnly;
}

// A step's fit and its tables.
void fit_and_report(Run& r) {
    fit_step(r);
    step_tables(r, true, step_report(r));
}

// The work areas and the starting state of the selection.
void start_selection(ProcContext* ctx, CoxFit& fit) {
    const std::int32_t p = ctx->design.parameterCount;
    const std::int32_t effects = effect_count(ctx);
    const DerivativeLayout l{p};
    HostPool* pool = ctx->host.groupPool;
    ctx->steps.sweepMatrix = pool_new<double>(pool, l.savedDoubles());
    ctx->steps.stepSaveArea = pool_new<double>(pool, l.savedDoubles());
    ctx->steps.diagonalWork = pool_new<double>(pool, p + 1);
    ctx->steps.parameterMask = pool_new<char>(pool, std::max(p, 1));
    ctx->steps.effectWaldTests = pool_new<WaldResult>(pool, std::max(effects, 1));
    ctx->steps.modelPatternBytes = ctx->model.selection == Selection::Stepwise ? (effects + 7) / 8 : 0;
    ctx->steps.selectionSteps = ctx->steps.lastSelectionStep = nullptr;
    ctx->steps.stepNumber = 0;
    ctx->steps.effectsInModel = static_cast<std::int32_t>(std::count_if(
        ctx->model.effectStatus, ctx->model.effectStatus + effects, [](char s) { return in_model(s); }));
    ctx->steps.parametersInModel = static_cast<std::int32_t>(
        std::count_if(ctx->likelihood.paramSelect, ctx->likelihood.paramSelect + p, [](char s) { return s < kOut; }));
    std::memcpy(fit.nullDerivatives, fit.derivatives, sizeof(double) * static_cast<std::size_t>(l.savedDoubles()));
}

// ---------------------------------------------------------------- the loops

std::int32_t forward(Run& r) {
    std::int32_t s = tvgfw(r.ctx, r.fit, r.fitFn);
    while (s == stepcode::kDone) {
        fit_and_report(r);
        s = tvgfw(r.ctx, r.fit, r.fitFn);
    }
    return s;
}

// Removal steps with a fit after each, until a step stops; -1 when the last
// effect left (its fit reported only under DETAILS), 11 past MAXSTEP= when
// limited.
std::int32_t removals(Run& r, bool limited) {
    std::int32_t s = tvgbw(r.ctx, r.fit, r.fitFn);
    while (s <= stepcode::kDone) {
        if (s < 0) {
            fit_step(r);
            step_tables(r, true, r.mode == StepReport::EveryStep ? FitReport::Everything : FitReport::None);
            break;
        }
        fit_and_report(r);
        if (limited && r.ctx->steps.stepNumber > r.ctx->model.maxStep) return stepcode::kMaxStep;
        s = tvgbw(r.ctx, r.fit, r.fitFn);
    }
    return s;
}

// True when the model of the last step is that of an earlier step.
bool model_repeated(const ProcContext* ctx) {
    const SelectionStep* last = ctx->steps.lastSelectionStep;
    if (last == nullptr || last->modelPattern == nullptr) return false;
    const auto bytes = static_cast<std::size_t>(ctx->steps.modelPatternBytes);
    for (const SelectionStep* s = ctx->steps.selectionSteps; s != last; s = s->next)
        if (s->modelPattern != nullptr && std::memcmp(s->modelPattern, last->modelPattern, bytes) == 0) return true;
    return false;
}

std::int32_t stepwise(Run& r) {
    ProcContext* ctx = r.ctx;
    for (;;) {
        std::int32_t s = removals(r, true);
        if (s == stepcode::kMaxStep) return s;
        if (s == stepcode::kModelEmptied) std::fill_n(r.fit.beta, ctx->design.parameterCount, 0.0);
        s = tvgfw(ctx, r.fit, r.fitFn);
        if (s != stepcode::kDone) return s;
        fit_and_report(r);
        if (ctx->steps.stepNumber > ctx->model.maxStep) return stepcode::kMaxStep;
        if (model_repeated(ctx)) {
            if (printing(ctx)) selection_note(ctx, msg::kRepeatedModel, 2, 'l');
            else xpmlog(msg::kRepeatedModel);
            return stepcode::kDone;
        }
    }
}

// ---------------------------------------------------------------- STOPRES

// Copies what a STOPRES elimination falls back to from the fit record from
// into the fit record to, for p parameters: the log likelihood, the
// covariance (the packed corner of sweepWork, P = p(p+1)/2 doubles), the p
// estimates, the covariance rank, the global score test and the estimable
// list. pivots is the destination's own writable array of p pivot
// characters ('1' estimated, '0' not); to.paramStatus names it afterwards.
// The group's fit passes likelihood.paramStatus, the model kept aside an
// array of its own.
void copy_step_model(std::int32_t p, const CoxFit& from, CoxFit& to, char* pivots) {
    to.logLik = from.logLik;
    std::copy_n(from.paramStatus, p, pivots);
    to.paramStatus = pivots;
    std::copy_n(from.sweepWork, packed_size(p), to.sweepWork);
    std::copy_n(from.beta, p, to.beta);
    to.covarianceRank = from.covarianceRank;
    to.globalScoreTest = from.globalScoreTest;
    std::copy_n(from.estimableList, from.estimableCount, to.estimableList);
    to.estimableCount = from.estimableCount;
}

// Puts back the effect of the last step and drops its record.
void undo_last_removal(ProcContext* ctx) {
    SelectionStep* last = ctx->steps.lastSelectionStep;
    ++ctx->steps.effectsInModel;
    set_effect(ctx, last->effect, kIn, kIn);
    --ctx->steps.stepNumber;
    ctx->steps.lastSelectionStep = last->previous;
    if (last->previous != nullptr) last->previous->next = nullptr;
    else ctx->steps.selectionSteps = nullptr;
}

bool residual_fails(const ProcContext* ctx) {
    const double pValue = ctx->steps.residualChiSquare.pValue;
    return is_missing(pValue) || pValue < ctx->model.slStay;
}

// The notes of a removal that passed the residual test.
void passed_removal_notes(Run& r, std::int32_t s) {
    ProcContext* ctx = r.ctx;
    if (!printing(ctx)) return;
    const SelectionStep* last = ctx->steps.lastSelectionStep;
    const ParameterName& n = ctx->design.effectNames[last->effect];
    const Message message = s == stepcode::kDone ? msg::kRemovedNote : msg::kBackwardEmptiedNote;
    selection_note(ctx, message, 1, 'l', {MsgArg(ctx->steps.stepNumber - 1), MsgArg(n.text, n.length)}, kPassedRemovalNoteCode);
    if (s == stepcode::kDone) {
        tvgpvin(ctx, "LESS", kOut);
        step_tables(r, false, step_report(r));
    }
    if (r.mode != StepReport::None) reporter(ctx)->residual(ctx);
}

std::int32_t backward_stopres(Run& r, std::int32_t* rc) {
    ProcContext* ctx = r.ctx;
    std::int32_t s = tvgbw(ctx, r.fit, r.fitFn);
    if (s != stepcode::kDone) {
        *rc = 1;
        return s;
    }
    // The fit's tables come before the residual test, which evaluates the
    // likelihood again.
    fit_step(r);
    step_tables(r, true, FitReport::None);
    tvgrcs(ctx, r.fit, r.fitFn, &ctx->steps.residualChiSquare);
    if (r.mode != StepReport::None) {
        step_tables(r, false, step_report(r));
        if (ctx->steps.residualChiSquare.df != 0) reporter(ctx)->residual(ctx);
    }
    if (ctx->model.slStay > ctx->steps.residualChiSquare.pValue) return stepcode::kNoRemoval;
    // The model of the last step that passed the residual test: a fit record
    // like the group's, with pivots of its own.
    const std::int32_t p = ctx->design.parameterCount;
    CoxFit passed = allocate_cox_fit(ctx);
    char* passedPivots = pool_new<char>(ctx->host.groupPool, std::max(p, 1));
    copy_step_model(p, r.fit, passed, passedPivots);
    s = tvgbw(ctx, r.fit, r.fitFn);
    while (s <= stepcode::kDone) {
        if (s == stepcode::kDone) {
            fit_step(r);
            step_tables(r, true, FitReport::None);
        } else {
            std::fill_n(r.fit.beta, ctx->design.parameterCount, 0.0);
            std::fill_n(ctx->likelihood.paramStatus, ctx->design.parameterCount, '0');
        }
        tvgrcs(ctx, r.fit, r.fitFn, &ctx->steps.residualChiSquare);
        if (residual_fails(ctx)) {
            undo_last_removal(ctx);
            s = stepcode::kNoRemoval;
            break;
        }
        passed_removal_notes(r, s);
        copy_step_model(p, r.fit, passed, passedPivots);
        if (s != stepcode::kDone) break;
        s = tvgbw(ctx, r.fit, r.fitFn);
    }
    copy_step_model(p, passed, r.fit, ctx->likelihood.paramStatus);
    if (r.after.robust != nullptr) r.after.robust(ctx, r.fit);
    return s;
}

// ---------------------------------------------------------------- the end

struct StopNote {
    Message text;
    MsgArg argument{0};
    bool hasArgument = false;
};

// The stop note of code s; false when there is none. May change the return
// code and the report mode (no effect entered at all).
bool stop_note(ProcContext* ctx, std::int32_t s, std::int32_t* rc, StepReport* mode, StopNote* note) {
    const bool stopRes = ctx->model.stopRes;
    const auto set = [note](Message text) { *note = StopNote{text, MsgArg(0), false}; };
    const auto with = [note](Message text, MsgArg a) { *note = StopNote{text, a, true}; };
    switch (s) {
        case stepcode::kAllIn: set(msg::label::kAllEffectsIn); return true;
        case stepcode::kNoneIn: set(msg::label::kNoEffectIn); return true;
        case stepcode::kOnlyIncluded: set(msg::label::kOnlyIncludedLeft); return true;
        case stepcode::kStopSize: with(msg::kStopSizeNote, MsgArg(ctx->model.stopCount)); return true;
        case stepcode::kNoEntry:
            if (stopRes) {
                with(msg::kResidualNoEntryNote, MsgArg(ctx->model.slEntry));
            } else if (ctx->steps.effectsInModel == 0) {
                with(msg::kNoEntryEmptyNote, MsgArg(ctx->model.slEntry));
                *rc = 0;
                *mode = StepReport::FinalModel;
            } else {
                with(msg::kNoEntryNote, MsgArg(ctx->model.slEntry));
            }
            return true;
        case stepcode::kNoRemoval:
            if (stopRes && is_missing(ctx->steps.residualChiSquare.pValue)) return false;
            with(stopRes ? msg::kResidualNoRemovalNote : msg::kNoRemovalNote, MsgArg(ctx->model.slStay));
            return true;
        case stepcode::kStopped: set(msg::label::kSelectionStopped); return true;
        case stepcode::kReentry: set(msg::label::kReenteredEffect); return true;
        case stepcode::kNextNotEntered: with(msg::kNextNotEnteredNote, MsgArg(ctx->model.slEntry)); return true;
        case stepcode::kLastNotRemoved: with(msg::kLastNotRemovedNote, MsgArg(ctx->model.slStay)); return true;
        case stepcode::kMaxStep: with(msg::kMaxStepNote, MsgArg(ctx->model.maxStep)); return true;
        case stepcode::kNextUntestable: set(msg::label::kNextUntestable); return true;
        default: return false;
    }
}

void write_stop_note(ProcContext* ctx, std::int32_t s, std::int32_t* rc, StepReport* mode) {
    if (s == stepcode::kNoRemoval && ctx->model.stopRes && is_missing(ctx->steps.residualChiSquare.pValue)) {
        xpmlog(msg::kResidualWithoutP);
        raise_return_code(ctx, kExitImproperPosterior);  // the residual test failed
    }
    if (!printing(ctx)) return;
    StopNote note{};
    if (!stop_note(ctx, s, rc, mode, &note)) return;
    if (note.hasArgument) selection_note(ctx, note.text, 2, 'l', {note.argument});
    else selection_note(ctx, note.text, 2, 'l');
}

}  // namespace

std::int32_t run_selection(ProcContext* ctx, CoxFit& fit, FitLikelihoodFn fitFn, const FitStageHooks& after) {
    start_selection(ctx, fit);
    Run r{ctx, fit, fitFn, after, printing(ctx) ? (ctx->model.details ? StepReport::EveryStep : StepReport::FinalModel) : StepReport::None};
    const SelectionReport* report = reporter(ctx);
    if (report != nullptr) report->open(ctx);
    std::int32_t s = 0;
    std::int32_t rc = -2;
    if (ctx->model.selection == Selection::Forward) s = forward(r);
    else if (ctx->model.selection == Selection::Stepwise) s = stepwise(r);
    else if (ctx->model.stopRes) s = backward_stopres(r, &rc);
    else s = removals(r, false);
    if (rc == -2) rc = r.fitted ? 0 : -1;
    write_stop_note(ctx, s, &rc, &r.mode);
    if (rc == 0 && r.mode == StepReport::FinalModel) step_tables(r, false, FitReport::TestsAndEstimates);
    if (report != nullptr) report->close(ctx);
    return rc;
}

}  // namespace tavro
