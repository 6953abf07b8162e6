// Coded-column names of CLASS variables.
#include "data/coded_columns.h"

#include <algorithm>
#include <cstring>

#include "common/model_spec.h"
#include "effects/level_names.h"
#include "host/status.h"
#include "host/services.h"
#include "util/host_helpers.h"

namespace tavro {

namespace {

// Decides in tvgpcl whether a variable's names are borrowed level texts or numbered names built in
// a block.
bool names_levels(ClassCoding coding) {
    return coding == ClassCoding::Effect || coding == ClassCoding::Reference || coding == ClassCoding::Ordinal ||
           coding == ClassCoding::Bathtub;
}

// Ends the step through xexit when the pool returned null, so callers use the block unchecked.
template <class T>
T* must(T* block) {
    if (block == nullptr) xexit(kExitMemory, 0);
    return block;
}

// The numbered names of n levels, each in a blank-padded field of the width.
void number_names(const ClassVarRecord& v, CodedColumnNames& out, HostPool* pool) {
    const std::int32_t n = v.levelCount;
    // The size is computed in 64 bits, and at least one byte is requested even with no levels.
    char* block = must(pool_new<char>(pool, std::max<std::int64_t>(1, static_cast<std::int64_t>(n) * out.width)));
    std::fill_n(block, static_cast<std::int64_t>(n) * out.width, ' ');
    char text[32];
    for (std::int32_t i = 0; i < n; ++i) {
        // Names carry no terminator, only the block's blanks: with ten levels and width 6, "OEFF1"
        // fills bytes 0 to 4 and "OEFF10" starts at byte 54.
        const std::int32_t length = std::min(level_label(v, i, text, sizeof text), out.width);
        out.names[i] = block + static_cast<std::int64_t>(i) * out.width;
        std::memcpy(out.names[i], text, static_cast<std::size_t>(length));
    }
}

}  // namespace

void tvgpcl(ProcContext* ctx, HostPool* pool) {
    const ModelSpec* spec = ctx->levelBlock.modelSpec;
    // Cleared first, so the early return leaves no pointer from a previous call.
    ctx->design.codedColumnNames = nullptr;
    if (spec == nullptr || spec->classVarCount <= 0) return;
    ctx->design.codedColumnNames = must(pool_new<CodedColumnNames>(pool, spec->classVarCount));
    for (std::int32_t k = 0; k < spec->classVarCount; ++k) {
        const ClassVarRecord& v = spec->classVars[k];
        CodedColumnNames& out = ctx->design.codedColumnNames[k];
        const bool levels = names_levels(v.coding);
        // Other codings get present 0 and no width or names set here, so test present first.
        out.present = levels || numbered_label(v.coding) != nullptr ? 1 : 0;
        if (out.present == 0) continue;
        out.width = level_label_width(v);
        out.names = must(pool_new<char*>(pool, std::max(1, v.levelCount)));
        if (levels) {
            // Only pointers are copied, so the level texts must outlive these names.
            std::copy_n(v.levels, v.levelCount, out.names);
        } else {
            number_names(v, out, pool);
        }
    }
}

}  // namespace tavro
