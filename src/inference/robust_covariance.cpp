// The robust sandwich covariance and the robust score test: the runs of the
// score-residual routines over a BY group's strata, the aggregation by
// subject, and the two robust tests of the global null hypothesis.
#include "inference/robust_covariance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "common/codes.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "data/risk_rows.h"
#include "data/stratum_walk.h"
#include "linalg/dense/bordered_sweeps.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/packed.h"
#include "host/services.h"
#include "host/status.h"
#include "inference/collapse_residuals.h"
#include "inference/global_tests.h"
#include "inference/risk_set_means.h"
#include "inference/score_residuals.h"
#include "linalg/dense/packed_matrix.h"
#include "prob/gamma.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {


// Doubles of a work area: a packed matrix of order p + 1, then p reference
// diagonals.
std::int64_t work_doubles(std::int32_t p) { return packed_size(p + 1) + p; }

// The group's work areas, made once per BY group.
RobustCovariance* group_record(ProcContext* ctx) {
    RobustCovariance* rc = ctx->data.robust;
    const std::int32_t p = ctx->design.parameterCount;
    if (rc->group != ctx->data.byGroupNumber || rc->scoreWork == nullptr) {
        rc->scoreWork = pool_new<double>(ctx->host.groupPool, work_doubles(p));
        rc->group = ctx->data.byGroupNumber;
    }
    rc->subjectRowBytes = 8 * static_cast<std::int64_t>(p) + ctx->data.idWidth;
    rc->subjectRows = 0;
    rc->unusableObservation = 0.0;
    return rc;
}

// The fit's robust covariance area, made once per fit record.
void sandwich_area(const ProcContext* ctx, CoxFit& fit) {
    if (fit.robustCovariance == nullptr) fit.robustCovariance = pool_new<double>(ctx->host.groupPool, packed_size(ctx->design.parameterCount));
}

bool aggregate(const ProcContext* ctx) { return has_any(ctx->options.covarianceOptions, CovarianceOptions::Aggregate); }

// The risk-set mean file is open for the group (the driver opens it before
// the fit).
bool means_open(const ProcContext* ctx) { return ctx->data.scoreRowFile != nullptr && ctx->data.scoreRowFile->handle != nullptr; }

// A residual that is not a number makes the result missing: the warning
// names the first observation whose residual it was.
bool residuals_usable(ProcContext* ctx) {
    const double seq = ctx->data.robust->unusableObservation;
    if (seq == 0.0) return true;
    xpmlog(msg::kResidualNotANumber, {MsgArg(static_cast<long long>(seq))});
    raise_return_code(ctx, kExitWarning);
    return false;
}

// The observations whose residuals a per-observation run sums: the rows
// kept in the strata with events (the others' residuals are 0).
std::int64_t observations_with_residuals(const ProcContext* ctx) {
    std::int64_t n = 0;
    for (const StratumRecord* s = ctx->data.strata; s != nullptr; s = s->next)
        if (has_mean_rows(s)) n += s->observationsUsed;
    return n;
}

}  // namespace

bool too_few_clusters(ProcContext* ctx, std::int64_t clusters) {
    const std::int32_t p = ctx->design.parameterCount;
    const auto k = static_cast<std::int32_t>(std::count_if(ctx->likelihood.paramStatus, ctx->likelihood.paramStatus + p,
                                                           [](char c) { return c != '0'; }));
    if (k == 0 || clusters > k) return false;
    if (ctx->report.tooFewClustersNotedGroup != ctx->data.byGroupNumber) {
        ctx->report.tooFewClustersNotedGroup = ctx->data.byGroupNumber;
        xpmlog(msg::kTooFewClusters,
               {MsgArg(static_cast<long long>(clusters)), MsgArg(k)});
    }
    raise_return_code(ctx, kExitWarning);
    return true;
}

// One run of the residual routines over the group's strata with events, in
// list order: each stratum's rows from their place on the sorted row file,
// its event-time terms from its pages of the risk-set mean file. Under
// AGGREGATE the subject rows are then summed by subject into target.S.
// False when the residuals cannot give a result (a sort that failed).
bool score_residual_run(ProcContext* ctx, const ResidualTarget& target) {
    SeqFile* rows = ctx->data.utilityFiles[kInputRowFileSlot];
    UtilityFile* means = ctx->data.scoreRowFile;
    std::int64_t pageBase = 0;
    for_each_stratum_rows(ctx, [&](const StratumRecord* s, std::int32_t number, double position) {
        if (!has_mean_rows(s)) return;
        xcpntd(rows, position);
        if (ctx->model.ties == Ties::Efron) EfronScoreRes(ctx, s, number - 1, means, pageBase, target);
        else BreslScoreRes(ctx, s, number - 1, means, pageBase, target);
        pageBase += stratum_page_count(means, s->eventTimeCount);
    });
    if (target.perObservation) return true;
    return CollapseScoreResiduals(ctx, *target.subjectRows, target.S) == 0;
}

