/*
 * Evaluates a Fine-Gray fit stratum by stratum and afterwards replaces its covariance by the
 * sandwich. At each evaluation tvgpsh zeroes the derivative block and adds every stratum not
 * skipped into it, by the chunked pass for right-censored rows and by event_times and
 * add_likelihood for rows with entry times. Once the estimates stand, tvgpshv walks the same
 * strata for the meat and puts it between two copies of the model covariance. The two share the
 * passes' kept work arrays, so tvgpshv must come after the last evaluation, and it is what lets
 * them go.
 */
#include "compete/fine_gray_fit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/derivative_block.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "compete/fine_gray_chunks.h"
#include "compete/fine_gray_residuals.h"
#include "data/kaplan_meier.h"
#include "data/risk_rows.h"
#include "effects/level_threads.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/packed.h"
#include "host/services.h"
#include "host/status.h"
#include "inference/collapse_residuals.h"
#include "inference/robust_covariance.h"
#include "likelihood/risk_set_pass.h"
#include "linalg/dense/packed_matrix.h"
#include "util/host_helpers.h"

namespace tavro {

namespace compete {

namespace {

// Everything about the stratum except where its rows are; r.rows is for the caller to set before
// any pass reads it.
StratumRows stratum_shape(ProcContext* ctx, const StratumRecord* s) {
    StratumRows r;
    r.layout = fine_gray_row_layout(ctx);
    r.entryTimes = ctx->model.responseForm != ResponseForm::Time;
    r.n = s->observationsUsed;
    return r;
}

// The rows read from the risk-set file into rows.
void copy_rows(ProcContext* ctx, const StratumRecord* s, StratumRows& r, std::vector<double>& rows) {
    SeqFile* file = ctx->data.utilityFiles[kObsFileSlot];
    rows.resize(static_cast<std::size_t>(r.n * r.layout.width));
    xcpntd(file, s->riskRowPosition);
    if (r.n > 0) xcread(file, rows.data(), r.n * r.layout.bytes());
    // The result points into the caller's vector, so it holds only until that vector is resized
    // for the next stratum or goes out of scope.
    r.rows = rows.data();
}

}  // namespace

// The returned rows lie either in the file's own memory or in the vector, which the caller must
// therefore keep alive in both cases.
StratumRows read_stratum_rows(ProcContext* ctx, const StratumRecord* s, std::vector<double>& rows) {
    StratumRows r = stratum_shape(ctx, s);
    SeqFile* file = ctx->data.utilityFiles[kObsFileSlot];
    xcpntd(file, s->riskRowPosition);
    if (r.n > 0 && ctx->likelihood.rowsInPlace)
        if (const char* at = read_in_place(file, r.n * r.layout.bytes())) {
            r.rows = reinterpret_cast<const double*>(at);
            return r;
        }
    copy_rows(ctx, s, r, rows);
    return r;
}

// Differs from read_stratum_rows in asking first for the stratum's rows in memory, whatever
// rowsInPlace says, so that repeated evaluations need not read them again.
StratumRows fit_stratum_rows(ProcContext* ctx, const StratumRecord* s, std::vector<double>& rows) {
    StratumRows r = stratum_shape(ctx, s);
    xcpntd(ctx->data.utilityFiles[kObsFileSlot], s->riskRowPosition);
    if (r.n > 0)
        if (const double* at = stratum_in_memory(ctx, s, r.n * r.layout.bytes())) {
            r.rows = at;
            return r;
        }
    copy_rows(ctx, s, r, rows);
    return r;
}

// The event times at beta and the censoring curve both go into the residuals, so they come first.
// Null residuals leave that step out. The rows in the result may point into rowData.
StratumAtEstimates stratum_at_estimates(ProcContext* ctx, const StratumRecord* s, const double* beta,
                                        std::vector<double>& rowData, EventTimes& events, std::vector<double>* residuals) {
    StratumAtEstimates a;
    a.rows = read_stratum_rows(ctx, s, rowData);
    event_times(a.rows, beta, events);
    a.censoring = censoring_curve(a.rows.rows, a.rows.n, a.rows.layout, a.rows.entryTimes, censoring_hazard_form(ctx));
    if (residuals != nullptr) score_residuals(a.rows, events, a.censoring, *residuals);
    return a;
}

}  // namespace compete

namespace {

using compete::EventTimes;
using compete::StratumRows;


// Lets go of the Fine-Gray passes' kept work arrays at the end of a scope.
struct WorkRelease {
    // Has to be spelled out: declaring the copy constructor, even as deleted, takes away the
    // implicit default one.
    WorkRelease() = default;
    WorkRelease(const WorkRelease&) = delete;
    WorkRelease& operator=(const WorkRelease&) = delete;
    ~WorkRelease() { compete::release_fine_gray_work(); }
};

bool aggregate(const ProcContext* ctx) { return has_any(ctx->options.covarianceOptions, CovarianceOptions::Aggregate); }

// A risk set that sums to zero with events in it cannot be fitted: the
// log names its time (the earliest such) and the step ends.
[[noreturn]] void end_fit_step(ProcContext* ctx) {
    // Released by hand, since control does not come back from xexit to a caller that could do it.
    compete::release_fine_gray_work();
    raise_return_code(ctx, kExitFatalUser);
    xexit(ctx->returnCode, 0);
}

[[noreturn]] void refuse_empty_risk_set(ProcContext* ctx, double time) {
    xpmlog(msg::kFineGrayEmptyRiskSet, {time});
    end_fit_step(ctx);
}

// Looks for the first entry with events whose s0 is not above zero; the negated comparison catches
// a NaN sum too. If no entry matches, the step still ends, but without the message.
[[noreturn]] void refuse_empty_risk_set(ProcContext* ctx, const EventTimes& e) {
    for (std::int64_t k = 0; k < e.size(); ++k)
        if (e.d[static_cast<std::size_t>(k)] > 0.0 && !(e.s0[static_cast<std::size_t>(k)] > 0.0))
            refuse_empty_risk_set(ctx, e.t[static_cast<std::size_t>(k)]);
    end_fit_step(ctx);
}

// The per-ID sums of COVS(AGGREGATE) go through the subject rows of the
// robust covariance: w u, then the row's ID values, a missing number made
// the one missing value.
void write_subject_row(ProcContext* ctx, const StratumRows& s, const double* row, const double* wu,
                       std::vector<char>& buffer) {
    RobustCovariance* rc = ctx->data.robust;
    const std::int32_t p = s.layout.p;
    std::memcpy(buffer.data(), wu, sizeof(double) * static_cast<std::size_t>(p));
    // A copy, because missing values are rewritten below and the row itself may lie in the file's
    // memory.
    std::vector<double> ids(row + s.layout.id, row + s.layout.id + s.layout.idDoubles);
    std::int64_t at = 0;
    for (std::int32_t i = 0; i < ctx->options.idVariableCount; ++i) {
        const IdVariable& id = ctx->options.idVariables[i];
        if (id.descriptor == nullptr || id.descriptor->type == kVariableNumeric) {
            // The offset counts bytes and the row holds doubles: after an ID of width 16, a
            // numeric one is at element 16 / 8 = 2.
            double& v = ids[static_cast<std::size_t>(at / 8)];
            if (is_missing(v)) v = missing_value();
        }
        at += id.rowWidth;
    }
    std::memcpy(buffer.data() + 8 * p, ids.data(), static_cast<std::size_t>(ctx->data.idWidth));
    xcwrite(rc->subjectRowFile, buffer.data(), rc->subjectRowBytes);
    ++rc->subjectRows;
}

// Whether the meat is formed per ID (COVS(AGGREGATE) with an ID).
bool meat_by_id(const ProcContext* ctx) { return aggregate(ctx) && ctx->data.robust != nullptr; }

// Whether the meat is formed by the chunked pass (right-censored rows, per
// row), which takes the fit's kept work arrays.
bool chunked_meat_rows(const ProcContext* ctx) {
    return !meat_by_id(ctx) && ctx->model.responseForm == ResponseForm::Time;
}

// The meat: sum f v^2 u u' per row, or per ID the outer product of sum f v u.
// Returns the clusters it was formed from (rows, or IDs), -1 when the rows
// could not be sorted by ID.
std::int64_t meat(ProcContext* ctx, const double* beta, double* M) {
    // M is added into, so the caller hands it over zeroed.
    const std::int32_t p = ctx->design.parameterCount;
    const bool byId = meat_by_id(ctx);
    RobustCovariance* rc = ctx->data.robust;
    std::vector<char> buffer;
    if (byId) {
        // The row is p doubles of weighted residual followed by the ID bytes; the buffer and each
        // write take their length from here.
        rc->subjectRowBytes = 8 * static_cast<std::int64_t>(p) + ctx->data.idWidth;
        rc->subjectRows = 0;
        buffer.resize(static_cast<std::size_t>(rc->subjectRowBytes));
        xcpoint(rc->subjectRowFile, kFileEmpty);
    }
    std::vector<double> rows, u, wu(static_cast<std::size_t>(p));
    EventTimes e;
    std::int64_t observations = 0;
    for (StratumRecord* st = ctx->data.strata; st != nullptr; st = st->next) {
        if (st->skipped != 0) continue;
        if (chunked_meat_rows(ctx)) {
            const StratumRows s = compete::read_stratum_rows(ctx, st, rows);
            compete::chunked_meat(s, beta, pass_threads(), M);
            // Counts rows, not the sum of their frequencies.
            observations += s.n;
            continue;
        }
        const StratumRows s = compete::stratum_at_estimates(ctx, st, beta, rows, e, &u).rows;
        observations += s.n;
        for (std::int64_t i = 0; i < s.n; ++i) {
            const double* r = s.rows + i * s.layout.width;
            const double* ui = u.data() + i * p;
            const double f = s.layout.freq >= 0 ? r[s.layout.freq] : 1.0;
            const double v = s.layout.weight >= 0 ? r[s.layout.weight] : 1.0;
            if (byId) {
                // The weight enters once here, because the outer product of the ID's sum squares
                // it later. With f = 3 and v = 2 the factor is 6, while the per-row form below
                // takes 3 * 2 * 2 = 12.
                for (std::int32_t a = 0; a < p; ++a) wu[static_cast<std::size_t>(a)] = f * v * ui[a];
                write_subject_row(ctx, s, r, wu.data(), buffer);
                continue;
            }
            const double c = f * v * v;
            for (std::int32_t a = 0; a < p; ++a)
                for (std::int32_t b = 0; b <= a; ++b) M[packed_index(a, b)] += c * ui[a] * ui[b];
        }
    }
    if (!byId) return observations;
    // The cluster count is read only after the collapse has succeeded.
    return CollapseScoreResiduals(ctx, rc->subjectRows, M) == 0 ? rc->clusters : -1;
}

// The first pivot of the Cholesky factor of the estimated parameters' block
// that is not positive.
bool positive_definite(const ProcContext* ctx, const double* V) {
    const std::int32_t p = ctx->design.parameterCount;
    std::vector<std::int32_t> used;
    // Parameters with status '0' are left out: tvgpshv zeroes their rows and columns, and a zero
    // pivot would fail the whole matrix.
    for (std::int32_t i = 0; i < p; ++i)
        if (ctx->likelihood.paramStatus[i] != '0') used.push_back(i);
    const std::size_t n = used.size();
    std::vector<double> L(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= i; ++j) {
            // Row by row, so the entries of L needed here are already done. For the matrix 4, 2, 3
            // (packed), L is 2, then 2 / 2 = 1, and the second pivot is 3 - 1 = 2.
            double sum = V[packed_index_sym(used[i], used[j])];
            for (std::size_t k = 0; k < j; ++k) sum -= L[i * n + k] * L[j * n + k];
            if (i == j) {
                // Written as a negation so that a NaN pivot is refused as well; the square root
                // and the divisions by it then have a positive argument.
                if (!(sum > 1.491668147e-154)) return false;
                L[i * n + i] = std::sqrt(sum);
            } else {
                L[i * n + j] = sum / L[j * n + j];
            }
        }
    return true;
}

}  // namespace

std::int32_t tvgpsh(ProcContext* ctx, const double* beta, LikelihoodResult& out) {
    const std::int32_t p = ctx->design.parameterCount;
    const DerivativeLayout l{p};
    double* block = out.derivatives;
    // Cleared once, before the loop, since each stratum adds to what the earlier ones left.
    std::fill(block, block + l.totalDoubles(), 0.0);
    out.logLik = 0.0;
    // A fit's evaluations keep their work arrays while it holds its rows.
    if (ctx->likelihood.stratumRowsHeld) compete::keep_fine_gray_work();
    std::vector<double> rows;
    EventTimes e;
    // The information is gathered at the start of the block, and the diagonal of its positive part
    // in the scratch area.
    const compete::FineGrayOutputs outputs{&out.logLik, block + l.scoreOffset(), block, block + l.scratchOffset()};
    for (StratumRecord* st = ctx->data.strata; st != nullptr; st = st->next) {
        if (st->skipped != 0) continue;
        const StratumRows s = compete::fit_stratum_rows(ctx, st, rows);
        if (!s.entryTimes) {
            const compete::EmptyRiskSet empty = compete::chunked_likelihood(s, beta, pass_threads(), outputs);
            if (empty.found) refuse_empty_risk_set(ctx, empty.time);
            continue;
        }
        compete::event_times(s, beta, e);
        // Checked before anything of this stratum is added; the call does not return.
        if (e.zeroRiskSet) refuse_empty_risk_set(ctx, e);
        compete::add_likelihood(s, e, &out.logLik, outputs.score, outputs.information, outputs.positive);
    }
    if (!ctx->likelihood.stratumRowsHeld) compete::release_fine_gray_work();
    // Runs once, after the last stratum, when the sums are complete.
    finish_derivative_block(block, p);
    // No penalty is applied in this function, so both values are the same.
    out.unpenalizedLogLik = out.logLik;
    return 0;
}

void tvgpshv(ProcContext* ctx, CoxFit& fit) {
    // The fit's evaluations are over: their work arrays go, or serve the
    // chunked meat and go after it.
    if (!chunked_meat_rows(ctx)) compete::release_fine_gray_work();
    // Stands ahead of the early return below, so that every way out releases the arrays.
    const WorkRelease release;
    const std::int32_t p = ctx->design.parameterCount;
    const std::int64_t P = packed_size(p);
    if (p == 0 || fit.covariance == nullptr) return;
    // Worked on as a copy, since rows and columns are zeroed in it; it ends up as the model
    // covariance.
    double* V = pool_new<double>(ctx->host.groupPool, P);
    std::memcpy(V, fit.covariance, sizeof(double) * static_cast<std::size_t>(P));
    for (std::int32_t i = 0; i < p; ++i) {
        if (ctx->likelihood.paramStatus[i] != '0') continue;
        for (std::int32_t j = 0; j < p; ++j) V[packed_index_sym(i, j)] = 0.0;
    }
    double* M = pool_new<double>(ctx->host.groupPool, P);
    std::fill_n(M, P, 0.0);
    double* sandwich = pool_new<double>(ctx->host.groupPool, P);
    const std::int64_t clusters = meat(ctx, fit.beta, M);
    // Too few clusters or a failed collapse give a matrix of missing values, not a null pointer,
    // so a caller has to ask sandwich_formed.
    if (clusters < 0 || too_few_clusters(ctx, clusters)) {
        std::fill_n(sandwich, P, missing_value());
    } else {
        for (std::int32_t i = 0; i < p; ++i) {
            if (ctx->likelihood.paramStatus[i] != '0') continue;
            for (std::int32_t j = 0; j < p; ++j) M[packed_index_sym(i, j)] = 0.0;
        }
        zqforms(p, V, M, sandwich, fit.sumsWork);
        if (!positive_definite(ctx, sandwich)) {
            // Only a warning: the matrix is still handed on as the fit's covariance.
            xpmlog(msg::kFineGraySandwichNotPd);
            raise_return_code(ctx, kExitWarning);
        }
    }
    // The sandwich takes the place of the model covariance, so a second call on the same fit would
    // use it as the outer factor.
    fit.modelCovariance = V;
    fit.covariance = sandwich;
}

// Meaningful only after tvgpshv, since a finite model covariance passes too. A sandwich that is
// finite but not positive definite counts as formed.
bool sandwich_formed(const ProcContext* ctx, const CoxFit& fit) {
    return fit.covariance != nullptr && packed_all_finite(fit.covariance, ctx->design.parameterCount);
}

}  // namespace tavro
