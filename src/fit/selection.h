// Forward, backward and stepwise selection of the model effects: one entry
// step, one removal step, the Wald and residual chi-square tests they use,
// and the selection run of a BY group around the maximiser.
#pragma once

#include <cstdint>

#include "common/likelihood_fn.h"
#include "fit/fit_driver.h"
#include "common/output_rows.h"
#include "common/selection_step.h"

namespace tavro {

struct ModelSpec;
struct ProcContext;
struct CoxFit;
struct VariableDescriptor;

// Why a step stopped the selection (0: it entered or removed an effect).
namespace stepcode {
inline constexpr std::int32_t kDone = 0;
inline constexpr std::int32_t kModelEmptied = -1;    // the last effect left the model
inline constexpr std::int32_t kAllIn = 1;            // every effect is in the model
inline constexpr std::int32_t kNoneIn = 2;           // no effect is in the model
inline constexpr std::int32_t kOnlyIncluded = 3;     // only INCLUDE= effects are left
inline constexpr std::int32_t kStopSize = 4;         // the model holds STOP= effects
inline constexpr std::int32_t kNoEntry = 5;          // no effect meets SLENTRY=
inline constexpr std::int32_t kNoRemoval = 6;        // every effect meets SLSTAY=
inline constexpr std::int32_t kStopped = 7;          // the selection was stopped
inline constexpr std::int32_t kReentry = 8;          // the chosen effect left in the previous step
inline constexpr std::int32_t kNextNotEntered = 9;   // SEQUENTIAL: the next effect fails SLENTRY=
inline constexpr std::int32_t kLastNotRemoved = 10;  // SEQUENTIAL: the last effect cannot leave
inline constexpr std::int32_t kMaxStep = 11;         // the steps reached MAXSTEP=
inline constexpr std::int32_t kNextUntestable = 12;  // SEQUENTIAL: the next effect cannot be tested
}  // namespace stepcode

// One entry step (step 0: the INCLUDE= and START= notes). Evaluates fitFn
// at beta, tests every effect out of the model with the score chi-square
// given the current fit under the HIERARCHY= rules, and enters the one of
// smallest p-value below SLENTRY=. Returns a stepcode.
std::int32_t tvgfw(ProcContext* ctx, CoxFit& fit, FitLikelihoodFn fitFn);

// One removal step (step 0 as tvgfw's). Tests every effect in the model with
// its Wald chi-square from the covariance of the last fit, drops effects
// with no estimable parameter, and removes the one of largest p-value above
// SLSTAY= (always under STOPRES). Returns a stepcode; fitFn is not used.
std::int32_t tvgbw(ProcContext* ctx, CoxFit& fit, FitLikelihoodFn fitFn);

// The Wald chi-square b' V^-1 b of the parameters whose mask byte is nonzero
// and that the last fit estimated, from the covariance in sweepWork.
void WaldTest(ProcContext* ctx, CoxFit& fit, const char* mask, WaldResult* result);

// The residual chi-square: the score test, at the current estimates, of
// every parameter out of the model. Returns 0.
std::int32_t tvgrcs(ProcContext* ctx, CoxFit& fit, FitLikelihoodFn fitFn, ChiSquareTest* result);

// Hands the report a note listing the model effects whose status equals
// state (mode "EQUAL") or is below it ("LESS").
void tvgpvin(ProcContext* ctx, const char* mode, char state);

// The variable of effect e when it has exactly one (continuous or CLASS),
// else null.
const VariableDescriptor* effect_variable(const ModelSpec* spec, std::int32_t e);

// The selection of a BY group by SELECTION=FORWARD, BACKWARD or STEPWISE:
// the steps and the fits between them, each step's output handed to the
// report (ctx->report.selection) as the step ends, the stop note and the
// summary; the fits go into fit, each followed by the stages of after.
// Returns what tvgbld returns.
std::int32_t run_selection(ProcContext* ctx, CoxFit& fit, FitLikelihoodFn fitFn, const FitStageHooks& after);

}  // namespace tavro
