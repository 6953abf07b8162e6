// The posterior output of the Bayesian frailty analysis (bayes_frailty_analysis.h):
// the sampler's draws, which it wrote into the run's posterior draws as the
// Cox model's samplers do, read as the Cox model's readers take them (the
// PosteriorSample table and OUTPOST=, the summaries, diagnostics, graphs and
// hazard ratios), OUTEST= from the frailty fit, and the printed tables. The
// summaries, diagnostics and graphs are the Cox model's, reading the same
// sample; the frailties take part in them only under the
// RANDOM statement's SOLUTION option (every frailty, or the listed levels).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "bayes/bayes_run.h"
#include "bayes/frailty/bayes_frailty_analysis.h"
#include "bayes/posterior/bayes_hazard_ratios.h"
#include "bayes/posterior/diagnostic_graphs.h"
#include "bayes/priors/model_coefficient_prior.h"
#include "bayes/parameter_info.h"
#include "bayes/posterior/posterior_output.h"
#include "mcmc/posterior_draws.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "frailty/frailty_fit.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/packed.h"
#include "host/services.h"
#include "output/estimates_data_set.h"
#include "prob/normal.h"
#include "tables/table_definition.h"
#include "tables/table_printing.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

constexpr std::int32_t kDispersionNameWidth = 8;
constexpr std::int32_t kPriorTextWidth = 8;
constexpr std::int32_t kMleNameFloor = 8;

// The run's view of the sample: the layout, names and reported
// flags ('1' the coefficients and Theta; a frailty only under SOLUTION),
// the row buffers of 2w + 2 doubles, and the coefficients' design columns.
void describe_sample(ProcContext* ctx, BayesRun& run, const FrailtyFit& fit, const FrailtyAnalysis& a) {
    const FrailtyRecord* f = ctx->requests.frailty;
    HostPool* pool = ctx->host.groupPool;
    run.parameterTotal = run.sampledTotal = a.w;
    run.parameterNames = run.sampledNames = a.names;
    run.chain = 1;
    const std::int64_t row = 2 * static_cast<std::int64_t>(a.w) + 2;
    run.initialRow = pool_new<double>(pool, row);
    run.sampleRow = pool_new<double>(pool, row);
    run.writeRow = pool_new<double>(pool, row);
    run.parameterStatus = pool_new<char>(pool, a.w + 1);
    std::fill(run.parameterStatus, run.parameterStatus + a.w, '1');
    std::fill(run.parameterStatus + a.p, run.parameterStatus + a.p + a.q, f->solution != 0 && f->solutionLevelCount == 0 ? '1' : '0');
    if (f->solution != 0)
        for (std::int32_t i = 0; i < f->solutionLevelCount; ++i) {
            const std::int32_t k = f->solutionLevels[i];
            if (k >= 0 && k < a.q) run.parameterStatus[a.p + k] = '1';
        }
    run.fitRank = a.p;
    run.estimatedIndex = pool_new<std::int32_t>(pool, std::max(a.p, 1));
    std::copy(fit.estimable.begin(), fit.estimable.begin() + a.p, run.estimatedIndex);
}

// The frailties that the summaries and graphs leave out of the sampler's
// draws (one chain: Iteration, the w values, LogLike (l + F) and LogPost a
// row, with the DIC inputs): those the status leaves out.
void mark_left_out(const BayesRun& run, const FrailtyAnalysis& a, PosteriorDraws& draws) {
    draws.leftOut.assign(static_cast<std::size_t>(a.w), 0);
    for (std::int32_t j = 0; j < a.w; ++j) draws.leftOut[static_cast<std::size_t>(j)] = run.parameterStatus[j] == '0' ? 1 : 0;
}

// The maximum-likelihood table of the frailty fit: one row per kept
// coefficient, then Theta (its standard error only for lognormal
// frailties); never the frailties.
void print_mle(ProcContext* ctx, const CoxFit& model, const FrailtyFit& fit, const FrailtyAnalysis& a) {
    const double alpha = ctx->model.modelAlpha;
    const double percent = (1.0 - alpha) * 100.0;
    const double z = zprobit(1.0 - alpha / 2.0);
    std::int32_t width = kMleNameFloor;
    for (std::int32_t i = 0; i < a.p; ++i) width = std::max(width, static_cast<std::int32_t>(a.names[i].length));
    std::vector<char> name(static_cast<std::size_t>(width));
    double row[4] = {};
    OutputObject* o = create_data_object(ctx->report.outputManager, nullptr, literal_text("ParameterEstimates"),
                                         kvtmsgs(msg::label::kMleTitle, {MsgArg(percent)}));
    add_column(o, text_column("Parameter", width, name.data()));
    add_column(o, number_column("Estimate", &row[0]));
    add_column(o, number_column("StdErr", &row[1]));
    add_column(o, number_column("LowerCL", &row[2], kvtmsgs(msg::label::kMleLowerLabel, {MsgArg(percent)})));
    add_column(o, number_column("UpperCL", &row[3], kvtmsgs(msg::label::kMleUpperLabel, {MsgArg(percent)})));
    end_columns(o);
    TemplateVariable confidence{"Confidence"};
    confidence.number = static_cast<std::int64_t>(std::lround(percent));
    begin_table(ctx, o, "Stat.Tavro.Mle", {confidence});
    const auto put_name = [&](const ParameterName& n) {
        std::fill(name.begin(), name.end(), ' ');
        std::memcpy(name.data(), n.text, static_cast<std::size_t>(std::min<std::int64_t>(n.length, width)));
    };
    for (std::int32_t i = 0; i < a.p; ++i) {
        const std::int32_t P = fit.estimable[static_cast<std::size_t>(i)];
        put_name(a.names[i]);
        const double v = model.covariance != nullptr ? model.covariance[packed_index(P, P)] : 0.0;
        row[0] = model.beta[P];
        row[1] = v > 0 ? std::sqrt(v) : 0.0;
        row[2] = row[0] - z * row[1];
        row[3] = row[0] + z * row[1];
        add_table_row(o);
    }
    put_name(a.names[a.w - 1]);
    row[0] = fit.thetaEstimate;
    row[1] = fit.distribution == FrailtyDistribution::Gamma ? missing_value() : fit.thetaStdErr;
    row[2] = row[3] = missing_value();
    add_table_row(o);
    finish_table(ctx, o);
}

