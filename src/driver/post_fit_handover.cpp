#include "common/cox_fit.h"
#include "driver/post_fit_handover.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/bridges.h"
#include "common/model_spec.h"
#include "common/post_fit_data.h"
#include "common/records.h"
#include "design/effect_info.h"
#include "design/estimable_basis.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/status.h"
#include "inference/global_tests.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

constexpr std::int32_t kHandOverPoolFlags = 4096;
constexpr std::int32_t kZeroFilled = 0x3006;
// The model-specification flag that the hand-over sets while it runs.
constexpr std::uint8_t kHandOverFlag = 0x20;

template <class Fn>
Fn slot_of(const PostFitBridge* r, int slot) {
    return reinterpret_cast<Fn>(bridge_slot(r->methodTable, slot));
}

template <class T>
T* take(HostPool* pool, std::int64_t n) {
    T* p = pool_new<T>(pool, std::max<std::int64_t>(n, 1), kZeroFilled);
    if (p == nullptr) xexit(kExitMemory, 0);
    return p;
}

void hand_array(const PostFitBridge* r, PostFitArray kind, const double* array) {
    if (auto f = slot_of<PostFitArrayFn>(r, kPostFitArraySlot)) f(const_cast<PostFitBridge*>(r), kind, array, 0);
}

void hand_code(PostFitBridge* r, std::int32_t code) {
    if (auto f = slot_of<PostFitCodeFn>(r, kPostFitCodeSlot)) f(r, code);
}

void run_module(PostFitBridge* r) {
    if (auto f = slot_of<PostFitRunFn>(r, kPostFitRunSlot)) f(r, 0);
}

void statistics_ready(PostFitBridge* r) {
    if (r->state == nullptr || !r->state->wantsStatistics) return;
    if (auto f = slot_of<PostFitRecordFn>(r, kPostFitStatisticsSlot)) f(r);
}

// ------------------------------------------------------------ fit statistics

void fill_fit_statistics(const ProcContext* ctx, const CoxFit& fit, PostFitFitStatistics* s) {
    if (s == nullptr) return;
    double used = 0.0, frequencies = 0.0;
    for (const StratumRecord* st = ctx->data.strata; st != nullptr; st = st->next) {
        used += static_cast<double>(st->observationsUsed);
        frequencies += st->frequencyTotal;
    }
    s->observationsUsed = used;
    s->observationsRead = ctx->data.observationsRead;
    s->logLik = fit.logLik;
    if (ctx->requests.frailty == nullptr) {
        // As the FitStatistics table has them: k the rank of the fit.
        const FitStatisticValues v = fit_statistic_values(ctx, fit);
        s->aic = v.aic;
        s->sbc = v.sbc;
    }
    if (ctx->requests.freqPresent) {
        s->frequenciesRead = ctx->data.frequenciesRead;
        s->frequencyTotal = frequencies;
    }
}

// ------------------------------------------------------------ covariance texts

// The display width of a catalogue text.
std::int32_t text_width(Message m) {
    char scratch[256];
    return xpmstr(scratch, sizeof scratch, m);
}

void prepare_covariance_texts(CovarianceTypeText* t, HostPool* pool) {
    if (t == nullptr) return;
    std::memcpy(t->name, "CovType", 8);
    const std::int32_t w1 = std::max(text_width(msg::kModelBasedKindText), text_width(msg::kSandwichKindText));
    const std::int32_t w2 = std::max(text_width(msg::kModelBasedCovarianceText), text_width(msg::kSandwichCovarianceText));
    t->secondWidth = w2;
    if (w2 != 0) t->second = take<char>(pool, w2);
    if (w1 != 0) t->first = take<char>(pool, w1);
    t->firstSet = t->secondSet = 1;
}

// A catalogue text into a blank-padded field of width w; its length.
std::int32_t blank_padded(char* field, std::int32_t w, Message m) {
    std::memset(field, ' ', static_cast<std::size_t>(w));
    const std::int32_t n = xpmstr(field, w, m);
    if (n < w) field[n] = ' ';  // the terminator the text service adds
    return n;
}

// The covariance kind (711 or 712) and its description (713 or 714) in the
// module's buffers, blank-padded.
void write_covariance_texts(PostFitBridge* r, Message kind, Message description) {
    CovarianceTypeText* t = r->covarianceTypeText;
    if (t == nullptr) return;
    const std::int32_t w1 = std::max(text_width(msg::kModelBasedKindText), text_width(msg::kSandwichKindText));
    if (t->first != nullptr) t->firstLength = blank_padded(t->first, w1, kind);
    if (t->second != nullptr) blank_padded(t->second, t->secondWidth, description);
    if (r->state != nullptr && r->state->wantsStatistics) hand_code(r, kPostFitCovarianceTypeChanged);
}

// ------------------------------------------------------------ the handed model

// The kept effects of a selection (all effects otherwise).
bool effect_kept(const ProcContext* ctx, std::int32_t e) {
    if (!selects_by_steps(ctx->model.selection) || ctx->model.effectStatus == nullptr) return true;
    const char s = ctx->model.effectStatus[e];
    return s == '0' || s == '1';
}

