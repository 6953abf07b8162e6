// BaseplotPhantom: the data object of the baseline curves that PLOTS= asks
// for; its columns identify the stratum and the covariate set of each curve
// and carry the curves and their limits.
#include <cstring>

#include "common/baseline_record.h"
#include "common/records.h"
#include "tables/table_definition.h"
#include "report/tables.h"
#include "host/services.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

// The column that names covariate sets of several covariates by their values.
constexpr const char* kSetLabelColumn = "Covariates";

// A NUL-terminated copy in the procedure pool.
char* pool_text(ProcContext* ctx, const char* text, std::int32_t length) {
    // A negative length means that the text ends in a NUL and is measured here.
    if (length < 0) length = static_cast<std::int32_t>(std::strlen(text));
    // One char more than the text, for the terminator. The copy below fills just the first length
    // chars, so the NUL rests on what pool_new hands out.
    char* out = pool_new<char>(ctx->host.procPool, length + 1);
    std::memcpy(out, text, static_cast<std::size_t>(length));
    return out;
}

char* variable_name(ProcContext* ctx, const VariableDescriptor* v) { return pool_text(ctx, v->name, v->nameLength); }

char* variable_label(ProcContext* ctx, const VariableDescriptor* v) {
    // A label that is missing or of zero length falls back to the name, so the result has text to
    // show whenever the variable has a name.
    if (v->label != nullptr && v->labelLength != 0) return pool_text(ctx, v->label, v->labelLength);
    return variable_name(ctx, v);
}

// Column specifications take a text handle, whereas the names kept in ctx->output are plain pool
// copies from variable_name.
void* name_handle(const VariableDescriptor* v) { return kvttxt(v->name, v->nameLength); }

// Columns with different names can share one generic name. The label may be null, as it is for the
// covariate set columns below.
ColumnSpec indexed(const char* name, const void* storage, void* label, const char* generic) {
    ColumnSpec c = number_column(name, storage, label);
    c.generic = literal_text(generic);
    return c;
}

// The column name serves as its label too, and the curves and limits share one generic name.
ColumnSpec curve(const char* name, const double* storage) {
    ColumnSpec c = number_column(name, storage, literal_text(name));
    c.generic = literal_text("GenericCurve");
    return c;
}

// The covariate sets are identified by their observation number.
void by_observation_number(ProcContext* ctx) {
    // Kind, name and label are set together. The branch for several covariates calls this too and
    // then replaces the name and label, keeping the kind.
    ctx->output.baselineIdKind = BaselineIdKind::ObservationNumber;
    ctx->output.idColumnName = pool_text(ctx, "_ObsNum_", -1);
    char text[256];
    const std::int32_t n = xpmstr(text, sizeof text, msg::label::kObservationNumber);
    // The text sits in a local buffer, so it is copied to the pool before the function returns.
    ctx->output.idColumnLabel = pool_text(ctx, text, n);
}

}  // namespace

