// The OUTEST= rows of a BY group: PARMS, then with COVOUT the rows of each
// covariance that the step forms (COVM and COVS when both, COV alone),
// each followed by the offset's row when there is an offset. A group's
// parameters go to the step's columns of their names; the columns the group
// lacks stay missing.
#include "output/estimates_data_set.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "common/codes.h"
#include "common/model_spec.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "host/data_set.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/packed.h"
#include "host/services.h"
#include "output/observation_statistics.h"

namespace tavro {

namespace {

void put_text(char* field, std::int32_t width, const char* text, std::int64_t length) {
    std::memset(field, ' ', static_cast<std::size_t>(width));
    if (text != nullptr) std::memcpy(field, text, static_cast<std::size_t>(std::clamp<std::int64_t>(length, 0, width)));
}

void put_text(char* field, std::int32_t width, const char* text) { put_text(field, width, text, std::strlen(text)); }

// The texts of _STATUS_, by the fit's convergence status.
constexpr Message kStatusTexts[] = {msg::kStatusConvergedText, msg::kStatusWarningText, msg::kStatusFailedText,
                                    msg::kStatusOtherText};

const char* ties_text(Ties ties) {
    switch (ties) {
    case Ties::Breslow: return "BRESLOW";
    case Ties::Efron: return "EFRON";
    case Ties::Discrete: return "DISCRETE";
    case Ties::Exact: return "EXACT";
    default: return "";
    }
}

bool left_out(const ProcContext* ctx, std::int32_t k) { return ctx->likelihood.paramSelect != nullptr && ctx->likelihood.paramSelect[k] > '1'; }
bool not_estimated(const ProcContext* ctx, std::int32_t k) { return ctx->likelihood.paramStatus[k] == '0'; }

class EstimateRows {
public:
    EstimateRows(ProcContext* ctx, const CoxFit& fit)
        : ctx_(ctx), fit_(fit), row_(ctx->output.outestRow), p_(ctx->design.parameterCount), map_(group_step_columns(ctx, row_->P)) {}

    // The maximum-likelihood fit that starts a Bayesian analysis: PARMS and,
    // with COVOUT, the model-based covariance as COV.
    void write_bayesian() {
        header();
        parms();
        if (ctx_->options.covout) covariance_rows(fit_.covariance, "COV");
    }

    // The piecewise model's maximum-likelihood fit of the whole vector (the
    // interval hazards or log hazards, then the coefficients): PARMS and,
    // with COVOUT, its covariance as COV and the offset's row.
    void write_piecewise(const WholeVectorFit& whole) {
        header();
        row_->lnLike = whole.logLik;
        const std::int32_t J = whole.intervalCount, K = J + p_;
        const char* status = whole.status;
        put_text(row_->type, OutestRow::kTypeWidth, "PARMS");
        vector_row(whole.estimates, J, status, 1.0);
        add_row();
        if (!ctx_->options.covout) return;
        put_text(row_->type, OutestRow::kTypeWidth, "COV");
        std::vector<double> r(static_cast<std::size_t>(K));
        for (std::int32_t i = 0; i < K; ++i) {
            const ParameterName& name = whole.names[i];
            put_text(row_->name, row_->nameWidth, name.text, name.length);
            for (std::int32_t k = 0; k < K; ++k) r[static_cast<std::size_t>(k)] = whole.covariance[packed_index_sym(i, k)];
            vector_row(r.data(), J, status, 0.0);
            if (status[i] == '0') std::fill(row_->values, row_->values + row_->lead + row_->P + 1, missing_value());
            add_row();
        }
        if (!ctx_->model.offsetPresent) return;
        put_offset_name();
        std::fill(r.begin(), r.end(), 0.0);
        vector_row(r.data(), J, status, 0.0);
        add_row();
    }

    void write_all() {
        const bool model = has_any(ctx_->options.covarianceOptions, CovarianceOptions::ModelBased) || !has_any(ctx_->options.covarianceOptions, CovarianceOptions::Sandwich);
        const bool robust = has_any(ctx_->options.covarianceOptions, CovarianceOptions::Sandwich) && fit_.robustCovariance != nullptr;
        header();
        parms();
        if (!ctx_->options.covout) return;
        if (model) covariance_rows(fit_.covariance, robust ? "COVM" : "COV");
        if (robust) covariance_rows(fit_.robustCovariance, model ? "COVS" : "COV");
    }

private:
    void header() {
        put_text(row_->ties, OutestRow::kTiesWidth, ties_text(ctx_->model.ties));
        row_->lnLike = fit_.logLik;
        put_outest_status(row_, fit_.convergenceStatus);
        const ClassVarRecord* response = ctx_->levelBlock.responseVariables;
        const VariableDescriptor* d = response != nullptr ? response[0].variable : nullptr;
        put_text(row_->name, row_->nameWidth, d != nullptr ? d->name : "", d != nullptr ? d->nameLength : 0);
    }