// The handed model and its maps: the fitted one with identity maps, or a
// copy in the pool that holds the kept effects alone, their columns
// renumbered from 0 in the fitted order.
ModelSpec* handed_model(ProcContext* ctx, HostPool* pool, HandOverMaps& maps) {
    ModelSpec* fitted = ctx->levelBlock.modelSpec;
    const std::int32_t E = fitted->effectCount;
    std::int32_t kept = 0;
    for (std::int32_t e = 0; e < E; ++e) kept += effect_kept(ctx, e) ? 1 : 0;
    auto* effects = take<std::int32_t>(pool, E);
    auto* columns = take<std::int32_t>(pool, fitted->columnCount);
    if (kept == E) {
        for (std::int32_t e = 0; e < E; ++e) effects[e] = e;
        for (std::int32_t j = 0; j < fitted->columnCount; ++j) columns[j] = j;
        maps = {E, effects, fitted->columnCount, columns};
        return fitted;
    }
    auto* copy = take<ModelSpec>(pool, 1);
    *copy = *fitted;
    copy->effects = take<ModelEffect>(pool, kept);
    std::int32_t k = 0, c = 0;
    for (std::int32_t e = 0; e < E; ++e) {
        if (!effect_kept(ctx, e)) continue;
        const ModelEffect& from = fitted->effects[e];
        ModelEffect& to = copy->effects[k];
        to = from;
        to.spec = copy;
        to.firstColumn = c;
        effects[k++] = e;
        for (std::int32_t j = 0; j < from.columnCount; ++j) columns[c++] = from.firstColumn + j;
    }
    copy->effectCount = k;
    copy->columnCount = c;
    const auto mapped = [&](char** names) -> char** {
        if (names == nullptr || c == 0) return nullptr;
        auto** out = take<char*>(pool, c);
        for (std::int32_t j = 0; j < c; ++j) out[j] = names[columns[j]];
        return out;
    };
    copy->columnNames = mapped(fitted->columnNames);
    copy->columnLabels = mapped(fitted->columnLabels);
    maps = {k, effects, c, columns};
    return copy;
}

// The coefficients in the handed order behind a leading 0.
double* handed_coefficients(const CoxFit& fit, HostPool* pool, const HandOverMaps& maps, std::int32_t q) {
    double* b = take<double>(pool, q);
    if (fit.beta == nullptr) return b;
    for (std::int32_t k = 0; k + 1 < q && k < maps.columnCount; ++k) b[k + 1] = fit.beta[maps.columns[k]];
    return b;
}

// A packed covariance of order q in the handed order, row and column 0 for
// the constant; columns that were not estimated (paramStatus '0') carry no
// covariance. Zeros when Q is null.
void handed_covariance(const ProcContext* ctx, const double* Q, const HandOverMaps& maps, std::int32_t q, double* V) {
    std::fill_n(V, static_cast<std::int64_t>(q) * (q + 1) / 2, 0.0);
    if (Q == nullptr) return;
    const char* status = ctx->likelihood.paramStatus;
    const auto estimated = [&](std::int32_t j) { return status == nullptr || status[j] != '0'; };
    for (std::int32_t i = 0; i + 1 < q && i < maps.columnCount; ++i) {
        const std::int64_t mi = maps.columns[i];
        double* row = V + static_cast<std::int64_t>(i + 1) * (i + 2) / 2;
        for (std::int32_t j = 0; j <= i; ++j) {
            const std::int64_t mj = maps.columns[j];
            if (estimated(static_cast<std::int32_t>(mi)) && estimated(static_cast<std::int32_t>(mj)))
                row[j + 1] = Q[mi * (mi + 1) / 2 + mj];
        }
    }
}

}  // namespace

