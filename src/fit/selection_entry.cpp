// One entry step of forward and stepwise selection.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/cox_fit.h"
#include "common/derivative_block.h"
#include "fit/maximiser.h"
#include "fit/selection.h"
#include "fit/selection_internal.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/packed.h"
#include "host/services.h"
#include "prob/gamma.h"

namespace tavro {

namespace {

using namespace selection;

// Carries out one entry step: it sweeps the derivative block at the current estimates on the
// parameters already in the model, score-tests the effects still out against that one matrix, and
// enters the chosen effect if it passes. sweepMatrix holds the swept model for the whole step
// while each test works in stepSaveArea, so one test does not disturb the next. parameterMask
// carries the columns under test from candidate_columns to score_test. Effect statuses change
// temporarily while testing and entering, and are settled again before the step record is
// appended.
constexpr double kLogTwo = 0.6931471805599453;
// Applied to log p, so it acts as a relative tolerance on p itself; of two candidates this close
// the earlier one stays.
constexpr double kLogTie = 1e-12;
constexpr std::int32_t kNoChoice = -1;
// Both sentinels are negative because tvgfw reads an effect below 0 as no choice; they differ so
// that consider can tell a blocked sequence from one still open.
constexpr std::int32_t kBlocked = -2;

// The effect chosen so far.
struct Choice {
    std::int32_t effect = kNoChoice;
    double pValue = 2.0;
    // Log of the impossible p-value 2, so the first testable candidate wins even with p = 1: 0.693
    // - 0 exceeds kLogTie.
    double logP = kLogTwo;
    double chiSquare = 0.0;
    std::int32_t df = 0;
};

// The score test of the columns in parameterMask given the model swept in
// sweepMatrix (M0), in stepSaveArea (M1): chi-square, df, p and log p.
struct ScoreTest {
    // Zero means that nothing could be tested; the pValue of 0 beside it is then no sign of
    // significance, so df has to be checked first.
    std::int32_t df = 0;
    double chiSquare = 0.0;
    double pValue = 0.0;
    double logP = 0.0;
};

ScoreTest score_test(ProcContext* ctx, CoxFit& fit, const DerivativeLayout& l) {
    std::memcpy(ctx->steps.stepSaveArea, ctx->steps.sweepMatrix, sizeof(double) * static_cast<std::size_t>(l.cornerOffset() + 1));
    reset_sweep_status(ctx);
    ScoreTest t;
    t.df = sweep_pivots(ctx, fit, ctx->steps.stepSaveArea, [ctx](std::int32_t i) { return ctx->steps.parameterMask[i] != 0; });
    if (t.df == 0) return t;
    // The sweep leaves the negated quadratic form in the corner; rounding can push a zero
    // statistic slightly below 0, hence the clamp before the tail is taken.
    t.chiSquare = std::max(0.0, -ctx->steps.stepSaveArea[l.cornerOffset()]);
    t.pValue = chi_square_tail(t.chiSquare, t.df, &t.logP);
    return t;
}

// M0: the block at the current estimates swept on the model's parameters;
// then, when wanted, the residual chi-square of the parameters out of it.
void sweep_current_model(ProcContext* ctx, CoxFit& fit, FitLikelihoodFn fitFn, const DerivativeLayout& l, bool residual) {
    const std::int32_t p = ctx->design.parameterCount;
    evaluate_fit(ctx, fit, fitFn, fit.beta);
    std::memcpy(ctx->steps.sweepMatrix, fit.derivatives, sizeof(double) * static_cast<std::size_t>(l.savedDoubles()));
    // Kept before the first sweep, which overwrites the diagonal; the residual sweep and each
    // score_test reuse these references. Every entry step refills them because WaldTest and tvgrcs
    // store their own here.
    for (std::int32_t i = 0; i < p; ++i) ctx->steps.diagonalWork[i] = ctx->steps.sweepMatrix[packed_index(i, i)];
    reset_sweep_status(ctx);
    sweep_pivots(ctx, fit, ctx->steps.sweepMatrix, [ctx](std::int32_t i) { return ctx->likelihood.paramSelect[i] < kOut; });
    if (!residual) return;
    std::memcpy(ctx->steps.stepSaveArea, ctx->steps.sweepMatrix, sizeof(double) * static_cast<std::size_t>(l.cornerOffset() + 1));
    // Continues from the swept model in a copy, so the count covers just the parameters out of it
    // and sweepMatrix stays ready for the candidates.
    const std::int32_t d = sweep_pivots(ctx, fit, ctx->steps.stepSaveArea, [ctx](std::int32_t i) { return ctx->likelihood.paramSelect[i] == kOut; });
    ChiSquareTest& r = ctx->steps.residualChiSquare;
    r.chiSquare = -ctx->steps.stepSaveArea[l.cornerOffset()];
    r.df = d;
    r.pValue = d == 0 ? 1.0 : zpgx2(r.chiSquare, d);
}

// The parameters to test for effect c under hierarchy h, into
// parameterMask: false when c is passed over without a row.
bool candidate_columns(ProcContext* ctx, std::int32_t c, Hierarchy h, std::int32_t limit, bool* joint) {
    *joint = false;
    std::fill_n(ctx->steps.parameterMask, ctx->design.parameterCount, 0);
    const HierarchyList& needs = contained_in(ctx, c);
    std::int32_t missing = 0;
    for (std::int32_t k = 0; k < needs.count; ++k) missing += in_model(ctx->model.effectStatus[needs.effects[k]]) ? 0 : 1;
    if (h == Hierarchy::None || missing == 0) {
        mark_columns(ctx, c, 1);
        return true;
    }
    if (!multiple(h)) return false;
    // Joint entry adds missing + 1 effects. With 2 in the model and a limit of 4, one missing
    // effect passes (3 < 4, ending at 4), but two are refused (4 >= 4, which would end at 5).
    if (missing + ctx->steps.effectsInModel >= limit) {
        const ParameterName& n = ctx->design.effectNames[c];
        xpmlog(msg::kJointEntryTooLarge, {MsgArg(n.text, n.length), MsgArg(ctx->steps.stepNumber), MsgArg(limit)});
        return true;  // an empty test: not eligible in this step
    }
    mark_columns(ctx, c, 1);
    for (std::int32_t k = 0; k < needs.count; ++k)
        if (!in_model(ctx->model.effectStatus[needs.effects[k]])) mark_columns(ctx, needs.effects[k], 1);
    *joint = true;
    return true;
}

void consider(ProcContext* ctx, Choice& best, std::int32_t c, const ScoreTest& t) {
    if (ctx->model.sequential) {
        if (best.effect != kNoChoice) return;
        // Only the first effect still marked kOut may enter. An earlier one passed over by the
        // hierarchy keeps that mark and blocks the sequence, whereas one with df 0 has already
        // become kNotEligible and is stepped past.
        const char* first = std::find(ctx->model.effectStatus, ctx->model.effectStatus + effect_count(ctx), kOut);
        if (first - ctx->model.effectStatus != c) {
            best.effect = kBlocked;
            best.pValue = 2.0;
            return;
        }
    } else if (!(best.logP - t.logP > kLogTie)) {
        // Ranking by log p still separates tests whose p-values underflow to 0: a log of -900
        // beats one of -800.
        return;
    }
    best = Choice{c, t.pValue, t.logP, t.chiSquare, t.df};
}

// Tests every effect out of the model; the choice. Under DETAILS the
// tests go to the report as the EffectsToEnter rows.
Choice test_candidates(ProcContext* ctx, CoxFit& fit, const DerivativeLayout& l, Hierarchy h, std::int32_t limit) {
    const bool details = details_printing(ctx);
    std::vector<CandidateTest> rows;
    Choice best;
    for (std::int32_t c = 0; c < effect_count(ctx); ++c) {
        if (ctx->model.effectStatus[c] != kOut) continue;
        bool joint = false;
        if (!candidate_columns(ctx, c, h, limit, &joint)) continue;
        const bool excluded = std::none_of(ctx->steps.parameterMask, ctx->steps.parameterMask + ctx->design.parameterCount,
                                           [](char m) { return m != 0; });
        const ScoreTest t = excluded ? ScoreTest{} : score_test(ctx, fit, l);
        if (t.df == 0) ctx->model.effectStatus[c] = kNotEligible;
        if (details && !excluded) {
            const bool tested = t.df > 0;
            rows.push_back(CandidateTest{c, joint, t.df, tested ? t.chiSquare : missing_value(),
                                         tested ? t.pValue : missing_value()});
        }
        if (t.df > 0) consider(ctx, best, c, t);
    }
    if (details) reporter(ctx)->candidates(ctx, CandidateTable::Entry, rows.data(), static_cast<std::int32_t>(rows.size()));
    // The mark must be gone before enter runs: '*' sorts below '0', so a comparison such as <= kIn
    // would take the effect for one in the model.
    replace_status(ctx, kNotEligible, kOut);
    return best;
}

// Enters c, and under MULTIPLE the contained effects still out; the notes.
bool enter(ProcContext* ctx, std::int32_t c, Hierarchy h) {
    set_effect(ctx, c, kIn, kIn);
    ++ctx->steps.effectsInModel;
    ctx->steps.parametersInModel += effect_of(ctx, c).columnCount;
    open_step_group(ctx, msg::kNextStepLabel);
    bool together = false;
    if (multiple(h)) {
        // A temporary mark that lets tvgpvin list just the effects of this entry; it has to become
        // kIn afterwards because in_model does not accept it.
        ctx->model.effectStatus[c] = kTogether;
        const HierarchyList& needs = contained_in(ctx, c);
        for (std::int32_t k = 0; k < needs.count; ++k) {
            const std::int32_t e = needs.effects[k];
            if (ctx->model.effectStatus[e] <= kIn) continue;
            set_effect(ctx, e, kTogether, kIn);
            ++ctx->steps.effectsInModel;
            together = true;
        }
        selection_note(ctx, msg::kEnteredTogetherNote, 2, 'c', {MsgArg(ctx->steps.stepNumber)});
        tvgpvin(ctx, "EQUAL", kTogether);
        replace_status(ctx, kTogether, kIn);
    } else if (printing(ctx)) {
        const ParameterName& n = ctx->design.effectNames[c];
        selection_note(ctx, msg::kEnteredNote, 2, 'c', {MsgArg(ctx->steps.stepNumber), MsgArg(n.text, n.length)});
        tvgpvin(ctx, "LESS", kOut);
    }
    return together;
}

}  // namespace

std::int32_t tvgfw(ProcContext* ctx, CoxFit& fit, FitLikelihoodFn fitFn) {
    if (ctx->steps.stepNumber == 0 && step_zero(ctx)) return stepcode::kDone;
    const std::int32_t effects = effect_count(ctx);
    const bool stepwise = ctx->model.selection == Selection::Stepwise;
    const std::int32_t limit = stepwise ? effects : ctx->model.stopCount;
    if (ctx->steps.effectsInModel >= effects) return stepcode::kAllIn;
    if (!stepwise && ctx->steps.effectsInModel >= ctx->model.stopCount) return stepcode::kStopSize;
    const DerivativeLayout l{ctx->design.parameterCount};
    sweep_current_model(ctx, fit, fitFn, l, details_printing(ctx) || ctx->model.stopRes);
    const Hierarchy h = effective_hierarchy(ctx, Hierarchy::MultipleClass);
    const Choice best = test_candidates(ctx, fit, l, h, limit);
    if (details_printing(ctx)) reporter(ctx)->residual(ctx);
    // Under STOPRES the residual test decides whether to go on, while the score tests still decide
    // which effect enters.
    const double q = ctx->model.stopRes ? ctx->steps.residualChiSquare.pValue : best.pValue;
    if (best.effect < 0 || !(q < ctx->model.slEntry)) {
        if (!ctx->model.sequential) return stepcode::kNoEntry;
        return best.effect < 0 ? stepcode::kNextUntestable : stepcode::kNextNotEntered;
    }
    // The effect is out now, so a last step that names it must have removed it; entering it again
    // would only undo that step.
    if (ctx->steps.lastSelectionStep != nullptr && ctx->steps.lastSelectionStep->effect == best.effect) return stepcode::kReentry;
    StepValues v;
    // Comes before append_step, which records the new effect count and then advances stepNumber;
    // the notes need the number of this step.
    v.together = enter(ctx, best.effect, h);
    v.effect = best.effect;
    v.df = best.df;
    v.entered = true;
    v.scoreChiSquare = best.chiSquare;
    v.waldChiSquare = missing_value();
    v.pValue = best.pValue;
    append_step(ctx, v);
    return stepcode::kDone;
}

}  // namespace tavro
