// Small helpers that the option readers share.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "common/current_step.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "host/anchor.h"
#include "host/messages.h"
#include "host/statement_node.h"
#include "util/node_access.h"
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

// How every statement reader ends the step when it refuses a statement,
// after the messages that say why: the return code rises to code, the
// compiled programming statements are released (they have not run yet, so
// they have no notes to give), and the step exits with the return code.
[[noreturn]] void refuse_step(ProcContext* ctx, std::int32_t code);
// The same after logging message with its arguments.
[[noreturn]] void refuse_step(ProcContext* ctx, std::int32_t code, Message message, std::initializer_list<MsgArg> args = {});

// Appends a request record to a list linked through its first field.
template <class T>
void append_request(T** head, T* record) {
    while (*head != nullptr) head = &(*head)->next;
    *head = record;
}

// The range that a numeric option's value must lie in: from low to high,
// each end excluded when it is open (high may be infinite).
struct OptionRange {
    int slot;
    const char* option;  // its keyword, "SINGULAR"
    double low;
    double high;
    bool lowOpen;
    bool highOpen;
};

// The range in words, as the messages give it: "above 0 and below 1",
// "from 1 to 2147483647", "at least 0", "above 0".
std::string range_text(const OptionRange& range);
bool in_range(const OptionRange& range, double value);

// Refuses the statement (exit 2000) with a message that the option's value
// in the statement is out of range and what it must be.
[[noreturn]] void reject_option_value(ProcContext* ctx, const char* option, double value, const char* statement,
                                      const char* rule);

// A given option value outside its range ends the step (exit 2000) with a
// message that names the option, the statement and the range.
void require_in_range(ProcContext* ctx, const StatementNode* node, const char* statement, const OptionRange& range);

// The same for the range above 0 (allowZero: at least 0).
void require_positive(ProcContext* ctx, const StatementNode* node, int slot, const char* option, const char* statement,
                      bool allowZero = false);

// ALPHA= of PROC and MODEL (already within 0 to 1) is taken to the nearest
// of 0.0001 and 0.9999 when it lies beyond, with a note; the return code
// rises to at least 4.
inline constexpr double kAlphaLowest = 0.0001;
inline constexpr double kAlphaHighest = 0.9999;
void clamp_alpha(ProcContext* ctx, double* alpha);

// ALPHA= of another statement's limits (HAZARDRATIO, BASELINE): below
// 0.0001 it is taken to 0.0001, with a note naming the statement.
void floor_alpha(double* alpha, const char* statement);

// The product-limit estimate needs unweighted whole frequencies: with
// WEIGHT or FREQ NOTRUNCATE the survival curves are Breslow's.
inline bool breslow_only(const ProcContext* ctx) { return ctx->requests.weightPresent || ctx->requests.freqNoTruncate; }

// Constrained fits need the step's ParameterMap.
inline void ensure_parameter_map(ProcContext* ctx) {
    if (ctx->likelihood.parameterMap == nullptr) ctx->likelihood.parameterMap = pool_new<ParameterMap>(ctx->host.procPool);
}

}  // namespace tavro
