// The data summaries of the post-fit module (common/post_fit_data.h):
// made per BY group when the module is loaded, added to by the risk-set
// builders for every kept observation whose design row is complete, and
// turned into means after the last stratum.
#pragma once

#include "common/post_fit_data.h"
#include "common/proc_context.h"

namespace tavro {

// A cleared record in the group pool, as postFitData, when the post-fit
// module is loaded; otherwise postFitData stays null.
void post_fit_data_begin(ProcContext* ctx);

// One kept observation: frequency f and weight product w = f x weight, the
// model variables' values inputs (m) and the design row x (c).
void post_fit_data_add(PostFitData* d, double f, double w, const double* inputs, const double* x);

// The sums become means: the weighted ones over the weight total, the
// others over the frequency total; under GLM coding each effect's divisor
// becomes 1 - count / frequency total and the effect means are formed
// (zlevEfMeans).
void post_fit_data_end(ProcContext* ctx);

}  // namespace tavro
