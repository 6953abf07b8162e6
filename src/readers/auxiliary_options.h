// The PROC statement's options of the auxiliary analyses (CONCORDANCE,
// ROCOPTIONS and PLOTS=ROC, AUC and AUCDIFF), read for the auxiliary module
// that the driver loads (driver/sibling_modules.h).
#pragma once

#include "common/bridges.h"
#include "common/proc_context.h"
#include "host/statement_node.h"

namespace tavro {

// What the PROC statement asks of the auxiliary module, the first that
// applies: CONCORDANCE, a ROCOPTIONS option, or (graphics on) PLOTS=ROC,
// AUC or AUCDIFF; None when it asks nothing.
enum class AuxiliaryRequest { None, Concordance, RocOptions, RocPlots };
AuxiliaryRequest auxiliary_request(const ProcContext* ctx, const StatementNode* proc);

// The request as the log names it ("The CONCORDANCE analysis", ...).
const char* auxiliary_request_text(AuxiliaryRequest request);

// The options of the auxiliary analyses from the PROC statement, with the
// ROC model's label and AT= times from the first MODEL statement (model,
// may be null), in procPool. A SEED= of CONCORDANCE=UNO or
// ROCOPTIONS(METHOD=IPCW) that is not a whole number from 0 to 2147483398
// ends the step (kExitRefused) with a message that names it.
AuxiliaryOptions* read_auxiliary_options(ProcContext* ctx, const StatementNode* proc, const StatementNode* model);

}  // namespace tavro
