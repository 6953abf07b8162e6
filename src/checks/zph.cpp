// The ZPH stage of a BY group: the Schoenfeld residuals of the event
// observations from the score-residual routines (the risk-set mean file
// that the fit leaves), their scaling, the transformed times, the test
// table and the OUT= rows.
#include "checks/zph.h"

#include "checks/check_setup.h"
#include "checks/group_observations.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <utility>

#include "common/model_spec.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "data/by_group_text.h"
#include "effects/level_threads.h"
#include "util/host_helpers.h"
#include "tables/graph_request.h"
#include "tables/table_definition.h"
#include "tables/table_printing.h"
#include "host/data_set.h"
#include "host/huge_pages.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/packed.h"
#include "host/services.h"
#include "host/status.h"
#include "inference/robust_covariance.h"
#include "inference/score_residuals.h"
#include "inference/table_cells.h"
#include "likelihood/chunked_pass.h"
#include "likelihood/risk_set_pass.h"
#include "linalg/dense/packed_matrix.h"
#include "linalg/dense/sweep.h"
#include "linalg/dense/worker_placement.h"
#include "linalg/dense/worker_sort.h"
#include "output/observation_statistics.h"
#include "prob/beta.h"
#include "prob/gamma.h"
#include "util/placement.h"
#include "util/strings.h"