void HermiteForZEPBridge(ProcContext* ctx, HostPool* pool, const HandOverMaps* maps) {
    PostFitBridge* r = ctx->host.postFitBridge;
    PostFitData* d = ctx->host.postFitData;
    if (r == nullptr || d == nullptr) return;
    const std::int32_t p = ctx->levelBlock.modelSpec->columnCount;
    const std::int32_t q = p + 1;
    double* X = d->crossProducts;
    if (maps != nullptr) {
        if (d->effectMeans != nullptr)
            for (std::int32_t k = 0; k < maps->effectCount; ++k) d->effectMeans[k + 1] = d->effectMeans[maps->effects[k] + 1];
        // Row i + 1 takes fitted row m_i + 1 at the kept columns; the maps
        // ascend, so every entry is read before it is overwritten.
        for (std::int32_t i = 0; i < p; ++i) {
            const std::int64_t from = static_cast<std::int64_t>(maps->columns[i]) + 1;
            const double* src = X + from * (from + 1) / 2;
            double* dst = X + static_cast<std::int64_t>(i + 1) * (i + 2) / 2;
            dst[0] = src[0];
            for (std::int32_t j = 0; j <= i; ++j) dst[j + 1] = src[maps->columns[j] + 1];
        }
    }
    const std::int64_t packed = static_cast<std::int64_t>(q) * (q + 1) / 2;
    double* copy = take<double>(pool, packed);
    std::copy_n(X, packed, copy);

    // The Hermite matrix of order q; the basis reads its order from the
    // model record it is given.
    auto* order = take<ModelSpec>(pool, 1);
    order->columnCount = q;
    EstimableBasis hermite{};
    hermite.spec = order;
    hermite.basisMatrix = take<double>(pool, static_cast<std::int64_t>(q) * q);
    char* status = take<char>(pool, q);
    std::fill_n(status, q, '0');
    double* diagonal = take<double>(pool, q);
    double* work = take<double>(pool, q + 1);
    for (std::int32_t i = 0; i < q; ++i) diagonal[i] = X[static_cast<std::int64_t>(i) * (i + 1) / 2 + i];
    const double singular = ctx->model.singular;
    for (std::int32_t i = 0; i < q; ++i) {
        const double t = diagonal[i] > singular ? diagonal[i] * singular : singular;
        zlevswp(X, i, q, status, work, &hermite, t);
    }
    const DataDescriptor descriptor{DescriptorKind::HermiteMatrix, static_cast<std::int64_t>(q) * q, 8, 1,
                                    hermite.basisMatrix};
    if (auto f = slot_of<PostFitDescriptorFn>(r, kPostFitDescriptorSlot)) f(r, &descriptor);
    hand_array(r, PostFitArray::CrossProducts, copy);
    if (ctx->design.lessThanFullRank && d->effectMeans != nullptr) hand_array(r, PostFitArray::EffectMeans, d->effectMeans);
    hand_array(r, PostFitArray::WeightedInputMeans, d->weightedInputs);
    hand_array(r, PostFitArray::InputMeans, d->inputs);
}

void RunBridge(ProcContext* ctx, const CoxFit& fit) {
    PostFitBridge* r = ctx->host.postFitBridge;
    // A module that is not installed receives nothing.
    if (r == nullptr || r->methodTable == nullptr || ctx->levelBlock.modelSpec == nullptr) return;
    HostPool* pool = xmpoolc(0, 1024, kHandOverPoolFlags);
    ModelSpec* fitted = ctx->levelBlock.modelSpec;
    const bool flagWasSet = (fitted->flags & kHandOverFlag) != 0;
    fitted->flags |= kHandOverFlag;
    const bool wants = r->state != nullptr && r->state->wantsStatistics;
    if (wants) fill_fit_statistics(ctx, fit, r->state->fitStatistics);

    const bool covm = has_any(ctx->options.covarianceOptions, CovarianceOptions::ModelBased);
    const bool covs = has_any(ctx->options.covarianceOptions, CovarianceOptions::Sandwich);
    if (covm && covs) {
        if (auto f = slot_of<PostFitRunFn>(r, kPostFitBothCovariancesSlot)) f(r, 0);
        prepare_covariance_texts(r->covarianceTypeText, pool);
    }
    r->covarianceKindMarks[0] = r->covarianceKindMarks[1] = 1;
    r->handOverMarks[0] = r->handOverMarks[1] = r->handOverMarks[2] = 1;

    // The effect tables of the design code go before the module sees the
    // model.
    zleveft(fitted);
    HandOverMaps maps{};
    ctx->levelBlock.modelSpec = handed_model(ctx, pool, maps);
    if (auto f = slot_of<PostFitModelFn>(r, kPostFitModelSlot)) f(r, 0, 0, 1);
    r->modelInstalled = 1;
    HermiteForZEPBridge(ctx, pool, &maps);

    const std::int32_t q = ctx->levelBlock.modelSpec->columnCount + 1;
    hand_array(r, PostFitArray::Coefficients, handed_coefficients(fit, pool, maps, q));
    double* V = take<double>(pool, static_cast<std::int64_t>(q) * (q + 1) / 2);
    handed_covariance(ctx, covm ? fit.covariance : nullptr, maps, q, V);
    if (covs) {
        if (covm) {
            statistics_ready(r);
            write_covariance_texts(r, msg::kModelBasedKindText, msg::kModelBasedCovarianceText);
            hand_array(r, PostFitArray::Covariance, V);
            run_module(r);
            if (r->covarianceTypeText != nullptr)
                if (auto f = slot_of<PostFitPassFn>(r, kPostFitPassSlot)) f(r, 6);
            write_covariance_texts(r, msg::kSandwichKindText, msg::kSandwichCovarianceText);
        }
        if (fit.robustCovariance != nullptr) handed_covariance(ctx, fit.robustCovariance, maps, q, V);
    }
    hand_array(r, PostFitArray::Covariance, V);
    r->flags |= kPostFitEstimatesHanded;
    statistics_ready(r);
    run_module(r);

    hand_code(r, kPostFitGroupDone);
    ctx->levelBlock.modelSpec = fitted;
    if (!flagWasSet) fitted->flags = static_cast<std::uint8_t>(fitted->flags & ~kHandOverFlag);
    xmpoold(pool);
    raise_return_code(ctx, r->returnCode);
}

}  // namespace tavro
