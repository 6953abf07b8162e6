#include "bayes/spline/spline_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bayes/bayes_end.h"
#include "bayes/bayes_run.h"
#include "bayes/spline/spline_model.h"
#include "common/bridges.h"
#include "common/optimizer_bridge.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "data/risk_rows.h"
#include "fit/divergence.h"
#include "fit/halving_newton.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/packed.h"
#include "host/services.h"
#include "host/status.h"
#include "optimizer/optimizer_module.h"
#include "prob/normal.h"
#include "tables/table_printing.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

constexpr std::int64_t kChunkRows = 4096;
// A read block is cut into whole value chunks (spline_value_chunks).
static_assert(kChunkRows % kSplineChunkRows == 0);
// The relative gradient criterion of the fit: the estimates start the chains
// and fill the tables to the digits shown; Newton's steps reach it in an
// iteration or two more than the techniques' default (NLOPTIONS GCONV= still
// rules).
constexpr double kFitGconv = 1e-12;
// The start's Newton steps: the Cox fit's default MAXITER=25; from the
// exponential start a handful reach the maximum.
constexpr std::int32_t kStartSteps = 25;
constexpr std::int32_t kNameWidth = 32;
constexpr std::int32_t kKnotNameWidth = 8;

std::int32_t stratum_count(const ProcContext* ctx) {
    std::int32_t L = 0;
    for (const StratumRecord* s = ctx->data.strata; s != nullptr; s = s->next) ++L;
    return L;
}

void put_name(char* field, std::int32_t width, const char* text, std::int64_t length) {
    std::memset(field, ' ', static_cast<std::size_t>(width));
    std::memcpy(field, text, static_cast<std::size_t>(std::min<std::int64_t>(length, width)));
}

void put_gamma_name(char* field, std::int32_t width, std::int32_t number) {
    char text[16];
    const int length = std::snprintf(text, sizeof text, "Gamma%d", number);
    put_name(field, width, text, length);
}

template <typename Fn>
Fn method(const OptimizerBridge* bridge, int slot) {
    return reinterpret_cast<Fn>(bridge_slot(bridge->methodTable, slot));
}

// The model's log likelihood with its derivatives at a point where the
// guards of RoystonParmer let it be evaluated.
NewtonLikelihood spline_likelihood(ProcContext* ctx) {
    return [ctx](const double* theta, double& logLik, double* gradient, double* information) {
        return RoystonParmer(ctx, theta, &logLik, gradient, information) == 0 && std::isfinite(logLik);
    };
}

// The optimizer's start (estimates, n values, in and out): the exponential
// start moved by Newton's steps, each halved until the hazard is positive
// at every event and the log likelihood does not fall. From the
// exponential start a whole Newton step often lands where exp(eta) is
// huge (the spline terms grow with the cube of the log time), and the
// ridged Newton steps of the optimizer, whose ridge is scaled to the
// largest diagonal of an information whose diagonals span orders of
// magnitude, then crawl to their iteration limit. The log likelihood is
// concave on the region where the hazard is positive, so the halved steps
// reach its maximum wherever it exists; the optimizer then ends the fit by
// its own criteria from there. A point where the likelihood cannot be
// evaluated leaves the start as it is.
void newton_start(ProcContext* ctx, SplineModel* m) {
    const HalvingNewtonEnd e = halving_newton(m->totalCount, m->estimates, spline_likelihood(ctx), ctx->model.singular, 0, kStartSteps);
    if (e.evaluated) std::copy(e.theta.begin(), e.theta.end(), m->estimates);
}

}  // namespace

SplineModel* make_spline_model(ProcContext* ctx) {
    const BayesRecord* b = ctx->requests.bayes;
    BayesRun& run = bayes_run(ctx);
    HostPool* pool = ctx->host.groupPool;
    auto* m = pool_new<SplineModel>(pool);
    const std::int32_t p = ctx->design.parameterCount;
    m->rowFile = ctx->data.utilityFiles[kObsFileSlot];
    m->knotCount = b->splineBaseline + 1;
    m->splineCount = m->knotCount * stratum_count(ctx);
    m->regressionCount = p;
    m->totalCount = m->splineCount + p;
    const std::int64_t n = m->totalCount;
    m->infoMatrix = pool_new<double>(pool, packed_size(n + 1));
    m->gradient = m->infoMatrix + packed_size(n);
    double* block = pool_new<double>(pool, 4 * n + 1);
    m->estimates = block;
    m->stdErrors = block + n;
    m->basisRow = block + 2 * n;
    m->slopeRow = block + 3 * n;
    m->estimableColumns = p > 0 ? pool_new<std::int32_t>(pool, p) : nullptr;
    m->statusChars = pool_new<char>(pool, 2 * n + 2);
    m->chunkRows = kChunkRows;
    m->basisCache = nullptr;
    m->basisCacheFilled = false;
    m->valuePasses = false;
    m->crew = nullptr;
    m->crews = nullptr;
    m->valueBlocks = nullptr;
    m->valueBlocksFilled = false;
    m->rowChunk = pool_new<double>(pool, kChunkRows * spline_row_layout(ctx, p).width);
    run.splineModel = m;
    return m;
}

