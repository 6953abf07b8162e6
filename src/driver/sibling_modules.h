// The sibling modules that the procedure loads by name: the post-fit module
// (ESTIMATE, LSMEANS, LSMESTIMATE, SLICE, STORE and CODE on the fitted
// model), the auxiliary module (concordance and ROC analyses) and the
// cause-specific module (EVENTCODE(COX)=); the optimizer has its own file.
// Each is loaded by one protocol; a module that is not installed leaves its
// record without a method table, so that every later call into it is
// skipped, and the log says, statement by statement, what is not done.
#pragma once

#include <string_view>

#include "common/bridges.h"
#include "common/cox_fit.h"
#include "common/proc_context.h"
#include "host/statement_node.h"

namespace tavro {

inline constexpr char kPostFitModule[] = "zepkovan";
inline constexpr char kAuxiliaryModule[] = "tilvocam";
inline constexpr char kCauseSpecificModule[] = "murdasen";

// The name under which a post-fit statement is reported ("LSMEANS" for
// LSMEAN and LSMEANS, "STORE" for ITEMSTORE and STORE), or an empty view
// for a statement that is not one (the view is NUL-terminated). CODE counts
// only with withCode.
std::string_view post_fit_statement_name(std::string_view word, bool withCode);

// The end of the statement phase: the auxiliary module when PROC
// CONCORDANCE, ROCOPTIONS or PLOTS=ROC/AUC/AUCDIFF (graphics on) ask for
// it and the analysis allows it (else messages 871 to 874 and no module),
// with the options that readers/auxiliary_options.h reads (a bad SEED= ends
// the step there with kExitRefused), then the
// cause-specific module under EVENTCODE(COX)= (an analysis it does not
// allow ends the step with 3000). ROC statements that no module will run
// are named in the log.
void load_statement_modules(ProcContext* ctx, const StatementNode* chain);

// Why the post-fit module is dropped.
enum class PostFitDrop { NoModel, SplineBaseline };

// Drops the post-fit record: message 715 (no model: NOFIT or
// SELECTION=SCORE) or 716 (Bayesian spline baseline) for every post-fit
// statement but CODE, then the record goes back to the pool.
void noZepBridge(ProcContext* ctx, PostFitDrop reason);

// The analysis set-up of the post-fit module (postFitBridge set): dropped
// when the analysis cannot support it, else loaded and prepared.
void prepare_post_fit_module(ProcContext* ctx);

// The start of a BY group: the reset slots of the post-fit and auxiliary
// modules, in this order.
void reset_modules_for_group(ProcContext* ctx);

// After the post-fit hand-over: the auxiliary module gets the model, its
// ROC submodels are fitted, its data block filled and it reports.
void run_auxiliary_after_fit(ProcContext* ctx, const CoxFit& fit);

// The cause-specific path of a step: every BY group to the module, then the
// step ends with the largest return code.
[[noreturn]] void run_cause_specific(ProcContext* ctx);

}  // namespace tavro
