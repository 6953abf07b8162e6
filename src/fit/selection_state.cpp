// The status characters and step records of a selection, and its hand-over
// of notes and step groups to the report.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "fit/selection.h"
#include "fit/selection_internal.h"
#include "host/messages.h"
#include "prob/gamma.h"
#include "util/host_helpers.h"

namespace tavro::selection {

namespace {

// The bit of every effect in the model, most significant bit first.
std::uint8_t* model_pattern(ProcContext* ctx) {
    // A count of zero bytes yields null, so a step record can hold no pattern and readers must
    // test for that.
    if (ctx->steps.modelPatternBytes == 0) return nullptr;
    // The loop only sets bits and never clears one, so the pattern depends on these bytes starting
    // at zero.
    auto* bits = pool_new<std::uint8_t>(ctx->host.groupPool, ctx->steps.modelPatternBytes);
    // Effect 10 lands in byte 1 with mask 0x80 >> 2, which is 0x20.
    for (std::int32_t e = 0; e < effect_count(ctx); ++e)
        if (in_model(ctx->model.effectStatus[e])) bits[e / 8] = static_cast<std::uint8_t>(bits[e / 8] | (0x80u >> (e % 8)));
    return bits;
}

}  // namespace

// The replacement applies only when the model has no hierarchy of its own and its specification
// lacks the full-rank flag. In every other case the model's own setting comes back unchanged.
Hierarchy effective_hierarchy(const ProcContext* ctx, Hierarchy replacement) {
    const bool glmCoding = (ctx->levelBlock.modelSpec->flags & kSpecFullRank) == 0;
    return ctx->model.hierarchy == Hierarchy::None && glmCoding ? replacement : ctx->model.hierarchy;
}

// Keeps the effect's status and the selection flags of its parameters in step. The columns of an
// effect are contiguous, so firstColumn 3 with columnCount 2 sets flags 3 and 4.
void set_effect(ProcContext* ctx, std::int32_t e, char status, char parameters) {
    ctx->model.effectStatus[e] = status;
    const ModelEffect& m = effect_of(ctx, e);
    std::fill_n(ctx->likelihood.paramSelect + m.firstColumn, m.columnCount, parameters);
}

// Changes the step mask alone; unlike set_effect, it leaves the effect's status and paramSelect as
// they were.
void mark_columns(ProcContext* ctx, std::int32_t e, char value) {
    const ModelEffect& m = effect_of(ctx, e);
    std::fill_n(ctx->steps.parameterMask + m.firstColumn, m.columnCount, value);
}

// Rewrites each effect whose status equals the first character. The parameter flags do not follow,
// so a caller that needs them changed must go through set_effect.
void replace_status(ProcContext* ctx, char from, char to) {
    std::replace(ctx->model.effectStatus, ctx->model.effectStatus + effect_count(ctx), from, to);
}

// The sweep's characters sit behind the p parameter statuses in the same array, which therefore
// needs 2p + 1 places. With p = 4 they occupy indices 4 to 8.
char* sweep_status(ProcContext* ctx) { return ctx->likelihood.paramStatus + ctx->design.parameterCount; }

// One character more than there are parameters, because the swept block also carries a border row.
void reset_sweep_status(ProcContext* ctx) {
    std::fill_n(sweep_status(ctx), ctx->design.parameterCount + 1, '0');
}

// A null result means stay silent, whether printing is off or no report is attached. Callers test
// this one pointer instead of both conditions.
const SelectionReport* reporter(const ProcContext* ctx) {
    return ctx->options.noPrint ? nullptr : ctx->report.selection;
}

void selection_note(ProcContext* ctx, Message text, std::int64_t line, char alignment,
                    std::initializer_list<MsgArg> args, std::int64_t code) {
    const SelectionReport* report = reporter(ctx);
    if (report == nullptr) return;
    SelectionNote note;
    note.text = text;
    for (const MsgArg& a : args) {
        // Arguments beyond the fixed capacity are dropped without an error, and the note still
        // goes out with those that fit.
        if (note.argCount == SelectionNote::kMaxArgs) break;
        note.args[note.argCount++] = a;
    }
    note.line = line;
    note.alignment = alignment;
    note.code = code;
    report->note(ctx, note);
}

void open_step_group(ProcContext* ctx, Message label) {
    if (const SelectionReport* report = reporter(ctx)) report->openStep(ctx, label);
}

// Returns whether the selection begins with effects already included or started, not whether
// anything was printed. The step number is set before the first return, so append_step can rely on
// it in either case.
bool step_zero(ProcContext* ctx) {
    open_step_group(ctx, msg::kStepLabel);
    ctx->steps.stepNumber = 1;
    if (ctx->model.includeCount == 0 && ctx->model.startCount == 0) return false;
    if (!printing(ctx)) return true;
    if (ctx->model.includeCount != 0) {
        selection_note(ctx, msg::label::kIncludeNote, 1, 'c');
        // Lists the effects whose status character sorts below kIn, so the numeric order of the
        // status constants matters here.
        tvgpvin(ctx, "LESS", kIn);
    }
    if (ctx->model.startCount != 0) {
        // With 2 included effects, a start count of 3 gives a list of its own, while a start count
        // of 2 adds nothing beyond the included ones and gets only the short note.
        if (ctx->model.startCount > ctx->model.includeCount) {
            selection_note(ctx, msg::label::kStartNote, 1, 'c');
            tvgpvin(ctx, "LESS", kOut);
        } else {
            selection_note(ctx, msg::label::kStartIncludeOnly, 1, 'c');
        }
    }
    return true;
}

// Adds one record at the tail of a doubly linked list and then advances the step number. The
// number of effects in the model is read from the context, so it must be up to date before the
// call.
void append_step(ProcContext* ctx, const StepValues& v) {
    auto* s = pool_new<SelectionStep>(ctx->host.groupPool);
    s->together = v.together ? 1 : 0;
    s->effect = v.effect;
    s->df = v.df;
    (v.entered ? s->entered : s->removed) = &ctx->design.effectNames[v.effect];
    s->step = ctx->steps.stepNumber;
    s->numberInModel = ctx->steps.effectsInModel;
    s->scoreChiSquare = v.scoreChiSquare;
    s->waldChiSquare = v.waldChiSquare;
    s->pValue = v.pValue;
    // The pattern is a snapshot of the statuses at this moment; a status changed after the call
    // does not show in the record.
    if (v.pattern && ctx->model.selection == Selection::Stepwise) s->modelPattern = model_pattern(ctx);
    // The old tail must be linked before lastSelectionStep moves on. An empty list has no tail, so
    // the first record becomes the head instead.
    s->previous = ctx->steps.lastSelectionStep;
    if (ctx->steps.lastSelectionStep != nullptr) ctx->steps.lastSelectionStep->next = s;
    else ctx->steps.selectionSteps = s;
    ctx->steps.lastSelectionStep = s;
    ++ctx->steps.stepNumber;
}

// The upper tail of a chi-square is that of a gamma with half the degrees of freedom at half the
// value. For 6 on 2 degrees of freedom this is exp(-3), about 0.0498. The logarithm is handed back
// too, since it stays usable where the probability itself underflows to zero.
double chi_square_tail(double chiSquare, std::int32_t df, double* logP) {
    GammaRequest g;
    g.flags = kWantTails;
    g.shape = df / 2.0;
    g.x = chiSquare / 2.0;
    // A statistic at or below zero never reaches zloggam. It and a failed call both give log 0,
    // hence a p-value of 1.
    if (chiSquare <= 0.0 || zloggam(&g) != 0) g.logSdf = 0.0;
    *logP = g.logSdf;
    return std::exp(g.logSdf);
}

}  // namespace tavro::selection

