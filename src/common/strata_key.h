// The bytes of a stratum's key: its STRATA codes (strataCodeWidth bytes),
// then the STRATA variables' raw values (at their valueOffsets). A
// stratum's stratumText holds its key; a copy must take all of it.
#pragma once

#include <cstdint>

#include "common/proc_context.h"

namespace tavro {

inline std::int32_t strata_key_bytes(const ProcContext* ctx) {
    return ctx->requests.strataCodeWidth + ctx->requests.strataValueWidth;
}

}  // namespace tavro
