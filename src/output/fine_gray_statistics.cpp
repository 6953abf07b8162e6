/*
 * Fills the output columns of a Fine-Gray fit in two passes. The first walks the strata that were
 * not skipped, evaluates each at the estimates and writes each row's statistics at the place its
 * observation number gives. The second rereads the strata through the general row reader and fills
 * in the linear predictor and its standard error where the first left them missing. The missing
 * values in the XBETA column are the only link between the passes, so their order matters.
 */
#include "output/fine_gray_statistics.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "compete/fine_gray_fit.h"
#include "data/stratum_walk.h"
#include "host/missing.h"
#include "host/packed.h"
#include "linalg/dense/packed_matrix.h"
#include "output/stratum_rows.h"

namespace tavro {

namespace {

// x'Vx from the packed lower triangle: each diagonal term counts once and each element below it
// twice, for its mirror image. With V = (4; 1, 9) and x = (1, 2) the sum is 4 + 36 + 2*1*2*1 = 44.
double quadratic_form(const double* V, const double* x, std::int32_t p) {
    double s = 0.0;
    for (std::int32_t a = 0; a < p; ++a) {
        s += V[packed_index(a, a)] * x[a] * x[a];
        for (std::int32_t b = 0; b < a; ++b) s += 2.0 * V[packed_index(a, b)] * x[a] * x[b];
    }
    return s;
}

// The rows that the fit did not use (a missing time or event code) but
// whose design row can be built: XBETA= and STDXBETA= only. When every
// observation has its XBETA from the fit's rows, there is nothing to read.
void unused_rows(ProcContext* ctx, const CoxFit& fit, StatisticColumns& out, const double* V) {
    const std::int32_t p = ctx->design.parameterCount;
    double* xbeta = out.column(out.cells().first(OutputStatistic::Xbeta));
    if (std::none_of(xbeta, xbeta + out.rows(), [](double v) { return is_missing(v); })) return;
    double* stdXbeta = out.column(out.cells().first(OutputStatistic::StdXbeta));
    StratumRowReader reader(ctx, fit.beta);
    FittedRow r;
    for_each_stratum_rows(ctx, [&](const StratumRecord* st, std::int32_t /*number*/, double position) {
        reader.open(st, position);
        while (reader.next(r)) {
            // Observation numbers count from 1. The range test is written in the positive and then
            // negated so that a NaN number, which fails every comparison, is passed over too.
            if (!r.designBuilt || !(r.seq >= 1.0 && r.seq <= static_cast<double>(out.rows()))) continue;
            const auto k = static_cast<std::int64_t>(r.seq) - 1;
            if (!is_missing(xbeta[k])) continue;
            xbeta[k] = r.eta;
            stdXbeta[k] = standard_error_of(quadratic_form(V, r.x, p));
        }
    });
}

}  // namespace

void tvgpshs(ProcContext* ctx, const CoxFit& fit, std::int32_t fitStatus, StatisticColumns& out) {
    // Returns before any column is touched, so the cells stay as the caller set them.
    if (fitStatus != 0 || fit.covariance == nullptr || ctx->model.selection == Selection::Score) return;
    const std::int32_t p = ctx->design.parameterCount;
    const std::vector<std::int32_t> column = group_step_columns(ctx, out.cells().P);
    const StatisticCells& c = out.cells();
    std::vector<double*> schoenfeld(static_cast<std::size_t>(p)), score(static_cast<std::size_t>(p));
    for (std::int32_t a = 0; a < p; ++a) {
        // A BY group may have fewer parameters than the step: with step parameters A, B, C and
        // group parameters A, C, column is {0, 2}, and B's cells are not written.
        const std::int32_t j = column[static_cast<std::size_t>(a)];
        schoenfeld[static_cast<std::size_t>(a)] = out.column(c.first(OutputStatistic::ResSch) + j);
        score[static_cast<std::size_t>(a)] = out.column(c.first(OutputStatistic::ResSco) + j);
    }
    double* xbeta = out.column(c.first(OutputStatistic::Xbeta));
    double* stdXbeta = out.column(c.first(OutputStatistic::StdXbeta));
    double* cif = out.column(c.first(OutputStatistic::Cif));
    const double* V = fit.covariance;
    std::vector<double> rows, u;
    compete::EventTimes e;
    for (StratumRecord* st = ctx->data.strata; st != nullptr; st = st->next) {
        if (st->skipped != 0) continue;
        const compete::StratumRows s = compete::stratum_at_estimates(ctx, st, fit.beta, rows, e, &u).rows;
        const FineGrayRowLayout& l = s.layout;
        for (std::int64_t i = 0; i < s.n; ++i) {
            const double* r = s.rows + i * l.width;
            // A layout without a sequence column gives k = -1, and the row is then skipped.
            const auto k = l.seq >= 0 ? static_cast<std::int64_t>(r[l.seq]) - 1 : -1;
            if (k < 0 || k >= out.rows()) continue;
            const double* x = r + l.x;
            const double eta = e.eta[static_cast<std::size_t>(i)];
            xbeta[k] = eta;
            stdXbeta[k] = standard_error_of(quadratic_form(V, x, p));
            // Entry end - 1 is the last event time at or before the row's own: with event times 2,
            // 5, 9 and a stop of 5, end is 2 and entry 1 is used.
            const std::int64_t end = compete::first_after(e, r[l.stop]);
            if (r[l.status] == kFineGrayEvent) {
                const double* xb = e.xbar.data() + (end - 1) * p;
                for (std::int32_t a = 0; a < p; ++a) schoenfeld[static_cast<std::size_t>(a)][k] = x[a] - xb[a];
            }
            const double* ui = u.data() + i * p;
            for (std::int32_t a = 0; a < p; ++a) score[static_cast<std::size_t>(a)][k] = ui[a];
            // A row that stops before the first event time has end = 0: no hazard has accumulated
            // and its CIF is 0.
            const double rLambda = end > 0 ? e.cumulative[static_cast<std::size_t>(end - 1)].times_exp(eta) : 0.0;
            // expm1 keeps the digits of a small incidence: at 1e-20, 1 - exp(-x) would round to 0.
            cif[k] = -std::expm1(-rLambda);
        }
    }
    // Must come last: it takes a missing XBETA to mean that the loop above did not reach the row.
    unused_rows(ctx, fit, out, V);
}

}  // namespace tavro