namespace tavro {

namespace {

constexpr double kLogFloor = 1e-10;
// ln t below kLogFloor: the tangent-free straight line t 1e10 + c that meets
// ln t at kLogFloor (c = ln 1e-10 - 1).
constexpr double kLogLineSlope = 1e10;
constexpr double kLogLineOffset = -24.025850929940457;
constexpr std::int32_t kTransformWidth = 8;
constexpr std::int32_t kMinPredictorWidth = 8;
constexpr const char* kGlobalName = "_Global_";
// The plot data is filled on the workers this many rows at a time; the
// time and the transformed time are its columns of these numbers.
constexpr std::size_t kPlotSlice = 8192;
constexpr std::size_t kTimeColumn = static_cast<std::size_t>(-1);
constexpr std::size_t kTransformedColumn = static_cast<std::size_t>(-2);
// The failure rows are scaled in jobs of this many rows on the workers, and
// the events sorted in runs of at least this many.
constexpr std::size_t kScaleJobRows = 16384;
constexpr std::size_t kSortJobRows = 16384;
// The values at each t: through t's places in times when distinct_weighted
// gave them (one per t), else searched on the workers.
std::vector<double> look_up(std::span<const double> t, const std::vector<std::uint32_t>& places,
                            const std::vector<double>& times, const std::vector<double>& values, std::int32_t threads) {
    const std::vector<std::uint32_t> searched = places.size() == t.size() ? std::vector<std::uint32_t>{} : places_among(times, t, threads);
    const std::vector<std::uint32_t>& at = places.size() == t.size() ? places : searched;
    std::vector<double> g(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) g[i] = values[at[i]];
    return g;
}

// Mean ranks: a time of weight n takes c = floor(n) ranks r + 1 .. r + c,
// their sum divided by n, and r grows by c.
std::vector<double> mean_ranks(const std::vector<double>& sums) {
    std::vector<double> rank(sums.size());
    double r = 0.0;
    for (std::size_t k = 0; k < sums.size(); ++k) {
        const double c = std::floor(sums[k]);
        rank[k] = sums[k] > 0.0 ? (c * r + c * (c + 1.0) / 2.0) / sums[k] : missing_value();
        r += c;
    }
    return rank;
}

double log_time(double t) { return t >= kLogFloor ? std::log(t) : t * kLogLineSlope + kLogLineOffset; }

double finite_or_missing(double v) { return std::isfinite(v) ? v : missing_value(); }

}  // namespace

std::vector<double> zph_transformed_times(ZphTransform transform, std::span<const double> t, std::span<const double> tWeights,
                                          std::span<const double> failureTimes, std::span<const double> failureWeights,
                                          std::span<const double> spans, std::int32_t threads) {
    switch (transform) {
    case ZphTransform::Log: {
        std::vector<double> g(t.size());
        std::transform(t.begin(), t.end(), g.begin(), log_time);
        return g;
    }
    case ZphTransform::Rank: {
        std::vector<double> times, sums;
        std::vector<std::uint32_t> places;
        distinct_weighted(t, tWeights, times, sums, threads, &places);
        return look_up(t, places, times, mean_ranks(sums), threads);
    }
    case ZphTransform::KaplanMeier: {
        std::vector<double> times, deaths;
        // The failures' places serve t when t is the failures' times.
        std::vector<std::uint32_t> places;
        const bool sameTimes = (failureTimes.data() == t.data() && failureTimes.size() == t.size()) || std::ranges::equal(failureTimes, t);
        distinct_weighted(failureTimes, failureWeights, times, deaths, threads, sameTimes ? &places : nullptr);
        std::vector<double> S = product_limit(times, deaths, spans, threads);
        for (double& v : S) v = 1.0 - v;
        return look_up(t, places, times, S, threads);
    }
    default: return std::vector<double>(t.begin(), t.end());
    }
}

ZphStatistics zph_statistics(double W, double Sgg, double Sgs, double Sss, double Vjj) {
    ZphStatistics s{missing_value(), missing_value(), missing_value(), missing_value(), missing_value()};
    const double rho = Sgg > 0.0 && Sss > 0.0 ? Sgs / std::sqrt(Sgg * Sss) : missing_value();
    s.correlation = finite_or_missing(rho);
    if (W > 0.0 && Vjj > 0.0 && Sgg > 0.0) {
        s.chiSquare = finite_or_missing(Sgs * Sgs / (W * Vjj * Sgg));
        if (!is_missing(s.chiSquare)) s.pValue = zpgx2(s.chiSquare, 1);
    }
    if (!is_missing(s.correlation) && W > 2.0 && std::fabs(rho) < 1.0) {
        const double T2 = (W - 2.0) * rho * rho / (1.0 - rho * rho);
        s.tValue = rho < 0.0 ? -std::sqrt(T2) : std::sqrt(T2);
        s.probT = zprbf(T2, 1.0, W - 2.0);
    }
    return s;
}

namespace {

bool in_model(const ProcContext* ctx, std::int32_t j) {
    return ctx->likelihood.paramSelect == nullptr || ctx->likelihood.paramSelect[j] <= '1';
}

bool estimated(const ProcContext* ctx, std::int32_t j) { return ctx->likelihood.paramStatus[j] == '1' && in_model(ctx, j); }

const char* transform_text(ZphTransform t) {
    switch (t) {
    case ZphTransform::Identity: return "IDENTITY";
    case ZphTransform::KaplanMeier: return "1-KM";
    case ZphTransform::Log: return "LOG";
    default: return "RANK";
    }
}

// The weighted sums of the scaled residuals against g.
struct ZphSums {
    double W = 0, A = 0, B = 0;
    std::vector<double> sw, sww, swg;  // per parameter: sum w s, sum w s^2, sum w s g
    double Sgg() const { return B - A * A / W; }
    double Sgs(std::size_t j) const { return swg[j] - A * sw[j] / W; }
    double Sss(std::size_t j) const { return sww[j] - sw[j] * sw[j] / W; }
};

// The event observations by observation number: time, weight and the row
// of the failure block that holds the scaled residual (p values from
// FailureCells::kLead).
struct Events {
    std::int32_t p = 0;
    UnsetVector<double> time, fw;  // filled whole on the workers: left unset by resize
    const double* block = nullptr;
    std::size_t width = 0;
    UnsetVector<std::size_t> row;
    const double* s(std::size_t i) const { return block + row[i] * width + FailureCells::kLead; }
};

ZphSums sums_of(const Events& g, const std::vector<double>& gt) {
    const auto p = static_cast<std::size_t>(g.p);
    ZphSums z;
    z.sw.assign(p, 0.0);
    z.sww.assign(p, 0.0);
    z.swg.assign(p, 0.0);
    for (std::size_t i = 0; i < g.fw.size(); ++i) {
        const double w = g.fw[i], t = gt[i];
        z.W += w;
        z.A += w * t;
        z.B += w * t * t;
        const double* s = g.s(i);
        for (std::size_t j = 0; j < p; ++j) {
            const double v = s[j];
            z.sw[j] += w * v;
            z.sww[j] += w * v * v;
            z.swg[j] += w * v * t;
        }
    }
    return z;
}

// Sgs' V^- Sgs / (Sgg W) by sweeping the estimated pivots of V bordered by
// Sgs; the degrees of freedom are the pivots swept.
ZphStatistics global_test(ProcContext* ctx, const CoxFit& fit, const ZphSums& z, double* df) {
    const std::int32_t p = ctx->design.parameterCount;
    const std::int32_t n = p + 1;
    std::vector<double> A(static_cast<std::size_t>(packed_size(n)), 0.0);
    for (std::int32_t i = 0; i < p; ++i)
        for (std::int32_t j = 0; j <= i; ++j) A[static_cast<std::size_t>(packed_index(i, j))] = fit.covariance[packed_index(i, j)];
    for (std::int32_t j = 0; j < p; ++j)
        A[static_cast<std::size_t>(packed_index(p, j))] = estimated(ctx, j) ? z.Sgs(static_cast<std::size_t>(j)) : 0.0;
    std::vector<char> status(static_cast<std::size_t>(n), '0');
    for (std::int32_t j = 0; j < p; ++j) status[static_cast<std::size_t>(j)] = estimated(ctx, j) ? '0' : '1';
    std::vector<double> diagonal(static_cast<std::size_t>(n)), work(static_cast<std::size_t>(n));
    const std::int32_t k = zsweepr(A.data(), 0, p - 1, n, status.data(), diagonal.data(), ctx->model.singular, work.data(),
                                   nullptr, "d", nullptr, -1);
    ZphStatistics s{missing_value(), missing_value(), missing_value(), missing_value(), missing_value()};
    const double Sgg = z.Sgg();
    *df = k;
    if (k > 0 && Sgg > 0.0 && z.W > 0.0) {
        s.chiSquare = finite_or_missing(-A[static_cast<std::size_t>(packed_index(p, p))] / (Sgg * z.W));
        if (!is_missing(s.chiSquare)) s.pValue = zpgx2(std::max(s.chiSquare, 0.0), k);
    }
    return s;
}

void print_tests(ProcContext* ctx, const CoxFit& fit, const ZphOptions& z, const ZphSums& sums, const std::vector<double>& V) {
    const std::int32_t p = ctx->design.parameterCount;
    std::size_t width = kMinPredictorWidth;
    for (std::int32_t j = 0; j < p; ++j) width = std::max(width, parameter_name_of(ctx, j).size());
    std::vector<char> transform(kTransformWidth, ' '), predictor(width, ' ');
    ZphStatistics row{};
    OutputObject* data = nullptr;
    create_data_object(ctx->report.outputManager, &data, literal_text("zphTest"), label_text(msg::label::kZphTitle));
    add_column(data, text_column("Transform", kTransformWidth, transform.data(), label_text(msg::label::kTransform)));
    add_column(data, text_column("Predictor", static_cast<std::int32_t>(width), predictor.data()));
    add_column(data, number_column("Correlation", &row.correlation, label_text(msg::label::kCorrelation)));
    add_column(data, number_column("ChiSquare", &row.chiSquare));
    add_column(data, number_column("pValue", &row.pValue));
    add_column(data, number_column("tValue", &row.tValue));
    add_column(data, number_column("Probt", &row.probT));
    end_columns(data);
    begin_table(ctx, data, "Stat.Tavro.zphTest");
    fill_text(transform, transform_text(z.transform));
    const double Sgg = sums.Sgg();
    for (std::int32_t j = 0; j < p; ++j) {
        if (!in_model(ctx, j)) continue;
        const auto k = static_cast<std::size_t>(j);
        row = estimated(ctx, j) ? zph_statistics(sums.W, Sgg, sums.Sgs(k), sums.Sss(k), V[static_cast<std::size_t>(packed_index(j, j))])
                                : ZphStatistics{missing_value(), missing_value(), missing_value(), missing_value(), missing_value()};
        fill_text(predictor, parameter_name_of(ctx, j));
        add_table_row(data);
    }
    if (z.global != 0) {
        double df = 0.0;
        row = global_test(ctx, fit, sums, &df);
        fill_text(predictor, kGlobalName);
        add_table_row(data);
    }
    finish_table(ctx, data);
}

// The rows of the failure block (width cells each) in the order of their
// observation numbers 1 .. n: placed by number where every number is in
// range and held once, else sorted by it.
UnsetVector<std::uint64_t> by_observation_number(const PassOrderCells& block, std::size_t width, std::int64_t n) {
    const std::size_t rows = block.size() / width;
    auto seq = [&](std::size_t f) { return block[f * width + FailureCells::kSeq]; };
    const auto observations = static_cast<std::size_t>(std::max<std::int64_t>(n, 0));
    UnsetVector<std::uint64_t> order;
    const auto number = [&](std::size_t f) {
        const double k = seq(f) - 1.0;
        return k >= 0.0 && k < static_cast<double>(observations) ? static_cast<std::int64_t>(k) : std::int64_t{-1};
    };
    if (worker_placed_by_number(rows, observations, number, order, pass_threads())) {
        for (std::uint64_t& key : order) key &= kPlaceMask;
        return order;
    }
    order.resize(rows);
    std::iota(order.begin(), order.end(), std::uint64_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return seq(a) < seq(b); });
    return order;
}

// The name of the transformed-time column of OUT=, null under IDENTITY.
const char* transformed_name(ZphTransform t) {
    switch (t) {
    case ZphTransform::Rank: return "Rank";
    case ZphTransform::KaplanMeier: return "KM";
    case ZphTransform::Log: return "logTime";
    default: return nullptr;
    }
}

// The event observations in ascending transformed time, tied ones in their
// own order: the order of the OUT= rows and of the plot data. Without a
// missing g that is the one order by (g, place), which an in-place sort
// finds in the room handed in (no fresh pages), or under THREADS the
// workers' runs and merges; a missing g, which no order ranks, keeps the stable
// sort's arrangement.
UnsetVector<std::uint64_t> transformed_order(const std::vector<double>& gt, UnsetVector<std::uint64_t> room) {
    UnsetVector<std::uint64_t>& order = room;
    order.resize(gt.size());
    std::iota(order.begin(), order.end(), std::uint64_t{0});
    if (std::any_of(gt.begin(), gt.end(), [](double v) { return std::isnan(v); })) {
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return gt[a] < gt[b]; });
        return order;
    }
    // (g, place) ranks every pair: one order on any number of threads.
    const auto by_g_then_place = [&](std::uint64_t a, std::uint64_t b) { return gt[a] < gt[b] || (gt[a] == gt[b] && a < b); };
    worker_sort(order, by_g_then_place, pass_threads(), kSortJobRows);
    return order;
}