void robust_setup(ProcContext* ctx) {
    if (ctx->options.idVariableCount == 0 && has_any(ctx->options.covarianceOptions, CovarianceOptions::Aggregate)) {
        xpmlog(msg::kAggregateWithoutId);
        ctx->options.covarianceOptions &= ~CovarianceOptions::Aggregate;
    }
    ctx->data.robust = pool_new<RobustCovariance>(ctx->host.procPool);
}

void robust_after_fit(ProcContext* ctx, CoxFit& fit) {
    if (means_open(ctx)) tvgsuff(ctx, fit.beta, ctx->data.scoreRowFile);
    const bool covs = has_any(ctx->options.covarianceOptions, CovarianceOptions::Sandwich);
    if (!ctx->model.competingRisks && covs && ctx->data.robust != nullptr) tvgrobu(ctx, fit);
}

std::int32_t tvgrobu(ProcContext* ctx, CoxFit& fit) {
    RobustCovariance* rc = group_record(ctx);
    sandwich_area(ctx, fit);
    const std::int32_t p = ctx->design.parameterCount;
    if (!means_open(ctx)) {
        std::fill_n(fit.robustCovariance, packed_size(p), missing_value());
        return 0;
    }
    double* S = rc->scoreWork;
    std::fill_n(S, packed_size(p), 0.0);
    ResidualTarget target;
    target.beta = fit.beta;
    target.perObservation = !aggregate(ctx);
    target.S = S;
    target.subjectRows = &rc->subjectRows;
    target.outScores = ctx->options.scoreOut;
    const bool sorted = score_residual_run(ctx, target);
    double* V = fit.robustCovariance;
    rc->degenerate = false;
    if (!residuals_usable(ctx) || !sorted) {
        std::fill_n(V, packed_size(p), missing_value());
        return 0;
    }
    if (too_few_clusters(ctx, target.perObservation ? observations_with_residuals(ctx) : rc->clusters)) {
        rc->degenerate = true;
        std::fill_n(V, packed_size(p), missing_value());
        return 0;
    }
    for (std::int32_t i = 0; i < p; ++i) {
        if (ctx->likelihood.paramStatus[i] != '0') continue;
        for (std::int32_t j = 0; j < p; ++j) S[packed_index_sym(i, j)] = 0.0;
    }
    zqforms(p, fit.covariance, S, V, fit.sumsWork);
    return 0;
}

std::int32_t tvggsco(ProcContext* ctx, CoxFit& fit) {
    RobustCovariance* rc = group_record(ctx);
    sandwich_area(ctx, fit);
    const std::int32_t p = ctx->design.parameterCount;
    const std::int64_t P = packed_size(p);
    xcpoint(rc->robustScoreFile, kFileEmpty);
    if (!means_open(ctx)) return 0;
    double* work = rc->scoreWork;
    std::fill_n(work, work_doubles(p), 0.0);
    tvgsuff(ctx, fit.beta, ctx->data.scoreRowFile);
    ResidualTarget target;
    target.beta = fit.beta;
    target.perObservation = !aggregate(ctx);
    target.S = work;
    target.U = work + P;
    target.subjectRows = &rc->subjectRows;
    const bool sorted = score_residual_run(ctx, target);
    if (!residuals_usable(ctx) || !sorted) std::fill_n(work, work_doubles(p), missing_value());
    for (std::int32_t i = 0; i < p; ++i) work[packed_size(p + 1) + i] = work[packed_index(i, i)];
    xcwrite(rc->robustScoreFile, work, 8 * work_doubles(p));
    return 0;
}

ChiSquareTest robust_score_test(ProcContext* ctx, const CoxFit& fit) {
    ChiSquareTest t{missing_value(), 0, 0.0, missing_value()};
    RobustCovariance* rc = ctx->data.robust;
    if (rc == nullptr || rc->robustScoreFile == nullptr || rc->degenerate) return t;
    const std::int32_t p = ctx->design.parameterCount;
    double* work = group_record(ctx)->scoreWork;
    xcpoint(rc->robustScoreFile, kFileRewind);
    if (xcread(rc->robustScoreFile, work, 8 * work_doubles(p)) != 0) return t;
    if (std::any_of(work, work + work_doubles(p), [](double v) { return !std::isfinite(v); })) return t;
    work[packed_index(p, p)] = 0.0;
    std::string status(static_cast<std::size_t>(p) + 2, '0');
    t.df = tvgfswp(work, p, ctx->likelihood.paramSelect, status.data(), fit.sumsWork, ctx->model.singular);
    t.chiSquare = -work[packed_index(p, p)];
    if (t.df > 0) t.pValue = zpgx2(t.chiSquare, t.df);
    return t;
}

ChiSquareTest robust_wald_test(ProcContext* ctx, const CoxFit& fit) {
    if (ctx->data.robust == nullptr) return ChiSquareTest{missing_value(), 0, 0.0, missing_value()};
    return covariance_wald_test(ctx, fit, fit.robustCovariance);
}

}  // namespace tavro
