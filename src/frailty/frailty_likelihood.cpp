#include "frailty/frailty_likelihood.h"

#include <algorithm>

#include "common/proc_context.h"
#include "common/statement_records.h"
#include "frailty/frailty_fit.h"
#include "host/packed.h"

namespace tavro {

namespace {

// The rows of a stratum, each widened and passed on to the inner pass with
// the same state (anchor, open tie group).
void widened_rows(const PassSpec& spec, PassState& state, const double* rows, std::int64_t count) {
    const ClusterRows& c = *spec.clusters;
    const RiskRowLayout& L = spec.layout;
    const RiskRowLayout& W = c.widened.layout;
    double* out = c.row;
    double* z = out + W.x;
    for (std::int64_t r = 0; r < count; ++r) {
        const double* in = rows + r * L.width;
        out[W.tieCode] = in[L.tieCode];
        if (W.freq >= 0) out[W.freq] = in[L.freq];
        if (W.weight >= 0) out[W.weight] = in[L.weight];
        if (W.offset >= 0) out[W.offset] = in[L.offset];
        std::int32_t k = -1;
        if (c.q > 0) {
            k = c.levelColumn[static_cast<std::int32_t>(in[L.cluster])];
            z[k] = 1.0;
        }
        const double* x = in + L.x;
        for (std::int32_t i = 0; i < c.m; ++i) z[c.q + i] = x[c.positions != nullptr ? c.positions[i] : i];
        c.inner(c.widened, state, out, 1);
        if (k >= 0) z[k] = 0.0;
    }
}

}  // namespace

void frailty_likelihood(ProcContext* ctx, const double* x, double* logLik, double* gradient, double* information) {
    const FrailtyRecord* f = ctx->requests.frailty;
    FrailtyFit* fit = f != nullptr ? f->fit : nullptr;
    const std::int32_t p = ctx->design.parameterCount;
    ClusterRows c;
    c.inner = ctx->model.ties == Ties::Efron ? efron_rows : breslow_rows;
    c.q = fit != nullptr ? fit->q : 0;
    c.m = fit != nullptr ? fit->m : p;
    c.levelColumn = fit != nullptr ? fit->levelColumn.data() : nullptr;
    c.positions = fit != nullptr && fit->m < p ? fit->estimable.data() : nullptr;
    const std::int32_t n = c.q + c.m;

    // The work: the fit's arrays, or, for the plain model, local ones.
    std::vector<double> local;
    double *risk, *tied, *mean, *row;
    const RiskRowLayout L = context_risk_row_layout(ctx);
    const RiskRowLayout W = risk_row_layout(false, L.freq >= 0, L.weight >= 0, L.offset >= 0, false, n);
    const std::size_t sums = static_cast<std::size_t>(packed_size(n) + n + 1);
    if (fit != nullptr && fit->risk.size() >= sums && fit->row.size() >= static_cast<std::size_t>(W.width)) {
        risk = fit->risk.data();
        tied = fit->tied.data();
        mean = fit->mean.data();
        row = fit->row.data();
    } else {
        local.assign(2 * sums + static_cast<std::size_t>(n) + static_cast<std::size_t>(W.width), 0.0);
        risk = local.data();
        tied = risk + sums;
        mean = tied + sums;
        row = mean + n;
    }
    std::fill(row, row + W.width, 0.0);
    c.row = row;

    const PassMode mode =
        information != nullptr ? PassMode::Information : (gradient != nullptr ? PassMode::Gradient : PassMode::Value);
    PassSpec& w = c.widened;
    w.layout = W;
    w.selection.count = n;
    w.beta = x;
    w.mode = mode;
    w.work.risk = risk;
    w.work.tied = tied;
    w.work.mean = mean;
    w.out = PassOutput{logLik, gradient, information, nullptr};

    PassSpec outer = w;
    outer.layout = L;
    outer.clusters = &c;
    const PassMethod method{.rows = widened_rows};
    run_strata(ctx, outer, method);
}

}  // namespace tavro