// OUT='s variables: the BY variables, the time variable, one per parameter
// of the step (named by it), and the transformed time unless IDENTITY;
// values at offsets of the row buffer given to each write.
void define_out(ProcContext* ctx, ZphOptions& z) {
    const std::int32_t P = step_output_parameters(ctx);
    const char* extra = transformed_name(z.transform);
    z.outColumns = 1 + P + (extra != nullptr ? 1 : 0);
    VariableList* list = nullptr;
    if (xvputi(z.outData, ctx->options.byVariableCount + z.outColumns, 32, &list) != 0 || list == nullptr) xexit(kExitMemory, 0);
    if (ctx->options.byVariableCount != 0)
        zvputcv(list, ctx->options.inputData, ctx->options.byVariables, ctx->options.byVariableCount, nullptr);
    auto define = [&](VariableDescriptor& d, std::intptr_t column) {
        std::int32_t renamed = 0;
        if (xvputd(list, &d, kTargetOffset, 8 * column, &renamed) != 0) xexit(kExitMemory, 0);
    };
    auto numeric = [&](const char* name, std::size_t length, std::intptr_t column) {
        auto* text = pool_new<char>(ctx->host.procPool, static_cast<std::int64_t>(length) + 1);
        std::memcpy(text, name, length);
        text[length] = '\0';
        VariableDescriptor d;
        xvnamei(&d);
        d.name = text;
        d.nameLength = static_cast<std::int16_t>(length);
        d.type = kVariableNumeric;
        d.length = 8;
        define(d, column);
    };
    const ClassVarRecord* response = ctx->levelBlock.responseVariables;
    const VariableDescriptor* timeVar = response != nullptr ? response[0].variable : nullptr;
    if (timeVar != nullptr) {
        VariableDescriptor copy = *timeVar;
        define(copy, 0);
    } else {
        numeric("Time", 4, 0);
    }
    for (std::int32_t j = 0; j < P; ++j) {
        const ParameterName& name = ctx->design.parameterNames[j];
        numeric(name.text, static_cast<std::size_t>(name.length), 1 + j);
    }
    if (extra != nullptr) numeric(extra, std::strlen(extra), 1 + P);
    if (xvpute(list) != 0) xexit(kExitMemory, 0);
    z.outList = list;
}

