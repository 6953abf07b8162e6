#include "likelihood/exact_ties.h"

#include <algorithm>
#include <cmath>

#include "common/derivative_block.h"
#include "common/proc_context.h"
#include "likelihood/pass_kernels.h"

namespace tavro {

namespace {

// Sums whose total is at most this hold no member at risk.
constexpr double kEmptySum = 1.491668147e-154;

// Exchanges the kept runs of S and T: S := T, T := S.
void swap_runs(pass::SumsRun a, pass::SumsRun b) {
    for (std::int64_t i = 0; i < a.length; ++i) std::swap(a.first[i], b.first[i]);
}

}  // namespace

// The rows of the exact likelihood.
//
// Inputs: spec (layout, selection of q covariates, beta, mode), the rows.
// State: the risk anchor (state) and the event anchor and event count
//        (spec.work.exact).
// Work:  S = spec.work.risk over the members at risk that are not events of
//        the open time, f exp(eta - risk anchor) (x x', x, 1); with Merge (the ordinary layout) also T =
//        spec.work.tied, the same over the open time's events at the event
//        anchor, which joins S after the term; per event row its ratio slot
//        exp(eta - event anchor) (and, where kept, its logarithm, which
//        does not underflow), its frequency and its covariates.
// Outputs: the term of exact_event_time_term at each close.
template <PassMode M, bool Merge>
struct ExactTerms {
    static void add(const PassSpec& s, PassState& st, const double* row, bool event, bool /*leaves: never swept*/) {
        const std::int32_t q = s.selection.count;
        const std::int64_t Q = pass::packed_count(s);
        const double f = pass::row_freq(s.layout, row);
        const double* x = pass::row_covariates(s, row);
        const double eta = pass::linear_predictor(s, row, x);
        if (!event) {
            const double factor = pass::move_anchor(st, eta);
            if (factor != 1.0) pass::scale_run(pass::kept_sums(s, s.work.risk), factor);
            const double e = f * std::exp(eta - st.anchor);
            pass::add_row<M>(s.work.risk, x, q, Q, e);
            return;
        }
        ExactWork& w = *s.work.exact;
        const std::int64_t k = w.events;
        if (k == 0 || eta > w.limit) {
            if (k != 0) {
                const double factor = std::exp(w.anchor - eta);
                for (std::int64_t i = 0; i < k; ++i) w.ratios[i] *= factor;
                if (w.logRatios != nullptr)
                    for (std::int64_t i = 0; i < k; ++i) w.logRatios[i] += w.anchor - eta;
                if constexpr (Merge) pass::scale_run(pass::kept_sums(s, s.work.tied), factor);
            }
            w.anchor = eta;
            w.limit = eta + 5.0;
        }
        const double e = std::exp(eta - w.anchor);
        w.ratios[k] = e;
        if (w.logRatios != nullptr) w.logRatios[k] = eta - w.anchor;
        w.frequencies[k] = f;
        if constexpr (M != PassMode::Value) std::copy(x, x + q, w.rows + k * q);
        if constexpr (Merge) pass::add_row<M>(s.work.tied, x, q, Q, f * e);
        w.events = k + 1;
        st.events = static_cast<double>(w.events);
    }