void spline_start_values(ProcContext* ctx, SplineModel* m) {
    std::fill(m->estimates, m->estimates + m->totalCount, 0.0);
    std::int32_t block = 0;
    for (const StratumRecord* s = ctx->data.strata; s != nullptr; s = s->next, block += m->knotCount) {
        m->estimates[block] = -std::log(s->timePerEvent);
        m->estimates[block + 1] = 1.0;
    }
}

void screen_regression_columns(ProcContext* ctx, SplineModel* m) {
    const std::int32_t n = m->totalCount, S = m->splineCount, p = m->regressionCount;
    double ll = 0.0;
    RoystonParmer(ctx, m->estimates, &ll, m->gradient, m->infoMatrix);
    m->gradient[n] = 0.0;
    for (std::int32_t i = 0; i < n; ++i) m->basisRow[i] = m->infoMatrix[packed_index(i, i)];
    for (std::int32_t i = 0; i < n; ++i) {
        m->statusChars[i] = '0';
        zsweep(m->infoMatrix, i, n + 1, m->statusChars, m->slopeRow, m->basisRow[i] * ctx->model.singular);
    }
    std::int32_t q = 0;
    for (std::int32_t i = 0; i < p; ++i)
        if (m->statusChars[S + i] == '1') m->estimableColumns[q++] = i;
    if (q < p) {
        // The rows of the estimable columns alone, on the scratch row file.
        const SplineRowLayout full = spline_row_layout(ctx, p), reduced = spline_row_layout(ctx, q);
        SeqFile* from = ctx->data.utilityFiles[kObsFileSlot];
        SeqFile* to = ctx->data.utilityFiles[kScratchRowFileSlot];
        std::vector<double> row(static_cast<std::size_t>(full.width));
        xcpntd(from, 0.0);
        xcpntd(to, -2.0);
        for (const StratumRecord* s = ctx->data.strata; s != nullptr; s = s->next) {
            for (std::int64_t i = 0; i < s->observationsUsed; ++i) {
                xcread(from, row.data(), full.bytes());
                for (std::int32_t k = 0; k < q; ++k) row[static_cast<std::size_t>(reduced.x + k)] = row[static_cast<std::size_t>(full.x + m->estimableColumns[k])];
                xcwrite(to, row.data(), reduced.bytes());
            }
        }
        m->rowFile = to;
    }
    m->regressionCount = q;
    m->totalCount = S + q;
    spline_start_values(ctx, m);
}

