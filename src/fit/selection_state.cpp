// The status characters, step records and step groups of a selection.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "tables/table_printing.h"
#include "fit/selection.h"
#include "fit/selection_internal.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/output_keys.h"
#include "prob/gamma.h"
#include "util/host_helpers.h"
#include "util/output_items.h"

namespace tavro::selection {

namespace {

constexpr std::uint16_t kStepNumberKey = 437;
constexpr std::uint16_t kNoteCode = 619;

OutputAttr double_item(std::uint16_t key, double value) {
    OutputAttr a;
    a.key = key;
    a.type = kAttrDouble;
    std::memcpy(&a.value, &value, sizeof value);
    return a;
}

// The bit of every effect in the model, most significant bit first.
std::uint8_t* model_pattern(ProcContext* ctx) {
    if (ctx->steps.modelPatternBytes == 0) return nullptr;
    auto* bits = pool_new<std::uint8_t>(ctx->host.groupPool, ctx->steps.modelPatternBytes);
    for (std::int32_t e = 0; e < effect_count(ctx); ++e)
        if (in_model(ctx->model.effectStatus[e])) bits[e / 8] = static_cast<std::uint8_t>(bits[e / 8] | (0x80u >> (e % 8)));
    return bits;
}

}  // namespace

Hierarchy effective_hierarchy(const ProcContext* ctx, Hierarchy replacement) {
    const bool glmCoding = (ctx->levelBlock.modelSpec->flags & kSpecFullRank) == 0;
    return ctx->model.hierarchy == Hierarchy::None && glmCoding ? replacement : ctx->model.hierarchy;
}

void set_effect(ProcContext* ctx, std::int32_t e, char status, char parameters) {
    ctx->model.effectStatus[e] = status;
    const ModelEffect& m = effect_of(ctx, e);
    std::fill_n(ctx->likelihood.paramSelect + m.firstColumn, m.columnCount, parameters);
}

void mark_columns(ProcContext* ctx, std::int32_t e, char value) {
    const ModelEffect& m = effect_of(ctx, e);
    std::fill_n(ctx->steps.parameterMask + m.firstColumn, m.columnCount, value);
}

void replace_status(ProcContext* ctx, char from, char to) {
    std::replace(ctx->model.effectStatus, ctx->model.effectStatus + effect_count(ctx), from, to);
}

char* sweep_status(ProcContext* ctx) { return ctx->likelihood.paramStatus + ctx->design.parameterCount; }

void reset_sweep_status(ProcContext* ctx) {
    std::fill_n(sweep_status(ctx), ctx->design.parameterCount + 1, '0');
}

void selection_note(ProcContext* ctx, std::int64_t line, char alignment, void* text, std::int64_t code) {
    OutputAttr items[] = {int_item(out::kFootnoteLine, line), int_item(out::kFootnoteAlignment, alignment),
                          text_handle_item(out::kText, text), int_item(kNoteCode, code)};
    output_call(ctx->report.outputManager, out::kFootnote, items, code != 0 ? 4 : 3);
}

void end_step_group(ProcContext* ctx) {
    if (ctx->steps.stepGroup != nullptr) output_call(ctx->steps.stepGroup, out::kClose);
    ctx->steps.stepGroup = nullptr;
}

void open_step_group(ProcContext* ctx, Message label) {
    char name[24];
    std::snprintf(name, sizeof name, "Step%d", ctx->steps.stepNumber);
    OutputAttr items[] = {text_handle_item(out::kName, kvttxt(name, static_cast<std::int64_t>(std::strlen(name)))),
                          text_handle_item(out::kLabel, kvtmsgs(label, {MsgArg(ctx->steps.stepNumber)})),
                          flag_item(out::kGroupFlag, true),
                          double_item(kStepNumberKey, ctx->steps.stepNumber),
                          counted_text_item(out::kPath, "Step"),
                          flag_item(out::kRendererHint, false),
                          object_cell_item(out::kResultCell, &ctx->steps.stepGroup)};
    output_call(ctx->report.outputManager, out::kOpenGroup, items);
}

bool step_zero(ProcContext* ctx) {
    if (printing(ctx)) open_step_group(ctx, msg::kStepLabel);
    ctx->steps.stepNumber = 1;
    if (ctx->model.includeCount == 0 && ctx->model.startCount == 0) return false;
    if (!printing(ctx)) return true;
    if (ctx->model.includeCount != 0) {
        selection_note(ctx, 1, 'c', kvtmsg(msg::label::kIncludeNote));
        tvgpvin(ctx, "LESS", kIn);
    }
    if (ctx->model.startCount != 0) {
        if (ctx->model.startCount > ctx->model.includeCount) {
            selection_note(ctx, 1, 'c', kvtmsg(msg::label::kStartNote));
            tvgpvin(ctx, "LESS", kOut);
        } else {
            selection_note(ctx, 1, 'c', kvtmsg(msg::label::kStartIncludeOnly));
        }
    }
    return true;
}

void residual_table(ProcContext* ctx) {
    if (ctx->report.residualChiSqTable == nullptr) return;
    begin_table(ctx, ctx->report.residualChiSqTable, "Stat.Tavro.ResidualChiSq");
    add_table_row(ctx->report.residualChiSqTable);
    finish_table(ctx, ctx->report.residualChiSqTable);
}

void effect_text(const ProcContext* ctx, std::int32_t e, bool joint, char* field, std::int32_t width) {
    std::memset(field, ' ', static_cast<std::size_t>(width));
    const ParameterName& n = ctx->design.effectNames[e];
    std::int32_t at = 0;
    if (joint) {
        std::memcpy(field, "<=", 2);
        at = 2;
    }
    const auto length = std::clamp<std::int64_t>(n.length, 0, width - at);
    std::memcpy(field + at, n.text, static_cast<std::size_t>(length));
}

void effect_label(const ProcContext* ctx, std::int32_t e, char* field, std::int32_t width) {
    std::memset(field, ' ', static_cast<std::size_t>(width));
    const VariableDescriptor* v = effect_variable(ctx->levelBlock.modelSpec, e);
    if (v == nullptr || v->label == nullptr) return;
    std::memcpy(field, v->label, static_cast<std::size_t>(std::clamp(v->labelLength, 0, width)));
}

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
    if (v.pattern && ctx->model.selection == Selection::Stepwise) s->modelPattern = model_pattern(ctx);
    s->previous = ctx->steps.lastSelectionStep;
    if (ctx->steps.lastSelectionStep != nullptr) ctx->steps.lastSelectionStep->next = s;
    else ctx->steps.selectionSteps = s;
    ctx->steps.lastSelectionStep = s;
    ++ctx->steps.stepNumber;
}

