// The observation row of a step and the bindings of the data sets that fill
// it or are written from it.
//
// A row is a flat run of doubles:
//   0                 the observation's sequence number (set by the data reading)
//   1 .. K-1          the ID variables' raw values, each at a multiple of 8 bytes
//   K (, K+1)         the time (the stop time), then the start or entry time
//   K+L               the censoring value (the slot exists without a censoring variable)
//   then              FREQ, WEIGHT, OFFSET= and the frailty cluster, each when present
//   K+L+X ..          the covariates: the model variables, or the program's numeric
//                     inputs followed by its character inputs packed at their lengths
//   last A            one int32 level index per CLASS variable
// In memory the covariate part takes max(J + A, p) doubles (one more under
// competing risks); on the utility file J + A.
#pragma once

#include <cstdint>

#include "common/proc_context.h"

namespace tavro {

// The sizes of the row, from the step's options (ID widths already laid
// out in rowTimeIndex).
struct RowLayout {
    std::int32_t timeIndex;         // K
    std::int32_t timeCount;         // L: 2 with a start or entry time
    std::int32_t extraCount;        // X: status, FREQ, WEIGHT, OFFSET=, frailty
    std::int32_t covariateCount;    // J
    std::int32_t levelDoubles;      // A: ceil(4M / 8)
    std::int32_t covariateDoubles;  // J + A
    std::int32_t tailDoubles;       // max(J + A, p) + X
    std::int32_t rowDoubles;        // K + L + X + max(J + A, p) (+1 with competing risks)
    std::int64_t fileBytes;         // 8 (K + L + X + J + A)
};

RowLayout observation_row_layout(const ProcContext* ctx);

// Defines the row once per step: the ID variables' descriptors and widths,
// the row-layout fields of the context, rowBuffer with its output tail,
// strataText, the read list on the input data (inputReadList) with the
// bindings of the ID, response, FREQ, WEIGHT, OFFSET= and covariate values,
// the formatted CLASS values (classValueBuffer) and the stratum code parts;
// then the INEST= read list and the usage flags. Ends the step when INEST=
// cannot serve (messages 412 to 416).
void define_observation_row(ProcContext* ctx);

// The INEST= data set: checked (observations, BY variables), inestValues
// made, and one raw binding per parameter, by the parameter's name, into
// the read list kept as the record's second word.
void bind_inest(ProcContext* ctx);

// classVariableUsed and constructedEffectUsed: 1 for every CLASS variable
// and constructed effect that a model effect uses, directly or through a
// constructed effect; each array is null when no effect needs it.
void mark_used_class_variables(ProcContext* ctx);

// The OUTSCORES= data set (COVS): the BY variables, Seq, the ID variables
// and SR1..SRp, bound to the row and to the score-residual row that the
// writer supplies. A list that cannot be started ends the step (1016).
void define_score_output(ProcContext* ctx);

}  // namespace tavro
