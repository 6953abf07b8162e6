// Small helpers that the option readers share.
#pragma once

#include <cstdint>

#include "common/proc_context.h"
#include "common/records.h"
#include "host/statement_node.h"
#include "driver/node_access.h"
#include "util/host_helpers.h"

namespace tavro {

// A number list of a slot as int32 values in the procedure pool; null when
// the slot holds none.
inline std::int32_t* slot_ints(ProcContext* ctx, const StatementNode* node, int k) {
    const std::int64_t n = slot_count(node, k);
    const double* values = slot_numbers(node, k);
    if (n == 0 || values == nullptr) return nullptr;
    auto* out = pool_new<std::int32_t>(ctx->host.procPool, n);
    for (std::int64_t i = 0; i < n; ++i) out[i] = static_cast<std::int32_t>(values[i]);
    return out;
}

// Appends a request record to a list linked through its first field.
template <class T>
void append_request(T** head, T* record) {
    while (*head != nullptr) head = &(*head)->next;
    *head = record;
}

// Ends the step with the exit code after releasing the compiled
// programming statements.
[[noreturn]] void stop_after_purging(ProcContext* ctx, std::int32_t code);

// Ends the step (exit 2000) with a message that the option's value is not
// valid and what it must be.
[[noreturn]] void reject_option_value(ProcContext* ctx, const char* option, double value, const char* rule);

// Rejects a given option value that later work cannot use: the value must
// be positive (allowZero: at least zero). The message names the option;
// the step ends with exit 2000.
void require_positive(ProcContext* ctx, const StatementNode* node, int slot, const char* option, bool allowZero = false);

// Constrained fits need the step's ParameterMap.
inline void ensure_parameter_map(ProcContext* ctx) {
    if (ctx->fit.parameterMap == nullptr) ctx->fit.parameterMap = pool_new<ParameterMap>(ctx->host.procPool);
}

}  // namespace tavro