// Columns are bound to addresses, not values: a row shows what rowValues, strataText, statisticRow
// and the pool buffers hold when it is added, so these must be filled first and must outlive the
// table. Direct adjustment and covariate sets exclude each other; with neither, the stratum
// columns are followed directly by the time. The names and labels stored in ctx->output along the
// way tell which column identifies a curve.
void tvgpr12(ProcContext* ctx, const ModelShape& model, const BaselinePlotShape& plot) {
    const PlotRequests plots = ctx->options.plotRequests;
    double* rowValues = ctx->report.rowValues;
    OutputObject* o = create_data_object(ctx->report.outputManager, &ctx->report.baselinePlotTable, literal_text("BaseplotPhantom"),
                                         literal_text("Phantom Data for Baseline Survival"));

    // 1. Strata.
    if (ctx->requests.strataVariableCount > 0) {
        // The index column is present with one or more strata variables. A single variable also
        // gets a column of its own values and lends its name to strataColumnName; with several,
        // the index column's name is used instead.
        add_column(o, indexed("_Stratum_", &rowValues[0], literal_text("_Stratum_"), "GenericIndex"));
        if (ctx->requests.strataVariableCount == 1) {
            const auto* s = ctx->requests.strataVariables;
            ColumnSpec c;
            c.descriptor = s->variable;
            // The value is read inside the shared strata text, at this variable's offset.
            c.storage = ctx->report.strataText + s->valueOffset;
            c.generic = literal_text("GenericID");
            add_column(o, c);
            ctx->output.strataColumnName = pool_text(ctx, s->name, s->nameLength);
        } else {
            ctx->output.strataColumnName = pool_text(ctx, "_Stratum_", -1);
        }
    }

    if (plot.directAdjust) {
        // 2. Direct adjustment by a group variable.
        if (plot.groupVariable != nullptr) {
            // Slot 1 holds the group index here and the _Vector_ index in the other branch. The
            // branches exclude each other, so one slot serves both.
            add_column(o, indexed("_GROUP_", &rowValues[1], literal_text("_Group_"), "GenericIndex"));
            const std::int32_t length = plot.groupVariable->length;
            void* buffer = length > 0 ? pool_new<char>(ctx->host.procPool, length) : nullptr;
            // Hands back the same buffer that the column is bound to, so that a value written
            // through the cell shows up in the table. It is null when the variable's length is not
            // positive.
            if (plot.groupBufferCell != nullptr) *plot.groupBufferCell = buffer;
            ColumnSpec c;
            c.descriptor = plot.groupVariable;
            c.storage = buffer;
            c.generic = literal_text("GenericID");
            add_column(o, c);
            ctx->output.idColumnName = variable_name(ctx, plot.groupVariable);
        }
    } else if (plot.covariatesGiven) {
        // 3. Covariate sets of COVARIATES=.
        if (has_any(plots, PlotRequests::OverlayByGroup)) add_column(o, indexed("_GROUP_", plot.currentGroupValue, nullptr, "GenericID"));
        add_column(o, indexed("_Vector_", &rowValues[1], nullptr, "GenericIndex"));
        add_column(o, indexed("_ObsNum_", &rowValues[2], nullptr, "GenericIndex"));
        // Order of precedence: an ID variable first, then observation numbers if that kind is
        // already set, and last a choice by the number of covariates.
        if (plot.idVariable != nullptr) {
            ColumnSpec c = text_column("", plot.idDisplayWidth, plot.idValue);
            c.name = name_handle(plot.idVariable);
            c.generic = literal_text("GenericID");
            add_column(o, c);
            ctx->output.idColumnName = variable_name(ctx, plot.idVariable);
            ctx->output.idColumnLabel = variable_label(ctx, plot.idVariable);
        } else if (ctx->output.baselineIdKind == BaselineIdKind::ObservationNumber) {
            by_observation_number(ctx);
        } else {
            // The offset counts as a covariate although it gets no column below. One continuous
            // variable plus an offset gives 1 + 1 + 0 = 2 and so the label column; one continuous
            // variable alone gives 1 and is shown by its own value.
            const std::size_t count =
                plot.continuousVariables.size() + (plot.offsetPresent ? 1 : 0) + plot.usedClassVariables.size();
            if (count >= 2) {
                // The curves are named by their sets' values ("age=60
                // sex=1"), which the stage writes into the label buffer.
                by_observation_number(ctx);
                // Kept in ctx->output because the text is written later; the column reads this
                // same buffer.
                ctx->output.setLabel = pool_new<char>(ctx->host.procPool, kSetLabelWidth);
                ColumnSpec c = text_column(kSetLabelColumn, kSetLabelWidth, ctx->output.setLabel, literal_text(kSetLabelColumn));
                c.generic = literal_text("GenericLabel");
                add_column(o, c);
                // Replaces the observation number name and label just set by
                // by_observation_number, while baselineIdKind stays ObservationNumber.
                ctx->output.idColumnName = pool_text(ctx, kSetLabelColumn, -1);
                ctx->output.idColumnLabel = nullptr;
            } else {
                ctx->output.baselineIdKind = BaselineIdKind::OnlyCovariate;
                // Stays null when the offset is the sole covariate or there is none; the ID name
                // and label are then left as they were.
                const VariableDescriptor* named = nullptr;
                if (plot.continuousVariables.size() == 1) {
                    named = plot.continuousVariables[0];
                    ColumnSpec c = number_column("", plot.continuousValues[0]);
                    c.name = name_handle(named);
                    c.generic = literal_text("GenericID");
                    add_column(o, c);
                } else if (!plot.usedClassVariables.empty()) {
                    named = plot.usedClassVariables[0];
                    // Class values lie one after another in a single buffer, so the start is the
                    // sum of the widths before it, unused variables included. With widths 8, 4 and
                    // 6 and a first used index of 2, the offset is 8 + 4 = 12 and the width 6.
                    std::int32_t offset = 0;
                    for (std::int32_t i = 0; i < plot.firstUsedClassIndex; ++i)
                        offset += plot.classDisplayWidths[static_cast<std::size_t>(i)];
                    const std::int32_t width = plot.classDisplayWidths[static_cast<std::size_t>(plot.firstUsedClassIndex)];
                    // The plot's own class values take precedence; the design's buffer is the
                    // fallback.
                    const char* values = plot.classValues != nullptr ? plot.classValues : ctx->design.classValueBuffer;
                    ColumnSpec c = text_column("", width, values + offset);
                    c.name = name_handle(named);
                    c.generic = literal_text("GenericID");
                    add_column(o, c);
                }
                if (named != nullptr) {
                    ctx->output.idColumnName = variable_name(ctx, named);
                    ctx->output.idColumnLabel = variable_label(ctx, named);
                }
            }
        }
    }

    // 4. Time and the curves.
    const double* row = ctx->output.statisticRow;
    // The time heading is the variable's label if it has one, otherwise its name, and the word
    // Time when the model has no time variable.
    void* timeLabel = model.time == nullptr ? literal_text("Time")
                      : model.time->label != nullptr && model.time->labelLength != 0
                          ? kvttxt(model.time->label, model.time->labelLength)
                          : name_handle(model.time);
    add_column(o, indexed("Time", &row[0], timeLabel, "GenericTime"));
    // These two switches apply across the curve groups: cl adds limits to all four, hpd to
    // survival and cumulative hazard.
    const bool cl = has_any(plots, PlotRequests::Cl), hpd = has_any(plots, PlotRequests::Hpd);
    if (has_any(plots, PlotRequests::Survival)) {
        add_column(o, curve("Survival", &row[3]));
        if (cl) {
            add_column(o, curve("LowerSurvival", &row[5]));
            add_column(o, curve("UpperSurvival", &row[6]));
        }
        if (hpd) {
            add_column(o, curve("LowerHPDSurvival", &row[9]));
            add_column(o, curve("UpperHPDSurvival", &row[10]));
        }
    }
    if (has_any(plots, PlotRequests::CumHaz)) {
        add_column(o, curve("Cumhaz", &row[13]));
        if (cl) {
            add_column(o, curve("LowerCumhaz", &row[15]));
            add_column(o, curve("UpperCumhaz", &row[16]));
        }
        if (hpd) {
            add_column(o, curve("LowerHPDCumhaz", &row[11]));
            add_column(o, curve("UpperHPDCumhaz", &row[12]));
        }
    }
    if (has_any(plots, PlotRequests::Mcf)) {
        // Slots 9, 11 and 12 are also bound by the HPD limits above, so one row can carry values
        // for just one of the two groups.
        add_column(o, curve("MCF", &row[9]));
        if (cl) {
            add_column(o, curve("LowerMCF", &row[11]));
            add_column(o, curve("UpperMCF", &row[12]));
        }
    }
    if (has_any(plots, PlotRequests::Cif)) {
        add_column(o, curve("CIF", &row[18]));
        if (cl) {
            add_column(o, curve("LowerCIF", &row[20]));
            add_column(o, curve("UpperCIF", &row[21]));
        }
    }
    end_columns(o);
}

}  // namespace tavro