// One OUT= row per event observation, in ascending transformed time (tied
// ones in the order of the observations): time, s + b of each parameter in
// the model (in its step column), g. OUT= is produced by the group even
// when no event's residual is known: it is then written empty.
void write_out(ProcContext* ctx, const CoxFit& fit, ZphOptions& z, const Events& g, const std::vector<double>& gt,
               const UnsetVector<std::uint64_t>& order) {
    if (z.outList == nullptr) define_out(ctx, z);
    mark_produced(z.outData);
    const std::int32_t P = step_output_parameters(ctx);
    const std::vector<std::int32_t> columns = group_step_columns(ctx, P);
    const auto p = static_cast<std::size_t>(g.p);
    // The group's rows are known: the columns take their room once.
    xyvroom(z.outData, dataset_observation_count(z.outData) + static_cast<std::int64_t>(order.size()));
    // The BY variables take their values from the group's first observation.
    read_by_values(ctx);
    std::vector<double> row(static_cast<std::size_t>(z.outColumns), missing_value());
    for (std::size_t i : order) {
        row[0] = g.time[i];
        const double* s = g.s(i);
        for (std::size_t j = 0; j < p; ++j)
            if (in_model(ctx, static_cast<std::int32_t>(j)))
                row[1 + static_cast<std::size_t>(columns[j])] = s[j] + fit.beta[j];
        if (transformed_name(z.transform) != nullptr) row[static_cast<std::size_t>(1 + P)] = gt[i];
        xyvput(z.outList, row.data());
        ObservationRequest request{};
        request.dataSet = z.outData;
        const std::int32_t status = z.outData->ops->add(&request);
        if (status != 0 || (z.outData->flags & kDataSetError) != 0) xofprc(&request, status, 4);
    }
}

