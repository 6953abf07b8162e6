// One removal step of backward and stepwise selection, the Wald test of a
// set of parameters and the residual chi-square.
#include <algorithm>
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

// Chooses and removes one effect by Wald tests on the covariance of the last fit, and supplies the
// residual chi-square by which a STOPRES run judges a removal. tvgbw first tests the effects in
// the model, lets those without an estimable parameter go, each as a step of its own, and then
// picks among the effects the hierarchy leaves free. WaldTest and tvgrcs both build a bordered
// block in stepSaveArea and overwrite diagonalWork, so the contents of neither area survive a
// call. WaldTest only copies the covariance, which lets many tests follow one fit.
constexpr double kPTie = 1e-12;
// tvgrcs takes a chi-square between this and 0 for rounding and sets it to 0; a more negative one
// gets a missing p-value.
constexpr double kNegligibleChiSquare = -1.110223024625157e-13;

struct Choice {
    std::int32_t effect = -2;
    bool joint = false;
    // The p-value -1 lies below any real one, so the first candidate is taken even with p = 0,
    // since 0 + 1 exceeds kPTie.
    WaldResult test{0, 0.0, -1.0};
};

bool backward(const ProcContext* ctx) { return ctx->model.selection == Selection::Backward; }

bool container_in_model(const ProcContext* ctx, std::int32_t e) {
    const HierarchyList& holders = containers_of(ctx, e);
    for (std::int32_t k = 0; k < holders.count; ++k)
        if (in_model(ctx->model.effectStatus[holders.effects[k]])) return true;
    return false;
}

// Tests as one set the effects in first, whatever their status, and those in more whose status is
// moreStatus. The shared mask is rebuilt on each call and left cleared.
WaldResult wald_of_effects(ProcContext* ctx, CoxFit& fit, std::initializer_list<std::int32_t> first, const std::int32_t* more,
                           std::int32_t moreCount, char moreStatus) {
    std::fill_n(ctx->steps.parameterMask, ctx->design.parameterCount, 0);
    for (std::int32_t e : first) mark_columns(ctx, e, 1);
    for (std::int32_t k = 0; k < moreCount; ++k)
        if (ctx->model.effectStatus[more[k]] == moreStatus) mark_columns(ctx, more[k], 1);
    WaldResult r{};
    WaldTest(ctx, fit, ctx->steps.parameterMask, &r);
    std::fill_n(ctx->steps.parameterMask, ctx->design.parameterCount, 0);
    return r;
}

// Every effect in the model gets its Wald test; the others a zero entry.
void test_model_effects(ProcContext* ctx, CoxFit& fit) {
    for (std::int32_t e = 0; e < effect_count(ctx); ++e) {
        // This entry has df 0 just like an inestimable effect, so the status has to be checked
        // before the df is read.
        ctx->steps.effectWaldTests[e] = WaldResult{0, 0.0, 0.0};
        if (in_model(ctx->model.effectStatus[e])) ctx->steps.effectWaldTests[e] = wald_of_effects(ctx, fit, {e}, nullptr, 0, kIn);
    }
}

// Effects with no estimable parameter leave first. True when the model is
// empty afterwards.
bool drop_inestimable(ProcContext* ctx) {
    for (std::int32_t e = 0; e < effect_count(ctx); ++e) {
        if (!in_model(ctx->model.effectStatus[e]) || ctx->steps.effectWaldTests[e].df != 0) continue;
        if (ctx->model.hierarchy != Hierarchy::None && container_in_model(ctx, e)) continue;
        set_effect(ctx, e, kOut, kOut);
        --ctx->steps.effectsInModel;
        const ParameterName& n = ctx->design.effectNames[e];
        selection_note(ctx, msg::kInestimableRemoved, 1, 'c', {MsgArg(ctx->steps.stepNumber), MsgArg(n.text, n.length)});
        StepValues v;
        v.effect = e;
        v.entered = false;
        v.scoreChiSquare = v.waldChiSquare = v.pValue = missing_value();
        v.pattern = false;
        append_step(ctx, v);
        if (ctx->steps.effectsInModel == 0) return true;
        // Starts the scan over because this removal may free an effect already passed. With A at 0
        // and A*B at 1, both inestimable, A is held at first, A*B leaves, and the second pass
        // drops A. Each restart follows a removal, so the loop ends.
        e = -1;
    }
    return false;
}

