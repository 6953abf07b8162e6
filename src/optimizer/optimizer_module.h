// The optimizer sibling module as the procedure reaches it: the NLOPTIONS
// statement's settings, the module's loading and option hand-over at set-up,
// and the start of every problem that a caller hands it.
#pragma once

#include "common/optimizer_bridge.h"
#include "common/proc_context.h"
#include "host/statement_node.h"

namespace tavro {

// The NLOPTIONS statement's settings as its node holds them; the module
// checks their values.
NloptionsSettings read_nloptions(const StatementNode* node);

// Loads `kestupol` into optimizerBridge by the loading protocol; a failure
// logs "could not load kestupol bridge: ..." and ends the step with 1012.
// Then optimizerState is -1 and, with an NLOPTIONS statement, the module gets
// its settings (slot 3); a refusal ends the step with 1012, the module having
// said why.
void load_optimizer_module(ProcContext* ctx);

// Before a caller sets a problem up: resets the module's previous problem
// (optimizerState 1) or marks the module in use, and hands over the print
// identity when NLOPTIONS is given, printing is on and the print level is 1
// to 4. Returns whether it did (the module prints the problem's tables).
bool begin_optimizer_problem(ProcContext* ctx);

}  // namespace tavro