double chi_square_tail(double chiSquare, std::int32_t df, double* logP) {
    GammaRequest g;
    g.flags = kWantTails;
    g.shape = df / 2.0;
    g.x = chiSquare / 2.0;
    if (chiSquare <= 0.0 || zloggam(&g) != 0) g.logSdf = 0.0;
    *logP = g.logSdf;
    return std::exp(g.logSdf);
}

}  // namespace tavro::selection

namespace tavro {

const VariableDescriptor* effect_variable(const ModelSpec* spec, std::int32_t e) {
    const ModelEffect& m = spec->effects[e];
    if (m.contCompCount == 1 && m.classCompCount == 0 && spec->variables != nullptr) return spec->variables[m.contComps[0]].variable;
    if (m.classCompCount == 1 && m.contCompCount == 0 && spec->classVars != nullptr) return spec->classVars[m.classComps[0]].variable;
    return nullptr;
}

void tvgpvin(ProcContext* ctx, const char* mode, char state) {
    using namespace selection;
    const char how = static_cast<char>(mode[0] | 0x20);
    const auto selected = [&](std::int32_t e) {
        const char s = ctx->model.effectStatus[e];
        return (how == 'e' && s == state) || (how == 'l' && s < state);
    };
    std::string text(9, ' ');
    for (std::int32_t e = 0; e < effect_count(ctx); ++e) {
        if (!selected(e)) continue;
        const ParameterName& n = ctx->design.effectNames[e];
        text.append(n.text, static_cast<std::size_t>(std::max<std::int64_t>(n.length, 0)));
        text.append(2, ' ');
    }
    selection_note(ctx, 1, 'c', kvttxt(text.data(), static_cast<std::int64_t>(text.size())));
}

}  // namespace tavro
