// The host's sweep service: one serial sweep-operator step.
#pragma once

#include "host/anchor.h"

namespace tavro::platform {

SweepServices sweep_services();

}  // namespace tavro::platform
