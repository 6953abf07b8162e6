/*
 * Runs the programming statements for one observation row and builds a design row from the
 * results. design_at has run_row_statements fill values, then passes those with the row's level
 * indices to tvgrgx. All runs share the compiler workspace and the model variable cells in ctx, so
 * last_run_deleted answers for the latest run and has to be asked before the next one.
 */
#include "data/statement_rows.h"

#include "common/proc_context.h"
#include "data/raw_values.h"
#include "design/design_row.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/status.h"

namespace tavro {

namespace {
constexpr std::int32_t kInfoRunDeleted = 117;  // the compiler's: the last run deleted its observation
}  // namespace

bool last_run_deleted(ProcContext* ctx) { return cmpinfo(kInfoRunDeleted, &ctx->host.compilerWorkspace) != 0; }

std::int32_t start_statements(ProcContext* ctx) { return cmpruni(0, &ctx->host.compilerWorkspace); }

void end_after_failed_run(ProcContext* ctx, std::int32_t status) {
    cmppxrc(status, &ctx->host.compilerWorkspace);
    cmppurg(&ctx->host.compilerWorkspace);
    xexit(kExitWarning, 0);  // the programming statements' run failed
}

void run_row_statements(ProcContext* ctx, const double* rawInputs, double time, StatementRun kind, double* values) {
    const std::int32_t n = ctx->program.modelVariableCount;
    // Clearing comes before the inputs and the time are loaded; done afterwards it would wipe any
    // of them held in a model variable's cell.
    for (std::int32_t i = 0; i < n; ++i)
        if (ctx->program.modelVariableCells[i] != nullptr && ctx->program.modelVariableRetained[i] == 0)
            *ctx->program.modelVariableCells[i] = missing_value();
    load_raw_inputs(ctx, rawInputs);
    if (ctx->program.timeDependent && ctx->program.timeVariableCell != nullptr) *ctx->program.timeVariableCell = time;
    const std::int32_t status = cmpfrun(&ctx->host.compilerWorkspace);
    if (status != 0 && kind == StatementRun::FirstPass) end_after_failed_run(ctx, status);
    for (std::int32_t i = 0; i < n; ++i)
        values[i] = ctx->program.modelVariableCells[i] != nullptr ? *ctx->program.modelVariableCells[i] : missing_value();
}

void design_at(ProcContext* ctx, const double* rawInputs, double t, double* values, double* x, StatementRun kind) {
    run_row_statements(ctx, rawInputs, t, kind, values);
    // The level indices are 32-bit integers behind the doubles: with 3 inputs and 2 character
    // words they begin at rawInputs + 5.
    const double* levels = rawInputs + ctx->program.programInputCount + ctx->program.programCharWords;
    tvgrgx(&ctx->levelBlock, values, reinterpret_cast<const std::int32_t*>(levels), x);
}

}  // namespace tavro
