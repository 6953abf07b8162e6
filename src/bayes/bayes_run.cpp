#include "bayes/bayes_run.h"

#include "common/proc_context.h"
#include "common/statement_records.h"
#include "util/host_helpers.h"

namespace tavro {

BayesRun new_bayes_run(const ProcContext* ctx) {
    BayesRun run{};
    run.setup = ctx->bayesSetup;
    // The group completes its own copy of the statement's baseline prior.
    if (const BayesRecord* b = ctx->requests.bayes; b != nullptr && b->hazardPrior != nullptr) {
        run.hazardPrior = pool_new<HazardPrior>(ctx->host.groupPool);
        *run.hazardPrior = *b->hazardPrior;
    }
    if (run.setup != nullptr) {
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
