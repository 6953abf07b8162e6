#include "output/fine_gray_statistics.h"

#include <cmath>
#include <vector>

#include "common/proc_context.h"
#include "common/records.h"
#include "compete/fine_gray_fit.h"
#include "compete/fine_gray_residuals.h"
#include "data/kaplan_meier.h"
#include "host/missing.h"
#include "host/packed.h"
#include "output/stratum_rows.h"

namespace tavro {

namespace {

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
void unused_rows(ProcContext* ctx, ObservationStatistics& out, const double* V) {
    const std::int32_t p = ctx->design.parameterCount;
    const std::int32_t width = out.cells.width();
    bool anyMissing = false;
    for (std::int64_t i = 0; i < out.observations && !anyMissing; ++i)
        anyMissing = is_missing(out.values[static_cast<std::size_t>(i * width + StatisticCells::kXbeta)]);
    if (!anyMissing) return;
    StratumRowReader reader(ctx);
    reader.start();
    double position = 0.0;
    FittedRow r;
    for (const StratumRecord* st = ctx->data.strata; st != nullptr; st = st->next) {
        if (st->skipped == 0) {
            reader.open(st, position);
            while (reader.next(r)) {
                if (!r.designBuilt || !(r.seq >= 1.0 && r.seq <= static_cast<double>(out.observations))) continue;
                double* cell = out.values.data() + (static_cast<std::int64_t>(r.seq) - 1) * width;
                if (!is_missing(cell[StatisticCells::kXbeta])) continue;
                cell[StatisticCells::kXbeta] = r.eta;
                const double v = quadratic_form(V, r.x, p);
                cell[StatisticCells::kStdXbeta] = v > 0.0 ? std::sqrt(v) : 0.0;
            }
        }
        position += static_cast<double>(st->rowsRead) * static_cast<double>(ctx->data.rowFileBytes);
    }
}

}  // namespace

ObservationStatistics tvgpshs(ProcContext* ctx, std::int32_t fitStatus) {
    ObservationStatistics out;
    out.cells.P = step_output_parameters(ctx);
    out.observations = static_cast<std::int64_t>(ctx->data.observationsRead);
    const std::int32_t width = out.cells.width();
    out.values.assign(static_cast<std::size_t>(out.observations * width), missing_value());
    if (fitStatus != 0 || ctx->fit.covariance == nullptr || ctx->model.selection == Selection::Score) return out;
    const std::int32_t p = ctx->design.parameterCount;
    const std::vector<std::int32_t> column = group_step_columns(ctx, out.cells.P);
    const double* V = ctx->fit.covariance;
    std::vector<double> rows, u;
    compete::EventTimes e;
    for (StratumRecord* st = ctx->data.strata; st != nullptr; st = st->next) {
        if (st->skipped != 0) continue;
        const compete::StratumRows s = compete::read_stratum_rows(ctx, st, rows);
        const FineGrayRowLayout& l = s.layout;
        compete::event_times(s, ctx->fit.beta, e);
        const CensoringCurve curve = censoring_curve(s.rows, s.n, l, s.entryTimes, censoring_hazard_form(ctx));
        compete::score_residuals(s, e, curve, u);
        for (std::int64_t i = 0; i < s.n; ++i) {
            const double* r = s.rows + i * l.width;
            const auto k = static_cast<std::int64_t>(r[l.seq]) - 1;
            if (k < 0 || k >= out.observations) continue;
            double* cell = out.values.data() + k * width;
            const double* x = r + l.x;
            const double eta = e.eta[static_cast<std::size_t>(i)];
            cell[StatisticCells::kXbeta] = eta;
            const double v = quadratic_form(V, x, p);
            cell[StatisticCells::kStdXbeta] = v > 0.0 ? std::sqrt(v) : 0.0;
            const std::int64_t end = compete::first_after(e, r[l.stop]);
            if (r[l.status] == kFineGrayEvent) {
                const double* xb = e.xbar.data() + (end - 1) * p;
                for (std::int32_t a = 0; a < p; ++a) cell[out.cells.resSch() + column[static_cast<std::size_t>(a)]] = x[a] - xb[a];
            }
            const double* ui = u.data() + i * p;
            for (std::int32_t a = 0; a < p; ++a) cell[out.cells.resSco() + column[static_cast<std::size_t>(a)]] = ui[a];
            const double rLambda = end > 0 ? e.cumulative[static_cast<std::size_t>(end - 1)].times_exp(eta) : 0.0;
            cell[out.cells.survival()] = -std::expm1(-rLambda);
        }
    }
    unused_rows(ctx, out, V);
    return out;
}

}  // namespace tavro
