// What the entry step, the removal step and the selection run share: the
// effects' status characters, the hierarchy lists, the sweeps of the
// steps, the step records and the step groups and notes of the report.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "common/model_spec.h"
#include "common/proc_context.h"

namespace tavro::selection {

// Status characters of an effect (effectStatus) and of a parameter
// (paramSelect).
inline constexpr char kForced = '0';      // INCLUDE=: always in the model
inline constexpr char kIn = '1';
inline constexpr char kOut = '2';
inline constexpr char kNotEligible = '*';  // out, and not testable in this step
inline constexpr char kTogether = '9';    // moved with the chosen effect in this step

inline bool in_model(char status) { return status == kForced || status == kIn; }

inline std::int32_t effect_count(const ProcContext* ctx) { return ctx->levelBlock.modelSpec->effectCount; }
inline const ModelEffect& effect_of(const ProcContext* ctx, std::int32_t e) {
    return ctx->levelBlock.modelSpec->effects[e];
}
// The effects that e contains (in the model before it enters) and those that
// contain it (out of the model before it leaves).
inline const HierarchyList& contained_in(const ProcContext* ctx, std::int32_t e) { return ctx->model.hierarchyLists[e]; }
inline const HierarchyList& containers_of(const ProcContext* ctx, std::int32_t e) {
    return ctx->model.hierarchyLists[effect_count(ctx) + e];
}

// The hierarchy the steps apply: HIERARCHY=, except that NONE becomes
// replacement under the GLM coding of CLASS variables.
Hierarchy effective_hierarchy(const ProcContext* ctx, Hierarchy replacement);
inline bool multiple(Hierarchy h) { return h == Hierarchy::Multiple || h == Hierarchy::MultipleClass; }

// Sets the status of effect e and the characters of its parameters.
void set_effect(ProcContext* ctx, std::int32_t e, char status, char parameters);
// Marks (value 1) or clears (0) the columns of e in parameterMask.
void mark_columns(ProcContext* ctx, std::int32_t e, char value);
// Turns every effect status from into to.
void replace_status(ProcContext* ctx, char from, char to);

// The sweeps of a step on a bordered block of order p+1 whose reference
// diagonals are in diagonalWork, with the sweep status bytes behind
// paramStatus: pivots i, in order, for which take(i) holds. Returns the
// number of pivots swept.
char* sweep_status(ProcContext* ctx);
void reset_sweep_status(ProcContext* ctx);
template <class Take>
std::int32_t sweep_pivots(ProcContext* ctx, CoxFit& fit, double* block, Take take);

// Step 0 of both steps: opens the group "Step0", sets stepNumber to 1 and
// hands the INCLUDE= and START= notes to the report. True when the step
// returns 0 there.
bool step_zero(ProcContext* ctx);

// The report of the selection when it prints (NOPRINT not given and the
// driver set one), else null; and whether DETAILS tables are printed.
const SelectionReport* reporter(const ProcContext* ctx);
inline bool printing(const ProcContext* ctx) { return reporter(ctx) != nullptr; }
inline bool details_printing(const ProcContext* ctx) { return printing(ctx) && ctx->model.details; }

// Hands a note to the report (when it prints): the message with its
// arguments (at most SelectionNote::kMaxArgs), its line and alignment, and
// a note code (0: none).
void selection_note(ProcContext* ctx, Message text, std::int64_t line, char alignment,
                    std::initializer_list<MsgArg> args = {}, std::int64_t code = 0);
// Ends the current step group and opens the next (its label the label
// message with the step number), when printing.
void open_step_group(ProcContext* ctx, Message label);

// The values of a new step record.
struct StepValues {
    bool together = false;
    std::int32_t effect = 0;
    std::int32_t df = 0;
    bool entered = true;
    double scoreChiSquare = 0.0;
    double waldChiSquare = 0.0;
    double pValue = 0.0;
    bool pattern = true;  // under STEPWISE, keep the model pattern
};
// Appends the record of the step (stepNumber and effectsInModel as they are
// now) and adds 1 to stepNumber.
void append_step(ProcContext* ctx, const StepValues& v);

// The p-value of a chi-square with df degrees of freedom, through the log
// of the upper tail (returned in logP).
double chi_square_tail(double chiSquare, std::int32_t df, double* logP);

}  // namespace tavro::selection

#include "fit/selection_sweeps.h"
