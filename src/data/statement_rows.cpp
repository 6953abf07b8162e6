#include "data/statement_rows.h"

#include "common/proc_context.h"
#include "data/raw_values.h"
#include "design/design_row.h"
#include "host/missing.h"
#include "host/services.h"

namespace tavro {

namespace {
constexpr std::int32_t kExitStatementRunFailed = 4;
}  // namespace

bool statements_rerun(std::int32_t layout) { return layout == 2 || layout == 3 || layout == 6 || layout == 7; }

std::int32_t start_statements(ProcContext* ctx) { return cmpruni(0, &ctx->compilerWorkspace); }

void end_after_failed_run(ProcContext* ctx, std::int32_t status) {
    cmppxrc(status, &ctx->compilerWorkspace);
    cmppurg(&ctx->compilerWorkspace);
    xexit(kExitStatementRunFailed, 0);
}

void run_row_statements(ProcContext* ctx, const double* rawInputs, double time, StatementRun kind, double* values) {
    const std::int32_t n = ctx->modelVariableCount;
    for (std::int32_t i = 0; i < n; ++i)
        if (ctx->modelVariableCells[i] != nullptr && ctx->modelVariableRetained[i] == 0)
            *ctx->modelVariableCells[i] = missing_value();
    load_raw_inputs(ctx, rawInputs);
    if (ctx->timeDependent != 0 && ctx->timeVariableCell != nullptr) *ctx->timeVariableCell = time;
    const std::int32_t status = cmpfrun(&ctx->compilerWorkspace);
    if (status != 0 && kind == StatementRun::FirstPass) end_after_failed_run(ctx, status);
    for (std::int32_t i = 0; i < n; ++i)
        values[i] = ctx->modelVariableCells[i] != nullptr ? *ctx->modelVariableCells[i] : missing_value();
}

void design_at(ProcContext* ctx, const double* rawInputs, double t, double* values, double* x, StatementRun kind) {
    run_row_statements(ctx, rawInputs, t, kind, values);
    const double* levels = rawInputs + ctx->programInputCount + ctx->programCharWords;
    tvgrgx(&ctx->levelBlock, values, reinterpret_cast<const std::int32_t*>(levels), x);
}

}  // namespace tavro
