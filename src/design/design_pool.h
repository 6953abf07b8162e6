// The pool of a design result: the caller's, or the host's default pool
// (the step's task pool) when none is given.
#pragma once

#include "host/services.h"

namespace tavro {

inline HostPool* design_pool(HostPool* pool) { return pool != nullptr ? pool : host().taskPool; }

}  // namespace tavro
