// The printed summaries of a BY group's data: model information, numbers of
// observations, CLASS levels, the event and censoring summary, the risk-set
// information, and the SIMPLE statistics and level frequencies.
#pragma once

#include <cstdint>

#include "common/model_spec.h"
#include "common/proc_context.h"

namespace tavro {

// The summary tables after the data pass, ModelInfo and NObs first.
void tvgpri(ProcContext* ctx);
void PrintModelInfo(ProcContext* ctx);

// SimpleStatistics, then ClassLevelFreq, for the BY group or stratum by
// stratum (nothing for a Bayesian spline-baseline analysis).
void tvgsim(ProcContext* ctx);

// Whether an effect is a single continuous variable (no CLASS or
// constructed component, one variable): the effects SIMPLE describes.
bool single_continuous_effect(const ModelEffect& e);

// The stratum's identification from its formatted STRATA values: one piece
// per STRATA variable, "name=value" (with cut points "name<value" or
// "name>=value" by the code's second character), pieces `separator` blanks
// apart, written into text (blank-filled over capacity first). Returns the
// end of the last piece.
std::int32_t write_stratum_id(const ProcContext* ctx, const char* stratumText, char* text, std::int32_t capacity,
                              std::int32_t separator);

}  // namespace tavro