    // A vector of J baseline values, then the group's p coefficients, into
    // the lead columns and the step's columns; a value whose status is '0'
    // (not estimated), and every column the group lacks, missing; then the
    // offset's slot.
    void vector_row(const double* v, std::int32_t J, const char* status, double offsetSlot) {
        const std::int32_t lead = row_->lead;
        std::fill(row_->values, row_->values + lead + row_->P, missing_value());
        for (std::int32_t j = 0; j < std::min(J, lead); ++j) row_->values[j] = status[j] == '0' ? missing_value() : v[j];
        for (std::int32_t k = 0; k < p_; ++k)
            row_->values[lead + map_[static_cast<std::size_t>(k)]] = status[J + k] == '0' ? missing_value() : v[J + k];
        row_->values[lead + row_->P] = offsetSlot;
    }

    void put_offset_name() {
        const VariableDescriptor* d = ctx_->levelBlock.offsetVariable != nullptr ? ctx_->levelBlock.offsetVariable->variable : nullptr;
        put_text(row_->name, row_->nameWidth, d != nullptr ? d->name : "", d != nullptr ? d->nameLength : 0);
    }

    // The group's p values into the step's columns, the others missing;
    // then the offset's slot.
    void place(const double* group, double offsetSlot) {
        std::fill(row_->values, row_->values + row_->P, missing_value());
        for (std::int32_t k = 0; k < p_; ++k) row_->values[map_[static_cast<std::size_t>(k)]] = group[k];
        row_->values[row_->P] = offsetSlot;
    }

    void parms() {
        put_text(row_->type, OutestRow::kTypeWidth, "PARMS");
        std::vector<double> b(fit_.beta, fit_.beta + p_);
        for (std::int32_t k = 0; k < p_; ++k)
            if (left_out(ctx_, k)) b[static_cast<std::size_t>(k)] = missing_value();
        place(b.data(), 1.0);
        add_row();
    }

    void covariance_rows(const double* V, const char* type) {
        put_text(row_->type, OutestRow::kTypeWidth, type);
        std::vector<double> r(static_cast<std::size_t>(std::max(p_, 1)));
        auto gone = [&](std::int32_t k) { return left_out(ctx_, k) || not_estimated(ctx_, k); };
        for (std::int32_t j = 0; j < p_; ++j) {
            const ParameterName& name = ctx_->design.groupParameterNames[j];
            put_text(row_->name, row_->nameWidth, name.text, name.length);
            for (std::int32_t k = 0; k < p_; ++k)
                r[static_cast<std::size_t>(k)] = gone(j) || gone(k) ? missing_value() : V[packed_index_sym(j, k)];
            place(r.data(), gone(j) ? missing_value() : 0.0);
            add_row();
        }
        if (!ctx_->model.offsetPresent) return;
        put_offset_name();
        for (std::int32_t k = 0; k < p_; ++k) r[static_cast<std::size_t>(k)] = gone(k) ? missing_value() : 0.0;
        place(r.data(), 0.0);
        add_row();
    }

    void add_row() { write_outest_row(ctx_); }

    ProcContext* ctx_;
    const CoxFit& fit_;
    OutestRow* row_;
    std::int32_t p_;
    std::vector<std::int32_t> map_;
};

}  // namespace

void write_outest_row(ProcContext* ctx) {
    auto* list = static_cast<VariableList*>(ctx->output.outestWriter);
    xyvput(list, nullptr);
    ObservationRequest request{};
    request.dataSet = ctx->options.outest;
    const std::int32_t status = ctx->options.outest->ops->add(&request);
    if (status != 0 || (ctx->options.outest->flags & kDataSetError) != 0) xofprc(&request, status, 4);
}

void put_outest_status(OutestRow* row, std::int32_t code) {
    char status[64] = {};
    if (code >= 0 && code < static_cast<std::int32_t>(std::size(kStatusTexts))) xpmstr(status, sizeof status, kStatusTexts[code]);
    put_text(row->status, OutestRow::kStatusWidth, status);
}

void tvgesto(ProcContext* ctx, const CoxFit& fit) {
    if (ctx->options.outest == nullptr || ctx->output.outestWriter == nullptr || ctx->output.outestRow == nullptr) return;
    EstimateRows(ctx, fit).write_all();
}

void tvgesto2(ProcContext* ctx, const CoxFit& fit) {
    if (ctx->options.outest == nullptr || ctx->output.outestWriter == nullptr || ctx->output.outestRow == nullptr) return;
    EstimateRows(ctx, fit).write_bayesian();
}

void piecewise_outest(ProcContext* ctx, const CoxFit& fit, const WholeVectorFit& whole) {
    if (ctx->options.outest == nullptr || ctx->output.outestWriter == nullptr || ctx->output.outestRow == nullptr) return;
    EstimateRows(ctx, fit).write_piecewise(whole);
}

}  // namespace tavro
