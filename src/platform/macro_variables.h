// Macro variables: one table per process, names without regard to case.
#pragma once

#include <string>

#include "host/anchor.h"

namespace tavro::platform {

// The macro-variable family of the host anchor.
MacroServices macro_variable_services();

// The value of a macro variable; false when it has none.
bool macro_variable(const std::string& name, std::string* value);

}  // namespace tavro::platform
