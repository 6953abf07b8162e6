// Raw values into program variables.
#include "data/raw_values.h"

#include <cstring>

namespace tavro {

void tvgcval(const char* source, char* const* targets, std::int32_t count, const std::int16_t* lengths) {
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int16_t length = lengths[i];
        // A negative length is skipped too; cast to size_t it would become a huge byte count.
        if (length <= 0) continue;
        std::memcpy(targets[i], source, static_cast<std::size_t>(length));
        source += length;
    }
}

void load_raw_inputs(const ProcContext* ctx, const double* rawInputs) {
    for (std::int32_t i = 0; i < ctx->program.programInputCount; ++i) *ctx->program.programNumericCells[i] = rawInputs[i];
    if (ctx->program.programCharCount == 0) return;
    // The packed bytes start programInputCount doubles past rawInputs: at byte 24 with three
    // numeric inputs.
    tvgcval(reinterpret_cast<const char*>(rawInputs + ctx->program.programInputCount), ctx->program.programCharCells,
            ctx->program.programCharCount, ctx->program.programCharLengths);
}

}  // namespace tavro