// Whether the group's residual graphs are drawn: without NOPLOT, unless
// graphics are off.
bool graphs_wanted(const ProcContext* ctx, const ZphOptions& z) {
    return z.noPlot == 0 && check_graphs_on(ctx);
}

// The plot data's columns filled in place on the workers, a job of
// kPlotSlice rows each: the time, s + b of each parameter in the model, the
// transformed time (source names each column's value).
struct PlotFill {
    const Events* g;
    const std::vector<double>* gt;
    const UnsetVector<std::uint64_t>* order;
    const std::vector<std::size_t>* source;
    const double* beta;
    const std::vector<double*>* columns;
};

void fill_plot_rows(void* data, std::int32_t k) {
    const PlotFill& f = *static_cast<const PlotFill*>(data);
    const std::size_t first = static_cast<std::size_t>(k) * kPlotSlice;
    const std::size_t last = std::min(f.order->size(), first + kPlotSlice);
    const std::vector<std::size_t>& source = *f.source;
    // Row by row: an event's residuals are read together.
    for (std::size_t row = first; row < last; ++row) {
        const std::size_t i = (*f.order)[row];
        const double* s = f.g->s(i);
        for (std::size_t c = 0; c < source.size(); ++c) {
            const std::size_t j = source[c];
            (*f.columns)[c][row] = j == kTimeColumn ? f.g->time[i] : j == kTransformedColumn ? (*f.gt)[i] : s[j] + f.beta[j];
        }
    }
}

