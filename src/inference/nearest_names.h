// The hint after a TEST or CONTRAST statement names something the fitted
// model does not have: the nearest names of the kind the statement takes,
// and how the names of CLASS parameters are made.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct ParameterName;

// What a statement names: parameters (TEST) or model effects (CONTRAST).
enum class NamedKind { Parameter, Effect };

// Inputs: name, the name that matched nothing; names and p, the model's
// parameter names; kind, what the statement takes. Logs the names of that
// kind nearest to name (parameters, or the effects of the fitted model; by
// name_distance, the first in model order on a tie), then, when the model
// has a parameter of a CLASS variable, how such names are made: the
// variable and the level run together (for a CONTRAST, which names the
// effect by the variable alone, that too).
void note_nearest_names(const ProcContext* ctx, const char* name, const ParameterName* names, std::int32_t p,
                        NamedKind kind);

}  // namespace tavro
