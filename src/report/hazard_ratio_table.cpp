// The HazardRatios table of one request, built from its computed result.
#include "report/inference_tables.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/model_spec.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/requests.h"
#include "tables/table_definition.h"
#include "tables/table_printing.h"
#include "host/message_sets.h"
#include "host/messages.h"
#include "host/services.h"
#include "inference/hazard_ratios.h"
#include "inference/table_cells.h"

namespace tavro {

namespace {

// The storage the table's columns are bound to: one row at a time.
struct HazardRatioCells {
    // The columns keep pointers into these vectors, so each vector must have its final size before
    // columns are bound; a later reallocation would leave them pointing at freed memory.
    std::vector<char> label;
    std::vector<char> description;
    std::vector<double> coefficients;
    double hazardRatio = 0.0;
    double waldLower = 0.0, waldUpper = 0.0;
    double robustLower = 0.0, robustUpper = 0.0;
    double plLower = 0.0, plUpper = 0.0;
};

}  // namespace

void print_hazard_ratios(ProcContext* ctx, const HazardRatioRequest* r, const HazardRatioResult& result) {
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    const bool classV = r->variableRef < 0;
    // The sign of variableRef picks the list and its size is a 1-based index: -1 is classVars[0],
    // 1 is variables[0], 3 is variables[2]. Zero would give index -1, so it must not occur.
    const std::int32_t v = classV ? -r->variableRef - 1 : r->variableRef - 1;
    const VariableDescriptor* d = classV ? spec->classVars[v].variable : spec->variables[v].variable;
    // Descriptor texts carry their own length, so they are copied by length instead of up to a
    // terminator. The label falls back to the name when it is null or empty.
    const std::string name = d != nullptr && d->name != nullptr ? std::string(d->name, static_cast<std::size_t>(d->nameLength)) : "";
    const std::string varLabel =
        d != nullptr && d->label != nullptr && d->labelLength > 0 ? std::string(d->label, static_cast<std::size_t>(d->labelLength)) : name;
    const std::string label = r->label != nullptr ? r->label : "";

    HazardRatioCells cells;
    // Starting at 1 keeps the Description column and its storage from having zero width when there
    // are no rows or only empty descriptions.
    std::size_t width = 1;
    for (const HazardRatioRow& row : result.rows) width = std::max(width, row.description.size());
    cells.description.assign(width, ' ');
    cells.label.assign(std::max<std::size_t>(label.size(), 1), ' ');
    const std::int32_t p = ctx->design.parameterCount;
    // At least one element is kept so that the vector has storage even when p is 0.
    cells.coefficients.assign(static_cast<std::size_t>(std::max(p, 1)), 0.0);

    OutputObject* data = nullptr;
    // The name goes in as an argument of "%s", so a percent sign in it is not taken for a format.
    create_data_object(ctx->report.outputManager, &data, literal_text("HazardRatios"), kvttxts("%s", -1, {MsgArg(name.c_str())}));
    if (!label.empty()) add_column(data, text_column("Label", static_cast<std::int32_t>(label.size()), cells.label.data(), label_text(msg::label::kLabel)));
    ColumnSpec description = text_column("Description", static_cast<std::int32_t>(width), cells.description.data(), label_text(msg::label::kDescription));
    add_column(data, description);
    if (r->showCoefficients != 0) {
        for (std::int32_t j = 0; j < p; ++j) {
            ColumnSpec c = number_column("", &cells.coefficients[static_cast<std::size_t>(j)]);
            // Column names count from 1, so j = 0 gives _Var1_; the label carries the parameter's
            // own name.
            c.name = kvttxts("_Var%i_", -1, {MsgArg(j + 1)});
            c.label = kvtmsgs(msg::kHazardRatioCoefficientLabel, {MsgArg(parameter_name_of(ctx, j).c_str())});
            add_column(data, c);
        }
    }
    add_column(data, number_column("HazardRatio", &cells.hazardRatio));
    const double c = result.confidence;
    const auto limit = [&](const char* column, double* cell, Message message) {
        add_column(data, number_column(column, cell, kvtmsgs(message, {MsgArg(c)})));
    };
    // Each pair of limits gets columns only if the result says it was computed, so the table's
    // layout can differ between requests.
    if (result.modelLimits) {
        limit("WaldLower", &cells.waldLower, msg::kHazardRatioWaldLowerLabel);
        limit("WaldUpper", &cells.waldUpper, msg::kHazardRatioWaldUpperLabel);
    }
    if (result.robustLimits) {
        limit("RobustWaldLower", &cells.robustLower, msg::kHazardRatioRobustLowerLabel);
        limit("RobustWaldUpper", &cells.robustUpper, msg::kHazardRatioRobustUpperLabel);
    }
    if (result.profileLimits) {
        limit("PLLower", &cells.plLower, msg::kHazardRatioProfileLowerLabel);
        limit("PLUpper", &cells.plUpper, msg::kHazardRatioProfileUpperLabel);
    }
    end_columns(data);

    char confidence[32];
    // "%g" drops trailing zeros: 95.0 becomes "95" and 97.5 stays "97.5". Its output fits the
    // buffer, so n is the true text length passed on below.
    const int n = std::snprintf(confidence, sizeof confidence, "%g", c);
    // A request labelled "A" for the variable "Dose" is headed "A: Hazard Ratios for Dose";
    // without a label the prefix and its colon go.
    const std::string header = (label.empty() ? std::string() : label + ": ") + "Hazard Ratios for " + varLabel;
    begin_table(ctx, data, "Stat.Tavro.HazardRatios",
                {TemplateVariable{.name = "Header", .text = header.c_str(), .length = static_cast<std::int64_t>(header.size())},
                 TemplateVariable{.name = "VarName", .text = varLabel.c_str(), .length = static_cast<std::int64_t>(varLabel.size())},
                 TemplateVariable{.name = "Confidence", .text = confidence, .length = n}});
    // Each pass overwrites the same cells and then adds the row, so the cells must all be set
    // before add_table_row. Limits without a column are copied too, which does no harm as nothing
    // is bound to them.
    for (const HazardRatioRow& row : result.rows) {
        fill_text(cells.label, label);
        fill_text(cells.description, row.description);
        // Copies as many values as the row holds, so a row must not have more than max(p, 1)
        // coefficients; a shorter one would leave the previous row's values at the end.
        std::copy(row.coefficients.begin(), row.coefficients.end(), cells.coefficients.begin());
        cells.hazardRatio = row.hazardRatio;
        cells.waldLower = row.waldLower;
        cells.waldUpper = row.waldUpper;
        cells.robustLower = row.robustLower;
        cells.robustUpper = row.robustUpper;
        cells.plLower = row.plLower;
        cells.plUpper = row.plUpper;
        add_table_row(data);
    }
    // The bound cells are locals of this function, so the table has to be finished before it
    // returns.
    finish_table(ctx, data);
}

void tvghazr(ProcContext* ctx, const CoxFit& fit) {
    // Under BAYES the whole request list is passed over, so callers need not test for it.
    if (ctx->requests.bayes != nullptr) return;
    for (const HazardRatioRequest* r = ctx->requests.hazardRatios; r != nullptr; r = r->next) {
        if (r->skip != 0) continue;
        const HazardRatioResult result = hazard_ratios_of(ctx, fit, r);
        // The ratios are computed for each request that is not skipped, but a result can decline
        // its table, and then nothing is printed for it.
        if (result.table) print_hazard_ratios(ctx, r, result);
    }
}

}  // namespace tavro
