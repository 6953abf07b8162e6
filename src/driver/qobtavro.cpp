// The procedure driver: one procedure step from the statement phase to the
// exit code, with the loop over the BY groups.
#include <cstring>

#include "checks/assess.h"
#include "checks/explained_variation.h"
#include "checks/zph.h"
#include "common/model_spec.h"
#include "common/current_step.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "common/stage_times.h"
#include "data/by_group_text.h"
#include "data/data_pass.h"
#include "data/risk_rows.h"
#include "driver/bayes_stage.h"
#include "driver/driver.h"
#include "driver/fit_stage.h"
#include "fit/fit_driver.h"
#include "frailty/frailty_fit.h"
#include "data/observation_row.h"
#include "report/inference_tables.h"
#include "report/summaries.h"
#include "driver/post_fit_handover.h"
#include "driver/sibling_modules.h"
#include "host/messages.h"
#include "host/services.h"
#include "host/status.h"
#include "linalg/dense/puddle_pool.h"
#include "output/estimates_data_set.h"
#include "output/baseline_stage.h"
#include "output/out_data_set.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

constexpr std::int32_t kGroupPoolFlags = 2;
// The result of a group's fit value when no Cox fit was made.
constexpr std::int32_t kNoCoxFit = -1;

// The fit of the group through its slot into a record of the group's
// (result: the group's result), which the stages after the fit read; under
// RANDOM with BAYES the fit stage fills frailty, the frailty fit that the
// group driver holds for the Bayesian analysis.
CoxFit fit_group(ProcContext* ctx, FrailtyFit* frailty) {
    const GroupStageFn stage = driver_stages().fit;
    if (stage == nullptr) stage_not_available(ctx, "model fit");
    CoxFit fit = allocate_cox_fit(ctx);
    fit.frailty = frailty;
    fit.result = stage(ctx, fit);
    return fit;
}

// The end of a group: its pool goes, the fields that pointed into it are
// cleared and the utility files are emptied (the third, the per-stratum
// summaries, is not).
void end_group(ProcContext* ctx) {
    if (ctx->host.groupPool != nullptr) xmpoold(ctx->host.groupPool);
    ctx->host.groupPool = nullptr;
    ctx->levelBlock.modelSpec = ctx->levelBlock.masterModelSpec;
    ctx->data.strata = nullptr;
    ctx->data.prefitPattern = nullptr;
    ctx->data.piecewise = nullptr;
    ctx->host.postFitData = nullptr;
    ctx->data.stdDevs = ctx->data.maxima = ctx->data.minima = nullptr;
    ctx->data.levelFrequencies = ctx->data.levelWeights = nullptr;
    for (int slot : {kUnsortedRowFileSlot, kEventFileSlot, kAtRiskFileSlot, kObsFileSlot, kInputRowFileSlot,
                     kScratchRowFileSlot})
        if (ctx->data.utilityFiles[slot] != nullptr) xcpoint(ctx->data.utilityFiles[slot], kFileEmpty);
    if (ctx->requests.kaplanMeier != nullptr && ctx->requests.kaplanMeier->kmWorkFile != nullptr)
        xcpoint(ctx->requests.kaplanMeier->kmWorkFile, kFileEmpty);
}

// OUTEST= rows of a group whose fit returned 0; a note for any other group.
// Under BAYES the Bayesian analysis writes them from the fit that starts it.
void estimates_stage(ProcContext* ctx, const CoxFit& fit) {
    if (ctx->options.outest == nullptr) return;
    if (ctx->requests.bayes != nullptr && fit.result >= 0) return;
    if (fit.result == 0) tvgesto(ctx, fit);
    else xpmlog(msg::kOutestFailedFit);
}

