// The hazard ratios of a Bayesian analysis: the contrasts of the
// HAZARDRATIO statements, each summarised over the posterior draws of
// exp(L'theta).
#include "bayes/posterior/bayes_hazard_ratios.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bayes/bayes_run.h"
#include "bayes/posterior/posterior_output.h"
#include "bayes/posterior/posterior_tables.h"
#include "common/model_spec.h"
#include "common/name_block.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/requests.h"
#include "common/statement_records.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/services.h"
#include "inference/hazard_ratios.h"
#include "inference/table_cells.h"
#include "mcmc/posterior_draws.h"
#include "mcmc/posterior_summary.h"
#include "tables/table_definition.h"
#include "tables/table_printing.h"

namespace tavro {

namespace {

// The order named here is shared by three places: the limits array, the cells rowValues[0] to
// rowValues[3], and the columns CredibleLower, CredibleUpper, HPDLower and HPDUpper bound to them.
// Change one and the others must follow.
constexpr std::int32_t kIntervalCells = 4;  // equal-tail lower and upper, HPD lower and upper

// The name is counted by nameLength, not read up to a NUL; a null descriptor or a null name gives
// an empty string.
std::string descriptor_name(const VariableDescriptor* d) {
    return d != nullptr && d->name != nullptr ? std::string(d->name, static_cast<std::size_t>(d->nameLength)) : std::string();
}

// The storage the table's text columns are bound to.
struct TextCells {
    // The table's columns are given the addresses of these buffers, so once the columns are
    // declared the vectors are refilled in place and must not be resized.
    std::vector<char> label;
    std::vector<char> description;
    std::vector<double> coefficients;
};

}  // namespace

void HazardRatioDist(const ProcContext* ctx, const BayesRun& run, const PosteriorDraws& draws, const double* L, double* values) {
    // L over the design columns, mapped onto the sampled coefficients (the
    // spline model's follow its spline coefficients).
    const SampledCoefficients coefficients = sampled_coefficients(ctx, run);
    const std::int32_t first = coefficients.first;
    std::vector<double> entry;
    // L is indexed by design column, so the entries of columns outside the sampled set drop out,
    // and entry[i] then pairs with row[first + i]. With the single entry 10 and a drawn
    // coefficient of 0.05, the value is exp(0.5), about 1.65.
    for (const std::int32_t column : coefficients.columns) entry.push_back(L[column]);
    const std::int64_t n = draws.keptCount, held = first_chain_rows(draws);
    for (std::int64_t k = 0; k < held; ++k) {
        const double* row = draw_row(draws, k);
        double s = 0.0;
        for (std::size_t i = 0; i < entry.size(); ++i) s += entry[i] * row[first + static_cast<std::int64_t>(i)];
        values[k] = std::exp(s);
    }
    // With keptCount 1000 and 800 rows held, values 800 to 999 become missing, so nothing of the
    // previous contrast stays behind in the reused buffer.
    std::fill(values + held, values + n, missing_value());
}

// Needs run.summaryRequest open, with a draws buffer of at least keptCount values, as
// bayes_hazard_ratios arranges. The summary columns are bound to that request's own result fields,
// so a new zmcmsum call changes what the next row shows.
void BayesHazardRatio(ProcContext* ctx, const BayesRun& run, const PosteriorDraws& draws, const HazardRatioRequest* r) {
    PosteriorSummaryRequest* q = run.summaryRequest;
    // The contrasts are gathered before the table is created: the width of the description column
    // is their longest text, and a refusal at this point leaves no half-built table.
    std::vector<HazardContrast> contrasts;
    if (!hazard_ratio_contrasts(ctx, r, ContrastRules::Bayesian, [&](HazardContrast&& c) { contrasts.push_back(std::move(c)); }))
        return;
    // One summary request serves the statements in turn, so both interval levels are set again
    // here; otherwise they would still hold the previous statement's alpha.
    q->percentiles->tailAlphas[0] = r->alpha;
    q->hpd->alphas[0] = r->alpha;

    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    // The sign picks the list and the magnitude is a one-based position: -1 is classVars[0], -3 is
    // classVars[2] and 2 is variables[1].
    const bool classV = r->variableRef < 0;
    const std::int32_t v = classV ? -r->variableRef - 1 : r->variableRef - 1;
    const VariableDescriptor* d = classV ? spec->classVars[v].variable : spec->variables[v].variable;
    const std::string name = descriptor_name(d);
    const std::string varLabel =
        d != nullptr && d->label != nullptr && d->labelLength > 0 ? std::string(d->label, static_cast<std::size_t>(d->labelLength)) : name;
    const std::string label = r->label != nullptr ? r->label : "";
    const std::int32_t p = ctx->design.parameterCount;

    TextCells cells;
    // Starting at 1 gives the column a real cell to bind to even when the descriptions are empty;
    // the label and coefficient buffers below get the same minimum.
    std::size_t width = 1;
    for (const HazardContrast& c : contrasts) width = std::max(width, c.description.size());
    cells.description.assign(width, ' ');
    cells.label.assign(std::max<std::size_t>(label.size(), 1), ' ');
    cells.coefficients.assign(static_cast<std::size_t>(std::max(p, 1)), 0.0);
    double* interval = ctx->report.rowValues;

    OutputObject* table = nullptr;
    create_data_object(ctx->report.outputManager, &table, literal_text("HazardRatios"), kvttxts("%s", -1, {MsgArg(name.c_str())}));
    if (!label.empty()) add_column(table, text_column("Label", static_cast<std::int32_t>(label.size()), cells.label.data(), label_text(msg::label::kLabel)));
    add_column(table, text_column("Description", static_cast<std::int32_t>(width), cells.description.data(), label_text(msg::label::kDescription)));
    if (r->showCoefficients != 0) {
        for (std::int32_t j = 0; j < p; ++j) {
            ColumnSpec c = number_column("", &cells.coefficients[static_cast<std::size_t>(j)]);
            c.name = kvttxts("_Var%i_", -1, {MsgArg(j + 1)});
            c.label = kvtmsgs(msg::kHazardRatioCoefficientLabel, {MsgArg(parameter_name_of(ctx, j).c_str())});
            add_column(table, c);
        }
    }
    // Bound to the draws, not to the summary, so N is keptCount in each row, even where fewer rows
    // are held and the rest are missing.
    add_column(table, integer_column("N", &draws.keptCount, true));
    add_column(table, number_column("Mean", &q->moments->mean));
    add_column(table, number_column("StdDev", &q->moments->standardDeviation));
    add_percentile_columns(table, q->percentiles);
    add_column(table, number_column("CredibleLower", &interval[0], label_text(msg::label::kCredibleLowerLabel)));
    add_column(table, number_column("CredibleUpper", &interval[1], label_text(msg::label::kCredibleUpperLabel)));
    add_column(table, number_column("HPDLower", &interval[2], label_text(msg::label::kHpdLowerLabel)));
    add_column(table, number_column("HPDUpper", &interval[3], label_text(msg::label::kHpdUpperLabel)));
    end_columns(table);

    char confidence[32];
    // An alpha of 0.05 gives "95" and 0.1 gives "90"; %g leaves out trailing zeros.
    const int n = std::snprintf(confidence, sizeof confidence, "%g", (1.0 - r->alpha) * 100.0);
    const std::string labelText = label.empty() ? std::string() : label + ": ";
    const std::string header = labelText + "Hazard Ratios for " + varLabel;
    begin_table(ctx, table, "Stat.Tavro.BayesHazardRatios",
                {TemplateVariable{.name = "Header", .text = header.c_str(), .length = static_cast<std::int64_t>(header.size())},
                 TemplateVariable{.name = "Label", .text = labelText.c_str(), .length = static_cast<std::int64_t>(labelText.size())},
                 TemplateVariable{.name = "VarName", .text = varLabel.c_str(), .length = static_cast<std::int64_t>(varLabel.size())},
                 TemplateVariable{.name = "Confidence", .text = confidence, .length = n}});
    for (const HazardContrast& c : contrasts) {
        // The order within a row matters: the draws of exp(L'theta) go into the request's buffer,
        // zmcmsum summarises them, the bound cells are refilled, and only then is the row added.
        // An error code from the summary is raised, but the row is still written.
        HazardRatioDist(ctx, run, draws, c.L.data(), q->draws);
        raise_return_code(ctx, zmcmsum(q));
        const double limits[kIntervalCells] = {q->percentiles->tailLimits[0], q->percentiles->tailLimits[1], q->hpd->hpdLimits[0],
                                               q->hpd->hpdLimits[1]};
        std::copy(std::begin(limits), std::end(limits), interval);
        fill_text(cells.label, label);
        fill_text(cells.description, c.description);
        std::copy(c.L.begin(), c.L.end(), cells.coefficients.begin());
        add_table_row(table);
    }
    finish_table(ctx, table);
}

void bayes_hazard_ratios(ProcContext* ctx, BayesRun& run, const PosteriorDraws& draws) {
    const BayesRecord* b = ctx->requests.bayes;
    double alpha = 0.0;
    // Skipped statements count towards the maximum too. With levels 0.05 and 0.1 the request is
    // opened at 0.1, and BayesHazardRatio then sets each statement's own level.
    for (const HazardRatioRequest* r = ctx->requests.hazardRatios; r != nullptr; r = r->next) alpha = std::max(alpha, r->alpha);
    SummaryChoices c = interval_choices(&alpha);
    c.percentiles = b->percents;
    c.percentileCount = b->percentCount;
    PosteriorSummaryRequest* request = nullptr;
    if (const std::int32_t code = open_summary_request(ctx, &request, draws.keptCount, &c); code != 0) {
        raise_return_code(ctx, code);  // the engine has said why in the log
        return;
    }
    // The run only lends the pointer to BayesHazardRatio; this function owns the request, frees it
    // after the last statement and clears the pointer so that it does not dangle.
    run.summaryRequest = request;
    for (const HazardRatioRequest* r = ctx->requests.hazardRatios; r != nullptr; r = r->next)
        if (r->skip == 0) BayesHazardRatio(ctx, run, draws, r);
    zmcmfre(request);
    run.summaryRequest = nullptr;
}

}  // namespace tavro