// The plot data: one row per event observation in ascending transformed
// time (the OUT= order): the time, s + b of each parameter in the model and
// the transformed time; then a graph of each estimated parameter, its
// residuals against the transformed time with the smooth of FIT=. The
// order is asked for (order_of) only when the plot data reaches a reader:
// else the table is emitted without rows and the graphs are requested all
// the same, as the listing names them.
template <typename OrderOf>
void draw_graphs(ProcContext* ctx, const CoxFit& fit, const ZphOptions& z, const Events& g, const std::vector<double>& gt, OrderOf order_of) {
    const std::int32_t p = ctx->design.parameterCount;
    const auto P = static_cast<std::size_t>(p);
    const ClassVarRecord* response = ctx->levelBlock.responseVariables;
    const VariableDescriptor* timeVar = response != nullptr ? response[0].variable : nullptr;
    const std::string timeName =
        timeVar != nullptr ? std::string(timeVar->name, static_cast<std::size_t>(timeVar->nameLength)) : std::string("Time");
    const char* extra = transformed_name(z.transform);
    const std::string xName = extra != nullptr ? extra : timeName;
    // Columns: the time, each parameter in the model, the transformed time.
    std::vector<std::size_t> source{kTimeColumn};
    double unused = 0;
    OutputObject* data = nullptr;
    create_data_object(ctx->report.outputManager, &data, literal_text("ScaledSchoenfeldResiduals"),
                       literal_text("Scaled Schoenfeld Residuals"));
    add_column(data, number_column(timeName.c_str(), &unused));
    std::vector<std::string> names(P);
    for (std::int32_t j = 0; j < p; ++j) {
        names[static_cast<std::size_t>(j)] = parameter_name_of(ctx, j);
        if (!in_model(ctx, j)) continue;
        add_column(data, number_column(names[static_cast<std::size_t>(j)].c_str(), &unused));
        source.push_back(static_cast<std::size_t>(j));
    }
    if (extra != nullptr) {
        add_column(data, number_column(extra, &unused));
        source.push_back(kTransformedColumn);
    }
    end_columns(data);
    begin_plot_table(ctx, data, "Stat.Tavro.zphPhantom", false);
    OutputObject* table = ctx->report.currentTable;
    if (hidden_rows_read(data)) {
        const UnsetVector<std::uint64_t>& order = order_of();
        // The rows are written straight into the table's columns.
        const std::vector<double*> columns = plot_column_room(data, source.size(), static_cast<std::int64_t>(order.size()));
        if (columns.empty()) {
            finish_table(ctx, data);
            return;
        }
        PlotFill fill{&g, &gt, &order, &source, fit.beta, &columns};
        run_jobs(static_cast<std::int32_t>((order.size() + kPlotSlice - 1) / kPlotSlice), &fill_plot_rows, &fill, pass_threads());
    }
    finish_table(ctx, data);
    std::vector<GraphVariable> variables{{"xVar", xName}};
    char level[32];
    std::snprintf(level, sizeof level, "%g", (1.0 - ctx->options.alpha) * 100.0);
    const GraphVariable alpha = number_variable("alpha", ctx->options.alpha);
    if (z.fit == ZphFit::Loess)
        variables.insert(variables.end(), {{"plotLoess", "1"}, {"title2", std::string("LOESS Smooth with ") + level + "% Confidence Band"}, alpha});
    else if (z.fit == ZphFit::Spline)
        variables.insert(variables.end(),
                         {{"plotSpline", "1"}, {"title2", std::string("Natural Cubic Spline Smooth with ") + level + "% Confidence Band"}, alpha});
    for (std::int32_t j = 0; j < p; ++j) {
        if (!estimated(ctx, j)) continue;
        std::vector<GraphVariable> own = variables;
        own.push_back({"yVar", names[static_cast<std::size_t>(j)]});
        request_graph(ctx, table, "zphPlot", "Scaled Schoenfeld Residuals for " + names[static_cast<std::size_t>(j)], "zph Diagnostic Plot",
                      "Stat.Tavro.Graphics.zphPlot", own);
    }
}

