/*
 * Turns the recorded end of a fit into a status table for the report and a note for the log. Both
 * paths branch on fitEnd in the same order, convergence, then the iteration limit, then a failure
 * worded by whether the model ridges, so the table and the log agree. They read the fit's results
 * from ctx and change none of them, so the fit must have stored its end and reason first.
 */
#include "fit/fit_reports.h"

#include <cstring>

#include "common/proc_context.h"
#include "common/records.h"
#include "driver/table_definition.h"
#include "driver/table_printing.h"
#include "fit/fit_messages.h"
#include "host/message_sets.h"
#include "host/output_keys.h"
#include "host/services.h"
#include "util/output_items.h"

namespace tavro {

namespace {

struct Criterion {
    const char* name;
    double value;
};

// The default branch answers GCONV for any reason not listed, an empty one included, so the result
// has a meaning only after a converged fit; both callers test fitEnd first.
Criterion criterion_of(const ProcContext* ctx) {
    switch (ctx->fit.convergenceReason) {
        case ConvergenceCriteria::AbsF: return {"ABSFCONV", ctx->model.absFconv};
        case ConvergenceCriteria::F: return {"FCONV", ctx->model.fconv};
        case ConvergenceCriteria::X: return {"XCONV", ctx->model.xconv};
        default: return {"GCONV", ctx->model.gconv};
    }
}

bool ridging_fit(const ProcContext* ctx) { return ctx->model.ridging != Ridging::None; }

void footnote(ProcContext* ctx, std::int64_t line, char alignment, void* text) {
    // The alignment character travels as its integer code, 'l' or 'c', because the item holds an
    // integer.
    OutputAttr items[] = {int_item(out::kFootnoteLine, line), int_item(out::kFootnoteAlignment, alignment),
                          text_handle_item(out::kText, text)};
    output_call(ctx->report.outputManager, out::kFootnote, items);
}

// The footnotes and title under the table of a fit that did not converge.
void not_converged_notes(ProcContext* ctx) {
    void* reason = nullptr;
    if (ctx->fit.fitEnd == FitEnd::IterationLimit) reason = kvtmsgs(kProcMessageSet, fitmsg::kIterationLimit, {MsgArg(ctx->model.maxIter)});
    else reason = kvtmsg(kProcMessageSet, ridging_fit(ctx) ? fitmsg::kRidgingFailed : fitmsg::kHalvingFailed);
    footnote(ctx, 2, 'l', reason);
    footnote(ctx, 0, 'l', kvtmsg(0, fitmsg::kLastIterationNote));
    OutputAttr first[] = {OutputAttr{}, int_item(442, 2)};
    output_call(ctx->report.outputManager, out::kTitle, first);
    OutputAttr second[] = {int_item(out::kPlacement, -1), int_item(441, 2), int_item(out::kFootnoteAlignment, 'c'),
                           text_handle_item(out::kText, kvtmsg(0, fitmsg::kLastIterationTitle))};
    output_call(ctx->report.outputManager, out::kTitle, second);
}

}  // namespace

void print_convergence_status(ProcContext* ctx) {
    // Without the table the footnotes and the title are skipped too, as they are written further
    // down.
    if (ctx->report.convergenceStatusTable == nullptr) return;
    char* text = ctx->report.formatScratch;
    // add_table_row is passed no text, so the message must stand in this buffer before the row is
    // added; the blanks clear what an earlier use left there.
    std::memset(text, ' ', sizeof ctx->report.formatScratch);
    begin_table(ctx, ctx->report.convergenceStatusTable, "Stat.Tavro.ConvergenceStatus",
                {TemplateVariable{.name = "NoHistory", .number = ctx->fit.iterationHistory == nullptr ? 1 : 0}});
    const std::int32_t capacity = static_cast<std::int32_t>(sizeof ctx->report.formatScratch);
    if (ctx->fit.fitEnd == FitEnd::Converged) {
        const Criterion c = criterion_of(ctx);
        xpmstr(text, capacity, kProcMessageSet, fitmsg::kConvergedReason, {MsgArg(c.name), MsgArg(c.value)});
    } else if (ctx->fit.fitEnd == FitEnd::IterationLimit) {
        xpmstr(text, capacity, kProcMessageSet, fitmsg::kIterationLimitReason);
    } else {
        xpmstr(text, capacity, kProcMessageSet, ridging_fit(ctx) ? fitmsg::kRidgingFailedReason : fitmsg::kHalvingFailedReason);
    }
    add_table_row(ctx->report.convergenceStatusTable);
    finish_table(ctx, ctx->report.convergenceStatusTable);
    // Comes after finish_table, so that the notes follow the completed table.
    if (ctx->fit.fitEnd != FitEnd::Converged) not_converged_notes(ctx);
}

void log_fit_outcome(ProcContext* ctx) {
    const bool selecting = ctx->model.selection != Selection::None;
    // The log names the step one below the counter: with stepNumber at 4 the messages say step 3.
    // The value is used only during a selection.
    const std::int64_t step = ctx->steps.stepNumber - 1;
    if (ctx->fit.fitEnd == FitEnd::Converged) {
        const Criterion c = criterion_of(ctx);
        // The step goes between the criterion's name and its value, so the argument order differs
        // from that of the message without a step.
        if (selecting) xpmlog(kProcMessageSet, fitmsg::kConvergedInStep, {MsgArg(c.name), MsgArg(step), MsgArg(c.value)});
        else xpmlog(kProcMessageSet, fitmsg::kConverged, {MsgArg(c.name), MsgArg(c.value)});
    } else if (ctx->fit.fitEnd == FitEnd::IterationLimit) {
        if (selecting) xpmlog(kProcMessageSet, fitmsg::kSelectionLimit, {MsgArg(step), MsgArg(ctx->model.maxIter)});
        else xpmlog(kProcMessageSet, fitmsg::kIterationLimit, {MsgArg(ctx->model.maxIter)});
    } else if (ridging_fit(ctx)) {
        if (selecting) xpmlog(kProcMessageSet, fitmsg::kRidgingFailedInStep, {MsgArg(step)});
        else xpmlog(kProcMessageSet, fitmsg::kRidgingFailed);
    } else {
        if (selecting) xpmlog(kProcMessageSet, fitmsg::kHalvingFailedInStep, {MsgArg(step)});
        else xpmlog(kProcMessageSet, fitmsg::kHalvingFailed);
    }
}

}  // namespace tavro
