// The host's character tables (ASCII case folding and classes; the host's
// text is single-byte) and the services behind TextServices.
#pragma once

#include "host/anchor.h"

namespace tavro::platform {

TextServices text_services();

}  // namespace tavro::platform