// The effects c may take with it under MULTIPLE: those it contains that are
// in the model, unless one it contains is forced in or one of them is also
// held by an effect of the model outside c's list. Their count, 0 for none.
std::int32_t joint_partners(const ProcContext* ctx, std::int32_t c) {
    const HierarchyList& parts = contained_in(ctx, c);
    const auto inList = [&](std::int32_t f) { return f == c || std::find(parts.effects, parts.effects + parts.count, f) != parts.effects + parts.count; };
    std::int32_t n = 0;
    for (std::int32_t k = 0; k < parts.count; ++k) {
        const std::int32_t e = parts.effects[k];
        // A joint removal would have to take this effect too, which INCLUDE= forbids, so none is
        // offered for c.
        if (ctx->model.effectStatus[e] == kForced) return 0;
        if (ctx->model.effectStatus[e] != kIn) continue;
        // A contained effect must not leave while another effect still needs it: if c is A*B and
        // A*C is also in the model, A is held from outside c's list and the result is 0.
        const HierarchyList& holders = containers_of(ctx, e);
        for (std::int32_t j = 0; j < holders.count; ++j)
            if (in_model(ctx->model.effectStatus[holders.effects[j]]) && !inList(holders.effects[j])) return 0;
        ++n;
    }
    return n;
}

// The rows of the EffectsToRemove table (DETAILS), handed to the report
// once the step has tested every candidate.
struct RemovalRows {
    bool wanted = false;
    std::vector<CandidateTest> rows;
    void add(std::int32_t c, bool joint, const WaldResult& t) {
        if (wanted) rows.push_back(CandidateTest{c, joint, t.df, t.chiSquare, t.pValue});
    }
};

void consider_joint(ProcContext* ctx, CoxFit& fit, Choice& best, std::int32_t c, RemovalRows& rows) {
    const std::int32_t n = joint_partners(ctx, c);
    if (n == 0) return;
    // The joint removal takes n + 1 effects. With 5 in the model and n = 2, STOP=2 allows it (3 >
    // 2, leaving 2), while STOP=3 refuses it (3 <= 3, which would leave 2).
    if (backward(ctx) && ctx->steps.effectsInModel - n <= ctx->model.stopCount) {
        const ParameterName& name = ctx->design.effectNames[c];
        xpmlog(msg::kJointRemovalTooSmall,
               {MsgArg(name.text, name.length), MsgArg(ctx->steps.stepNumber), MsgArg(ctx->model.stopCount)});
        return;
    }
    const HierarchyList& parts = contained_in(ctx, c);
    const WaldResult t = wald_of_effects(ctx, fit, {c}, parts.effects, parts.count, kIn);
    rows.add(c, true, t);
    // The test of c alone came first, so the joint test must exceed it by more than kPTie to
    // replace it.
    if (t.pValue - best.test.pValue > kPTie) best = Choice{c, true, t};
}

Choice choose_removal(ProcContext* ctx, CoxFit& fit, Hierarchy h) {
    RemovalRows rows;
    rows.wanted = details_printing(ctx);
    Choice best;
    for (std::int32_t c = 0; c < effect_count(ctx); ++c) {
        if (ctx->model.effectStatus[c] != kIn) continue;
        if (h != Hierarchy::None && container_in_model(ctx, c)) continue;
        const WaldResult t = multiple(h) ? wald_of_effects(ctx, fit, {c}, nullptr, 0, kIn) : ctx->steps.effectWaldTests[c];
        rows.add(c, false, t);
        // Normally the largest p-value wins and a tie keeps the earlier effect. Under SEQUENTIAL
        // without joint removal each later candidate replaces the choice, so the last eligible one
        // remains.
        if (t.pValue - best.test.pValue > kPTie || (ctx->model.sequential && !multiple(h))) best = Choice{c, false, t};
        if (multiple(h)) consider_joint(ctx, fit, best, c, rows);
    }
    if (rows.wanted)
        reporter(ctx)->candidates(ctx, CandidateTable::Removal, rows.rows.data(), static_cast<std::int32_t>(rows.rows.size()));
    return best;
}

