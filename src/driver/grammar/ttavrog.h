// The grammar descriptor that the statement phase hands to the host parser.
#pragma once

#include "host/grammar.h"

namespace tavro {

// A new descriptor in the host's task pool; ends the step with 1016 when no
// memory can be had.
GrammarDescriptor* ttavrog();

}  // namespace tavro
