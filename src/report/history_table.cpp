// The iteration history table (ITPRINT).
#include "report/fit_report.h"

#include <cstring>
#include <vector>

#include "common/derivative_block.h"
#include "common/model_spec.h"

#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "tables/table_definition.h"
#include "tables/table_printing.h"
#include "common/name_block.h"
#include "host/output_keys.h"
#include "host/services.h"
#include "util/output_items.h"

namespace tavro {

namespace {

// Passed to xcpoint in place of a row position once the stored rows have been printed; position 0
// is what starts the reading.
constexpr std::int64_t kEmptyFile = -2;

// The output manager hands the new group back through the kResultCell item, which carries the
// address of the local, so the result stays null unless the call fills it. One text handle serves
// as both name and label.
OutputObject* open_history_group(ProcContext* ctx) {
    OutputObject* group = nullptr;
    void* name = literal_text("Itprint");
    OutputAttr items[] = {text_handle_item(out::kName, name), text_handle_item(out::kLabel, name),
                          flag_item(out::kRendererHint, false), object_cell_item(out::kResultCell, &group)};
    output_call(ctx->report.outputManager, out::kOpenGroup, items);
    return group;
}

// The data object of the history: the iteration, the ridge or the step
// text, the log likelihood and one column per parameter in the model.
OutputObject* history_object(ProcContext* ctx, double* row) {
    // The columns bind to addresses inside row, not to values. The buffer must therefore stay in
    // place until the last table row has been added.
    OutputObject* o = create_data_object(ctx->report.outputManager, nullptr, literal_text("IterHistory"),
                                         label_text(msg::label::kHistoryLabel));
    add_column(o, number_column("Iteration", row + HistoryRow::kIteration, label_text(msg::label::kIterationLabel)));
    // A table has one of these two columns, chosen by the ridging option. The step text lies in
    // the same row of doubles, starting at slot kStep.
    if (ctx->model.ridging != Ridging::None) add_column(o, number_column("Ridge", row + HistoryRow::kRidge, label_text(msg::label::kRidgeLabel)));
    else add_column(o, text_column("Step", HistoryRow::kStepChars, row + HistoryRow::kStep, label_text(msg::label::kStepLabel)));
    add_column(o, number_column("LogLikelihood", row + HistoryRow::kLogLik, label_text(msg::label::kLogLikLabel)));
    for (std::int32_t i = 0; i < ctx->design.parameterCount; ++i) {
        // A skipped parameter leaves its slot in the row unused and does not shift the later ones:
        // with codes '1', '2', '1' the columns bind to kEstimates + 0 and kEstimates + 2.
        if (ctx->likelihood.paramSelect[i] >= '2') continue;
        const ParameterName& n = group_parameter_names(ctx)[i];
        ColumnSpec c;
        c.name = kvttxt(n.text, n.length);
        c.label = c.name;
        c.storage = row + HistoryRow::kEstimates + i;
        // The column names vary with the model, so these columns also share one generic name.
        c.generic = literal_text("GenericXvar");
        add_column(o, c);
    }
    end_columns(o);
    return o;
}

// LastGradient: the gradient at the final estimates, one row over the
// parameters; after a selection (fewer effects in the model than the
// model statement has) over those of the selected model only.
void last_gradient(ProcContext* ctx, const CoxFit& fit) {
    const std::int32_t p = ctx->design.parameterCount;
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    const bool selected = spec != nullptr && ctx->model.selection != Selection::None && ctx->steps.effectsInModel < spec->effectCount;
    const std::vector<std::int32_t> rows = report_parameters(ctx->likelihood.paramSelect, p, selected);
    // With no parameter to report there is no matrix to show, and no output call is made.
    if (rows.empty()) return;
    const NameBlock names = name_block(group_parameter_names(ctx), rows);
    std::vector<double> gradient;
    // The offset comes from the full parameter count and i is an index into the full model, also
    // after a selection: rows {0, 2} take the score entries 0 and 2 and put them side by side.
    for (std::int32_t i : rows) gradient.push_back(fit.derivatives[DerivativeLayout{ctx->design.parameterCount}.scoreOffset() + i]);
    // Made as a text item and then pointed at the doubles. The matrix size travels in the row and
    // column items, so the length stays 0, and gradient must live until output_call returns.
    OutputAttr values = counted_text_item(out::kMatrix, "");
    values.pointer = gradient.data();
    values.length = 0;
    OutputAttr items[] = {counted_text_item(out::kTemplate, "Stat.Tavro.Matrix"),
                          counted_text_item(out::kName, "LastGradient"),
                          text_handle_item(out::kLabel, label_text(msg::label::kLastGradientLabel)),
                          values,
                          int_item(out::kMatrixRows, 1),
                          int_item(out::kMatrixColumns, static_cast<std::int64_t>(rows.size())),
                          counted_text_item(out::kMatrixStorage, "rb"),
                          fixed_texts(out::kColumnLabels, names),
                          text_handle_item(out::kCaption, label_text(msg::label::kGradientHeading))};
    output_call(ctx->report.outputManager, out::kMatrixTable, items);
}

}  // namespace

// Reads the stored history back one record at a time into h->row, the buffer that history_object
// bound the columns to, so a read followed by add_table_row prints one iteration. The group opened
// first is closed last, after LastGradient has been issued.
void tvgiter(ProcContext* ctx, const CoxFit& fit) {
    IterationHistory* h = ctx->report.iterationHistory;
    OutputObject* group = open_history_group(ctx);
    OutputObject* data = history_object(ctx, h->row);
    begin_table(ctx, data, "Stat.Tavro.IterHistory");
    xcpoint(h->file, 0);
    // lastRow is the index of the last record, not a count: 3 reads four records, and a negative
    // value reads none. A nonzero return from xcread ends the loop early, and the table is
    // finished with the rows added so far.
    for (std::int32_t r = 0; r <= h->lastRow; ++r) {
        if (xcread(h->file, h->row, h->rowBytes) != 0) break;
        add_table_row(data);
    }
    finish_table(ctx, data);
    xcpoint(h->file, kEmptyFile);
    last_gradient(ctx, fit);
    output_call(group, out::kClose);
}

}  // namespace tavro
