// The definitions of the posterior summary and diagnostic tables: the
// summary request of one posterior summary and one data object per
// requested table, its value columns bound to the request's results.
#include <algorithm>
#include <cstdio>
#include <string>

#include "bayes/bayes_run.h"
#include "bayes/posterior/posterior_tables.h"
#include "bayes/posterior/posterior_output.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/services.h"
#include "mcmc/posterior_summary.h"
#include "tables/table_definition.h"

namespace tavro {

namespace {

// Sets up one posterior summary before any row is written: it selects the statistics to compute,
// opens the summary request and defines a data object for each requested table. The columns are
// bound to addresses, namely result cells of the request, the shared label buffer and the shared
// row buffer, so tvgbsnd only has to refill those cells and add a row for each parameter. tvgbssd
// drives the work in a fixed order: choices, request, label width, then tables, because the table
// functions read both the request and the width from the run.
constexpr std::int32_t kMinLabelWidth = 8;
// A larger cap would let name_parameter, which blanks labelWidth bytes, write past the buffer;
// longer labels are cut to this length.
constexpr std::int32_t kMaxLabelWidth = 256;  // the label buffer's bytes
constexpr std::int32_t kPercentileDefinition = 5;

// The column of a level: its percent text and the generic column name.
void* generic(const char* name) { return literal_text(name); }

// A data object of the posterior tables: created with attribute 336 = 1,
// its first column the parameter's label.
OutputObject* summary_object(ProcContext* ctx, const BayesRun& run, OutputObject** cell, const char* name, Message label) {
    OutputObject* o = create_data_object(ctx->report.outputManager, cell, literal_text(name), label_text(label), 1);
    // Bound to the shared buffer, not to one label: name_parameter overwrites it before each
    // parameter's rows are added. run.labelWidth must therefore be final before the first table is
    // made.
    add_column(o, text_column("Parameter", run.labelWidth, ctx->report.labelBuffer));
    return o;
}

// The leading columns common to PostSumInt and PostSummaries. Both summary bits also switch on
// wantMoments in tvgbssd, so the mean and standard deviation bound here are requested whenever
// either table exists.
void moment_columns(const BayesRun& run, OutputObject* o) {
    const PosteriorSummaryRequest* r = run.summaryRequest;
    add_column(o, integer_column("N", &r->totalDraws, true));
    add_column(o, number_column("Mean", &r->moments->mean));
    add_column(o, number_column("StdDev", &r->moments->standardDeviation));
}

// Takes addresses, not values: each cell is read for the rows added later, so it must stay in
// place as long as the table takes rows. The list itself is needed only during the call.
void number_columns(OutputObject* o, std::initializer_list<std::pair<const char*, const double*>> columns) {
    for (const auto& [name, cell] : columns) add_column(o, number_column(name, cell));
}

}  // namespace

std::string percent_text(double level) {
    char text[32];
    // Fifteen significant digits hide the rounding error of the multiplication: 0.07 times 100 is
    // slightly above 7 in binary but prints as 7.
    std::snprintf(text, sizeof text, "%.15g", 100.0 * level);
    return text;
}

std::string percentile_column_name(double level) {
    std::string name = "P";
    name += percent_text(level);
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

// Column k stays tied to percentileValues[k], in the order of the levels, so the request must
// already hold its levels when this runs. A level of 0.975 gives the name P97_5 and the label
// 97.5%.
void add_percentile_columns(OutputObject* o, const PercentileSummary* p) {
    for (std::int32_t k = 0; k < p->levelCount; ++k) {
        const std::string name = percentile_column_name(p->levels[k]);
        const std::string label = percent_text(p->levels[k]) + "%";
        ColumnSpec c = number_column("", &p->percentileValues[k], kvttxt(label.c_str(), -1));
        c.name = kvttxt(name.c_str(), -1);
        // The column names vary with the requested levels; the generic name is the one they have
        // in common.
        c.generic = generic("Quantile");
        add_column(o, c);
    }
}

// Shows only the first HPD interval. Limits are stored in pairs, lower at 2k and upper at 2k + 1,
// so elements 0 and 1 belong to the first ALPHA= level, the same level from which tvgbsnd computes
// the table's prob variable.
void SetBriefStatTable(ProcContext* ctx, const BayesRun& run, OutputObject** cell) {
    const PosteriorSummaryRequest* r = run.summaryRequest;
    OutputObject* o = summary_object(ctx, run, cell, "PostSumInt", msg::label::kPostSumIntLabel);
    moment_columns(run, o);
    add_column(o, number_column("HPDLower", &r->hpd->hpdLimits[0], label_text(msg::label::kHpdLowerLabel)));
    add_column(o, number_column("HPDUpper", &r->hpd->hpdLimits[1], label_text(msg::label::kHpdUpperLabel)));
    end_columns(o);
}

void SetDescStatTable(ProcContext* ctx, const BayesRun& run, OutputObject** cell) {
    OutputObject* o = summary_object(ctx, run, cell, "PostSummaries", msg::label::kPostSummariesLabel);
    moment_columns(run, o);
    add_percentile_columns(o, run.summaryRequest->percentiles);
    end_columns(o);
}

// This table has a row for each level, so its columns are bound to the row buffer and not to the
// request. add_rows copies the values there in exactly this order: alpha, equal-tail lower and
// upper, HPD lower and upper. With levels 0.05 and 0.1, the second row takes elements 2 and 3 of
// both limit arrays. A change of order here must be made there too.
void SetHPDIntTable(ProcContext* ctx, const BayesRun& run, OutputObject** cell) {
    const double* row = ctx->report.rowValues;
    OutputObject* o = summary_object(ctx, run, cell, "PostIntervals", msg::label::kPostIntervalsLabel);
    add_column(o, number_column("Alpha", &row[0]));
    add_column(o, number_column("CredibleLower", &row[1], label_text(msg::label::kCredibleLowerLabel)));
    add_column(o, number_column("CredibleUpper", &row[2], label_text(msg::label::kCredibleUpperLabel)));
    add_column(o, number_column("HPDLower", &row[3], label_text(msg::label::kHpdLowerLabel)));
    add_column(o, number_column("HPDUpper", &row[4], label_text(msg::label::kHpdUpperLabel)));
    end_columns(o);
}

// Mean is the value held with this diagnostic's own results, not the one in the moments, so the
// table does not depend on wantMoments.
void SetHeidelbergerTable(ProcContext* ctx, const BayesRun& run, OutputObject** cell) {
    const HeidelbergerSummary* h = run.summaryRequest->heidelberger;
    OutputObject* o = summary_object(ctx, run, cell, "Heidelberger", msg::label::kHeidelbergerLabel);
    add_column(o, integer_column("StationarityTest", &h->stationarityTest, false, label_text(msg::label::kStationarityTestLabel)));
    number_columns(o, {{"Discarded", &h->discarded}, {"CVMStat", &h->cvmStatistic}, {"CVMpValue", &h->cvmPValue}});
    add_column(o, integer_column("HalfwidthTest", &h->halfwidthTest, false, label_text(msg::label::kHalfwidthTestLabel)));
    number_columns(o, {{"Halfwidth", &h->halfwidth}, {"Mean", &h->mean}, {"RelHalfwidth", &h->relativeHalfwidth}});
    end_columns(o);
}

// tvgbssd. What the request computes: percentiles when PostSummaries is
// printed or hazard ratios or the post-fit statements may want them;
// equal-tail and HPD intervals at the ALPHA= levels when PostIntervals or
// PostSumInt is printed, or hazard ratios or BASELINE OUT= want them; the
// mean and standard deviation with any of those and with autocorrelations.
std::int32_t tvgbssd(ProcContext* ctx, BayesRun& run, const PosteriorDraws& draws) {
    const BayesRecord* b = ctx->requests.bayes;
    const std::int32_t summaries = b->summaries, diagnostics = b->diagnostics;
    const bool hazardRatios = ctx->requests.hazardRatios != nullptr;
    const bool baselineOut = ctx->output.baselineOut != nullptr;
    const bool percentsWanted = (summaries & kSummarySummary) != 0 || ctx->host.postFitBridge != nullptr || hazardRatios;
    const bool alphasWanted = (summaries & (kSummaryInterval | kSummaryBrief)) != 0 || hazardRatios || baselineOut;
    // A count of zero turns the whole family off: the list pointers below become null and the
    // matching want fields zero.
    const std::int32_t percentCount = percentsWanted ? b->percentCount : 0;
    const std::int32_t alphaCount = alphasWanted ? b->alphaCount : 0;

    SummaryChoices c;
    // PostIntervals alone does not ask for moments, as it has no column for them. Autocorrelations
    // count here through the number of lags, not through the diagnostic bit.
    c.wantMoments = (summaries & (kSummarySummary | kSummaryBrief)) != 0 || hazardRatios || baselineOut || b->acLagCount != 0;
    c.wantMcse = (diagnostics & kDiagnosticMcse) != 0;
    c.wantAutocorrelation = (diagnostics & kDiagnosticAutocorr) != 0;
    c.gewekeAlpha = missing_value();
    c.gewekeFirst = b->gewekeFraction1;
    c.gewekeLast = b->gewekeFraction2;
    c.hwStationarityAlpha = b->heidelbergerStationaryAlpha;
    c.hwTolerance = b->heidelbergerEpsilon;
    c.hwHalfwidthAlpha = b->heidelbergerHalfwidthAlpha;
    c.rafteryQuantile = b->rafteryQuantile;
    c.rafteryAccuracy = b->rafteryAccuracy;
    c.essMaxLag = 0;
    c.acLags = b->acLags;
    c.acCount = b->acLagCount;
    // Nonzero as soon as either list is in use, because the equal-tail limits are kept with the
    // percentile results. No percentiles and one alpha gives 1, so the intervals are still
    // computed.
    c.wantPercentiles = std::max(percentCount, alphaCount);
    c.percentiles = percentCount != 0 ? b->percents : nullptr;
    c.percentileCount = percentCount;
    c.equalTailAlphas = alphaCount != 0 ? b->alphas : nullptr;
    c.equalTailCount = alphaCount;
    c.percentileDefinition = kPercentileDefinition;
    // The HPD intervals use the same alphas in the same order as the equal-tail ones; add_rows
    // relies on this when it puts both limits of index k in one row.
    c.wantHpd = alphaCount;
    c.hpdAlphas = alphaCount != 0 ? b->alphas : nullptr;
    c.hpdCount = alphaCount;
    c.wantEss = (diagnostics & kDiagnosticEss) != 0;
    c.minimumEss = 0;
    c.wantGeweke = (diagnostics & kDiagnosticGeweke) != 0;
    c.wantHeidelberger = (diagnostics & kDiagnosticHeidelberger) != 0;
    c.wantRaftery = (diagnostics & kDiagnosticRaftery) != 0;
    c.rafteryProbability = b->rafteryProbability;
    c.rafteryTolerance = b->rafteryEpsilon;
    c.wantGelman = (diagnostics & kDiagnosticGelman) != 0;
    PosteriorSummaryRequest* request = nullptr;
    // On failure the run is left untouched and tvgbsnd returns the code at once. On success
    // tvgbsnd releases the request with zmcmfre after the tables are emitted.
    if (const std::int32_t code = open_summary_request(ctx, &request, draws.keptCount, &c); code != 0) return code;
    run.summaryRequest = request;

    // The Parameter column holds every label of the sample.
    std::int64_t width = std::max(kMinLabelWidth, ctx->design.parameterNameWidth);
    for (const std::string& label : sample_labels(ctx, run, SampleLabels::Matrix))
        width = std::max<std::int64_t>(width, static_cast<std::int64_t>(label.size()));
    // With a name width of 10 and a longest label of 12 the column is 12 wide; a label of 300
    // characters gives 256.
    run.labelWidth = static_cast<std::int32_t>(std::min<std::int64_t>(width, kMaxLabelWidth));

    const PosteriorSummaryRequest* r = request;
    // Null marks a table that was not requested: add_rows and emit skip it. Clearing all ten first
    // keeps a pointer from earlier use of the run from being taken for a table of this one.
    run.postSumIntObject = run.postSummariesObject = run.postIntervalsObject = nullptr;
    run.gelmanObject = run.gewekeObject = run.rafteryObject = run.heidelbergerObject = nullptr;
    run.autoCorrObject = run.essObject = run.mcseObject = nullptr;
    if ((summaries & kSummaryBrief) != 0) SetBriefStatTable(ctx, run, &run.postSumIntObject);
    if ((summaries & kSummarySummary) != 0) SetDescStatTable(ctx, run, &run.postSummariesObject);
    if ((summaries & kSummaryInterval) != 0) SetHPDIntTable(ctx, run, &run.postIntervalsObject);
    // The table is defined whatever the number of chains; tvgbsnd drops it again when the sample
    // has fewer than two.
    if ((diagnostics & kDiagnosticGelman) != 0) {
        const GelmanSummary* g = r->gelman;
        OutputObject* o = summary_object(ctx, run, &run.gelmanObject, "Gelman", msg::label::kGelmanLabel);
        add_column(o, number_column("Estimate", &g->estimate));
        // The label depends on the level: a gelmanAlpha of 0.05 passes 97.5 and 0.025 to the
        // message.
        add_column(o, number_column("UpperBound", &g->upperBound,
                                    kvtmsgs(msg::kGelmanUpperLabel, {MsgArg(100.0 * (1.0 - b->gelmanAlpha / 2.0)),
                                                                     MsgArg(b->gelmanAlpha / 2.0)})));
        end_columns(o);
    }
    if ((diagnostics & kDiagnosticGeweke) != 0) {
        OutputObject* o = summary_object(ctx, run, &run.gewekeObject, "Geweke", msg::label::kGewekeLabel);
        number_columns(o, {{"zScore", &r->geweke->zScore}, {"pValue", &r->geweke->pValue}});
        end_columns(o);
    }
    if ((diagnostics & kDiagnosticRaftery) != 0) {
        const RafterySummary* q = r->raftery;
        OutputObject* o = summary_object(ctx, run, &run.rafteryObject, "Raftery", msg::label::kRafteryLabel);
        // NMin shows the same minimumLength that tvgbsnd quotes in the table's short-chain
        // footnote.
        number_columns(o, {{"NBurn", &q->burnInLength}, {"NTotal", &q->totalLength}, {"NMin", &q->minimumLength},
                           {"DepFactor", &q->dependenceFactor}});
        end_columns(o);
    }
    if ((diagnostics & kDiagnosticHeidelberger) != 0) SetHeidelbergerTable(ctx, run, &run.heidelbergerObject);
    if ((diagnostics & kDiagnosticAutocorr) != 0) {
        const AutocorrelationSummary* ac = r->autocorrelation;
        OutputObject* o = summary_object(ctx, run, &run.autoCorrObject, "AutoCorr", msg::label::kAutoCorrLabel);
        // One column for each lag the request holds, bound to that lag's cell; lag 5 gives the
        // column Lag_5. The shared generic name plays the same part as Quantile does for the
        // percentiles.
        for (std::int32_t k = 0; k < ac->lagCount; ++k) {
            ColumnSpec col = number_column("", &ac->lagValues[k], kvtmsgs(msg::kLagLabel, {MsgArg(ac->lags[k])}));
            col.name = kvttxts("Lag_%d", -1, {MsgArg(ac->lags[k])});
            col.generic = generic("Lag");
            add_column(o, col);
        }
        end_columns(o);
    }
    if ((diagnostics & kDiagnosticEss) != 0) {
        const EssSummary* e = r->ess;
        OutputObject* o = summary_object(ctx, run, &run.essObject, "ESS", msg::label::kEssLabel);
        number_columns(o, {{"ESS", &e->effectiveSize}, {"CorrTime", &e->correlationTime}, {"Efficiency", &e->efficiency}});
        end_columns(o);
    }
    if ((diagnostics & kDiagnosticMcse) != 0) {
        const McseSummary* m = r->mcse;
        OutputObject* o = summary_object(ctx, run, &run.mcseObject, "MCSE", msg::label::kMcseLabel);
        // StdDev comes from the MCSE results, so this table is complete even when no moments were
        // requested.
        number_columns(o, {{"StdDev", &m->standardDeviation}, {"MCerror", &m->mcse}, {"Ratio", &m->mcseRatio}});
        end_columns(o);
    }
    // The request is still open and the tables have columns but no rows; the caller adds the rows
    // and emits the tables.
    return 0;
}

}  // namespace tavro
