// The event and censoring summary (CensoredSummary, or FailureSummary under
// competing risks) and RiskSetInfo.
#include "common/model_spec.h"
#include "tables/table_definition.h"
#include "report/tables.h"
#include "host/services.h"

namespace tavro {

namespace {

// The failure-time variable: the first response variable's descriptor.
const VariableDescriptor* time_variable(const ProcContext* ctx) {
    const ClassVarRecord* records = ctx->levelBlock.responseVariables;
    // The result is null when there are no response variables, so callers need a fallback.
    return records != nullptr ? records[0].variable : nullptr;
}

}  // namespace

// Defines the columns over the caller's rowValues, which needs at least 8 entries and must last as
// long as the table is used. No row is added here; the code that prints fills the entries first.
void tvgpr6(ProcContext* ctx, OutputObject** slot, char* strataText, double* rowValues) {
    const bool competing = ctx->model.competingRisks;
    OutputObject* o = competing
                          ? create_data_object(ctx->report.outputManager, slot, literal_text("FailureSummary"),
                                               label_text(msg::label::kFailureSummaryTitle))
                          : create_data_object(ctx->report.outputManager, slot, literal_text("CensoredSummary"),
                                               label_text(msg::label::kEventCensoredSummaryTitle));
    const bool brief = ctx->options.summaryLevel == SummaryLevel::Brief;
    const bool full = ctx->options.summaryLevel == SummaryLevel::Full;
    // Entry 0 serves as Pattern or Stratum, and entry 6 as Freq or EventMissing. This works
    // because the summary level cannot be Brief and Full at once.
    if (brief) add_column(o, number_column("Pattern", &rowValues[0]));
    if (full && ctx->requests.strataVariableCount > 0) {
        add_column(o, number_column("Stratum", &rowValues[0], label_text(msg::label::kStratum)));
        add_column(o, char_column("control_var", &rowValues[5]));
        add_strata_columns(o, ctx, strataText);
    }
    add_column(o, number_column("Total", &rowValues[1], label_text(msg::label::kTotal)));
    add_column(o, number_column("Event", &rowValues[2], label_text(msg::label::kEvent)));
    // Competing risks add a column for entry 7 and drop the censored percentage of entry 4.
    if (competing) add_column(o, number_column("Compete", &rowValues[7]));
    add_column(o, number_column("Censored", &rowValues[3], label_text(msg::label::kCensored)));
    if (!competing) add_column(o, number_column("PctCens", &rowValues[4], label_text(msg::label::kPercentCensored)));
    if (brief) add_column(o, number_column("Freq", &rowValues[6]));
    if (full && ctx->data.eventMissingCount != 0.0) add_column(o, number_column("EventMissing", &rowValues[6]));
    end_columns(o);
}

// Binds its columns to ctx->report.rowValues, which the SIMPLE tables also use, so a row's entries
// have to be set just before it is added.
void tvgpr13(ProcContext* ctx) {
    OutputObject* o =
        create_data_object(ctx->report.outputManager, &ctx->report.riskSetInfoTable, literal_text("RiskSetInfo"),
                           label_text(msg::label::kRiskSetTitle));
    double* rowValues = ctx->report.rowValues;
    if (ctx->requests.strataVariableCount > 0) add_column(o, number_column("StratumNumber", &rowValues[0]));
    const VariableDescriptor* time = time_variable(ctx);
    // The column is headed by the failure-time variable's own name, or "Time" when there is none.
    void* timeName = time != nullptr ? kvttxt(time->name, time->nameLength) : literal_text("Time");
    ColumnSpec t = number_column("", &rowValues[1], timeName);
    // The name is known only at run time, so it replaces the empty one given above; the generic
    // name stays the same for every variable.
    t.name = timeName;
    t.generic = literal_text("GenericTime");
    t.attr272 = 9;
    t.attr270 = 99;
    add_column(o, t);
    add_column(o, number_column("Atrisk", &rowValues[2]));
    add_column(o, number_column("Event", &rowValues[3]));
    end_columns(o);
}

}  // namespace tavro
