/*
 * Builds a zeroed run and lends its address to the context, so the run must outlive its
 * AttachedRun.
 */
#include "bayes/bayes_run.h"

#include "common/proc_context.h"

namespace tavro {

BayesRun new_bayes_run(const ProcContext* ctx) {
    BayesRun run{};
    run.setup = ctx->bayesSetup;
    if (run.setup != nullptr) {
        // These pointers share the set-up's buffers, so what one group writes there the next
        // finds.
        run.initialRow = run.setup->initialRow;
        run.sampleRow = run.setup->sampleRow;
        run.writeRow = run.setup->writeRow;
    }
    return run;
}

BayesRun& bayes_run(const ProcContext* ctx) { return *ctx->bayesRun; }

AttachedRun::AttachedRun(ProcContext* ctx, BayesRun& run) : ctx_(ctx) { ctx->bayesRun = &run; }

AttachedRun::~AttachedRun() { ctx_->bayesRun = nullptr; }

}  // namespace tavro
