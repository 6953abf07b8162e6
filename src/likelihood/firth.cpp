#include "likelihood/firth.h"

#include <algorithm>
#include <cmath>

#include "common/derivative_block.h"
#include "common/proc_context.h"
#include "host/packed.h"
#include "likelihood/pass_kernels.h"
#include "linalg/dense/sweep.h"

namespace tavro {

namespace {

// The derivative of the Breslow information with respect to beta_k, k =
// spec.derivativeColumn, over one pass.
//
// Work: spec.work.risk S = (S2, S1, S0), sums over the rows at risk of
// e (x x', x, 1), and spec.work.tied T, the same sums of e x_k; e = c
// exp(eta - a) as in the Breslow pass, both
// rescaled together by the anchor rule. An event row adds its c to d.
// Output, added into spec.out.information at each event time's close, with
// inv = 1/S0 and alpha = T0 inv:
//     M += d inv (T2 - alpha S2 - ((T1 - alpha S1) S1' + S1 (T1 - alpha S1)') inv),
// the derivative of d (S2/S0 - S1 S1'/S0^2), since dS/dbeta_k = T.
struct DerivativeTerms {
    static void add(const PassSpec& s, PassState& st, const double* row, bool event, bool /*leaves: never swept*/) {
        const std::int32_t q = s.selection.count;
        const std::int64_t Q = pass::packed_count(s);
        const pass::AnchoredRow r = pass::anchored_row(s, st, row, false, s.work.risk, s.work.tied);
        pass::add_row_twice<PassMode::Information>(s.work.risk, s.work.tied, r.x, q, Q, r.e,
                                                   r.e * r.x[s.derivativeColumn]);
        if (event) st.events += r.c;
    }

