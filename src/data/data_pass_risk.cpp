// The data pass of a BY group, second half: each stratum handed to its
// risk-set builder at running file positions, the rows and events that the
// builders left out reported, and the in-memory stratum buffer sized.
#include <algorithm>
#include <cmath>

#include "common/current_step.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "data/data_pass.h"
#include "data/data_pass_steps.h"
#include "data/estimation_arrays.h"
#include "data/fine_gray_rows.h"
#include "data/risk_rows.h"
#include "data/risk_set_builder.h"
#include "data/spline_rows.h"
#include "data/builder_steps.h"
#include "effects/level_threads.h"
#include "host/messages.h"
#include "host/services.h"
#include "host/status.h"
#include "linalg/dense/puddle_pool.h"
#include "util/progress_notes.h"

namespace tavro::datapass {

namespace {

// Bits of the needs mask from the step's requests.
std::int32_t needs_mask(const ProcContext* ctx) {
    std::int32_t m = 0;
    if (ctx->model.ties == Ties::Discrete || ctx->model.ties == Ties::Exact) m += kNeedsDiscreteExact;
    if (ctx->output.outputOut != nullptr || ctx->output.baselineOut != nullptr || !is_empty(ctx->options.plotRequests)) m += kNeedsTieDepth;
    if (ctx->program.timeDependent || ctx->model.responseForm != ResponseForm::Time) m += kNeedsEventTimes;
    return m;
}

// Whether a stage after the fit reads the sorted observation rows again:
// OUTPUT and BASELINE (through their stratum row reader), the score
// residuals of COVS and of the ZPH, ASSESS and explained-variation checks,
// and the sibling modules, which are handed the whole context.
bool observation_rows_read_after_fit(const ProcContext* ctx) {
    return ctx->output.outputOut != nullptr || ctx->output.baseline != nullptr ||
           has_any(ctx->options.covarianceOptions, CovarianceOptions::Sandwich) || ctx->requests.zphOptions != nullptr ||
           ctx->requests.assess != nullptr || ctx->requests.explainedVariation != nullptr ||
           ctx->host.postFitBridge != nullptr || ctx->host.auxiliaryBridge != nullptr;
}

bool entry_or_offset(const ProcContext* ctx) {
    return ctx->model.responseForm == ResponseForm::EntryTime || ctx->model.offsetPresent;
}

// Observations that the programming statements deleted, those that the
// builder did not keep for invalid values, and events left out for missing
// values.
void report_left_out(const ProcContext* ctx, const StratumRecord* s, bool withStrata, std::int64_t deleted) {
    const std::int64_t n = s->rowsRead - s->observationsUsed - deleted;
    const std::int64_t number = ctx->data.stratumNumber;
    const char* suffix = ordinal_suffix(number);
    if (deleted != 0) {
        if (!withStrata) xpmlog(msg::kRowsDeleted, {deleted});
        else xpmlog(msg::kStratumRowsDeleted, {deleted, number, suffix});
    }
    if (n != 0) {
        if (!withStrata)
            xpmlog(entry_or_offset(ctx) ? msg::kRowsNotUsedEntry : msg::kRowsNotUsed, {n});
        else
            xpmlog(entry_or_offset(ctx) ? msg::kStratumRowsNotUsedEntry : msg::kStratumRowsNotUsed,
                   {n, number, suffix});
    }
    const double e = s->eventMissingTotal;
    const auto whole = static_cast<std::int64_t>(e);
    if (e == 0.0) return;
    if (!withStrata) {
        if (whole == 1) xpmlog(msg::kEventExcluded);
        else xpmlog(msg::kEventsExcluded, {e});
    } else {
        if (whole == 1) xpmlog(msg::kStratumEventExcluded, {number, suffix});
        else xpmlog(msg::kStratumEventsExcluded, {number, suffix, e});
    }
}

// Running byte positions of the builders' files.
struct Positions {
    double row = 0.0, event = 0.0, km = 0.0, input = 0.0;
};

bool spline_baseline(const ProcContext* ctx) {
    return ctx->requests.bayes != nullptr && ctx->requests.bayes->splineBaseline != 0;
}

std::int32_t build_stratum(ProcContext* ctx, StratumRecord* s, std::int32_t needs, const Positions& at) {
    ++ctx->data.stratumNumber;
    if (spline_baseline(ctx)) return tvgsetd3(ctx, nullptr, s, needs, at.input);
    const std::int32_t rc = tvgsetd(ctx, nullptr, s, needs, at.input);
    if (rc == kBuilderStatementsNotBuilt)
        stage_not_available(ctx, ctx->model.competingRisks ? "competing risks with time-dependent covariates"
                                                         : "risk sets with programming statements");
    return rc;
}

void advance(ProcContext* ctx, const StratumRecord* s, Positions& at, std::int64_t rowBytes) {
    at.event += 32.0 * static_cast<double>(s->eventTimeCount);
    const std::int64_t rows = std::max(s->riskSetRowCount, s->observationsUsed);
    at.row += static_cast<double>(rowBytes) * static_cast<double>(rows);
    if (ctx->requests.kaplanMeier != nullptr)
        at.km += static_cast<double>(s->observationsUsed) * 8.0 * (ctx->model.responseForm != ResponseForm::Time ? 5 : 4);
    ctx->data.maxEventTimes = std::max(ctx->data.maxEventTimes, s->eventTimeCount);
    ctx->data.largestStratumRows = std::max(ctx->data.largestStratumRows, rows);
    ctx->data.groupTotal += s->frequencyTotal;
    ctx->data.groupEventTotal += s->eventTotal;
    ctx->data.eventMissingCount += s->eventMissingTotal;
}

// Whether the risk rows may be written over the sorted observation rows,
// in their file: nothing reads the observation rows after the pass, the
// first pass writes the risk-set file itself (as the Fine-Gray builder
// does), and no row it writes is longer than an observation row. A
// stratum's risk rows then start at or before its observation rows and
// each is written after the row it comes from has been read, so no row is
// written over before it is read.
bool risk_rows_over_sorted_rows(const ProcContext* ctx, std::int32_t needs, std::int64_t rowBytes) {
    if (spline_baseline(ctx) || observation_rows_read_after_fit(ctx)) return false;
    const builder::BuildPlan b = builder::plan_stratum(ctx, needs);
    if (ctx->model.competingRisks) return rowBytes <= b.obs.fileBytes;
    return b.direct && b.first.bytes() <= b.obs.fileBytes && rowBytes <= b.obs.fileBytes;
}

// A risk-set file of its own (the observation rows kept for a later stage)
// is new memory that the builders write from one thread, faulting in each
// page as they go. Its room for one row per row read (what the builders
// that write a row per kept observation can write) is taken at once, in
// memory, and its pages touched on the workers; the file is left empty at
// that size for the builders to write over from its start. Nothing is
// done when the room cannot stay in memory or the step runs on one thread.
void touch_risk_file(ProcContext* ctx, SeqFile* file, std::int64_t rowBytes) {
    const std::int32_t threads = pass_threads();
    if (threads < 2) return;
    std::int64_t rows = 0;
    for (const StratumRecord* s = ctx->data.strata; s != nullptr; s = s->next)
        if (s->skipped == 0) rows += s->rowsRead;
    const std::int64_t bytes = rows * rowBytes;
    if (bytes < static_cast<std::int64_t>(kTouchJobBytes)) return;
    char* room = write_in_place(file, bytes);
    if (room == nullptr) return;
    touch_on_workers(room, static_cast<std::size_t>(bytes), threads);
    xcpoint(file, kFileRewind);
}

}  // namespace

std::int32_t build_risk_sets(ProcContext* ctx, PassState& st) {
    ctx->data.stratumNumber = 0;
    ctx->data.groupTotal = ctx->data.groupEventTotal = ctx->data.eventMissingCount = 0.0;
    ctx->data.maxEventTimes = ctx->data.largestStratumRows = 0;
    ctx->data.maxTiedEvents = 0;
    ctx->data.observationsDeleted = 0;
    builder::start_cluster_counts(ctx);
    start_progress(&ctx->likelihood.riskSetProgress, progress_seconds());
    for (int slot : {kEventFileSlot, kObsFileSlot}) xcpoint(ctx->data.utilityFiles[slot], kFileEmpty);
    if (ctx->requests.kaplanMeier != nullptr && ctx->requests.kaplanMeier->kmWorkFile != nullptr)
        xcpoint(ctx->requests.kaplanMeier->kmWorkFile, kFileEmpty);
    const std::int32_t needs = needs_mask(ctx);
    const std::int64_t rowBytes = spline_baseline(ctx)        ? spline_row_layout(ctx, ctx->design.parameterCount).bytes()
                                  : ctx->model.competingRisks ? fine_gray_row_layout(ctx).bytes()
                                                              : stored_risk_row_layout(ctx).bytes();
    const std::int64_t fileBytes = ctx->data.rowFileBytes;
    // Over the sorted rows, the rows' file becomes the risk-set file, and
    // the risk-set file, empty, takes its place.
    SeqFile** files = ctx->data.utilityFiles;
    SeqFile* const riskFile = files[kObsFileSlot];
    const bool overSorted = risk_rows_over_sorted_rows(ctx, needs, rowBytes);
    if (overSorted) files[kObsFileSlot] = files[kInputRowFileSlot];
    const bool ownFile = !overSorted;
    if (ownFile) touch_risk_file(ctx, riskFile, rowBytes);
    Positions at;
    for (StratumRecord* s = ctx->data.strata; s != nullptr; s = s->next) {
        s->riskRowPosition = at.row;
        s->eventTimePosition = at.event;
        s->kmRowPosition = at.km;
        if (s->skipped == 0) {
            const std::int64_t deletedBefore = ctx->data.observationsDeleted;
            if (build_stratum(ctx, s, needs, at) != 0) {
                if (overSorted) files[kInputRowFileSlot] = riskFile;
                return kDataPassNotFitted;
            }
            advance(ctx, s, at, rowBytes);
            report_left_out(ctx, s, st.withStrata, ctx->data.observationsDeleted - deletedBefore);
        }
        at.input += static_cast<double>(s->rowsRead) * static_cast<double>(fileBytes);
    }
    if (overSorted) {
        files[kInputRowFileSlot] = riskFile;
        truncate_file(files[kObsFileSlot], static_cast<std::int64_t>(at.row));
    }
    // The room past the rows written goes back: room touched beforehand, or
    // left by strata whose first pass ran in slices.
    if (ownFile) truncate_file(riskFile, static_cast<std::int64_t>(at.row));
    if (ctx->data.largestStratumRows == 0) {
        xpmlog(msg::kNoObservations);
        for (StratumRecord* s = ctx->data.strata; s != nullptr; s = s->next) s->skipped = 1;
        raise_return_code(ctx, kExitGroupUnfit);
        return kExitGroupUnfit;
    }
    // The sorted observation rows have served the builders. When nothing
    // reads them again their memory goes now, for a stratum buffer of the
    // fit to take in place of new pages.
    if (!observation_rows_read_after_fit(ctx)) xcpoint(ctx->data.utilityFiles[kInputRowFileSlot], kFileEmpty);
    // The passes read the rows where the file holds them in memory, with no
    // copy in a buffer. The spline model reads its rows itself.
    if (spline_baseline(ctx)) return 0;
    if (!serve_rows_in_place(ctx)) allocate_stratum_buffer(ctx, ctx->data.largestStratumRows, rowBytes);
    return 0;
}

}  // namespace tavro::datapass