std::int32_t fit_spline_model(ProcContext* ctx, SplineModel* m) {
    BayesRun& bayes = bayes_run(ctx);
    OptimizerBridge* bridge = ctx->host.optimizerBridge;
    const std::int32_t n = m->totalCount;
    newton_start(ctx, m);
    begin_optimizer_problem(ctx);
    OptimizerCallbacks* cb = bridge->callbacks;
    cb->function = &roystonFunc;
    cb->gradient = &roystonGradFunc;
    cb->hessian = &roystonHessGradFunc;
    OptimizerProblem* problem = bridge->problem;
    problem->userData = ctx;
    problem->start = m->estimates;
    problem->setting1 = problem->setting2 = 1;
    if (problem->technique == OptimizerTechnique::Default)
        problem->technique = n <= 40 ? OptimizerTechnique::NewtonRidge : OptimizerTechnique::QuasiNewton;
    problem->tolerance = kFitGconv;
    const auto setUp = method<OptimizerSetUpFn>(bridge, kOptimizerSetUpSlot);
    const std::int32_t ready = setUp != nullptr ? setUp(bridge, n) : -1;
    if (ready != 0) {
        stop_group(ctx, kExitGroupUnfit, msg::kSplineOptimizerSetUp, {MsgArg(ready)});
        return 1;
    }
    const std::int32_t status = method<OptimizerSolveFn>(bridge, kOptimizerSolveSlot)(bridge);
    OptimizerRunState* solved = bridge->result;
    std::copy(solved->iteration->current, solved->iteration->current + n, m->estimates);
    if (status != kOptimizerConverged) {
        stop_group(ctx, kExitGroupUnfit, msg::kSplineFitFailed, {MsgArg(status)});
        return 1;
    }
    problem->covarianceSetting = 2;
    solved->requestCode = ResultRequest::Covariance;
    method<OptimizerResultsFn>(bridge, kOptimizerResultsSlot)(bridge);
    std::copy(solved->hessian->packed, solved->hessian->packed + packed_size(n), m->infoMatrix);
    for (std::int32_t i = 0; i < n; ++i) {
        const double v = m->infoMatrix[packed_index(i, i)];
        m->stdErrors[i] = v > 0.0 ? std::sqrt(v) : missing_value();
        if (v > 0.0) continue;
        char name[kNameWidth];
        const ParameterName* names = bayes.parameterNames;
        if (names != nullptr) xpmlog(msg::kSplineVarianceNotPositive, {MsgArg(static_cast<std::int32_t>(names[i].length)), MsgArg(names[i].text, static_cast<std::int32_t>(names[i].length))});
        else {
            put_gamma_name(name, kNameWidth, i + 1);
            xpmlog(msg::kSplineVarianceNotPositive, {MsgArg(kNameWidth), MsgArg(name, kNameWidth)});
        }
        raise_return_code(ctx, kExitWarning);
    }
    double ll = 0.0;
    RoystonParmer(ctx, m->estimates, &ll, nullptr, nullptr);
    bayes.mleEstimates = m->estimates;
    bayes.mleStdErrors = m->stdErrors;
    bayes.mleCovariance = m->infoMatrix;
    bayes.mleLogLik = ll;
    return 0;
}

std::vector<std::int32_t> spline_divergent_estimates(ProcContext* ctx, const SplineModel* m) {
    // At least one step: the optimizer's own criterion has already stopped it.
    return probe_divergence(m->totalCount, m->estimates, spline_likelihood(ctx), ctx->model.singular, 1);
}

void print_knots(ProcContext* ctx, const SplineModel* m) {
    BayesSetup& setup = *ctx->bayesSetup;
    char* name = ctx->report.nameBuffer;
    double* row = ctx->report.rowValues;
    begin_table(ctx, setup.splineKnotsData, "Stat.Tavro.Knots");
    std::int32_t stratum = 0;
    for (const StratumRecord* s = ctx->data.strata; s != nullptr; s = s->next) {
        row[0] = ++stratum;
        for (std::int32_t j = 0; j < m->knotCount; ++j) {
            put_gamma_name(name, kKnotNameWidth, j + 1);
            row[1] = s->splineKnots[m->knotCount + j];
            add_table_row(setup.splineKnotsData);
        }
    }
    finish_table(ctx, setup.splineKnotsData);
}

void print_spline_mle(ProcContext* ctx, const SplineModel* m) {
    BayesSetup& setup = *ctx->bayesSetup;
    char* name = ctx->report.nameBuffer;
    double* row = ctx->report.rowValues;
    const double alpha = ctx->model.modelAlpha;
    char confidence[32];
    const int length = std::snprintf(confidence, sizeof confidence, "%g", (1.0 - alpha) * 100.0);
    begin_table(ctx, setup.estimatesData, "Stat.Tavro.Mle", {{"Confidence", confidence, length}});
    const double z = zprobit(1.0 - alpha / 2.0);
    const auto put_values = [&](double estimate, double se) {
        row[0] = 1.0;
        row[1] = estimate;
        row[2] = se;
        row[3] = is_missing(se) ? missing_value() : estimate - z * se;
        row[4] = is_missing(se) ? missing_value() : estimate + z * se;
    };
    for (std::int32_t i = 0; i < m->splineCount; ++i) {
        put_gamma_name(name, kNameWidth, i + 1);
        put_values(m->estimates[i], m->stdErrors[i]);
        add_table_row(setup.estimatesData);
    }
    std::int32_t k = m->splineCount;
    for (std::int32_t i = 0; i < ctx->design.parameterCount; ++i) {
        const ParameterName& pn = ctx->design.groupParameterNames[i];
        put_name(name, kNameWidth, pn.text, pn.length);
        if (m->statusChars[m->splineCount + i] == '1') {
            put_values(m->estimates[k], m->stdErrors[k]);
            ++k;
        } else {
            row[0] = 0.0;
            row[1] = 0.0;
            row[2] = row[3] = row[4] = missing_value();
        }
        add_table_row(setup.estimatesData);
    }
    finish_table(ctx, setup.estimatesData);
}

}  // namespace tavro