    // The term, then (Merge) the events into S at the higher of the two
    // anchors; the open time is cleared.
    static void close(const PassSpec& s, PassState& st) {
        ExactWork& w = *s.work.exact;
        exact_event_time_term(s, st);
        if constexpr (Merge) {
            const pass::SumsRun S = pass::kept_sums(s, s.work.risk);
            const pass::SumsRun T = pass::kept_sums(s, s.work.tied);
            const double S0 = S.first[S.length - 1];
            if (S0 > kEmptySum && st.anchor > w.anchor) {
                pass::add_scaled(S.first, T.first, S.length, std::exp(w.anchor - st.anchor));
            } else {
                if (S0 > kEmptySum) pass::add_scaled(T.first, S.first, S.length, std::exp(st.anchor - w.anchor));
                swap_runs(S, T);
                st.anchored = true;
                st.anchor = w.anchor;
                st.threshold = w.limit;
            }
            pass::clear_run(T);
        }
        w.events = 0;
        st.events = 0.0;
    }
};

void exact_rows(const PassSpec& spec, PassState& state, const double* rows, std::int64_t count) {
    pass::with_mode(spec.mode, [&](auto mode) {
        pass::ordinary_rows<ExactTerms<decltype(mode)::value, true>>(spec, state, rows, count);
    });
}

void exact_block(const PassSpec& spec, PassState& state, const double* rows, std::int64_t count, std::int64_t first,
                 std::int64_t candidatesFrom) {
    pass::with_mode(spec.mode, [&](auto mode) {
        pass::block_rows<ExactTerms<decltype(mode)::value, false>>(spec, state, rows, count, first, candidatesFrom);
    });
}

void exact_close(const PassSpec& spec, PassState& state) {
    if (state.events == 0.0) return;
    pass::with_mode(spec.mode, [&](auto mode) { ExactTerms<decltype(mode)::value, false>::close(spec, state); });
}

ExactWork context_exact_work(ProcContext* ctx, std::int32_t q, double* scratch) {
    ExactWork w;
    const std::int64_t D = std::max<std::int64_t>(ctx->data.maxTiedEvents, 1);
    w.capacity = D;
    w.ratios = ctx->likelihood.subsetSums;
    w.rows = w.ratios + D;
    w.blocks = w.rows + D * q;
    w.frequencies = ctx->likelihood.tiedEventFreq;
    w.logRatios = ctx->likelihood.tiedEventLogRatios;
    w.integral = ctx->likelihood.integralWork;
    w.scratch = scratch;
    w.tolerance = ctx->likelihood.exactTolerance;
    return w;
}

namespace {

const PassMethod kExact{exact_rows, nullptr, nullptr, false};
const PassMethod kExactPerTime{nullptr, exact_block, exact_close, true};

// The fit form: logLik and the whole DerivativeBlock; its scratch area holds
// the term's work, its scales the bare |I_kk|.
std::int32_t exact_fit(ProcContext* ctx, const double* beta, const PassMethod& method, LikelihoodResult& out) {
    const std::int32_t p = ctx->design.parameterCount;
    const DerivativeLayout l{p};
    double* block = out.derivatives;
    std::fill(block, block + l.totalDoubles(), 0.0);
    out.logLik = 0.0;
    ExactWork work = context_exact_work(ctx, p, block + l.scratchOffset());
    PassSpec spec = context_pass_spec(ctx, beta, PassMode::Information);
    spec.work.exact = &work;
    spec.out = PassOutput{&out.logLik, block + l.scoreOffset(), block, nullptr};
    run_strata(ctx, spec, method);
    for (std::int64_t k = 0; k < p; ++k) block[l.scaleOffset() + k] = std::fabs(block[packed_index(k, k)]);
    out.unpenalizedLogLik = out.logLik;
    return 0;
}

std::int32_t exact_value(ProcContext* ctx, const double* beta, const PassMethod& method, double* logLik) {
    *logLik = 0.0;
    ExactWork work = context_exact_work(ctx, ctx->design.parameterCount, ctx->likelihood.informationDerivative);
    PassSpec spec = context_pass_spec(ctx, beta, PassMode::Value);
    spec.work.exact = &work;
    spec.out.logLik = logLik;
    run_strata(ctx, spec, method);
    return 0;
}

void exact_free(ProcContext* ctx, const double* beta, double* ll, double* g, double* h, const PassMethod& method) {
    PassSpec spec = free_parameter_spec(ctx, beta, ll, g, h);
    ExactWork work = context_exact_work(ctx, spec.selection.count, ctx->likelihood.informationDerivative);
    spec.work.exact = &work;
    run_strata(ctx, spec, method);
}

}  // namespace

std::int32_t tvgexac(ProcContext* ctx, const double* beta, LikelihoodResult& out) {
    return exact_fit(ctx, beta, kExact, out);
}

std::int32_t Exact(ProcContext* ctx, const double* beta, double* logLik) {
    return exact_value(ctx, beta, kExact, logLik);
}

void Exact(ProcContext* ctx, const double* beta, double* ll, double* g, double* h) {
    exact_free(ctx, beta, ll, g, h, kExact);
}

std::int32_t tvgtexc(ProcContext* ctx, const double* beta, LikelihoodResult& out) {
    return exact_fit(ctx, beta, kExactPerTime, out);
}

std::int32_t tExact(ProcContext* ctx, const double* beta, double* logLik) {
    return exact_value(ctx, beta, kExactPerTime, logLik);
}

void tExact(ProcContext* ctx, const double* beta, double* ll, double* g, double* h) {
    exact_free(ctx, beta, ll, g, h, kExactPerTime);
}

}  // namespace tavro
