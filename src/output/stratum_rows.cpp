// The observation rows of a stratum, read in chunks from the input row file.
#include "output/stratum_rows.h"

#include <algorithm>

#include "common/model_spec.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "data/risk_rows.h"
#include "data/statement_rows.h"
#include "design/design_row.h"
#include "host/missing.h"
#include "effects/level_threads.h"
#include "host/services.h"
#include "inference/risk_exp.h"
#include "likelihood/risk_set_pass.h"

namespace tavro {

namespace {

constexpr std::int64_t kChunkRows = 4096;

}  // namespace

FittedRowBuilder::FittedRowBuilder(ProcContext* ctx, const double* beta)
    : ctx_(ctx), beta_(beta), p_(ctx->design.parameterCount), b_(builder::plan_stratum(ctx, 0)), design_(b_) {}

void FittedRowBuilder::open(const StratumRecord* s) {
    stratum_ = s;
    ratio_ = builder::weight_norm_factor(ctx_, s);
}

std::int32_t FittedRowBuilder::offset_index() const {
    return b_.obs.timeIndex + b_.obs.timeCount + 1 + (ctx_->requests.freqPresent ? 1 : 0) +
           (ctx_->requests.weightPresent ? 1 : 0);
}

namespace {

// Whether effect e of the model has a column that the fit estimated (not
// left out by selection).
bool effect_in_model(const ModelEffect& e, const char* select) {
    for (std::int32_t k = 0; k < e.columnCount; ++k)
        if (select[e.firstColumn + k] <= '1') return true;
    return e.columnCount == 0;
}

bool uses_class(const ModelEffect& e, std::int32_t j) {
    return std::find(e.allClassVars, e.allClassVars + e.allClassCount, j) != e.allClassVars + e.allClassCount;
}

}  // namespace

// The design row of an observation whose missing model variables feed only
// columns of effects that selection left out: their coefficients are
// exactly 0 and their rows and columns of the covariance 0, so the
// missing values take no part in x' beta or x' V x, and those columns are
// set to 0. A missing CLASS value takes a stand-in level for the build when
// every effect of its variable is out of the model. The values are the
// programming statements' results when the step has them (design_values
// has just run them); a row that they delete, or with a missing value in
// any column of an effect in the model, is left without a design. Such a
// row was not in the fit (the data pass drops it), which next() finds
// again.
bool FittedRowBuilder::design_without_dropped(double* row) {
    const char* select = ctx_->likelihood.paramSelect;
    if (select == nullptr || p_ == 0) return false;
    if (std::none_of(select, select + p_, [](char c) { return c > '1'; })) return false;
    if (b_.statements && last_run_deleted(ctx_)) return false;
    const ModelSpec* spec = ctx_->levelBlock.modelSpec;
    design_.inputs = b_.statements ? design_.values.data() : builder::row_values(b_, row);
    design_.levels = builder::row_levels(b_, row);
    double* x = design_.x.data();
    if (b_.plainDesign) {
        for (std::int32_t e = 0; e < spec->effectCount; ++e)
            x[spec->effects[e].firstColumn] = design_.inputs[spec->effects[e].contComps[0]];
    } else {
        levels_.assign(design_.levels, design_.levels + spec->classVarCount);
        std::vector<std::uint8_t> standIn(static_cast<std::size_t>(spec->effectCount), 0);
        for (std::int32_t j = 0; j < spec->classVarCount; ++j) {
            if (levels_[static_cast<std::size_t>(j)] >= 0) continue;
            for (std::int32_t e = 0; e < spec->effectCount; ++e) {
                if (!uses_class(spec->effects[e], j)) continue;
                if (effect_in_model(spec->effects[e], select)) return false;
                standIn[static_cast<std::size_t>(e)] = 1;
            }
            levels_[static_cast<std::size_t>(j)] = 0;
        }
        if (tvgrgdx(&ctx_->levelBlock, design_.inputs, levels_.data(), x) != 0) return false;
        for (std::int32_t e = 0; e < spec->effectCount; ++e)
            if (standIn[static_cast<std::size_t>(e)] != 0)
                std::fill(x + spec->effects[e].firstColumn,
                          x + spec->effects[e].firstColumn + spec->effects[e].columnCount, 0.0);
    }
    return dropped_columns_zeroed();
}

// The missing columns of the design row set to 0 when they all belong to
// effects that selection left out; false when one is in the model.
bool FittedRowBuilder::dropped_columns_zeroed() {
    const char* select = ctx_->likelihood.paramSelect;
    double* x = design_.x.data();
    for (std::int32_t k = 0; k < p_; ++k) {
        if (!is_missing(x[k])) continue;
        if (select == nullptr || select[k] <= '1') return false;
        x[k] = 0.0;
    }
    return true;
}

void FittedRowBuilder::build(double* row, FittedRow& out) {
    out = FittedRow{};
    out.seq = row[0];
    out.id = reinterpret_cast<const char*>(row + 1);
    builder::Leading l;
    l.time = row[b_.obs.timeIndex];
    out.time = l.time;
    // The statements run once, as for the fit: a second run would start
    // from the first one's retained values.
    const bool built = builder::design_values(ctx_, b_, row, l, design_);
    const bool used = built && builder::read_leading(ctx_, b_, row, l) && builder::design_kept(ctx_, b_, l, design_) &&
                      design_.complete;
    if (!built && !design_without_dropped(row)) return;
    const double offset = ctx_->model.offsetPresent ? row[offset_index()] : 0.0;
    if (is_missing(offset) || !dropped_columns_zeroed()) return;
    const double* x = design_.x.data();
    // The risk score on the stratum's centred covariates, as the fit's risk
    // sets have it (a stratum without its means is not centred).
    const double* means = stratum_->means;
    double eta = offset, etaC = ctx_->model.offsetPresent ? offset - (means != nullptr ? means[p_] : 0.0) : 0.0;
    for (std::int32_t k = 0; k < p_; ++k) {
        eta += x[k] * beta_[k];
        etaC += (x[k] - (means != nullptr ? means[k] : 0.0)) * beta_[k];
    }
    out.designBuilt = true;
    out.eta = eta;
    out.risk = risk_exp(etaC);
    out.offset = offset;
    out.x = x;
    out.values = design_.inputs;
    out.levels = design_.levels;
    if (!used) return;
    out.used = true;
    out.weight = l.freq * l.weight;
    out.curve.exit = l.time;
    out.curve.entry = b_.obs.timeCount > 1 ? l.start : kNoEntry;
    out.curve.f = l.freq;
    out.curve.w = l.weight * ratio_;
    out.curve.e = out.risk;
    out.curve.event = !ctx_->model.censorGiven || builder::is_event(ctx_, l.censor);
}

StratumRowReader::StratumRowReader(ProcContext* ctx, const double* beta) : ctx_(ctx), rows_(ctx, beta) {}

void StratumRowReader::open(const StratumRecord* s, double position) {
    // The statements start afresh for each stratum, as the fit ran them.
    if (plan().statements)
        if (const std::int32_t status = start_statements(ctx_); status != 0) end_after_failed_run(ctx_, status);
    stratum_ = s;
    xcpntd(ctx_->data.utilityFiles[kInputRowFileSlot], position);
    width_ = plan().obs.fileBytes / 8;
    chunk_.resize(static_cast<std::size_t>(std::min(std::max<std::int64_t>(s->rowsRead, 1), kChunkRows) * width_ + 1));
    left_ = s->rowsRead;
    inChunk_ = at_ = 0;
    rows_.open(s);
}

bool StratumRowReader::next(FittedRow& out) {
    if (at_ == inChunk_) {
        if (left_ == 0) return false;
        inChunk_ = std::min(kChunkRows, left_);
        xcread(ctx_->data.utilityFiles[kInputRowFileSlot], chunk_.data(), inChunk_ * plan().obs.fileBytes);
        left_ -= inChunk_;
        at_ = 0;
    }
    rows_.build(chunk_.data() + at_++ * width_, out);
    return true;
}

bool StratumRowReader::read_in_slices(const FittedRowWork& work, const SliceFinish& finish) {
    if (plan().statements || !plan().plainDesign || stratum_ == nullptr || left_ != stratum_->rowsRead || left_ == 0)
        return false;
    const std::int64_t slices = std::min<std::int64_t>(kSlicesPerBatch, (left_ + kSliceRows - 1) / kSliceRows);
    std::vector<FittedRowBuilder> builders(static_cast<std::size_t>(slices), rows_);
    const std::int64_t width = width_;
    run_row_slices(
        ctx_->data.utilityFiles[kInputRowFileSlot], left_, plan().obs.fileBytes, pass_threads(),
        [&](std::int32_t k, double* rows, std::int64_t n) {
            FittedRowBuilder& b = builders[static_cast<std::size_t>(k)];
            FittedRow row;
            for (std::int64_t i = 0; i < n; ++i) {
                b.build(rows + i * width, row);
                work(k, row);
            }
        },
        finish);
    left_ = 0;
    return true;
}

}  // namespace tavro
