// Raw values into program variables.
#include "data/raw_values.h"

#include <cstring>

namespace tavro {

void tvgcval(const char* source, char* const* targets, std::int32_t count, const std::int16_t* lengths) {
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int16_t length = lengths[i];
        if (length <= 0) continue;
        std::memcpy(targets[i], source, static_cast<std::size_t>(length));
        source += length;
    }
}

void load_raw_inputs(const ProcContext* ctx, const double* rawInputs) {
    for (std::int32_t i = 0; i < ctx->programInputCount; ++i) *ctx->programNumericCells[i] = rawInputs[i];
    if (ctx->programCharCount == 0) return;
    tvgcval(reinterpret_cast<const char*>(rawInputs + ctx->programInputCount), ctx->programCharCells,
            ctx->programCharCount, ctx->programCharLengths);
}

}  // namespace tavro
