#include "bayes/priors/zellner_prior.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bayes/bayes_end.h"
#include "bayes/bayes_run.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "data/piecewise_data.h"
#include "data/risk_rows.h"
#include "data/risk_set_builder.h"
#include "host/messages.h"
#include "host/output_keys.h"
#include "host/packed.h"
#include "host/services.h"
#include "host/status.h"
#include "linalg/dense/packed_matrix.h"
#include "rng/variates.h"
#include "tables/table_definition.h"
#include "util/host_helpers.h"
#include "util/output_items.h"

namespace tavro {

namespace {

constexpr std::int32_t kFactBytes = 96;
// How many times the information of an estimate a fixed G='s precision
// may reach: 8e9 samples on the lung data, 8e10 fails to start there.
constexpr double kMostPriorWeight = 1e10;

// A = sum of f w x x' over the Cox model's risk-set rows, one centred row
// per kept observation: x = the stored x + the stratum's column means, w
// the stored weight before its normalisation. Inputs: the strata's rows in
// the risk-set file from riskRowPosition. Output: A, packed p x p, added
// into. Work: one row.
void add_cox_cross_products(ProcContext* ctx, double* A, std::int32_t p) {
    const RiskRowLayout L = context_risk_row_layout(ctx);
    const double norm = ctx->data.weightNormFactor > 0 ? ctx->data.weightNormFactor : 1.0;
    SeqFile* file = ctx->data.utilityFiles[kObsFileSlot];
    std::vector<double> row(static_cast<std::size_t>(L.width)), x(static_cast<std::size_t>(std::max(p, 1)));
    for (const StratumRecord* s = ctx->data.strata; s != nullptr; s = s->next) {
        const std::int64_t count = stratum_risk_rows(ctx, s);
        if (count <= 0) continue;
        xcpntd(file, s->riskRowPosition);
        for (std::int64_t r = 0; r < count; ++r) {
            xcread(file, row.data(), L.bytes());
            double w = L.freq >= 0 ? row[static_cast<std::size_t>(L.freq)] : 1.0;
            if (L.weight >= 0) w *= row[static_cast<std::size_t>(L.weight)] / norm;
            for (std::int32_t j = 0; j < p; ++j) x[static_cast<std::size_t>(j)] = row[static_cast<std::size_t>(L.x + j)] + s->means[j];
            for (std::int32_t a = 0; a < p; ++a)
                for (std::int32_t c = 0; c <= a; ++c) A[packed_index(a, c)] += w * x[static_cast<std::size_t>(a)] * x[static_cast<std::size_t>(c)];
        }
    }
}

void add_fact(OutputObject* factoid, const char* label, const char* value) {
    OutputAttr items[] = {text_handle_item(out::kLabel, literal_text(label)), text_handle_item(out::kValue, literal_text(value))};
    output_call(factoid, out::kAddFact, items);
}

// A fixed G= whose precision G A_kk for a coefficient outweighs the
// information of its estimate (1 / se_k^2, se_k its standard error) more than
// kMostPriorWeight times pins that coefficient at 0 closer than the mode
// search and the sampler, which start from the estimates, can resolve (and a
// still larger one overflows G beta'A beta): it is refused, with the largest
// G= that the data allow. Inputs: A (packed p x p), the run's estimates'
// standard errors and statuses (mleStdErr, parameterStatus) (the coefficients
// after the J baseline parameters). false after the message (returnCode at
// least 108).
bool fixed_g_usable(ProcContext* ctx, const BayesRun& run, const double* A, std::int32_t p) {
    const BayesRecord* b = ctx->requests.bayes;
    const ZellnerPrior* z = b->zellnerPrior;
    if (z->gamma != 0) return true;
    const std::int32_t J = group_piece_count(ctx);
    std::int32_t worst = -1;
    double weight = 0.0;  // the largest A_kk se_k^2
    for (std::int32_t k = 0; k < p; ++k) {
        if (run.parameterStatus != nullptr && run.parameterStatus[J + k] != '1') continue;
        const double se = run.mleStdErr[J + k], w = A[packed_index(k, k)] * se * se;
        if (std::isfinite(w) && w > weight) {
            weight = w;
            worst = k;
        }
    }
    if (worst < 0 || z->g * weight <= kMostPriorWeight) return true;
    const ParameterName& name = run.parameterNames[J + worst];
    xpmlog(msg::kZellnerGTooLarge, {MsgArg(z->g), MsgArg(static_cast<int>(name.length)), MsgArg(name.text, name.length),
                                    MsgArg(z->g * weight), MsgArg(kMostPriorWeight / weight)});
    raise_return_code(ctx, kExitGroupUnfit);
    return false;
}

}  // namespace

bool tau_sampled(const BayesRecord& b) { return b.zellnerPrior != nullptr && b.zellnerPrior->gamma != 0; }

std::int32_t form_zellner_prior(ProcContext* ctx, BayesRun& run) {
    const BayesRecord* b = ctx->requests.bayes;
    const ZellnerPrior* z = b->zellnerPrior;
    const std::int32_t p = ctx->design.parameterCount;
    run.zellnerTau = z->gamma != 0 ? z->shape / z->inverseScale : z->g;
    if (b->piecesAsked > 0) {
        run.zellnerMatrix = group_piecewise(ctx).zellnerMatrix;
        return fixed_g_usable(ctx, run, run.zellnerMatrix, p) ? 0 : 1;
    }
    if (risk_row_plan(ctx).write() != RiskRowWrite::Centred) {
        stop_group(ctx, kExitGroupUnfit, msg::kZellnerNeedsObservationRows);
        return 1;
    }
    run.zellnerMatrix = pool_new<double>(ctx->host.groupPool, std::max<std::int64_t>(packed_size(p), 1));
    std::fill_n(run.zellnerMatrix, packed_size(p), 0.0);
    add_cox_cross_products(ctx, run.zellnerMatrix, p);
    return fixed_g_usable(ctx, run, run.zellnerMatrix, p) ? 0 : 1;
}

double zellner_term(const BayesRecord& b, const BayesRun& run, const double* beta, std::int32_t p) {
    if (b.zellnerPrior == nullptr || run.zellnerMatrix == nullptr) return 0.0;
    return 0.5 * run.zellnerTau * packed_quadratic_form(run.zellnerMatrix, beta, p);
}

double draw_tau(RandomStream* stream, std::int32_t k, double shape, double rate, double q) {
    return zrndgam(stream, 0.5 * k + shape) / (0.5 * q + rate);
}

double zellner_log_post_extra(const BayesRecord& b, const BayesRun& run, std::int32_t k) {
    const ZellnerPrior* z = b.zellnerPrior;
    if (z == nullptr) return 0.0;
    const double g = run.zellnerTau;
    if (z->gamma != 0) return (0.5 * k - 1.0 + z->shape) * std::log(g) - g * z->inverseScale;
    return 0.5 * k * std::log(g);
}

void PrintZellnerPrior(ProcContext* ctx) {
    const BayesRecord* b = ctx->requests.bayes;
    const ZellnerPrior* z = b->zellnerPrior;
    OutputObject* factoid = nullptr;
    OutputAttr items[] = {counted_text_item(out::kDomain, "kvt"),
                          counted_text_item(out::kObjectClass, "factoid"),
                          object_cell_item(out::kResultCell, &factoid),
                          text_handle_item(out::kName, literal_text("ZellnerPrior")),
                          text_handle_item(out::kLabel, literal_text("Zellner Prior for Regression Coefficients")),
                          counted_text_item(out::kTemplate, "Stat.Tavro.ZellnerPrior"),
                          text_handle_item(out::kCaption, literal_text("Zellner Prior for Regression Coefficients"))};
    output_call(ctx->report.outputManager, out::kCreateChild, items);
    char value[kFactBytes];
    if (z->gamma != 0) {
        add_fact(factoid, "Precision", "Tau * X'X");
        std::snprintf(value, sizeof value, "Gamma(shape=%g iscale=%g)", z->shape, z->inverseScale);
        add_fact(factoid, "Tau", value);
    } else {
        std::snprintf(value, sizeof value, "%g * X'X", z->g);
        add_fact(factoid, "Precision", value);
    }
    output_call(factoid, out::kEndRows);
    output_call(factoid, out::kClose);
}

}  // namespace tavro