void removal_notes(ProcContext* ctx, std::int32_t c, bool joint) {
    const MsgArg step(ctx->steps.stepNumber);
    const ParameterName& n = ctx->design.effectNames[c];
    const bool emptied = ctx->steps.effectsInModel == 0;
    if (joint) {
        selection_note(ctx, emptied ? msg::kRemovedTogetherEmptied : msg::kRemovedTogetherNote, 2, 'c', {step});
        if (!emptied) tvgpvin(ctx, "EQUAL", kTogether);
    } else if (emptied) {
        selection_note(ctx, backward(ctx) ? msg::kBackwardEmptiedNote : msg::kStepwiseEmptied, 2, 'l',
                       {step, MsgArg(n.text, n.length)});
    } else {
        selection_note(ctx, msg::kRemovedNote, 2, 'c', {step, MsgArg(n.text, n.length)});
        tvgpvin(ctx, "LESS", kOut);
    }
}

// Removes the choice (and under a joint choice the effects it takes).
bool remove(ProcContext* ctx, const Choice& c) {
    set_effect(ctx, c.effect, c.joint ? kTogether : kOut, kOut);
    --ctx->steps.effectsInModel;
    bool together = false;
    if (c.joint) {
        const HierarchyList& parts = contained_in(ctx, c.effect);
        for (std::int32_t k = 0; k < parts.count; ++k) {
            if (ctx->model.effectStatus[parts.effects[k]] != kIn) continue;
            set_effect(ctx, parts.effects[k], kTogether, kOut);
            --ctx->steps.effectsInModel;
            together = true;
        }
    }
    // Under STOPRES the run may undo the removal after its residual test, so no notes are written
    // here.
    const bool notes = printing(ctx) && !ctx->model.stopRes;
    if (notes) {
        open_step_group(ctx, msg::kStepLabel);
        removal_notes(ctx, c.effect, c.joint);
    }
    // Has to follow removal_notes, which lists a joint removal by the kTogether mark.
    replace_status(ctx, kTogether, kOut);
    return together;
}

}  // namespace

// Borders the covariance V with the estimates b and a zero corner; sweeping the chosen pivots then
// leaves -b' V^-1 b in the corner. For one parameter with b = 2 and V = 4 the corner becomes 0 - 2
// * 2 / 4 = -1, so the chi-square is 1 with df 1.
void WaldTest(ProcContext* ctx, CoxFit& fit, const char* mask, WaldResult* result) {
    const std::int32_t p = ctx->design.parameterCount;
    const DerivativeLayout l{p};
    double* m = ctx->steps.stepSaveArea;
    std::memcpy(m, fit.sweepWork, sizeof(double) * static_cast<std::size_t>(packed_size(p)));
    for (std::int32_t i = 0; i < p; ++i) ctx->steps.diagonalWork[i] = m[packed_index(i, i)];
    std::memcpy(m + l.scoreOffset(), fit.beta, sizeof(double) * static_cast<std::size_t>(p));
    m[l.cornerOffset()] = 0.0;
    reset_sweep_status(ctx);
    // A parameter that the last fit did not estimate adds neither a pivot nor a degree of freedom;
    // an effect left with df 0 is what drop_inestimable looks for.
    result->df = sweep_pivots(ctx, fit, m, [ctx, mask](std::int32_t i) { return mask[i] != 0 && ctx->likelihood.paramStatus[i] == '1'; });
    if (result->df == 0) {
        result->chiSquare = result->pValue = missing_value();
        return;
    }
    result->chiSquare = -m[l.cornerOffset()];
    result->pValue = zpgx2(result->chiSquare, result->df);
}