// The dispersion's prior: "1/Theta" for the improper prior, IGAMMA with
// Shape and Scale, or GAMMA with Shape and IScale.
void print_dispersion_prior(ProcContext* ctx) {
    const BayesRecord* b = ctx->requests.bayes;
    const DispersionPrior prior = b->dispersionPrior != nullptr ? *b->dispersionPrior : DispersionPrior{DispersionPriorKind::Improper, 0.0, 0.0};
    char parameter[kDispersionNameWidth], text[kPriorTextWidth];
    const auto put = [](char* cell, std::int32_t width, const char* value) {
        std::memset(cell, ' ', static_cast<std::size_t>(width));
        std::memcpy(cell, value, std::min(std::strlen(value), static_cast<std::size_t>(width)));
    };
    put(parameter, kDispersionNameWidth, "Theta");
    const char* kind = prior.kind == DispersionPriorKind::InverseGamma ? "IGAMMA" : prior.kind == DispersionPriorKind::Gamma ? "GAMMA" : "1/Theta";
    put(text, kPriorTextWidth, kind);
    double values[2] = {prior.shape, prior.scale};
    OutputObject* o = create_data_object(ctx->report.outputManager, nullptr, literal_text("DispersionPrior"),
                                         label_text(msg::label::kDispersionPriorLabel));
    add_column(o, text_column("Parameter", kDispersionNameWidth, parameter));
    add_column(o, text_column("Prior", kPriorTextWidth, text));
    if (prior.kind != DispersionPriorKind::Improper) {
        add_column(o, number_column("Shape", &values[0]));
        add_column(o, number_column(prior.kind == DispersionPriorKind::Gamma ? "IScale" : "Scale", &values[1]));
    }
    end_columns(o);
    begin_table(ctx, o, "Stat.Tavro.DispersionPrior");
    add_table_row(o);
    finish_table(ctx, o);
}

// The sampler's starting values, one column per parameter.
void print_initial_values(ProcContext* ctx, const FrailtyAnalysis& a) {
    OutputObject* o = create_data_object(ctx->report.outputManager, nullptr, literal_text("InitialValues"),
                                         label_text(msg::label::kInitialValuesLabel), 1);
    for (std::int32_t i = 0; i < a.w; ++i) {
        const ParameterName& name = a.names[i];
        ColumnSpec c = number_column("", &a.initial[static_cast<std::size_t>(i)]);
        c.name = kvttxt(name.text, name.length);
        c.label = c.name;
        c.generic = literal_text("GenericVariable");
        add_column(o, c);
    }
    end_columns(o);
    char title[256];
    const std::int32_t length = xpmstr(title, sizeof title, msg::label::kInitialValuesChainTitle, {});
    begin_table(ctx, o, "Stat.Tavro.InitialValues", {{"Title", title, std::max(length, 0)}});
    add_table_row(o);
    finish_table(ctx, o);
}

// The coefficient prior's tables (GetCoeffPrior has resolved it).
void print_coefficient_prior(ProcContext* ctx, BayesRun& run, const FrailtyAnalysis& a) {
    if (a.p == 0) return;
    CoefficientSet set;
    set.regressionCount = a.p;
    set.names = a.names;
    const CoeffPriorRows rows = model_prior_rows(ctx, run, set);
    SetCoeffPriorTable(ctx, run, rows);
    PrintCoeffPrior(ctx, run, rows);
}

}  // namespace

void report_frailty_analysis(ProcContext* ctx, BayesRun& run, const CoxFit& model, const FrailtyFit& fit, FrailtyAnalysis& a) {
    const BayesRecord* b = ctx->requests.bayes;
    describe_sample(ctx, run, fit, a);
    mark_left_out(run, a, run.draws);
    const PosteriorDraws& draws = run.draws;
    const bool sampled = draw_count(draws) > 0;
    if (sampled) emit_posterior_sample(ctx, draws, a.names);
    tvgesto2(ctx, model);
    if (!ctx->options.noPrint) {
        tvgbppi(ctx);
        print_mle(ctx, model, fit, a);
        print_coefficient_prior(ctx, run, a);
        print_dispersion_prior(ctx);
        print_initial_values(ctx, a);
        tvgbpfit(ctx, draws);
        if (sampled) {
            if (b->summaries != 0 || b->diagnostics != 0)
                if (const std::int32_t code = tvgbsnd(ctx, run, draws); code != 0) raise_return_code(ctx, code);
            if (b->plots != 0) {
                OutputObject* plotSample = FirstChainOnly(ctx, run, draws);
                tvgbplo(ctx, run, plotSample, draws, a.names);
            }
            if (ctx->requests.hazardRatios != nullptr) bayes_hazard_ratios(ctx, run, draws);
        }
    }
}

}  // namespace tavro
