// The printed posterior statistics of one BY group's sample: summaries,
// intervals, covariance and correlation, convergence diagnostics.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bayes/bayes_run.h"
#include "bayes/posterior/posterior_output.h"
#include "bayes/posterior/posterior_tables.h"
#include "common/name_block.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/output_keys.h"
#include "host/packed.h"
#include "host/services.h"
#include "linalg/dense/packed_matrix.h"
#include "linalg/dense/vector_kernels.h"
#include "mcmc/posterior_draws.h"
#include "mcmc/posterior_summary.h"
#include "mcmc/statistics_kit.h"
#include "tables/table_definition.h"
#include "tables/table_printing.h"
#include "util/host_helpers.h"
#include "util/output_items.h"

namespace tavro {

namespace {

// Items of the matrix table that the output system is handed as they are.
constexpr std::uint16_t kMatrixItem278 = 278;
constexpr std::uint16_t kMatrixItem393 = 393;
constexpr std::uint16_t kMatrixItem366 = 366;
constexpr std::uint16_t kMatrixCornerLabel = 394;
constexpr std::uint16_t kMatrixItem414 = 414;
constexpr std::uint16_t kMatrixItem415 = 415;
constexpr std::uint16_t kFootnoteFirstLine = 280;
constexpr std::uint16_t kFootnoteLine = 371;
constexpr std::int32_t kMatrixKind = 6;
constexpr std::int32_t kMatrixFormat = 4;
constexpr std::int32_t kMatrixLines = 2;
constexpr std::int32_t kIntervalColumns = 5;

OutputObject* open_group(ProcContext* ctx, const char* name, Message label) {
    OutputObject* group = nullptr;
    OutputAttr items[] = {text_handle_item(out::kName, literal_text(name)), text_handle_item(out::kLabel, label_text(label)),
                          flag_item(out::kRendererHint, true), object_cell_item(out::kResultCell, &group)};
    output_call(ctx->report.outputManager, out::kOpenGroup, items);
    return group;
}

void close_group(OutputObject* group) { output_call(group, out::kClose); }

// Makes the table of a data object from its template, ends its rows and
// emits it; nothing when the object is absent.
void emit(ProcContext* ctx, OutputObject* data, const char* templatePath, std::initializer_list<TemplateVariable> variables = {}) {
    if (data == nullptr) return;
    begin_table(ctx, data, templatePath, variables);
    finish_table(ctx, data);
}

// The Gelman-Rubin input of parameter u: the m chains' sums and sums of
// squares.
void gelman_sums(const PosteriorDraws& sample, std::int32_t u, std::int32_t m, double* sums, double* squares) {
    const std::int32_t K = sample.parameterCount;
    for (std::int32_t c = 0; c < m; ++c) {
        const double* chain = gelman_chain_sums(sample, c);
        sums[c] = chain[u];
        squares[c] = chain[K + u];
    }
}

// Parameter u of the first chain into the request's draws; draws the
// sample does not hold are missing (the summaries leave them out, and say
// so).
void read_parameter(const BayesRun& run, const PosteriorDraws& sample, std::int32_t u) {
    double* draws = run.summaryRequest->draws;
    const std::int64_t n = sample.keptCount, held = first_chain_rows(sample);
    for (std::int64_t k = 0; k < held; ++k) draws[k] = draw_row(sample, k)[draw_parameter(u)];
    std::fill(draws + held, draws + n, missing_value());
}

// The label of parameter u into the blank-padded label buffer, and the
// request's name of the parameter.
void name_parameter(ProcContext* ctx, const BayesRun& run, const std::string& label) {
    char* buffer = ctx->report.labelBuffer;
    std::memset(buffer, ' ', static_cast<std::size_t>(run.labelWidth));
    const auto length = std::min<std::size_t>(label.size(), static_cast<std::size_t>(run.labelWidth));
    std::memcpy(buffer, label.data(), length);
    run.summaryRequest->variableName->length = static_cast<std::int32_t>(length);
}

void add_rows(ProcContext* ctx, const BayesRun& run) {
    const PosteriorSummaryRequest* r = run.summaryRequest;
    if (run.postSumIntObject != nullptr) add_table_row(run.postSumIntObject);
    if (run.postSummariesObject != nullptr) add_table_row(run.postSummariesObject);
    if (run.postIntervalsObject != nullptr) {
        double* row = ctx->report.rowValues;
        for (std::int32_t k = 0; k < r->hpd->alphaCount; ++k) {
            const double interval[kIntervalColumns] = {r->hpd->alphas[k], r->percentiles->tailLimits[2 * k],
                                                       r->percentiles->tailLimits[2 * k + 1], r->hpd->hpdLimits[2 * k],
                                                       r->hpd->hpdLimits[2 * k + 1]};
            std::copy(std::begin(interval), std::end(interval), row);
            add_table_row(run.postIntervalsObject);
        }
    }
    for (OutputObject* o : {run.gelmanObject, run.gewekeObject, run.rafteryObject, run.heidelbergerObject, run.autoCorrObject,
                            run.essObject, run.mcseObject})
        if (o != nullptr) add_table_row(o);
}

// The posterior covariance of the first chain's K (the run's sampledTotal) parameters, packed, with
// divisor n: sum x x' - (1/n) s s' over the draws, then / n (the scaling is
// the caller's); all missing for fewer than two draws. n is the number of
// draws read, which a short sample makes smaller than its keptCount.
// Parameter j's draws go in divided by 2^e_j (summary_scale_exponent: 0
// unless they exceed 2^256 or lie below 2^-256, where their products would
// overflow or underflow), so that element (i, j) is that of the draws over
// 2^(e_i + e_j).
std::vector<double> posterior_covariance(std::int32_t K, const PosteriorDraws& sample, std::int64_t* n, std::vector<int>& exponents) {
    CovarianceSums sums = covariance_sums(K);
    const std::int64_t held = first_chain_rows(sample);
    exponents.assign(static_cast<std::size_t>(K), 0);
    bool scaled = false;
    for (std::int32_t j = 0; j < K; ++j) {
        double top = 0.0;
        for (std::int64_t k = 0; k < held; ++k) top = std::max(top, std::fabs(draw_row(sample, k)[draw_parameter(j)]));
        exponents[static_cast<std::size_t>(j)] = summary_scale_exponent(top);
        scaled = scaled || exponents[static_cast<std::size_t>(j)] != 0;
    }
    std::vector<double> x(static_cast<std::size_t>(K));
    for (std::int64_t k = 0; k < held; ++k) {
        const double* row = draw_row(sample, k) + draw_parameter(0);
        if (!scaled) {
            add_draw(sums, row);
            continue;
        }
        for (std::int32_t j = 0; j < K; ++j) x[static_cast<std::size_t>(j)] = std::ldexp(row[j], -exponents[static_cast<std::size_t>(j)]);
        add_draw(sums, x.data());
    }
    *n = sums.count;
    return centred_cross_products(sums);
}

void matrix_table(ProcContext* ctx, const char* templatePath, const char* name, Message label, Message caption,
                  double* matrix, std::int32_t K, const NameBlock& names) {
    OutputAttr m = counted_text_item(out::kMatrix, "");
    m.pointer = matrix;
    m.length = 0;
    static const std::int32_t kFormat = kMatrixFormat;
    OutputAttr format = address_item(kMatrixItem393, &kFormat);
    OutputAttr items[] = {counted_text_item(out::kTemplate, templatePath),
                          counted_text_item(out::kName, name),
                          text_handle_item(out::kLabel, label_text(label)),
                          m,
                          int_item(kMatrixItem278, kMatrixKind),
                          format,
                          int_item(out::kMatrixRows, K),
                          int_item(out::kMatrixColumns, K),
                          counted_text_item(out::kMatrixStorage, "sa"),
                          fixed_texts(out::kRowLabels, names),
                          fixed_texts(out::kColumnLabels, names),
                          int_item(kFootnoteLine, kMatrixLines),
                          text_handle_item(out::kCaption, label_text(caption)),
                          int_item(kFootnoteFirstLine, 1),
                          int_item(kMatrixItem366, 1),
                          text_handle_item(kMatrixCornerLabel, label_text(msg::label::kParameterLabel)),
                          int_item(kMatrixItem414, 0),
                          int_item(kMatrixItem415, 0)};
    output_call(ctx->report.outputManager, out::kMatrixTable, items);
}

void covariance_tables(ProcContext* ctx, const BayesRun& run, const PosteriorDraws& sample) {
    const BayesRecord* b = ctx->requests.bayes;
    const std::int32_t K = run.sampledTotal;
    std::int64_t n = 0;
    std::vector<int> exponents;
    std::vector<double> matrix = posterior_covariance(K, sample, &n, exponents);
    const std::vector<std::string> labels = sample_labels(ctx, run, SampleLabels::Matrix);
    std::vector<ParameterName> names(static_cast<std::size_t>(K));
    for (std::int32_t i = 0; i < K; ++i)
        names[static_cast<std::size_t>(i)] = ParameterName{0, static_cast<std::int64_t>(labels[static_cast<std::size_t>(i)].size()),
                                                           labels[static_cast<std::size_t>(i)].c_str()};
    const NameBlock block = name_block(names.data(), K);
    if ((b->summaries & kSummaryCov) != 0) {
        if (n > 1) zvscl11(matrix.data(), matrix.data(), static_cast<std::int64_t>(matrix.size()), 1.0 / static_cast<double>(n));
        // Shown at the draws' scale; the correlations come from the scaled
        // matrix, which has the same ones.
        std::vector<double> shown = matrix;
        for (std::int32_t i = 0; n > 1 && i < K; ++i)
            for (std::int32_t j = 0; j <= i; ++j)
                if (const int e = exponents[static_cast<std::size_t>(i)] + exponents[static_cast<std::size_t>(j)]; e != 0)
                    shown[static_cast<std::size_t>(packed_index(i, j))] = std::ldexp(shown[static_cast<std::size_t>(packed_index(i, j))], e);
        matrix_table(ctx, "Stat.Tavro.PostCov", "Cov", msg::label::kCovLabel, msg::label::kPostCovCaption, shown.data(), K, block);
    }
    if ((b->summaries & kSummaryCorr) != 0) {
        std::vector<double> deviations(static_cast<std::size_t>(K), 0.0);
        if (n > 1) zcovcor(K, matrix.data(), deviations.data());
        matrix_table(ctx, "Stat.Tavro.PostCorr", "Corr", msg::label::kCorrLabel, msg::label::kPostCorrCaption, matrix.data(), K, block);
    }
}

}  // namespace

// tvgbsnd: the summaries of every parameter of the first chain (its draws
// gathered from the kept rows once per parameter), one row a parameter in
// each requested table; the tables in two groups, "Stats" and
// "Diagnostics".
std::int32_t tvgbsnd(ProcContext* ctx, BayesRun& run, const PosteriorDraws& sample) {
    const BayesRecord* b = ctx->requests.bayes;
    if (const std::int32_t code = tvgbssd(ctx, run, sample); code != 0) return code;
    PosteriorSummaryRequest* r = run.summaryRequest;
    r->variableName->text = ctx->report.labelBuffer;

    const std::int32_t m = gelman_chain_count(sample);
    double* sums = nullptr;
    double* squares = nullptr;
    if (run.gelmanObject != nullptr) {
        if (m < 2) {
            r->gelman->requested = 0;
            run.gelmanObject = nullptr;
        } else {
            sums = pool_new<double>(ctx->host.groupPool, 2 * static_cast<std::int64_t>(m));
            squares = sums + m;
            GelmanSummary* g = r->gelman;
            g->chainCount = m;
            g->alpha = b->gelmanAlpha;
            g->chainLength = sample.gelmanLength;
        }
    }

    const std::vector<std::string> labels = sample_labels(ctx, run, SampleLabels::Matrix);
    for (std::int32_t u = 0; u < run.sampledTotal; ++u) {
        if (draw_left_out(sample, u)) continue;
        read_parameter(run, sample, u);
        if (sums != nullptr) {
            // The engine turns the sums into chain means and variances: they
            // are laid out again for every parameter.
            gelman_sums(sample, u, m, sums, squares);
            r->gelman->chainSums = sums;
            r->gelman->chainSumsOfSquares = squares;
        }
        name_parameter(ctx, run, labels[static_cast<std::size_t>(u)]);
        raise_return_code(ctx, zmcmsum(r));
        add_rows(ctx, run);
    }

    if (b->summaries != 0) {
        OutputObject* group = open_group(ctx, "Stats", msg::label::kPosteriorStatsGroup);
        char prob[32];
        const int length = std::snprintf(prob, sizeof prob, "%.15g", 100.0 * (1.0 - (b->alphaCount > 0 ? b->alphas[0] : 0.05)));
        emit(ctx, run.postSumIntObject, "Stat.Tavro.PostSumInt", {TemplateVariable{.name = "prob", .text = prob, .length = length}});
        emit(ctx, run.postSummariesObject, "Stat.Tavro.PostSummaries");
        emit(ctx, run.postIntervalsObject, "Stat.Tavro.PostIntervals");
        if ((b->summaries & (kSummaryCov | kSummaryCorr)) != 0) covariance_tables(ctx, run, sample);
        close_group(group);
    }
    if (b->diagnostics != 0) {
        OutputObject* group = open_group(ctx, "Diagnostics", msg::label::kDiagnosticsGroup);
        emit(ctx, run.autoCorrObject, "Stat.Tavro.AutoCorr");
        emit(ctx, run.gelmanObject, "Stat.Tavro.Gelman");
        emit(ctx, run.gewekeObject, "Stat.Tavro.Geweke");
        if (run.rafteryObject != nullptr) {
            std::string foot;
            if (r->raftery->outcome == 1.0) {
                char text[256];
                const std::int32_t n = xpmstr(text, sizeof text, msg::kRafteryShortChainNote,
                                              {MsgArg(static_cast<long long>(sample.keptCount)),
                                               MsgArg(static_cast<long long>(r->raftery->minimumLength))});
                foot.assign(text, static_cast<std::size_t>(std::clamp(n, 0, static_cast<std::int32_t>(sizeof text))));
            }
            const auto number = [](double v) {
                char t[32];
                std::snprintf(t, sizeof t, "%.15g", v);
                return std::string(t);
            };
            const std::string quant = number(b->rafteryQuantile), acc = number(b->rafteryAccuracy);
            const std::string prob = number(b->rafteryProbability), eps = number(b->rafteryEpsilon);
            const auto var = [](const char* name, const std::string& v) {
                return TemplateVariable{.name = name, .text = v.c_str(), .length = static_cast<std::int64_t>(v.size())};
            };
            emit(ctx, run.rafteryObject, "Stat.Tavro.Raftery",
                 {var("FootMessage", foot), var("quant", quant), var("acc", acc), var("prob", prob), var("eps", eps)});
        }
        emit(ctx, run.heidelbergerObject, "Stat.Tavro.Heidelberger");
        emit(ctx, run.essObject, "Stat.Tavro.ESS");
        emit(ctx, run.mcseObject, "Stat.Tavro.MCSE");
        close_group(group);
    }
    zmcmfre(r);
    run.summaryRequest = nullptr;
    return 0;
}

}  // namespace tavro
