// The ConvergenceStatus table of a fit, with its footnotes and titles.
#include "report/fit_report.h"

#include <cstring>

#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "data/by_group_text.h"
#include "tables/table_definition.h"
#include "tables/table_printing.h"
#include "common/name_block.h"
#include "fit/fit_outcome.h"
#include "host/output_keys.h"
#include "host/services.h"
#include "util/output_items.h"

namespace tavro {

namespace {

// Reports how a Cox fit ended. Both print functions leave at once without a status table;
// otherwise begin_status blanks the shared scratch text and begins the table, the caller writes
// one reason into that text, and a single row is added before the table is finished. A fit that
// did not converge then gets footnotes and a title through last_iteration_notes, and each
// divergent parameter adds a footnote of its own. The reason must be written between begin_status
// and add_table_row, since begin_status wipes the text.
bool ridging_fit(const ProcContext* ctx) { return ctx->model.ridging != Ridging::None; }

void footnote(ProcContext* ctx, std::int64_t line, char alignment, void* text) {
    OutputAttr items[] = {int_item(out::kFootnoteLine, line), int_item(out::kFootnoteAlignment, alignment),
                          text_handle_item(out::kText, text)};
    output_call(ctx->report.outputManager, out::kFootnote, items);
}

// The footnotes and title under the table of a fit that did not converge.
void not_converged_notes(ProcContext* ctx, const CoxFit& fit) {
    void* reason = nullptr;
    // Called only for fits that did not converge, so the else branch takes every ending other than
    // the iteration limit. With maxIter at 25, the limit message receives 25 as its argument.
    if (fit.fitEnd == FitEnd::IterationLimit) reason = kvtmsgs(msg::kIterationLimit, {MsgArg(ctx->model.maxIter)});
    else reason = kvtmsg(ridging_fit(ctx) ? msg::kRidgingFailed : msg::kHalvingFailed);
    last_iteration_notes(ctx, reason);
}

}  // namespace

void last_iteration_notes(ProcContext* ctx, void* reason) {
    footnote(ctx, 2, 'l', reason);
    footnote(ctx, 0, 'l', kvtmsg(msg::label::kLastIterationNote));
    // This first title call carries no text; the title text goes with the second call.
    OutputAttr first[] = {OutputAttr{}, int_item(442, 2)};
    output_call(ctx->report.outputManager, out::kTitle, first);
    OutputAttr second[] = {int_item(out::kPlacement, -1), int_item(441, 2), int_item(out::kFootnoteAlignment, 'c'),
                           text_handle_item(out::kText, kvtmsg(msg::label::kLastIterationTitle))};
    output_call(ctx->report.outputManager, out::kTitle, second);
}

namespace {

// The message that the estimate of parameter i may be infinite, as text
// for the output.
void* divergent_text(const ProcContext* ctx, const CoxFit& fit, std::int32_t i) {
    const ParameterName n = parameter_name(ctx, i);
    // The message takes the name's length first and the text second, so this argument order must
    // stay.
    return kvtmsgs(divergent_message(fit), {MsgArg(static_cast<int>(n.length)), MsgArg(n.text, n.length)});
}

// Starts the table (noHistory: no IterHistory table precedes it) with the
// reason text blank.
char* begin_status(ProcContext* ctx, bool noHistory) {
    char* text = ctx->report.formatScratch;
    // Blanks the whole buffer so that a short reason is not followed by the tail of an earlier,
    // longer text.
    std::memset(text, ' ', sizeof ctx->report.formatScratch);
    begin_table(ctx, ctx->report.convergenceStatusTable, "Stat.Tavro.ConvergenceStatus",
                {TemplateVariable{.name = "NoHistory", .number = noHistory ? 1 : 0}});
    return text;
}

}  // namespace

void print_converged_status(ProcContext* ctx, const char* criterion, double value) {
    if (ctx->report.convergenceStatusTable == nullptr) return;
    char* text = begin_status(ctx, true);
    xpmstr(text, static_cast<std::int32_t>(sizeof ctx->report.formatScratch), msg::kConvergedReason, {MsgArg(criterion), MsgArg(value)});
    add_table_row(ctx->report.convergenceStatusTable);
    finish_table(ctx, ctx->report.convergenceStatusTable);
}

void print_convergence_status(ProcContext* ctx, const CoxFit& fit) {
    if (ctx->report.convergenceStatusTable == nullptr) return;
    // Stored after the null test, so the report's status stays as it was when there is no table.
    ctx->report.convergenceStatus = fit.convergenceStatus;
    char* text = begin_status(ctx, ctx->report.iterationHistory == nullptr);
    const std::int32_t capacity = static_cast<std::int32_t>(sizeof ctx->report.formatScratch);
    if (fit.fitEnd == FitEnd::Converged) {
        const FitCriterion c = fit_criterion(ctx, fit);
        xpmstr(text, capacity, msg::kConvergedReason, {MsgArg(c.name), MsgArg(c.value)});
    } else if (fit.fitEnd == FitEnd::IterationLimit) {
        xpmstr(text, capacity, msg::kIterationLimitReason);
    } else {
        xpmstr(text, capacity, ridging_fit(ctx) ? msg::kRidgingFailedReason : msg::kHalvingFailedReason);
    }
    add_table_row(ctx->report.convergenceStatusTable);
    finish_table(ctx, ctx->report.convergenceStatusTable);
    // The notes come after finish_table so that they follow the finished table.
    if (fit.fitEnd != FitEnd::Converged) not_converged_notes(ctx, fit);
    for (std::int32_t k = 0; k < fit.divergentCount; ++k)
        footnote(ctx, k == 0 ? 2 : 0, 'l', divergent_text(ctx, fit, fit.divergent[k]));
}

}  // namespace tavro
