// The ranges of the numeric options of the PROC and MODEL statements, and
// the order of the model sizes of a selection.
#pragma once

#include "common/proc_context.h"
#include "host/statement_node.h"

namespace tavro {

// A given numeric option of the PROC statement outside its range ends the
// step (exit 2000) with a message that names the option, the statement and
// the range.
void require_proc_option_ranges(ProcContext* ctx, const StatementNode* node);

// The same for the MODEL statement's numeric options, whatever the
// statement's other options (an option that they make void is still
// checked).
void require_model_option_ranges(ProcContext* ctx, const StatementNode* node);

// After the selection options are read: START= beyond STOP= (FORWARD,
// SCORE) or below it (BACKWARD) leaves the method nothing to do and ends
// the step (exit 2000).
void require_selection_sizes(ProcContext* ctx);

}  // namespace tavro
