// SPLINE effects: the spline options of an EFFECT statement read into a
// SplineSpec, and the parts of an effect given in parts.
#pragma once

#include <cstdint>

#include "common/constructed_effect.h"
#include "common/model_spec.h"
#include "host/statement_node.h"

namespace tavro {

// Fills the SplineSpec from the statement's options, resolving conflicting
// options with notes and checking the knot lists. 0, or 1 or 3 after an
// error that stops the processing (message written, specReturnCode raised).
std::int32_t zlevParseSpline(ModelSpec* spec, SplineSpec* spline, std::int32_t variableCount, StatementNode* statement,
                             const char* name, std::int32_t nameLength);

// The number of basis functions of one part group at the scale: 1 unless
// the basis functions are split.
std::int64_t spline_basis_count(const SplineSpec& spline, std::int32_t scale);

// The number of records of a statement with count variables.
std::int64_t spline_record_count(const SplineSpec& spline, std::int32_t count);

}  // namespace tavro
