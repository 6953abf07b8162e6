// The cumulative incidence rows of BASELINE under EVENTCODE=.
#include "output/cif_rows.h"

#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "common/baseline_record.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "compete/cumulative_incidence.h"
#include "compete/fine_gray_fit.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/services.h"
#include "output/baseline_curves.h"
#include "prob/normal.h"

namespace tavro {

namespace {

namespace bc = baseline_cell;

// Turns a fitted competing-risks model into output rows in three steps. cif_variance_wanted
// decides whether standard errors and limits are asked for, and its answer is meant for
// cif_stratum, which gathers once what every curve of a stratum shares. cif_set_rows then
// evaluates one covariate set against that CifStratum without changing it, so one stratum can
// serve many sets. The variance flag kept in the stratum, not the caller's request, governs the
// later step.
constexpr std::int32_t kStdCif = bc::kCif + 1;
constexpr std::int32_t kLowerCif = bc::kCif + 2;
constexpr std::int32_t kUpperCif = bc::kCif + 3;

compete::CifScale scale_of(LimitTransform t) {
    switch (t) {
    case LimitTransform::Linear: return compete::CifScale::Linear;
    case LimitTransform::LogLog: return compete::CifScale::LogLog;
    case LimitTransform::Log: break;
    }
    return compete::CifScale::Log;
}

// Under COVS(AGGREGATE) with ID the rows of one ID value form a cluster:
// their influences add before they are squared, as their score residuals
// do in the sandwich.
void number_clusters(const ProcContext* ctx, CifStratum& s) {
    const FineGrayRowLayout& l = s.rows.layout;
    // On this return clusters stays empty, which cif_set_rows takes as no clustering.
    if (!has_any(ctx->options.covarianceOptions, CovarianceOptions::Aggregate) || l.idDoubles == 0) return;
    std::map<std::string, std::int64_t> numbers;
    s.clusters.resize(static_cast<std::size_t>(s.rows.n));
    for (std::int64_t i = 0; i < s.rows.n; ++i) {
        const double* id = s.rows.rows + i * l.width + l.id;
        // The ID is compared as raw bytes, idWidth of them starting at its first double, so values
        // match only when every byte does.
        const std::string key(reinterpret_cast<const char*>(id), static_cast<std::size_t>(ctx->data.idWidth));
        // The size is read before emplace, so a new ID gets the next number from 0 and a repeated
        // one keeps its own: IDs A, B, A give 0, 1, 0 and a count of 2.
        const auto next = static_cast<std::int64_t>(numbers.size());
        s.clusters[static_cast<std::size_t>(i)] = numbers.emplace(key, next).first->second;
    }
    s.clusterCount = static_cast<std::int64_t>(numbers.size());
}

}  // namespace

bool cif_variance_wanted(ProcContext* ctx) {
    const BaselineRecord* b = ctx->output.baseline;
    // Both plot bits must be set; a CIF plot without limits does not ask for the variance.
    const bool plotLimits = has_all(ctx->options.plotRequests, PlotRequests::Cif | PlotRequests::Cl);
    if (b == nullptr || !(b->cifVariance || plotLimits)) return false;
    if (ctx->requests.freqPresent && ctx->requests.freqNoTruncate) {
        if (ctx->data.byGroupNumber <= 1) xpmlog(msg::kCifVarianceWithNoTruncate);
        return false;
    }
    return ctx->output.normalSample != 0;
}

CifStratum cif_stratum(ProcContext* ctx, const CoxFit& fit, const StratumRecord* record, bool variance) {
    CifStratum s;
    // A request is dropped when the fit has no model covariance or no sandwich was formed;
    // residuals and clusters then stay empty.
    s.variance = variance && fit.modelCovariance != nullptr && sandwich_formed(ctx, fit);
    compete::StratumAtEstimates a =
        compete::stratum_at_estimates(ctx, record, fit.beta, s.rowData, s.events, s.variance ? &s.residuals : nullptr);
    s.rows = a.rows;
    s.censoring = std::move(a.censoring);
    // Must follow the assignment of s.rows, whose layout and row count the numbering reads.
    if (s.variance) number_clusters(ctx, s);
    return s;
}

std::vector<double> cif_set_rows(const ProcContext* ctx, const CoxFit& fit, const CifStratum& s, const double* x, double offset,
                                 double xbeta, double stdXbeta) {
    compete::CifRequest q;
    q.beta = fit.beta;
    q.x = x;
    q.offset = offset;
    q.variance = s.variance;
    q.V = fit.modelCovariance;
    q.residuals = s.residuals.data();
    if (!s.clusters.empty()) {
        q.clusters = s.clusters.data();
        q.clusterCount = s.clusterCount;
    }
    // Two-sided limits: an alpha of 0.05 gives the normal quantile at 0.975, about 1.96.
    q.z = zprobit(1.0 - ctx->output.baselineAlpha / 2.0);
    q.scale = scale_of(ctx->output.baselineClType);
    const std::vector<compete::CifPoint> points = compete::cif_curve(s.rows, s.events, s.censoring, q);
    // Every cell starts missing, so those not assigned below are output as missing.
    std::vector<double> rows(points.size() * bc::kCount, missing_value());
    for (std::size_t k = 0; k < points.size(); ++k) {
        double* r = rows.data() + k * bc::kCount;
        const compete::CifPoint& pt = points[k];
        r[bc::kTime] = pt.time;
        r[bc::kXbeta] = xbeta;
        r[bc::kStdXbeta] = stdXbeta;
        r[bc::kCif] = pt.cif;
        r[kStdCif] = pt.stdErr;
        r[kLowerCif] = pt.lower;
        r[kUpperCif] = pt.upper;
    }
    return rows;
}

}  // namespace tavro