std::int32_t tvgbw(ProcContext* ctx, CoxFit& fit, FitLikelihoodFn) {
    if (ctx->steps.stepNumber == 0 && step_zero(ctx)) return stepcode::kDone;
    if (ctx->steps.effectsInModel == 0) return stepcode::kNoneIn;
    if (backward(ctx) && ctx->steps.effectsInModel <= ctx->model.stopCount) return stepcode::kStopSize;
    const std::int32_t p = ctx->design.parameterCount;
    if (std::find(ctx->likelihood.paramSelect, ctx->likelihood.paramSelect + p, kIn) == ctx->likelihood.paramSelect + p) return stepcode::kOnlyIncluded;
    test_model_effects(ctx, fit);
    if (drop_inestimable(ctx)) return stepcode::kModelEmptied;
    const Hierarchy h = effective_hierarchy(ctx, Hierarchy::SingleClass);
    Choice best = choose_removal(ctx, fit, h);
    if (ctx->model.sequential) {
        std::int32_t last = -1;
        for (std::int32_t e = 0; e < effect_count(ctx); ++e)
            if (ctx->model.effectStatus[e] == kIn) last = e;
        // Only the last removable effect in model order may leave. If the choice is another one, p
        // = -1 cannot exceed SLSTAY=, so without STOPRES the step ends with kLastNotRemoved.
        if (best.effect != last) best.test.pValue = -1.0;
    }
    const std::int32_t stop = ctx->model.sequential ? stepcode::kLastNotRemoved : stepcode::kNoRemoval;
    if (best.effect < 0) return stop;
    // STOPRES removes without regard to SLSTAY= here, because the run judges the smaller model by
    // its residual test afterwards.
    if (!ctx->model.stopRes && !(best.test.pValue > ctx->model.slStay)) return stop;
    StepValues v;
    v.together = remove(ctx, best);
    v.effect = best.effect;
    v.df = best.test.df;
    v.entered = false;
    v.scoreChiSquare = missing_value();
    v.waldChiSquare = best.test.chiSquare;
    v.pValue = best.test.pValue;
    append_step(ctx, v);
    return ctx->steps.effectsInModel == 0 ? stepcode::kModelEmptied : stepcode::kDone;
}

std::int32_t tvgrcs(ProcContext* ctx, CoxFit& fit, FitLikelihoodFn fitFn, ChiSquareTest* result) {
    if (ctx->steps.effectsInModel >= effect_count(ctx)) {
        *result = ChiSquareTest{0.0, 0, 0.0, 1.0};
        return 0;
    }
    const std::int32_t p = ctx->design.parameterCount;
    const DerivativeLayout l{p};
    double* m = ctx->steps.stepSaveArea;
    // Evaluates the likelihood again, which renews fit.derivatives; backward_stopres therefore
    // hands over the tables of the fit before it calls this.
    evaluate_fit(ctx, fit, fitFn, fit.beta);
    std::memcpy(m, fit.derivatives, sizeof(double) * static_cast<std::size_t>(l.cornerOffset() + 1));
    for (std::int32_t i = 0; i < p; ++i) ctx->steps.diagonalWork[i] = m[packed_index(i, i)];
    reset_sweep_status(ctx);
    // The pivots of the model go first and are not counted; the df comes from the second sweep
    // alone.
    sweep_pivots(ctx, fit, m, [ctx](std::int32_t i) { return ctx->likelihood.paramSelect[i] < kOut; });
    const std::int32_t df = sweep_pivots(ctx, fit, m, [ctx](std::int32_t i) { return ctx->likelihood.paramSelect[i] == kOut; });
    double chi = -m[l.cornerOffset()];
    double pValue = 1.0;
    // A value of -1e-14 becomes 0 with p = 1, while -1e-6 is kept and gets a missing p-value,
    // which residual_fails treats as a failure. A positive value with df 0 keeps p = 1.
    if (chi <= 0.0) {
        if (chi >= kNegligibleChiSquare) chi = 0.0;
        else pValue = missing_value();
    } else if (df > 0) {
        pValue = zpgx2(chi, df);
    }
    *result = ChiSquareTest{chi, df, 0.0, pValue};
    return 0;
}

}  // namespace tavro