// One BY group: data pass, printed summaries, the fit, the Bayesian
// analysis, OUTEST=, OUTPUT and the CONTRAST tables; each warning and error
// on the way is followed by the note naming the group.
void run_group(ProcContext* ctx) {
    const GroupMessageNotes notes(ctx);
    ++ctx->data.byGroupNumber;
    reset_modules_for_group(ctx);
    ctx->host.groupPool = xmpoolc(0, 1024, kGroupPoolFlags);
    std::int32_t rc = 0;
    {
        const StageClock clock(StepStage::DataPass);
        rc = -tvgdata(ctx);
    }
    if (rc >= 0) {
        {
            const StageClock clock(StepStage::Summaries);
            if (!ctx->options.noPrint) tvgpri(ctx);
            if (ctx->options.simple && ctx->design.parameterCount >= 1) tvgsim(ctx);
        }
        // Under BAYES the analysis starts here, from the group's fit value:
        // the Cox fit, with the frailty fit under RANDOM, or for the spline
        // model, which fits its own baseline, the value of no Cox fit. The
        // checks, OUTPUT and ASSESS that follow are ignored under BAYES.
        const BayesModel bayes = bayes_model(ctx);
        FrailtyFit frailty;
        CoxFit fit;
        fit.result = kNoCoxFit;
        if (needs_cox_fit(bayes)) {
            const StageClock clock(StepStage::Fit);
            open_score_row_file(ctx);
            fit = fit_group(ctx, bayes == BayesModel::Frailty ? &frailty : nullptr);
        }
        if (bayes != BayesModel::None) {
            const StageClock clock(StepStage::Fit);
            run_bayes_analysis(ctx, bayes, fit, &frailty);
            // The frailty fit's joint matrices go once the analysis has read them.
            frailty = FrailtyFit{};
        }
        // Without a Cox fit no stage that reads one runs.
        if (!needs_cox_fit(bayes)) {
            end_group(ctx);
            return;
        }
        if (fit.result >= 0) {
            const StageClock clock(StepStage::Checks);
            // EV's and ZPH's many short batches share one pool of workers.
            const KeptWorkers kept;
            tvgpev(ctx, fit);
            tvgzph(ctx, fit);
        }
        {
            const StageClock clock(StepStage::Output);
            estimates_stage(ctx, fit);
            run_output_stage(ctx, fit, fit.result);
        }
        if (fit.result == 0 && ctx->requests.assess != nullptr) {
            const StageClock clock(StepStage::Checks);
            tvgchk(ctx, fit);
        }
        {
            const StageClock clock(StepStage::Baseline);
            run_baseline_stage(ctx, fit, fit.result);
            close_score_row_file(ctx);
        }
        if (fit.result == 0 && !ctx->options.noPrint && ctx->requests.contrasts != nullptr) {
            const StageClock clock(StepStage::Contrasts);
            tvgctr(ctx, fit);
        }
        const StageClock clock(StepStage::Modules);
        RunBridge(ctx, fit);
        run_auxiliary_after_fit(ctx, fit);
    } else {
        // No fit: the group's record is empty.
        const StageClock clock(StepStage::Output);
        CoxFit none;
        none.result = rc;
        estimates_stage(ctx, none);
        run_output_stage(ctx, none, rc);
    }
    end_group(ctx);
}

}  // namespace

DriverStages& driver_stages() {
    static DriverStages stages{.analysis = &run_analysis, .fit = &fit_stage};
    return stages;
}

void run_analysis(ProcContext* ctx) {
    {
        const StageClock clock(StepStage::SetUp);
        tvggset(ctx);
    }
    run_by_groups(ctx);
}

void run_by_groups(ProcContext* ctx) {
    xbyrwnd(ctx->options.inputData, kRewindData);
    while (xbynext(ctx->options.inputData) >= 1) run_group(ctx);
}

void qobtavro() {
    wiinstl(458900, "QOBCMPA ", 1);

    // The context lives in the host's task pool so that it outlives the step
    // exit: the end-of-task routine reads it once more after the driver's
    // frame is gone.
    auto* ctx = pool_new<ProcContext>(host().taskPool, 1, 0x3006);
    std::memset(static_cast<void*>(ctx), 0, sizeof(ProcContext));
    current_task()->procedure.context = ctx;

    xinit();
    start_stage_times();
    xpselec(0, 2);
    ctx->options.maxNameLength = zvnamlen();

    {
        const StageClock clock(StepStage::Statements);
        tvginit(ctx);
    }

    // Warnings of the statement readers do not reach the exit code.
    ctx->returnCode = 0;

    if (ctx->host.causeSpecificBridge != nullptr) run_cause_specific(ctx);

    if (driver_stages().analysis != nullptr) driver_stages().analysis(ctx);
    report_stage_times();
    // Every BY group ran: the host writes the output data sets with the
    // rows of the groups that succeeded, whatever a failed group's code.
    xexit(ctx->returnCode, kExitAfterLastGroup);
}

}  // namespace tavro