    static void close(const PassSpec& s, PassState& st) {
        const std::int32_t q = s.selection.count;
        const std::int64_t Q = pass::packed_count(s);
        const double *S = s.work.risk, *T = s.work.tied;
        const double *S1 = S + Q, *T1 = T + Q;
        const double d = st.events, inv = 1.0 / S[Q + q], alpha = T[Q + q] * inv;
        st.events = 0.0;
        double* M = s.out.information;
        std::int64_t idx = 0;
        for (std::int32_t i = 0; i < q; ++i) {
            const double ti = T1[i] - alpha * S1[i];
            for (std::int32_t j = 0; j <= i; ++j, ++idx)
                M[idx] += d * inv * (T[idx] - alpha * S[idx] - (ti * S1[j] + S1[i] * (T1[j] - alpha * S1[j])) * inv);
        }
    }
};

void derivative_rows(const PassSpec& spec, PassState& state, const double* rows, std::int64_t count) {
    pass::ordinary_rows<DerivativeTerms>(spec, state, rows, count);
}

void derivative_block(const PassSpec& spec, PassState& state, const double* rows, std::int64_t count,
                      std::int64_t first, std::int64_t candidatesFrom) {
    pass::block_rows<DerivativeTerms>(spec, state, rows, count, first, candidatesFrom);
}

void derivative_close(const PassSpec& spec, PassState& state) {
    if (state.events != 0.0) DerivativeTerms::close(spec, state);
}

struct FirthMethods {
    PassMethod likelihood;
    PassMethod derivative;
};

const FirthMethods kOrdinary{{breslow_rows, nullptr, nullptr, false}, {derivative_rows, nullptr, nullptr, false}};
const FirthMethods kPerEventTime{{nullptr, breslow_block, breslow_close, true},
                                 {nullptr, derivative_block, derivative_close, true}};

struct FirthRequest {
    const FirthMethods* methods;
    bool freeParameters;
    bool score;
};

// tr(V M) over the parameters swept ('1'), both packed and symmetric.
double swept_trace(const double* V, const double* M, const char* status, std::int32_t q) {
    double trace = 0.0;
    for (std::int32_t i = 0; i < q; ++i) {
        if (status[i] != '1') continue;
        for (std::int32_t j = 0; j <= i; ++j) {
            if (status[j] != '1') continue;
            const std::int64_t ij = packed_index(i, j);
            trace += (i == j ? 1.0 : 2.0) * V[ij] * M[ij];
        }
    }
    return trace;
}

// score_k += 1/2 tr(V dI/dbeta_k), one derivative pass per parameter.
void add_penalty_score(ProcContext* ctx, const double* beta, const FirthRequest& r, const double* V,
                       const char* status, double* score, std::int32_t q) {
    double* M = ctx->likelihood.informationDerivative;
    for (std::int32_t k = 0; k < q; ++k) {
        std::fill(M, M + packed_size(q), 0.0);
        double unused = 0.0;
        context_pass(ctx, beta, r.methods->derivative, r.freeParameters, PassOutput{&unused, nullptr, M, nullptr}, k);
        score[k] += 0.5 * swept_trace(V, M, status, q);
    }
}

// The penalised evaluation over q columns (all p, or the free ones) into
// block, a DerivativeBlock laid out for q: the Breslow pass with the fit
// routines' scales; the information copied into the scratch part and swept
// there, its pivots into the scratch status (firthStatus); with r.score
// the penalty's score terms. Returns l*, and l in *unpenalised.
double penalised(ProcContext* ctx, const double* beta, const FirthRequest& r, double* block, double* unpenalised) {
    const std::int32_t q = pass_columns(ctx, r.freeParameters);
    const DerivativeLayout l{q};
    std::fill(block, block + l.totalDoubles(), 0.0);
    double ll = 0.0;
    context_pass(ctx, beta, r.methods->likelihood, r.freeParameters,
                 PassOutput{&ll, block + l.scoreOffset(), block, block + l.scratchOffset(), true}, -1);
    finish_derivative_block(block, q);
    *unpenalised = ll;
    if (q == 0) return ll;
    double* V = block + l.scratchOffset();
    std::copy(block, block + l.scoreOffset(), V);
    double logdet = 0.0;
    char* status = ctx->likelihood.firthStatus;
    zsweepr(V, 0, q - 1, q, status, block + l.scaleOffset(), ctx->model.singular, ctx->likelihood.freeMeanVector,
            &logdet, "0", nullptr, -1);
    if (r.score) add_penalty_score(ctx, beta, r, V, status, block + l.scoreOffset(), q);
    return ll + 0.5 * logdet;
}

// The value and the function/gradient/information forms work in the
// scratch block of the passes (firthBlock).
std::int32_t value_form(ProcContext* ctx, const double* beta, const FirthMethods& m, double* logLik) {
    double unpenalised = 0.0;
    *logLik = penalised(ctx, beta, {&m, false, false}, ctx->likelihood.firthBlock, &unpenalised);
    return 0;
}

void gradient_form(ProcContext* ctx, const double* beta, double* ll, double* g, double* h, const FirthMethods& m) {
    double unpenalised = 0.0;
    double* block = ctx->likelihood.firthBlock;
    *ll += penalised(ctx, beta, {&m, true, g != nullptr}, block, &unpenalised);
    if (g == nullptr) return;
    const std::int32_t q = pass_columns(ctx, true);
    const DerivativeLayout l{q};
    pass::add_scaled(g, block + l.scoreOffset(), q, 1.0);
    if (h != nullptr) pass::add_scaled(h, block, l.scoreOffset(), 1.0);
}

}  // namespace

std::int32_t firth_fit(ProcContext* ctx, const double* beta, bool perEventTime, LikelihoodResult& out) {
    out.logLik = penalised(ctx, beta, {perEventTime ? &kPerEventTime : &kOrdinary, false, true}, out.derivatives,
                           &out.unpenalizedLogLik);
    return 0;
}

std::int32_t Firth(ProcContext* ctx, const double* beta, double* logLik) {
    return value_form(ctx, beta, kOrdinary, logLik);
}

std::int32_t tFirth(ProcContext* ctx, const double* beta, double* logLik) {
    return value_form(ctx, beta, kPerEventTime, logLik);
}

void fghFirth(ProcContext* ctx, const double* beta, double* ll, double* g, double* h) {
    gradient_form(ctx, beta, ll, g, h, kOrdinary);
}

void tfghFirth(ProcContext* ctx, const double* beta, double* ll, double* g, double* h) {
    gradient_form(ctx, beta, ll, g, h, kPerEventTime);
}

}  // namespace tavro