// The failure rows made ready for the tests in one set of jobs of
// kScaleJobRows each on the workers. Job k
//   - scales the residuals of the block's rows k * kScaleJobRows, ... where
//     they sit, s = V (D r), and marks each row's residual known or not
//     (its first cell missing: the row is then left as it is);
//   - fills the event lists (time, weight, failure row) of the failures
//     k * kScaleJobRows, ... in order of the observation numbers, from their
//     rows' exit and weight cells, which no scaling writes.
// Each job writes its own rows and list cells only, so that the jobs give
// what one pass gives. Inputs: the block (width cells a row), bySeq (its
// rows by observation number), p, D, V (held square: each product reads
// a row of it in order, the sums in the order of the packed product's).
// Outputs: the scaled block, g's lists, known (a flag a row). Work: per
// job, D r and whether it met an unknown residual.
struct EventPreparation {
    double* block;
    std::size_t width, rows;
    std::int32_t p;
    double D;
    const std::vector<double>* V;  // p x p
    const UnsetVector<std::uint64_t>* bySeq;
    Events* g;
    std::vector<char>* known;
    std::vector<char>* unknownIn;  // per job: whether it met an unknown residual
};

void prepare_events(void* data, std::int32_t k) {
    const EventPreparation& e = *static_cast<const EventPreparation*>(data);
    const auto P = static_cast<std::size_t>(e.p);
    std::vector<double> Dr(P);
    const std::size_t from = static_cast<std::size_t>(k) * kScaleJobRows;
    bool unknown = false;
    for (std::size_t f = from, to = std::min(e.rows, from + kScaleJobRows); f < to; ++f) {
        double* r = e.block + f * e.width + FailureCells::kLead;
        const bool known = !is_missing(r[0]);
        (*e.known)[f] = known ? 1 : 0;
        unknown = unknown || !known;
        if (!known) continue;
        for (std::size_t j = 0; j < P; ++j) Dr[j] = e.D * r[j];
        for (std::size_t i = 0; i < P; ++i) {
            const double* v = e.V->data() + i * P;
            double s = 0.0;
            for (std::size_t j = 0; j < P; ++j) s += v[j] * Dr[j];
            r[i] = s;
        }
    }
    (*e.unknownIn)[static_cast<std::size_t>(k)] = unknown ? 1 : 0;
    Events& g = *e.g;
    for (std::size_t i = from, to = std::min(e.bySeq->size(), from + kScaleJobRows); i < to; ++i) {
        const std::size_t f = (*e.bySeq)[i];
        const double* row = e.block + f * e.width;
        g.time[i] = row[FailureCells::kExit];
        g.fw[i] = row[FailureCells::kWeight];
        g.row[i] = f;
    }
}

// Whether every failure's residual is known (else the lists hold the
// unknown ones too).
bool prepare_event_lists(PassOrderCells& block, const UnsetVector<std::uint64_t>& bySeq, Events& g, double D,
                         const std::vector<double>& V, std::vector<char>& known) {
    const std::size_t rows = block.size() / g.width;
    g.time.resize(bySeq.size());
    g.fw.resize(bySeq.size());
    g.row.resize(bySeq.size());
    known.assign(rows, 0);
    const auto jobs = static_cast<std::int32_t>((std::max(rows, bySeq.size()) + kScaleJobRows - 1) / kScaleJobRows);
    std::vector<char> unknownIn(static_cast<std::size_t>(jobs), 0);
    std::vector<double> square(static_cast<std::size_t>(g.p) * static_cast<std::size_t>(g.p));
    zmmovsr(V.data(), square.data(), g.p);
    EventPreparation e{block.data(), g.width, rows, g.p, D, &square, &bySeq, &g, &known, &unknownIn};
    run_jobs(jobs, &prepare_events, &e, pass_threads());
    return std::none_of(unknownIn.begin(), unknownIn.end(), [](char c) { return c != 0; });
}

}  // namespace