namespace tavro {

// Answers only for an effect made of exactly one continuous or one classification variable.
// Interactions and powers have more components and give null, as does a specification without the
// matching variable table.
const VariableDescriptor* effect_variable(const ModelSpec* spec, std::int32_t e) {
    const ModelEffect& m = spec->effects[e];
    if (m.contCompCount == 1 && m.classCompCount == 0 && spec->variables != nullptr) return spec->variables[m.contComps[0]].variable;
    if (m.classCompCount == 1 && m.contCompCount == 0 && spec->classVars != nullptr) return spec->classVars[m.classComps[0]].variable;
    return nullptr;
}

void tvgpvin(ProcContext* ctx, const char* mode, char state) {
    using namespace selection;
    const SelectionReport* report = reporter(ctx);
    if (report == nullptr) return;
    // Setting bit 0x20 lowers an ASCII letter, so "LESS" and "less" both give 'l'. Only the first
    // letter counts, and one other than 'e' or 'l' selects no effect.
    const char how = static_cast<char>(mode[0] | 0x20);
    const auto selected = [&](std::int32_t e) {
        const char s = ctx->model.effectStatus[e];
        return (how == 'e' && s == state) || (how == 'l' && s < state);
    };
    std::vector<std::int32_t> effects;
    for (std::int32_t e = 0; e < effect_count(ctx); ++e)
        if (selected(e)) effects.push_back(e);
    // The report is called even when no effect matched, with a count of 0. The indices live in a
    // local vector and are gone once this function returns.
    report->effectList(ctx, effects.data(), static_cast<std::int32_t>(effects.size()));
}

}  // namespace tavro
