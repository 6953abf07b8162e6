// The model-check tables that the set-up defines: the proportional-hazards
// tests on scaled Schoenfeld residuals and explained variation. Their values
// are the first doubles of the shared row (rowValues[0] onwards).
#include <algorithm>

#include "tables/table_definition.h"
#include "report/tables.h"
#include "host/services.h"

namespace tavro {

// The object is returned through cell for whoever adds the rows. Before a row is added, the
// transform must be in textBuffer, the predictor in shortText and the five numbers in rowValues[0]
// to [4].
void zph_test_table(ProcContext* ctx, OutputObject** cell) {
    double* values = ctx->report.rowValues;
    OutputObject* o = create_data_object(ctx->report.outputManager, cell, literal_text("zphTest"), label_text(msg::label::kZphTitle));
    add_column(o, text_column("Transform", 8, ctx->report.textBuffer, label_text(msg::label::kTransform)));
    // At least 8 wide: a parameterNameWidth of 5 gives 8, one of 12 gives 12.
    add_column(o, text_column("Predictor", std::max(ctx->design.parameterNameWidth, 8), ctx->report.shortText));
    add_column(o, number_column("Correlation", &values[0], label_text(msg::label::kCorrelation)));
    add_column(o, number_column("ChiSquare", &values[1]));
    add_column(o, number_column("pValue", &values[2]));
    add_column(o, number_column("tValue", &values[3]));
    add_column(o, number_column("Probt", &values[4]));
    end_columns(o);
}

// The table cell lives inside explainedVariation, so call this only when that request exists.
void pevTable(ProcContext* ctx) {
    double* values = ctx->report.rowValues;
    OutputObject* o = create_data_object(ctx->report.outputManager, &ctx->requests.explainedVariation->table, literal_text("ExplainedVariation"),
                                         literal_text("Predictive Inaccuracy and Explained Variation"), 1);
    // Slots 0 and 4 are bound only with strata. D, Dx and V keep slots 1 to 3 either way, so the
    // values have one layout for both cases.
    if (ctx->requests.strataVariableCount > 0) {
        add_column(o, number_column("Stratum", &values[0], label_text(msg::label::kStratum)));
        // A single flag character, the first one of shortText.
        add_column(o, char_column("control_var", ctx->report.shortText));
        add_strata_columns(o, ctx, ctx->report.strataText);
        add_column(o, number_column("Weight", &values[4]));
    }
    add_column(o, number_column("D", &values[1], label_text(msg::label::kPredictiveInaccuracyD)));
    add_column(o, number_column("Dx", &values[2], label_text(msg::label::kPredictiveInaccuracyDx)));
    add_column(o, number_column("V", &values[3], label_text(msg::label::kExplainedVariationV)));
    end_columns(o);
}

}  // namespace tavro