std::int32_t tvgzph(ProcContext* ctx, const CoxFit& fit) {
    ZphOptions* z = ctx->requests.zphOptions;
    const std::int32_t p = ctx->design.parameterCount;
    if (z == nullptr || ctx->model.noFit || p == 0 || fit.covariance == nullptr) return 0;
    if (ctx->data.scoreRowFile == nullptr || ctx->data.scoreRowFile->handle == nullptr) return 0;
    const bool km = z->transform == ZphTransform::KaplanMeier;
    GroupObservations obs = group_observations(ctx, fit, km ? CheckCells::SpansAndFailures : CheckCells::Failures);
    const auto P = static_cast<std::size_t>(p);
    const std::vector<double> V = estimated_covariance(ctx, fit);
    const double D = ctx->data.groupEventTotal;
    Events g;
    g.p = p;
    g.block = obs.failureRows.data();
    g.width = FailureCells::kLead + P;
    UnsetVector<std::uint64_t> bySeq = by_observation_number(obs.failureRows, g.width, ctx->data.observationsRead);
    reserve_in_huge_pages(g.time, bySeq.size());
    reserve_in_huge_pages(g.fw, bySeq.size());
    reserve_in_huge_pages(g.row, bySeq.size());
    // Every failure enters the product-limit estimate, whether its residual
    // is known or not: in their own list when some residual is not known.
    // The lists are first filled on the workers, with the scaling, as if
    // every residual were known (the common case, where each list is the
    // failures' in order); else they are made again here, leaving out the
    // rows whose residual was not known before the scaling.
    std::vector<char> known;
    const bool everyKnown = prepare_event_lists(obs.failureRows, bySeq, g, D, V, known);
    std::vector<double> failureTimes, failureWeights;
    if (!everyKnown) {
        g.time.clear(), g.fw.clear(), g.row.clear();
        for (const std::size_t f : bySeq) {
            const double* row = obs.failureRows.data() + f * g.width;
            if (km) failureTimes.push_back(row[FailureCells::kExit]), failureWeights.push_back(row[FailureCells::kWeight]);
            if (known[f] == 0) continue;
            g.time.push_back(row[FailureCells::kExit]);
            g.fw.push_back(row[FailureCells::kWeight]);
            g.row.push_back(f);
        }
    }
    const std::span<const double> times = everyKnown ? std::span<const double>(g.time) : failureTimes;
    const std::span<const double> weights = everyKnown ? std::span<const double>(g.fw) : failureWeights;
    const std::vector<double> gt = zph_transformed_times(z->transform, g.time, g.fw, times, weights, obs.spans, pass_threads());
    if (z->noTest == 0 && !ctx->options.noPrint) print_tests(ctx, fit, *z, sums_of(g, gt), V);
    const bool graphs = graphs_wanted(ctx, *z);
    if (z->outData == nullptr && !graphs) return 1;
    // The order of the rows, found once for OUT= and the plot data, and not
    // at all when neither takes rows.
    UnsetVector<std::uint64_t> order;
    bool ordered = false;
    const auto order_of = [&]() -> const UnsetVector<std::uint64_t>& {
        if (!ordered) order = transformed_order(gt, std::move(bySeq)), ordered = true;
        return order;
    };
    if (z->outData != nullptr) write_out(ctx, fit, *z, g, gt, order_of());
    if (graphs) draw_graphs(ctx, fit, *z, g, gt, order_of);
    return 1;
}

}  // namespace tavro
