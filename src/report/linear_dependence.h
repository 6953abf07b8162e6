// The notes that show each parameter that is not estimable as a linear
// combination of the estimable parameters before it.
#pragma once

#include <cstdint>

#include "host/output_object.h"

namespace tavro {

struct ParameterName;

// One footnote line per parameter i < n whose status is not '1', from the
// packed matrix swept in parameter order (a(i, j), j < i swept, is the
// coefficient of parameter j): "name = c1 * name1 + c2 * name2 ...", the
// coefficients above 1e-6 in absolute value; when none is, the name is
// followed by the message that it is no combination of the estimated
// parameters.
void tvgplc(OutputObject* target, std::int32_t n, const char* status, const double* swept, const ParameterName* names);

}  // namespace tavro
