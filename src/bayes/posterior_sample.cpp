// The posterior sample as the Bayesian output reads it: the read pass over
// the fetched sample, OUTPOST= and the plot sample of the first chain.
#include <algorithm>
#include <string>
#include <vector>

#include "bayes/posterior_baseline.h"
#include "bayes/posterior_output.h"
#include "bayes/posterior_tables.h"
#include "bayes/spline_model.h"
#include "common/proc_context.h"
#include "common/statement_records.h"
#include "host/output_keys.h"
#include "host/services.h"
#include "tables/table_definition.h"
#include "util/host_helpers.h"
#include "util/output_items.h"

namespace tavro {

namespace {

// The item of the end-of-rows call that says every row has been given.
constexpr std::uint16_t kAllRowsGiven = 300;

}  // namespace

void rewind_sample(DataSet* data) { xbyrwnd(data, kRewindData); }

bool next_draw(DataSet* data, VariableList* reader, double* row) {
    if (next_group_observation(data) == 0) return false;
    xyvget(reader, row);
    return true;
}

SampledCoefficients sampled_coefficients(const ProcContext* ctx) {
    const BayesRecord* b = ctx->requests.bayes;
    const std::int32_t p = ctx->design.parameterCount;
    SampledCoefficients c;
    if (const SplineModel* m = b->splineBaseline != 0 ? b->splineModel : nullptr; m != nullptr) {
        c.first = 1 + m->splineCount;
        c.columns.assign(m->estimableColumns, m->estimableColumns + m->regressionCount);
        return c;
    }
    // The frailty model's sample holds its kept coefficients first.
    if (ctx->requests.frailty != nullptr && b->estimatedIndex != nullptr) {
        c.columns.assign(b->estimatedIndex, b->estimatedIndex + b->fitRank);
        return c;
    }
    c.first = 1 + b->pieceCount;
    const std::int32_t sampled = std::min(b->parameterTotal - b->pieceCount, p);
    const bool reduced = sampled < p && b->estimatedIndex != nullptr;
    for (std::int32_t i = 0; i < sampled; ++i) c.columns.push_back(reduced ? b->estimatedIndex[i] : i);
    return c;
}

VariableList* bind_sample_reader(DataSet* data, std::int32_t K, bool chainColumn, double* row) {
    if (data == nullptr) return nullptr;
    xvallvr(data, 0);
    VariableList* list = nullptr;
    if (xvgeti(data, K + 1, &list) != 0 || list == nullptr) return nullptr;
    const std::int32_t first = chainColumn ? 2 : 1;
    for (std::int32_t k = 0; k <= K; ++k)
        xvgetd(list, first + k, kTargetAddress, reinterpret_cast<std::intptr_t>(&row[k]), sizeof(double), kBindRaw);
    return xvgete(list) == 0 ? list : nullptr;
}

// tvgbpost: a data object whose source is the sample data set; carrying it
// sends the sample to the data set that the BAYES statement routed the
// name "PosteriorSample" to (OUTPOST=). The output system delivers a
// table's rows to its route once, whichever way they come.
void tvgbpost(ProcContext* ctx) {
    BayesRecord* b = ctx->requests.bayes;
    if (b == nullptr || b->sampleDataSet == nullptr) return;
    rewind_sample(b->sampleDataSet);
    OutputObject* carrier = nullptr;
    OutputAttr create[] = {counted_text_item(out::kDomain, "KVT"), counted_text_item(out::kObjectClass, "Data"),
                           object_cell_item(out::kResultCell, &carrier)};
    output_call(ctx->report.outputManager, out::kCreateChild, create);
    OutputAttr source[] = {address_item(out::kDataSetCell, b->sampleDataSet)};
    output_call(carrier, out::kSourceDataSet, source);
    output_call(carrier, out::kCarrySource);
    output_call(carrier, out::kClose);
    output_call(ctx->report.outputManager, out::kDataSetsOnly);
}

// FirstChainOnly: the table "PlotSample" (Iteration and Y0 ... Y(K-1),
// labelled as the plot sample's parameters, those that cannot be negative
// with the property lowerBound = 0) of the first chain's draws,
// shown only when the sample is printed; its handle goes to
// posteriorSampleTable.
void FirstChainOnly(ProcContext* ctx, DataSet* posteriorData, VariableList* posteriorReader) {
    BayesRecord* b = ctx->requests.bayes;
    if (b == nullptr || posteriorData == nullptr || posteriorReader == nullptr) return;
    const std::int32_t K = b->parameterTotal;
    OutputObject* data = create_data_object(ctx->report.outputManager, nullptr, literal_text("PlotSample"),
                                            label_text(msg::label::kPlotSampleLabel));
    void* generic = literal_text("GenericVariable");
    ColumnSpec iteration = number_column("Iteration", &b->sampleRow[0]);
    iteration.generic = generic;
    add_column(data, iteration);
    const std::vector<std::string> labels = sample_labels(ctx, SampleLabels::Plot);
    const std::vector<bool> nonnegative = nonnegative_parameters(ctx);
    // A parameter that cannot be negative says so, so that its density
    // graph stops at 0.
    const OutputAttr atZero[] = {counted_text_item(out::kVariableName, "lowerBound"), int_item(out::kValue, 0)};
    for (std::int32_t i = 0; i < K; ++i) {
        ColumnSpec c = number_column("", &b->sampleRow[1 + i], kvttxt(labels[static_cast<std::size_t>(i)].c_str(), -1));
        c.name = kvttxts("Y%d", -1, {MsgArg(i)});
        c.generic = generic;
        if (nonnegative[static_cast<std::size_t>(i)]) {
            c.extra = atZero;
            c.extraCount = 2;
        }
        add_column(data, c);
    }
    end_columns(data);

    ctx->report.currentTable = nullptr;
    OutputAttr make[] = {object_cell_item(out::kFirstItem, &ctx->report.currentTable), object_item(out::kFirstItem, data),
                         counted_text_item(out::kTemplate, "Stat.Tavro.PosteriorSample"),
                         flag_item(out::kHidden, b->printPosterior == 0), address_item(out::kTable, &b->posteriorSampleTable)};
    output_call(ctx->report.outputManager, out::kMakeTable, make);
    rewind_sample(posteriorData);
    for (std::int64_t k = 0; k < b->retainedCount && next_draw(posteriorData, posteriorReader, b->sampleRow); ++k)
        output_call(data, out::kAddRow);
    OutputAttr end[] = {int_item(kAllRowsGiven, 1)};
    output_call(data, out::kEndRows, end);
    OutputAttr emit[] = {object_item(out::kFirstItem, ctx->report.currentTable)};
    output_call(ctx->report.outputManager, out::kEmitTable, emit);
}

void open_posterior_sample(ProcContext* ctx) {
    BayesRecord* b = ctx->requests.bayes;
    b->sampleDataSet = nullptr;
    b->sampleReader = nullptr;
    OutputAttr items[] = {address_item(out::kTable, b->posteriorSampleTable), address_item(out::kDataSetCell, &b->sampleDataSet)};
    output_call(ctx->report.outputManager, out::kTableData, items);
    const bool read = b->summaries != 0 || b->diagnostics != 0 || ctx->requests.hazardRatios != nullptr || b->plots != 0 ||
                      posterior_baseline_wanted(ctx);
    if (read) b->sampleReader = bind_sample_reader(b->sampleDataSet, b->parameterTotal, b->allChains != 0, b->sampleRow);
}

void release_posterior_sample(ProcContext* ctx) {
    BayesRecord* b = ctx->requests.bayes;
    if (b->sampleDataSet == nullptr) return;
    OutputAttr items[] = {address_item(out::kDataSetCell, b->sampleDataSet)};
    output_call(ctx->report.outputManager, out::kReleaseTableData, items);
    b->sampleDataSet = nullptr;
    b->sampleReader = nullptr;
}

}  // namespace tavro
