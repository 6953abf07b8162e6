// The posterior sample as the Bayesian output reads it: the first chain of
// the kept draws, the place of the coefficients in a draw, the plot sample
// of the first chain, and the memory the sample takes.
#include <algorithm>
#include <string>
#include <vector>

#include "bayes/bayes_run.h"
#include "bayes/posterior/posterior_output.h"
#include "bayes/posterior/posterior_tables.h"
#include "bayes/spline/spline_model.h"
#include "common/proc_context.h"
#include "common/statement_records.h"
#include "data/piecewise_data.h"
#include "host/messages.h"
#include "host/output_keys.h"
#include "host/services.h"
#include "host/status.h"
#include "mcmc/posterior_summary.h"
#include "mcmc/posterior_draws.h"
#include "tables/graph_request.h"
#include "tables/table_definition.h"
#include "util/host_helpers.h"
#include "util/output_items.h"

namespace tavro {

namespace {

// The item of the end-of-rows call that says every row has been given.
constexpr std::uint16_t kAllRowsGiven = 300;
constexpr double kBytesPerGigabyte = 1e9;
// A value of a table that is shown (PRINTPOSTERIOR) becomes a cell of the
// output document: a tagged number beside an empty text, 56 bytes, and a
// share of its row's own vector.
constexpr double kShownValueBytes = 64.0;

// Whether a reader takes the rows of a hidden table of that name: a
// document that is read, or a data set that the name is routed to
// (OUTPOST= for the PosteriorSample table). A data object of that name,
// without columns, asks.
bool table_rows_read(ProcContext* ctx, const char* name) {
    OutputObject* probe = create_data_object(ctx->report.outputManager, nullptr, literal_text(name), literal_text(name));
    return probe == nullptr || hidden_rows_read(probe);
}

// The cell every column of the PosteriorSample object is bound to: its rows
// are handed over by columns, never read from cells.
constexpr double kNoCell = 0.0;

}  // namespace

SampledCoefficients sampled_coefficients(const ProcContext* ctx, const BayesRun& run) {
    const BayesRecord* b = ctx->requests.bayes;
    const std::int32_t p = ctx->design.parameterCount;
    SampledCoefficients c;
    if (const SplineModel* m = b->splineBaseline != 0 ? run.splineModel : nullptr; m != nullptr) {
        c.first = 1 + m->splineCount;
        c.columns.assign(m->estimableColumns, m->estimableColumns + m->regressionCount);
        return c;
    }
    // The frailty model's sample holds its kept coefficients first.
    if (ctx->requests.frailty != nullptr && run.estimatedIndex != nullptr) {
        c.columns.assign(run.estimatedIndex, run.estimatedIndex + run.fitRank);
        return c;
    }
    const std::int32_t H = group_piece_count(ctx);
    c.first = 1 + H;
    const std::int32_t sampled = std::min(run.sampledTotal - H, p);
    const bool reduced = sampled < p && run.estimatedIndex != nullptr;
    for (std::int32_t i = 0; i < sampled; ++i) c.columns.push_back(reduced ? run.estimatedIndex[i] : i);
    return c;
}

OutputObject* emit_posterior_sample(ProcContext* ctx, const PosteriorDraws& draws, const ParameterName* names) {
    const DrawLabels& labels = draws.labels;
    const bool chainColumn = draws.chainColumn;
    void* title = labels.tableLabel.empty() ? label_text(msg::label::kPosteriorSampleLabel) : literal_text(labels.tableLabel.c_str());
    OutputObject* o = create_data_object(ctx->report.outputManager, nullptr, literal_text("PosteriorSample"), title);
    if (chainColumn) add_column(o, integer_column("Chain", &kNoCell, false));
    add_column(o, number_column("Iteration", &kNoCell));
    auto generic = [&](void* name, void* label) {
        ColumnSpec c;
        c.name = name;
        c.label = label;
        c.storage = &kNoCell;
        c.generic = literal_text("GenericVariable");
        add_column(o, c);
    };
    const auto label_of = [](const std::string& text) { return text.empty() ? nullptr : literal_text(text.c_str()); };
    for (std::int32_t i = 0; i < draws.parameterCount; ++i) {
        void* name = kvttxt(names[i].text, names[i].length);
        generic(name, labels.parameterLabels ? name : nullptr);
    }
    generic(literal_text("LogLike"), label_of(labels.logLikeLabel));
    generic(literal_text("LogPost"), label_of(labels.logPostLabel));
    for (const std::string& name : draws.statisticNames)
        generic(kvttxt(name.c_str(), static_cast<std::int64_t>(name.size())), nullptr);
    end_columns(o);
    OutputObject* table = nullptr;
    ctx->report.currentTable =
        emit_draws_table(ctx->report.outputManager, o, labels.templatePath.c_str(), &table, draws, chainColumn);
    return table;
}

void write_posterior_sample(const PosteriorDraws& draws, void* writer) {
    auto* w = static_cast<PosteriorSampleWriter*>(writer);
    w->table = emit_posterior_sample(w->ctx, draws, w->names);
}

// FirstChainOnly: the table "PlotSample" (Iteration and Y0 ... Y(K-1),
// labelled as the plot sample's parameters, those that cannot be negative
// with the property lowerBound = 0) of the first chain's draws,
// shown only when the sample is printed; returns its table. Its rows are handed over by columns, and only
// where a reader takes them (the shown table, the graphs of a document
// that is read).
OutputObject* FirstChainOnly(ProcContext* ctx, const BayesRun& run, const PosteriorDraws& draws) {
    const BayesRecord* b = ctx->requests.bayes;
    if (b == nullptr) return nullptr;
    const std::int32_t K = run.sampledTotal;
    OutputObject* data = create_data_object(ctx->report.outputManager, nullptr, literal_text("PlotSample"),
                                            label_text(msg::label::kPlotSampleLabel));
    void* generic = literal_text("GenericVariable");
    ColumnSpec iteration = number_column("Iteration", &run.sampleRow[0]);
    iteration.generic = generic;
    add_column(data, iteration);
    const std::vector<std::string> labels = sample_labels(ctx, run, SampleLabels::Plot);
    const std::vector<bool> nonnegative = nonnegative_parameters(ctx, run);
    // A parameter that cannot be negative says so, so that its density
    // graph stops at 0.
    const OutputAttr atZero[] = {counted_text_item(out::kVariableName, "lowerBound"), int_item(out::kValue, 0)};
    for (std::int32_t i = 0; i < K; ++i) {
        ColumnSpec c = number_column("", &run.sampleRow[1 + i], kvttxt(labels[static_cast<std::size_t>(i)].c_str(), -1));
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
    OutputObject* plotSample = nullptr;
    OutputAttr make[] = {object_cell_item(out::kFirstItem, &ctx->report.currentTable), object_item(out::kFirstItem, data),
                         counted_text_item(out::kTemplate, "Stat.Tavro.PosteriorSample"),
                         flag_item(out::kHidden, b->printPosterior == 0), address_item(out::kTable, &plotSample)};
    output_call(ctx->report.outputManager, out::kMakeTable, make);
    const std::int64_t n = first_chain_rows(draws);
    if (n > 0 && (b->printPosterior != 0 || hidden_rows_read(data))) {
        const std::vector<double*> starts = plot_column_room(data, static_cast<std::size_t>(K) + 1, n);
        if (!starts.empty())
            for (std::int64_t k = 0; k < n; ++k) {
                const double* row = draw_row(draws, k);
                for (std::int32_t j = 0; j <= K; ++j) starts[static_cast<std::size_t>(j)][k] = row[j];
            }
    }
    OutputAttr end[] = {int_item(kAllRowsGiven, 1)};
    output_call(data, out::kEndRows, end);
    OutputAttr emit[] = {object_item(out::kFirstItem, ctx->report.currentTable)};
    output_call(ctx->report.outputManager, out::kEmitTable, emit);
    return plotSample;
}

// The columns of the first chain's kept draws that the summaries' request
// (mcmc/posterior_summary.h) holds while it summarises one parameter after
// another: a parameter's draws and their work copy; the cumulative sums of
// the Heidelberger-Welch and Raftery-Lewis diagnostics and the bridge of
// Heidelberger-Welch; and the draws kept aside while draws beyond the
// double's square root are summarised scaled. None when nothing is
// summarised (NOPRINT, or no summary or diagnostic asked for).
std::int32_t summary_columns(const ProcContext* ctx) {
    const BayesRecord* b = ctx->requests.bayes;
    if (ctx->options.noPrint || (b->summaries == 0 && b->diagnostics == 0)) return 0;
    const bool heidelberger = (b->diagnostics & kDiagnosticHeidelberger) != 0;
    const bool raftery = (b->diagnostics & kDiagnosticRaftery) != 0;
    return 3 + (heidelberger || raftery ? 1 : 0) + (heidelberger ? 1 : 0);
}

// The memory the step can still take is the host's figure (wmrlmem: the
// memory available and the room left under the process's limits). The
// copies: the draws (width values a row); the PosteriorSample table's
// values where a reader takes them, with its Chain column;
// the OUTPOST= data set's, with the BY variables; when graphs are
// drawn and a reader takes their data (or the sample is printed), the plot
// sample of the first chain (Iteration and K values a row), a cell of the
// document a value as well when it is printed; and the summaries' columns
// of the first chain (summary_columns).
bool posterior_sample_fits(ProcContext* ctx, std::int32_t K, std::int32_t width, std::int64_t chains, bool chainColumn) {
    const BayesRecord* b = ctx->requests.bayes;
    const std::int64_t kept = b->retainedCount, rows = kept * std::max<std::int64_t>(chains, 1);
    const std::int32_t shown = width + (chainColumn ? 1 : 0);
    double bytes = draws_bytes(rows, width) + draws_bytes(kept, summary_columns(ctx));
    if (table_rows_read(ctx, "PosteriorSample")) bytes += draws_bytes(rows, shown);
    if (b->posteriorData != nullptr) bytes += draws_bytes(rows, shown + ctx->options.byVariableCount);
    if (b->plots != 0 && !ctx->options.noPrint) {
        const std::int32_t plotted = K + 1;
        if (b->printPosterior != 0) bytes += draws_bytes(kept, plotted) + static_cast<double>(kept) * plotted * kShownValueBytes;
        else if (table_rows_read(ctx, "PlotSample")) bytes += draws_bytes(kept, plotted);
    }
    const double room = wmrlmem().available;
    if (bytes <= room) return true;
    xpmlog(msg::kDrawsTooLarge, {MsgArg(static_cast<long long>(rows)), MsgArg(K), MsgArg(bytes / kBytesPerGigabyte),
                                 MsgArg(room / kBytesPerGigabyte)});
    raise_return_code(ctx, kExitGroupUnfit);
    return false;
}

void draws_out_of_memory(ProcContext* ctx) {
    const BayesRecord* b = ctx->requests.bayes;
    xpmlog(msg::kDrawsOutOfMemory, {MsgArg(static_cast<long long>(b->sampleCount)), MsgArg(b->thin),
                                    MsgArg(static_cast<long long>(b->retainedCount))});
    xexit(kExitMemory, 0);
}

std::int32_t open_summary_request(ProcContext* ctx, PosteriorSummaryRequest** cell, std::int64_t n, SummaryChoices* c) {
    const std::int32_t code = zmcmssc(cell, nullptr, n, c);
    if (code == kExitMemory) draws_out_of_memory(ctx);
    return code;
}

}  // namespace tavro
