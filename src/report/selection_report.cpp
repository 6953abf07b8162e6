// The output of forward, backward and stepwise selection as the selection
// hands it over: the selection's group and its step groups, the notes, the
// tables of the candidates (DETAILS), the residual chi-square and the
// summary of the steps.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/proc_context.h"
#include "fit/selection.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/output_keys.h"
#include "host/services.h"
#include "report/fit_report.h"
#include "report/tables.h"
#include "tables/table_definition.h"
#include "tables/table_printing.h"
#include "util/host_helpers.h"
#include "util/output_items.h"

namespace tavro {

namespace {

// Turns the events of a forward, backward or stepwise selection into output groups, footnotes and
// tables. The selection calls in through the function table that selection_report returns:
// open_selection first, then open_step before the output of each step, and close_selection last.
// The handles of the open groups live in ctx->report, so a call out of this order would act on a
// group that is not open. The tables take their values from shared row storage, which is refilled
// before each add_table_row.
constexpr std::uint16_t kStepNumberKey = 437;
constexpr std::uint16_t kNoteCodeKey = 619;
constexpr std::int32_t kEffectTextWidth = 256;
constexpr std::int32_t kSummaryNameWidth = 32;
// The effect list of a note starts after this many blanks.
constexpr std::size_t kEffectListIndent = 9;

// A footnote on the output manager: its line, alignment and text, and the
// note code when it is not 0.
void footnote(ProcContext* ctx, std::int64_t line, char alignment, void* text, std::int64_t code) {
    OutputAttr items[] = {int_item(out::kFootnoteLine, line), int_item(out::kFootnoteAlignment, alignment),
                          text_handle_item(out::kText, text), int_item(kNoteCodeKey, code)};
    // The note code is the last item so that a count of 3 drops it. A new item has to go before
    // it, and both counts then grow by one.
    output_call(ctx->report.outputManager, out::kFootnote, items, code != 0 ? 4 : 3);
}

// The effect text of a row: the name, or "<=" and the name for a joint
// test, in a blank-padded field of width characters.
void effect_text(const ProcContext* ctx, std::int32_t e, bool joint, char* field, std::int32_t width) {
    // The field is filled to its full width with blanks and gets no terminating null, so readers
    // must go by width. A joint test needs a width of at least 2.
    std::memset(field, ' ', static_cast<std::size_t>(width));
    const ParameterName& n = ctx->design.effectNames[e];
    std::int32_t at = 0;
    if (joint) {
        std::memcpy(field, "<=", 2);
        at = 2;
    }
    // A negative length counts as 0 and a long name is cut to the room left: in a field of 32, a
    // joint test leaves 30 characters for the name.
    const auto length = std::clamp<std::int64_t>(n.length, 0, width - at);
    std::memcpy(field + at, n.text, static_cast<std::size_t>(length));
}

// The label of the effect's variable when the effect has exactly one
// variable, blank-padded to width; blanks otherwise.
void effect_label(const ProcContext* ctx, std::int32_t e, char* field, std::int32_t width) {
    std::memset(field, ' ', static_cast<std::size_t>(width));
    const VariableDescriptor* v = effect_variable(ctx->levelBlock.modelSpec, e);
    if (v == nullptr || v->label == nullptr) return;
    // The clamp keeps a label longer than the column inside the field and turns a negative length
    // into an empty copy.
    std::memcpy(field, v->label, static_cast<std::size_t>(std::clamp(v->labelLength, 0, width)));
}

// Does nothing when no step group is open, as at the first step. Resetting the handle keeps
// close_selection or the next open_step from closing the same group twice.
void end_step_group(ProcContext* ctx) {
    if (ctx->report.stepGroup != nullptr) output_call(ctx->report.stepGroup, out::kClose);
    ctx->report.stepGroup = nullptr;
}

// Fills the summary row's storage from one step.
void summary_row(ProcContext* ctx, const SelectionStep& s) {
    // The braces below fill StepRow by position, so their order must follow the order of its
    // fields.
    StepRow* row = ctx->report.stepRow;
    *row = StepRow{s.df, s.step, s.numberInModel, s.scoreChiSquare, s.waldChiSquare, s.pValue};
    // The name pointer only tells whether the step entered or removed something; the text itself
    // comes from s.effect. A step that enters an effect thus gets its name in the first buffer and
    // blanks in the second, which also wipes the name left by the previous row.
    const auto put = [ctx, &s](char* field, const ParameterName* name) {
        std::memset(field, ' ', kSummaryNameWidth);
        if (name == nullptr) return;
        effect_text(ctx, s.effect, s.together != 0, field, kSummaryNameWidth);
    };
    put(ctx->report.nameBuffer, s.entered);
    put(ctx->report.altNameBuffer, s.removed);
    if (ctx->report.effectLabelColumns != 0)
        effect_label(ctx, s.effect, ctx->report.formatScratch, ctx->report.effectLabelColumns);
}

// Prints one row per step in list order. Without steps, or when the table or its row storage was
// not defined, it prints nothing.
void summary_table(ProcContext* ctx) {
    OutputObject* data = ctx->report.modelBuildingTable;
    if (ctx->steps.selectionSteps == nullptr || data == nullptr || ctx->report.stepRow == nullptr) return;
    const char* path = "Stat.Tavro.ForwardSummary";
    if (ctx->model.selection == Selection::Backward) path = "Stat.Tavro.BackwardSummary";
    if (ctx->model.selection == Selection::Stepwise) path = "Stat.Tavro.StepwiseSummary";
    begin_table(ctx, data, path);
    for (const SelectionStep* s = ctx->steps.selectionSteps; s != nullptr; s = s->next) {
        // The columns were defined on this row storage and these name buffers, so they must be
        // refilled before the row is added.
        summary_row(ctx, *s);
        add_table_row(data);
    }
    finish_table(ctx, data);
}

// ---------------------------------------------------------------- the calls

void open_selection(ProcContext* ctx) {
    const char* name = "Forward";
    Message label = msg::label::kForwardLabel;
    if (ctx->model.selection == Selection::Backward) name = "Backward", label = msg::label::kBackwardLabel;
    if (ctx->model.selection == Selection::Stepwise) name = "Stepwise", label = msg::label::kStepwiseLabel;
    // Both handles are cleared before the call, so that the first open_step does not try to close
    // a step group left from an earlier selection.
    ctx->report.selectionGroup = nullptr;
    ctx->report.stepGroup = nullptr;
    OutputAttr items[] = {text_handle_item(out::kName, literal_text(name)), text_handle_item(out::kLabel, label_text(label)),
                          flag_item(out::kRendererHint, false), object_cell_item(out::kResultCell, &ctx->report.selectionGroup)};
    output_call(ctx->report.outputManager, out::kOpenGroup, items);
}

// Closes the previous step's group first, so that the steps stand side by side in the selection's
// group rather than nested. The step number must already be set in ctx->steps: 3 gives the group
// name "Step3" and a label with 3 in it.
void open_step(ProcContext* ctx, Message label) {
    end_step_group(ctx);
    const std::int32_t step = ctx->steps.stepNumber;
    char name[24];
    std::snprintf(name, sizeof name, "Step%d", step);
    OutputAttr items[] = {text_handle_item(out::kName, kvttxt(name, static_cast<std::int64_t>(std::strlen(name)))),
                          text_handle_item(out::kLabel, kvtmsgs(label, {MsgArg(step)})),
                          flag_item(out::kGroupFlag, true),
                          double_item(kStepNumberKey, step),
                          counted_text_item(out::kPath, "Step"),
                          flag_item(out::kRendererHint, false),
                          object_cell_item(out::kResultCell, &ctx->report.stepGroup)};
    output_call(ctx->report.outputManager, out::kOpenGroup, items);
}

// A message without arguments is fetched as it stands; the others have their arguments put into
// the text. A code of 0 reaches footnote and is left out there.
void note(ProcContext* ctx, const SelectionNote& n) {
    void* text = n.argCount == 0 ? kvtmsg(n.text) : kvtmsgs(n.text, n.args, n.argCount);
    footnote(ctx, n.line, n.alignment, text, n.code);
}

// Builds one centered footnote from the names: two names of 3 and 5 characters give 9 + 3 + 2 + 5
// + 2 = 21 characters. A count of 0 still writes a footnote, of blanks only.
void effect_list(ProcContext* ctx, const std::int32_t* effects, std::int32_t count) {
    std::string text(kEffectListIndent, ' ');
    for (std::int32_t k = 0; k < count; ++k) {
        const ParameterName& n = ctx->design.effectNames[effects[k]];
        // Without the lower bound of 0 a negative length would become a huge unsigned count.
        text.append(n.text, static_cast<std::size_t>(std::max<std::int64_t>(n.length, 0)));
        text.append(2, ' ');
    }
    footnote(ctx, 1, 'c', kvttxt(text.data(), static_cast<std::int64_t>(text.size())), 0);
}

// Both kinds of candidates share estimateRow and differ only in table and template path. A table
// that define_selection_tables did not create, for instance without DETAILS, is passed over
// silently.
void candidates(ProcContext* ctx, CandidateTable table, const CandidateTest* rows, std::int32_t count) {
    const bool entry = table == CandidateTable::Entry;
    OutputObject* data = entry ? ctx->report.effectsToEnterTable : ctx->report.effectsToRemoveTable;
    EstimateRow* row = ctx->report.estimateRow;
    if (data == nullptr || row == nullptr) return;
    begin_table(ctx, data, entry ? "Stat.Tavro.EffectsToEnter" : "Stat.Tavro.EffectsToRemove");
    for (std::int32_t k = 0; k < count; ++k) {
        const CandidateTest& t = rows[k];
        // row->effectText must hold at least kEffectTextWidth characters, since the whole field is
        // blanked on each row.
        effect_text(ctx, t.effect, t.joint, row->effectText, kEffectTextWidth);
        row->df = t.df;
        row->chiSquare = t.chiSquare;
        row->pValue = t.pValue;
        if (ctx->report.effectLabelColumns != 0) effect_label(ctx, t.effect, row->labelText, ctx->report.effectLabelColumns);
        add_table_row(data);
    }
    finish_table(ctx, data);
}

// Adds a single row without filling anything: the table was defined on
// ctx->steps.residualChiSquare, so the selection has to store its values there before this call.
void residual(ProcContext* ctx) {
    if (ctx->report.residualChiSqTable == nullptr) return;
    begin_table(ctx, ctx->report.residualChiSqTable, "Stat.Tavro.ResidualChiSq");
    add_table_row(ctx->report.residualChiSqTable);
    finish_table(ctx, ctx->report.residualChiSqTable);
}

// The last step's group is closed before the summary is printed, so that the summary belongs to
// the whole selection and not to that step.
void close_selection(ProcContext* ctx) {
    end_step_group(ctx);
    summary_table(ctx);
    output_call(ctx->report.selectionGroup, out::kClose);
    ctx->report.selectionGroup = nullptr;
}

// The entries are matched to the members of SelectionReport by position, so a change of order
// there must be repeated here.
constexpr SelectionReport kSelectionReport{open_selection, open_step, note, effect_list, candidates,
                                           residual, report_selection_step, close_selection, report_best_subsets};

}  // namespace

// The table is a constant with static storage, so callers may keep the pointer and must not free
// it.
const SelectionReport* selection_report() { return &kSelectionReport; }

}  // namespace tavro
