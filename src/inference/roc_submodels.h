// The submodels of the ROC analyses: the auxiliary module lists them, the
// procedure fits each on the optimizer module and hands the fit back.
#pragma once

#include <cstdint>

#include "common/bridges.h"
#include "common/proc_context.h"

namespace tavro {

// Fits ROC submodel number `number` (from 1) of the BY group: the model
// effects it names, their columns that are not aliased with earlier ones
// at beta = 0 free, every other parameter held at 0: a sweep of the null
// model's information over the submodel's columns decides them. The fit
// maximises the log
// partial likelihood over them through the optimizer module and asks it
// for the covariance of the estimates at the optimum. After a fit the
// entry holds the estimates, their packed covariance, the pivot characters
// ('1' free) and p; a submodel without free parameters is marked empty; a
// failed solve is marked failed (message 875 with the label) and its out
// fields are left as they were. Returns the entry's failed flag. The
// submodel's tables are not printed in this version.
std::int32_t tvgfroc(ProcContext* ctx, RocSubmodel* entry, std::int32_t number);

}  // namespace tavro
